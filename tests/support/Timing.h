#pragma once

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
