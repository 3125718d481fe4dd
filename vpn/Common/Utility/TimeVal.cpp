/*
 * Does arithmetic on a timeval and turns a deadline into a wait in milliseconds. The comparison is
 * the base: subtraction uses it to stop at zero, and GetMsecsRemaining to tell an unset or a
 * passed deadline from one still ahead. The operators expect microseconds from 0 to 999,999 in
 * both operands and leave them so.
 */
#include "vpn/Common/Utility/TimeVal.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "vpn/Common/Utility/StringUtils.h"

namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;
constexpr long long kSecondsPerMinute = 60;
constexpr long long kSecondsPerHour = 60 * kSecondsPerMinute;
constexpr long long kSecondsPerDay = 24 * kSecondsPerHour;
constexpr uint32_t kNoDeadline = 0xFFFFFFFF;
constexpr uint32_t kLongestWait = kNoDeadline - 1;

time_t SaturatingSum(time_t first, time_t second) {
    time_t sum = 0;
    if (!__builtin_add_overflow(first, second, &sum))
        return sum;
    // A sum can only leave the range upwards if both terms are positive, so the sign of one tells
    // the direction.
    return second > 0 ? std::numeric_limits<time_t>::max() : std::numeric_limits<time_t>::min();
}

}  // namespace

CTimeVal& CTimeVal::operator+=(const CTimeVal& other) {
    const suseconds_t microseconds = tv_usec + other.tv_usec;
    // 0.7 s plus 0.6 s are 1,300,000 microseconds: one second is carried and 300,000 stay. The
    // carry saturates too, as the seconds may already be at their limit.
    tv_sec = SaturatingSum(SaturatingSum(tv_sec, other.tv_sec), microseconds / kMicrosecondsPerSecond);
    tv_usec = microseconds % kMicrosecondsPerSecond;
    return *this;
}

CTimeVal& CTimeVal::operator-=(const CTimeVal& other) {
    if (CompareTime(other) <= 0)
        return *this = {};
    tv_sec -= other.tv_sec;
    tv_usec -= other.tv_usec;
    // 5.2 s less 3.7 s gives 2 s and -500,000 microseconds, which the borrow turns into 1.5 s.
    if (tv_usec < 0) {
        --tv_sec;
        tv_usec += kMicrosecondsPerSecond;
    }
    return *this;
}

int CTimeVal::CompareTime(const CTimeVal& other) const {
    const auto mine = std::tie(tv_sec, tv_usec);
    const auto theirs = std::tie(other.tv_sec, other.tv_usec);
    if (mine == theirs)
        return 0;
    return mine > theirs ? 1 : -1;
}

int CTimeVal::TimeStamp() {
    return gettimeofday(this, nullptr);
}

uint32_t CTimeVal::GetMsecsRemaining(std::string& status) const {
    if (CompareTime({}) == 0) {
        status = "not running";
        return kNoDeadline;
    }

    CTimeVal now;
    now.TimeStamp();
    if (const int order = CompareTime(now); order <= 0) {
        status = order == 0 ? "exact expiration" : "already expired";
        return 0;
    }

    CTimeVal left = *this;
    left -= now;
    status = left.tv_sec > 0 || left.tv_usec >= kMicrosecondsPerMillisecond
                 ? "not done"
                 : "less than one millisecond remaining";
    // Cut to 32 bits, a far deadline could come out as none at all, or as one that has passed.
    if (static_cast<uint64_t>(left.tv_sec) > kLongestWait / kMillisecondsPerSecond)
        return kLongestWait;
    const uint64_t milliseconds =
        left.tv_sec * kMillisecondsPerSecond + left.tv_usec / kMicrosecondsPerMillisecond;
    // One is added for the fraction cut off, so that a wait does not end before the deadline:
    // 2.0004 s give 2,001. With 4,294,967 s left the sum can still exceed the limit, hence the
    // min.
    return static_cast<uint32_t>(std::min<uint64_t>(milliseconds + 1, kLongestWait));
}

std::string CTimeVal::ToString() const {
    return CStringUtils::formatString(
        "%lld:%02lld:%02lld:%02lld.%03d", tv_sec / kSecondsPerDay, tv_sec % kSecondsPerDay / kSecondsPerHour,
        tv_sec % kSecondsPerHour / kSecondsPerMinute, tv_sec % kSecondsPerMinute,
        static_cast<int>(tv_usec / kMicrosecondsPerMillisecond));
}
