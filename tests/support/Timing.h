#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace zp::test {

template <typename Call>
int64_t MillisecondsTakenBy(Call call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::ceil<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The processor time that `call` takes on the calling thread, which a busy machine does not stretch as
// it stretches the time on the clock.
template <typename Call>
int64_t ProcessorMillisecondsTakenBy(Call call) {
    const auto now = [] {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    };
    const auto start = now();
    call();
    return std::chrono::ceil<std::chrono::milliseconds>(now() - start).count();
}

// Waits for a change that no event announces. False if it has not come after half a minute.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace zp::test
