#pragma once

#include <linux/sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

namespace zp::test {

// Starts a child that waits for SIGKILL, with the id `id` if that is not 0, which takes privileges. -1
// and errno if it could not be started.
inline pid_t StartSleeper(pid_t id = 0) {
    clone_args arguments{};
    arguments.exit_signal = SIGCHLD;
    if (id != 0) {
        arguments.set_tid = reinterpret_cast<uintptr_t>(&id);
        arguments.set_tid_size = 1;
    }
    const auto child = static_cast<pid_t>(syscall(SYS_clone3, &arguments, sizeof arguments));
    if (child == 0) {
        for (;;)
            pause();
    }
    return child;
}

}  // namespace zp::test
