/*
 * Provides dates and their text form, with ICU doing the formatting and parsing. A date holds
 * seconds since the start of 2001 in UTC, while ICU counts milliseconds since 1970, so both
 * conversions shift by kCFAbsoluteTimeIntervalSince1970 and scale by 1000. A formatter starts with
 * an empty pattern and needs CFDateFormatterSetFormat before use.
 */
#include <chrono>
#include <cmath>

#include <unicode/smpdtfmt.h>

#include "platform/linux/CoreFoundation/Values.h"

namespace zp::cf {

// No time zone is set, so ICU's default zone applies unless the parsed text names its own.
struct DateFormatter final : Counted<DateFormatter> {
    explicit DateFormatter(UErrorCode& status)
        : format(icu::UnicodeString(), icu::Locale("en_US_POSIX"), status) {}

    icu::SimpleDateFormat format;
};

namespace {

constexpr double kMillisecondsPerSecond = 1000;

icu::UnicodeString ToUnicode(CFStringRef string) {
    // Reads up to the first zero byte, so the text must end with one.
    return icu::UnicodeString::fromUTF8(string->text.data());
}

}  // namespace
}  // namespace zp::cf

using namespace zp::cf;

CFAbsoluteTime CFAbsoluteTimeGetCurrent() {
    const std::chrono::duration<double> since1970 = std::chrono::system_clock::now().time_since_epoch();
    return since1970.count() - kCFAbsoluteTimeIntervalSince1970;
}

CFDateRef CFDateCreate(CFAllocatorRef /*unused*/, CFAbsoluteTime time) {
    return Make<Date>(time).release();
}

CFAbsoluteTime CFDateGetAbsoluteTime(CFDateRef date) {
    return date->time;
}

CFComparisonResult CFDateCompare(CFDateRef first, CFDateRef second, void* /*unused*/) {
    if (first->time < second->time)
        return kCFCompareLessThan;
    // A time that is not a number is neither less nor greater, and so compares as equal.
    return first->time > second->time ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef /*unused*/, CFLocaleRef locale,
                                         CFDateFormatterStyle /*unused*/, CFDateFormatterStyle /*unused*/) {
    UErrorCode status = U_ZERO_ERROR;
    Ref<DateFormatter> formatter = Make<DateFormatter>(status);
    // Only the built-in en_US_POSIX locale is offered, so a caller that passes one gets null.
    if (locale || U_FAILURE(status))
        return nullptr;
    // Makes parsing refuse fields out of range, such as month 13, instead of carrying them over
    // into the next year.
    formatter->format.setLenient(false);
    return formatter.release();
}

void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef format) {
    formatter->format.applyPattern(ToUnicode(format));
}

CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef /*unused*/, CFDateFormatterRef formatter,
                                                CFDateRef date) {
    // Time 0 becomes 978307200000. Rounding keeps a sum that falls just short of a whole
    // millisecond from being shown as the one before.
    const UDate time = std::round((date->time + kCFAbsoluteTimeIntervalSince1970) * kMillisecondsPerSecond);
    icu::UnicodeString formatted;
    UErrorCode status = U_ZERO_ERROR;
    formatter->format.format(time, formatted, nullptr, status);
    std::string text;
    return U_SUCCESS(status) ? MakeString(formatted.toUTF8String(text)).release() : nullptr;
}

CFDateRef CFDateFormatterCreateDateFromString(CFAllocatorRef allocator, CFDateFormatterRef formatter,
                                              CFStringRef string, CFRange* range) {
    if (!string || range)
        return nullptr;
    const icu::UnicodeString text = ToUnicode(string);
    icu::ParsePosition position;
    const UDate time = formatter->format.parse(text, position);
    // The position stays 0 when parsing fails, which also covers empty text. It must reach the
    // end, or a valid date followed by other characters would pass.
    if (position.getIndex() == 0 || position.getIndex() != text.length())
        return nullptr;
    return CFDateCreate(allocator, time / kMillisecondsPerSecond - kCFAbsoluteTimeIntervalSince1970);
}
