#pragma once

#include <CoreFoundation/CFBase.h>

// Seconds since the start of 2001, UTC.
using CFAbsoluteTime = double;
using CFTimeInterval = double;
inline constexpr CFTimeInterval kCFAbsoluteTimeIntervalSince1970 = 978307200.0;

ZP_EXPORT CFAbsoluteTime CFAbsoluteTimeGetCurrent();

ZP_EXPORT CFDateRef CFDateCreate(CFAllocatorRef allocator, CFAbsoluteTime time);
ZP_EXPORT CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date);
ZP_EXPORT CFComparisonResult CFDateCompare(CFDateRef first, CFDateRef second, void* context);

enum CFDateFormatterStyle : CFIndex { kCFDateFormatterNoStyle = 0 };

// A formatter for local time, in no particular language: `locale` must be null.
ZP_EXPORT CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef allocator, CFLocaleRef locale,
                                                   CFDateFormatterStyle dateStyle,
                                                   CFDateFormatterStyle timeStyle);
// `format` is a Unicode date pattern, such as "yyyy-MM-dd HH:mm".
ZP_EXPORT void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef format);
ZP_EXPORT CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef allocator,
                                                          CFDateFormatterRef formatter, CFDateRef date);
// Null unless the whole of `string` is a date in the formatter's format. `range` must be null.
ZP_EXPORT CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef allocator,
                                                        CFDateFormatterRef formatter, CFStringRef string,
                                                        CFRange* range);
