// Booleans, numbers, data and errors.
#pragma once

#include <CoreFoundation/CFBase.h>

extern ZP_EXPORT const CFBooleanRef kCFBooleanTrue;
extern ZP_EXPORT const CFBooleanRef kCFBooleanFalse;

enum CFNumberType : CFIndex {
    kCFNumberIntType = 9,
    kCFNumberLongType = 10,
};

ZP_EXPORT CFNumberRef CFNumberCreate(CFAllocatorRef allocator, CFNumberType type, const void* value);
// False, with `value` untouched, when the type cannot hold the number exactly.
ZP_EXPORT Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* value);

// Copies the bytes, and wipes the copy when it is freed.
ZP_EXPORT CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
ZP_EXPORT CFIndex CFDataGetLength(CFDataRef data);
ZP_EXPORT const UInt8* CFDataGetBytePtr(CFDataRef data);

extern ZP_EXPORT const CFStringRef kCFErrorDomainPOSIX;
extern ZP_EXPORT const CFStringRef kCFErrorDomainOSStatus;

ZP_EXPORT CFStringRef CFErrorGetDomain(CFErrorRef error);
ZP_EXPORT CFIndex CFErrorGetCode(CFErrorRef error);
ZP_EXPORT CFStringRef CFErrorCopyDescription(CFErrorRef error);
