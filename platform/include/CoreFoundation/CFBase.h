// Reference counting. The result of a function with "Create" or "Copy" in its name is the caller's to
// release; that of a "Get" function lives as long as the object it came from. Any thread may retain,
// release and read an object, but only one at a time may use a mutable array or a date formatter.
//
// Constants need no initialisation and are never freed, so they can be used at any time.
#pragma once

#include <MacTypes.h>

#include <zp/Export.h>

namespace zp::cf {
struct Allocator;
struct Array;
struct Bool;
struct Bundle;
struct Data;
struct Date;
struct DateFormatter;
struct Dictionary;
struct Error;
struct Locale;
struct Number;
struct String;
struct Url;
}  // namespace zp::cf

using CFTypeRef = const void*;
using CFPropertyListRef = CFTypeRef;
using CFAllocatorRef = const zp::cf::Allocator*;
using CFArrayRef = const zp::cf::Array*;
using CFMutableArrayRef = zp::cf::Array*;
using CFBooleanRef = const zp::cf::Bool*;
using CFBundleRef = zp::cf::Bundle*;
using CFDataRef = const zp::cf::Data*;
using CFDateRef = const zp::cf::Date*;
using CFDateFormatterRef = zp::cf::DateFormatter*;
using CFDictionaryRef = const zp::cf::Dictionary*;
using CFErrorRef = zp::cf::Error*;
using CFLocaleRef = const zp::cf::Locale*;
using CFNumberRef = const zp::cf::Number*;
using CFStringRef = const zp::cf::String*;
using CFURLRef = const zp::cf::Url*;

using CFIndex = long;
using CFTypeID = unsigned long;
using CFOptionFlags = unsigned long;

struct CFRange {
    CFIndex location;
    CFIndex length;
};

enum CFComparisonResult : CFIndex {
    kCFCompareLessThan = -1,
    kCFCompareEqualTo = 0,
    kCFCompareGreaterThan = 1,
};

// The only allocator there is.
inline constexpr CFAllocatorRef kCFAllocatorDefault = nullptr;

// `object` must not be null.
ZP_EXPORT CFTypeRef CFRetain(CFTypeRef object);
ZP_EXPORT void CFRelease(CFTypeRef object);
ZP_EXPORT CFIndex CFGetRetainCount(CFTypeRef object);
ZP_EXPORT CFTypeID CFGetTypeID(CFTypeRef object);

// Strings are compared by their text, everything else by identity.
ZP_EXPORT Boolean CFEqual(CFTypeRef first, CFTypeRef second);
