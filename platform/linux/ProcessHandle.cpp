#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>

#include <zp/ProcessHandle.h>

namespace zp {

ProcessHandle ProcessHandle::Open(pid_t id) {
    // A process descriptor is close-on-exec from the start.
    UniqueFd descriptor(static_cast<int>(syscall(SYS_pidfd_open, id, 0)));
    if (!descriptor)
        return {};
    return {std::move(descriptor), id};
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

UniqueFd ProcessHandle::Duplicate() const {
    return UniqueFd(fcntl(m_descriptor.get(), F_DUPFD_CLOEXEC, 0));
}

}  // namespace zp
