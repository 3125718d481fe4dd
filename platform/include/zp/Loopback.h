// Sockets that no child inherits, and who is at the other end of one. A function that returns no
// descriptor leaves the reason in errno.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

#include <zp/Export.h>
#include <zp/ProcessHandle.h>
#include <zp/UniqueFd.h>

namespace zp {

// Both are non-blocking and close-on-exec from their first moment, so a fork on another thread cannot
// pass them on. AcceptConnection puts the address of the connection's other end into `peer`.
ZP_EXPORT UniqueFd OpenTcpSocket();
ZP_EXPORT UniqueFd AcceptConnection(int listener, sockaddr_in& peer);

// Tells whether a process holds the other end of a connection. It keeps its socket to the kernel's socket
// diagnostics from one question to the next, so one thread at a time may ask.
class ZP_EXPORT PeerCheck {
public:
    // True only if the kernel shows that `process`, or a living descendant of it, holds the other end of
    // `connection`, an IPv4 connection whose other end has the address `peer`, and `process` has not ended.
    // A socket made by a user whom `process` does not run as is refused without a look at the descriptors
    // of `process` or its descendants. Whatever cannot be found out counts as false. Looking into another
    // user's process, or one that has made itself undumpable, takes CAP_SYS_PTRACE.
    bool BelongsTo(int connection, const sockaddr_in& peer, const ProcessHandle& process);

private:
    struct Socket;

    // The socket's owner and its name in /proc; false if the kernel does not know it.
    bool diagnose(int connection, const sockaddr_in& peer, Socket& socket);

    UniqueFd m_kernel;  // opened at the first question, and again after one that failed
    uint32_t m_sequence = 0;
};

}  // namespace zp
