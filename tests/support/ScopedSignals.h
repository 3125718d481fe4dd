#pragma once

#include <pthread.h>

#include <csignal>
#include <vector>

namespace zp::test {

// What a host may do with a signal.
enum class HostSignalUse { Ignore, Catch, Block };

// Makes the process ignore or catch the signals, or the calling thread block them, for as long as it
// lives.
class ScopedSignals {
public:
    ScopedSignals(HostSignalUse use, std::vector<int> numbers) : m_use(use), m_numbers(std::move(numbers)) {
        sigset_t blocked;
        sigemptyset(&blocked);
        struct sigaction action {};
        action.sa_handler = use == HostSignalUse::Ignore ? SIG_IGN : [](int) {};
        for (const int number : m_numbers) {
            if (use == HostSignalUse::Block)
                sigaddset(&blocked, number);
            else
                sigaction(number, &action, &m_previous[number]);
        }
        pthread_sigmask(SIG_BLOCK, &blocked, &m_previousMask);
    }
    ScopedSignals(const ScopedSignals&) = delete;
    ScopedSignals& operator=(const ScopedSignals&) = delete;
    ~ScopedSignals() {
        pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
        for (const int number : m_numbers) {
            if (m_use != HostSignalUse::Block)
                sigaction(number, &m_previous[number], nullptr);
        }
    }

private:
    HostSignalUse m_use;
    std::vector<int> m_numbers;
    struct sigaction m_previous[NSIG] {};
    sigset_t m_previousMask{};
};

}  // namespace zp::test
