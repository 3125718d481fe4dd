// COpenSSLCertUtils: validity dates and the calendar.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.cpp"

#include <algorithm>
#include <climits>
#include <optional>

#include <zp/ErrorQueueGuard.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/Asn1Text.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

namespace {

constexpr int kTmBaseYear = 1900;
constexpr int kEpochYear = 1970;
constexpr int kMonths = 12;
constexpr long long kMinute = 60;
constexpr long long kHour = 60 * kMinute;
constexpr long long kDay = 24 * kHour;

// Counts the leap years from year 1 through `year` itself, so the difference of two calls counts
// those in between. Up to 2000 that gives 500 - 20 + 5 = 485, and up to 1969 it gives 477.
constexpr long long LeapYearsUpTo(long long year) {
    return year / 4 - year / 100 + year / 400;
}

// From 1970 to the first day of a month. Months count from 0, and 12 is the next year's first.
constexpr long long DaysBefore(long long year, int month) {
    constexpr int kDaysBeforeMonth[kMonths + 1] = {0,   31,  59,  90,  120, 151, 181,
                                                   212, 243, 273, 304, 334, 365};
    const bool pastFebruary = month > 1;
    // A leap year's extra day counts only once its February is over, so January and February use
    // the year before. For 1 March 2000 this gives 485 - 477 = 8 leap days, and the total is 10950
    // + 8 + 59 = 11017.
    const long long leapDays = LeapYearsUpTo(pastFebruary ? year : year - 1) - LeapYearsUpTo(kEpochYear - 1);
    return (year - kEpochYear) * 365 + leapDays + kDaysBeforeMonth[month];
}

// Takes a number of `digits` digits off the front of `text`. False unless it lies in the range.
bool TakeNumber(std::string_view& text, size_t digits, long long lowest, long long highest, int& number) {
    if (text.size() < digits)
        return false;
    number = 0;
    // Digits are read by hand so that a sign or a space, which the library's number parsers would
    // let through, is refused. `text` is shortened only if all of them are digits.
    for (const char digit : text.substr(0, digits)) {
        if (digit < '0' || digit > '9')
            return false;
        number = number * 10 + (digit - '0');
    }
    text.remove_prefix(digits);
    return number >= lowest && number <= highest;
}

// Takes "Z", or a sign and hhmm. Anything too short for the second is UTC as well.
bool TakeZone(std::string_view& text, int& minutesAhead) {
    minutesAhead = 0;
    if (text.empty())
        return false;
    const char sign = text.front();
    text.remove_prefix(1);
    if (sign == 'Z' || text.size() < 4)
        return true;
    int hours = 0;
    int minutes = 0;
    if (!TakeNumber(text, 2, 0, 23, hours) || !TakeNumber(text, 2, 0, 59, minutes))
        return false;
    // Ahead of UTC is positive: "+0530" gives 330 and "-0500" gives -300.
    minutesAhead = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

// The zone's offset is taken off the minutes, which may leave their usual range.
std::optional<tm> ParseTime(std::string_view text, bool hasCentury) {
    int year = 0;
    int month = 0;
    if (!TakeNumber(text, hasCentury ? 4 : 2, 0, 9999, year) || !TakeNumber(text, 2, 1, kMonths, month))
        return std::nullopt;
    // A two-digit year from 50 to 99 falls in the 1900s and one from 00 to 49 in the 2000s, so 49
    // is 2049 and 50 is 1950.
    if (!hasCentury)
        year += year > 49 ? 1900 : 2000;

    tm time{};
    time.tm_year = year - kTmBaseYear;
    time.tm_mon = month - 1;
    // `month` counts from 1 here but DaysBefore counts from 0, so the first call gives the start
    // of the following month. February 2024 comes to 59 - 31 plus its leap day, which is 29.
    const long long daysInMonth = DaysBefore(year, month) - DaysBefore(year, month - 1);
    constexpr int kLeapSecond = 60;
    int minutesAhead = 0;
    if (!TakeNumber(text, 2, 1, daysInMonth, time.tm_mday) || !TakeNumber(text, 2, 0, 23, time.tm_hour) ||
        !TakeNumber(text, 2, 0, 59, time.tm_min) || !TakeNumber(text, 2, 0, kLeapSecond, time.tm_sec) ||
        !TakeZone(text, minutesAhead))
        return std::nullopt;
    time.tm_min -= minutesAhead;
    return time;
}

}  // namespace

long COpenSSLCertUtils::VerifyCertDate(const X509* x509) {
    if (!x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    time_t now = time(nullptr);
    // X509_cmp_time gives 0 for an error, never for equality: a time equal to `now` counts as
    // earlier. So a certificate is valid from the very second of its start, and expired at the
    // very second of its end.
    const int start = CompareTime(X509_get0_notBefore(x509), &now);
    if (start == 0)
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    if (start > 0)
        return CERTIFICATE_ERROR_NOT_VALID_YET;
    const int end = CompareTime(X509_get0_notAfter(x509), &now);
    if (end == 0)
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    return end < 0 ? CERTIFICATE_ERROR_EXPIRED : 0;
}

int COpenSSLCertUtils::CompareTime(const ASN1_TIME* time, time_t* reference) {
    const zp::ErrorQueueGuard errors;
    return time ? X509_cmp_time(time, reference) : 0;
}

// Gives 0 for whatever it cannot convert, and also for years before 1970 and for the epoch itself.
// A caller that must tell these apart has to look at the ASN.1 time again, as VerifySignDate does.
long long COpenSSLCertUtils::ASN1_UTCTIME_get(const ASN1_TIME* time) {
    const int type = time ? ASN1_STRING_type(time) : V_ASN1_UNDEF;
    if (type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME)
        return 0;
    const std::optional<tm> fields = ParseTime(zp::TextOf(time), type == V_ASN1_GENERALIZEDTIME);
    if (!fields)
        return 0;
    const long long seconds = TimeGM(&*fields);
    // Only a zone can bring this about, as TimeGM gives 0 for earlier years: 00:30 on 1 January
    // 1970 at +0100 is 30 - 60 minutes, or -1800 seconds.
    if (seconds < 0) {
        WARN_FAILURE("TimeGM", CERTIFICATE_ERROR_INVALID_TIMESTAMP);
        return 0;
    }
    return seconds;
}

long long COpenSSLCertUtils::TimeGM(const tm* time) {
    if (!time)
        return -1;
    const long long year = static_cast<long long>(time->tm_year) + kTmBaseYear;
    if (year < kEpochYear || time->tm_mon < 0 || time->tm_mon >= kMonths)
        return 0;
    // Only the year and month are checked, because they index the table. The other fields are just
    // added up, so the negative minutes that ParseTime may leave, or a leap second, carry over
    // into the right day.
    const long long days = DaysBefore(year, time->tm_mon) + time->tm_mday - 1;
    return days * kDay + time->tm_hour * kHour + time->tm_min * kMinute + time->tm_sec;
}

// The result belongs to the thread and is overwritten by its next call, so copy it to keep it and
// never free it. Null and negative counts give the start of 1970, and counts past the year INT_MAX
// give that year's last second.
tm* COpenSSLCertUtils::GMTime(const long long* seconds) {
    constexpr long long kLastThatFits = DaysBefore(INT_MAX, kMonths) * kDay - 1;
    const long long count = std::clamp(seconds ? *seconds : 0, 0LL, kLastThatFits);
    const long long days = count / kDay;

    // The estimate is never late, and at most two years early.
    constexpr long long kDaysIn400Years = DaysBefore(kEpochYear + 400, 0);
    // Day 11016 gives 1970 + 30 - 1 = 1999. The loop moves on to 2000, which starts on day 10957,
    // and stops there because 2001 starts on day 11323. February starts on day 10988, so the date
    // is 29 February.
    long long year = kEpochYear + days * 400 / kDaysIn400Years - 1;
    while (DaysBefore(year, kMonths) <= days)
        ++year;
    int month = 0;
    while (DaysBefore(year, month + 1) <= days)
        ++month;

    thread_local tm result;
    result = {};
    result.tm_year = static_cast<int>(year - kTmBaseYear);
    result.tm_mon = month;
    result.tm_mday = static_cast<int>(days - DaysBefore(year, month) + 1);
    result.tm_hour = static_cast<int>(count % kDay / kHour);
    result.tm_min = static_cast<int>(count % kHour / kMinute);
    result.tm_sec = static_cast<int>(count % kMinute);
    return &result;
}
