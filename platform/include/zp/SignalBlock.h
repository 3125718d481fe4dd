#pragma once

#include <pthread.h>

#include <csignal>

namespace zp {

// Keeps every signal of the calling thread waiting for as long as it lives, and so those of a child that
// the thread starts meanwhile, which keeps them until it changes its own mask or ends.
class ScopedSignalBlock {
public:
    ScopedSignalBlock() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &m_previous);
    }
    ScopedSignalBlock(const ScopedSignalBlock&) = delete;
    ScopedSignalBlock& operator=(const ScopedSignalBlock&) = delete;
    ~ScopedSignalBlock() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

private:
    sigset_t m_previous{};
};

}  // namespace zp
