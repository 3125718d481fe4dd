#pragma once

#include <CoreFoundation/CFBase.h>

using CFStringEncoding = UInt32;
inline constexpr CFStringEncoding kCFStringEncodingISOLatin1 = 0x0201;
inline constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

namespace zp::cf {
ZP_EXPORT CFStringRef InternString(const char* text);
}

// A constant string from an ASCII literal.
#define CFSTR(literal) zp::cf::InternString("" literal)

// Null when `text` is null or not in that encoding. A string is wiped when it is freed.
ZP_EXPORT CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator, const char* text,
                                                CFStringEncoding encoding);
// `format` is printf's, and the result must be UTF-8. `options` has no effect.
ZP_EXPORT CFStringRef CFStringCreateWithFormat(CFAllocatorRef allocator, CFDictionaryRef options,
                                               CFStringRef format, ...);
ZP_EXPORT CFStringRef CFStringCreateCopy(CFAllocatorRef allocator, CFStringRef string);

// In UTF-16 code units.
ZP_EXPORT CFIndex CFStringGetLength(CFStringRef string);

// The text without a copy, if it is ASCII and so the same in every encoding; otherwise null.
ZP_EXPORT const char* CFStringGetCStringPtr(CFStringRef string, CFStringEncoding encoding);
// False when the text and its terminator do not fit, or when `encoding` is not UTF-8.
ZP_EXPORT Boolean CFStringGetCString(CFStringRef string, char* buffer, CFIndex size,
                                     CFStringEncoding encoding);
