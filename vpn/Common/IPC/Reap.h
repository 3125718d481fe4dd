#pragma once

#include <sys/wait.h>

#include <zp/SystemCalls.h>

namespace zp {

// A waitpid that signals do not end.
inline pid_t Reap(pid_t pid, int options = 0, int* status = nullptr) {
    return RetryOnInterrupt([=] { return waitpid(pid, status, options); });
}

}  // namespace zp
