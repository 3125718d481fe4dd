#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <zp/ProcessHandle.h>
#include <zp/SystemCalls.h>

namespace zp {
namespace {

// Also known to the kernel's headers as PIDFD_SIGNAL_PROCESS_GROUP, where they are recent enough.
constexpr unsigned kSignalProcessGroup = 1U << 2;

}  // namespace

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
    if (!m_descriptor) {
        errno = EBADF;
        return false;
    }
    // The group that the handle's process leads, known by the handle, so that it is reached even once the
    // process has been reaped, and never mistaken for one that has been given the id since.
    if (syscall(SYS_pidfd_send_signal, m_descriptor.get(), number, nullptr, kSignalProcessGroup) == 0)
        return true;
    if (errno == EINVAL) {
        // A kernel that cannot do that: until the process has been reaped, nobody else can have its id.
        siginfo_t ignored{};
        const auto look = [&] {
            return waitid(P_PIDFD, m_descriptor.get(), &ignored, WEXITED | WNOHANG | WNOWAIT);
        };
        if (RetryOnInterrupt(look) == 0 && getpgid(m_id) == m_id && kill(-m_id, number) == 0)
            return true;
    }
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
