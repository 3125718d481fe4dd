#pragma once

#include <sys/time.h>

#include <cstdint>
#include <string>

#include <zp/Export.h>

// A point or a span of wall-clock time, to be used wherever the system takes a timeval.
class ZP_EXPORT CTimeVal : public timeval {
public:
    static constexpr int32_t kMicrosecondsPerSecond = 1'000'000;
    static constexpr int32_t kMicrosecondsPerMillisecond = 1000;

    CTimeVal() : timeval{} {}
    CTimeVal(int64_t seconds, int32_t microseconds) : timeval{seconds, microseconds} {}
    CTimeVal(const timeval& value) : timeval(value) {}

    // The seconds stop at their largest value, so an endless time-out stays endless.
    CTimeVal& operator+=(const CTimeVal& other);
    // Never goes below zero.
    CTimeVal& operator-=(const CTimeVal& other);

    // 1 if this is the later one, -1 if the earlier, else 0.
    int CompareTime(const CTimeVal& other) const;

    // Becomes the current time. Returns 0, or -1 after a failure.
    int TimeStamp();

    // The milliseconds until this deadline: 0 once it has passed, at least 1 and at most 0xFFFFFFFE
    // before, and 0xFFFFFFFF for the zero value, which is no deadline. `status` says the same in words.
    uint32_t GetMsecsRemaining(std::string& status) const;

    // D:HH:MM:SS.mmm
    std::string ToString() const;
};
