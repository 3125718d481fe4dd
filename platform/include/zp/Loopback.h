// Sockets that no child inherits, and who is at the other end of one. A function that returns no
// descriptor leaves the reason in errno.
#pragma once

#include <sys/types.h>

#include <zp/Export.h>
#include <zp/ProcessHandle.h>
#include <zp/UniqueFd.h>

namespace zp {

// Both are non-blocking and close-on-exec from their first moment, so a fork on another thread cannot
// pass them on.
ZP_EXPORT UniqueFd OpenTcpSocket();
ZP_EXPORT UniqueFd AcceptConnection(int listener);

// True only if the kernel shows that `process`, or a living descendant of it, holds the other end of
// this IPv4 connection, and `process` has not ended. Whatever cannot be found out counts as false.
// Looking into another user's process, or one that has made itself undumpable, takes CAP_SYS_PTRACE.
ZP_EXPORT bool PeerBelongsTo(int connection, const ProcessHandle& process);

}  // namespace zp
