#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <zp/ProcessHandle.h>
#include <zp/SystemCalls.h>

namespace zp {

ProcessHandle ProcessHandle::Open(pid_t id) {
    // A process descriptor is close-on-exec from the start.
    UniqueFd descriptor(static_cast<int>(syscall(SYS_pidfd_open, id, 0)));
    if (!descriptor)
        return {};
    return {std::move(descriptor), id};
}

ProcessHandle ProcessHandle::OpenChild(pid_t id) {
    ProcessHandle handle = Open(id);
    // Looked at once the handle is open: for as long as the id names a child that has not been reaped,
    // nobody else can have it.
    siginfo_t ignored{};
    const auto look = [&] { return waitid(P_PID, id, &ignored, WEXITED | WNOHANG | WNOWAIT); };
    if (handle && RetryOnInterrupt(look) != 0)
        return {};
    return handle;
}

bool ProcessHandle::HasEnded() const {
    if (!m_descriptor)
        return true;
    pollfd ending{m_descriptor.get(), POLLIN, 0};
    // A look that fails counts as an end, so that nothing is taken for this process on a guess.
    return RetryOnInterrupt([&] { return poll(&ending, 1, 0); }) != 0;
}

bool ProcessHandle::Signal(int number) const {
    if (!m_descriptor) {
        errno = EBADF;
        return false;
    }
    return syscall(SYS_pidfd_send_signal, m_descriptor.get(), number, nullptr, 0) == 0;
}

bool ProcessHandle::SignalGroup(int number) const {
    siginfo_t ignored{};
    const auto look = [&] {
        return waitid(P_PIDFD, m_descriptor.get(), &ignored, WEXITED | WNOHANG | WNOWAIT);
    };
    if (m_descriptor && RetryOnInterrupt(look) == 0 && getpgid(m_id) == m_id && kill(-m_id, number) == 0)
        return true;
    return Signal(number);
}

UniqueFd ProcessHandle::Duplicate() const {
    return UniqueFd(fcntl(m_descriptor.get(), F_DUPFD_CLOEXEC, 0));
}

ProcessHandle ProcessHandle::Copy() const {
    UniqueFd descriptor = Duplicate();
    if (!descriptor)
        return {};
    return {std::move(descriptor), m_id};
}

}  // namespace zp
