// What a child that borrows its caller's memory, and makes a few system calls before it ends, needs.
#pragma once

#include <pthread.h>

#include <csignal>
#include <cstddef>

namespace zp {

// The thread sanitizer takes any clone for a fork, and starts afresh in the child the state that a child
// sharing memory shares with its parent. There a copy of the process does the child's work instead.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kChildrenShareMemory = false;
#else
inline constexpr bool kChildrenShareMemory = true;
#endif

// Enough for a child that makes a few system calls and ends.
inline constexpr size_t kBorrowingChildStack = 16384;

// Keeps every signal of the calling thread waiting for as long as it lives, and so those of a child or a
// thread that it starts meanwhile, which keeps them until it changes its own mask or ends.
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
