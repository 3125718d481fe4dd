// File URLs, the files behind them, and bundles.
#pragma once

#include <CoreFoundation/CFBase.h>

enum CFURLPathStyle : CFIndex { kCFURLPOSIXPathStyle = 0 };

inline constexpr SInt32 kCFURLUnknownError = -10;
inline constexpr SInt32 kCFURLResourceNotFoundError = -12;
inline constexpr SInt32 kCFURLResourceAccessViolationError = -13;
inline constexpr SInt32 kCFURLImproperArgumentsError = -15;

// Null for an empty path.
ZP_EXPORT CFURLRef CFURLCreateWithFileSystemPath(CFAllocatorRef allocator, CFStringRef path,
                                                 CFURLPathStyle style, Boolean isDirectory);
// The path as it was given. False when it does not fit with its terminator.
ZP_EXPORT Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer,
                                                   CFIndex size);

// After a false result `error`, if given, holds an error that the caller releases.
ZP_EXPORT Boolean CFURLResourceIsReachable(CFURLRef url, CFErrorRef* error);

// Read a regular file, and write one whole or not at all. There are no properties: those arguments must
// be null. `errorCode`, if given, receives 0 or one of the codes above.
ZP_EXPORT Boolean CFURLCreateDataAndPropertiesFromResource(CFAllocatorRef allocator, CFURLRef url,
                                                           CFDataRef* data, CFDictionaryRef* properties,
                                                           CFArrayRef desiredProperties, SInt32* errorCode);
ZP_EXPORT Boolean CFURLWriteDataAndPropertiesToResource(CFURLRef url, CFDataRef data,
                                                        CFDictionaryRef properties, SInt32* errorCode);

// Linux has no bundles, so both give null.
ZP_EXPORT CFBundleRef CFBundleGetBundleWithIdentifier(CFStringRef identifier);
ZP_EXPORT CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);
