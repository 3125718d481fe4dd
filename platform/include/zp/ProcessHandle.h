// A process known by a descriptor of its own. Its id is given to another process as soon as it has been
// reaped, but the descriptor names this one process for as long as it is open.
#pragma once

#include <sys/types.h>

#include <utility>

#include <zp/Export.h>
#include <zp/UniqueFd.h>

namespace zp {

class ZP_EXPORT ProcessHandle {
public:
    ProcessHandle() = default;

    // Empty, with errno, if no process has the id. The handle is surely for the process that the caller
    // means only when that is a child of the caller's that nobody can have reaped yet.
    static ProcessHandle Open(pid_t id);

    // Open, for a child of the caller's: empty, with ECHILD, unless the id still names a child that nobody
    // has reaped once the handle is open. Then the handle is surely for that child, even in a process that
    // reaps its children as they end, or that leaves them to the kernel by ignoring SIGCHLD.
    static ProcessHandle OpenChild(pid_t id);

    explicit operator bool() const { return static_cast<bool>(m_descriptor); }
    pid_t Id() const { return m_id; }

    // Becomes readable once the process has ended, whether it has been reaped or not. It stays the handle's.
    int Descriptor() const { return m_descriptor.get(); }

    // True once the process has ended, and for an empty handle.
    bool HasEnded() const;

    // Sends a signal to this process and never to one that has been given its id since. False, with errno,
    // if it could not.
    bool Signal(int number) const;

    // Sends a signal to the process group that this process leads, and so to its descendants that have
    // stayed in it, or to the process alone if it leads no group. The group is known by the handle, so it
    // is reached after the process has been reaped too, and never one that has been given its id since.
    // Where the kernel cannot do that, the group of a child of the caller's is signalled only while the
    // child has not been reaped, for until then nobody else can have its id.
    bool SignalGroup(int number) const;

    // A descriptor of its own for the same process, or an empty one, with errno.
    UniqueFd Duplicate() const;

    // A handle of its own for the same process, or an empty one, with errno.
    ProcessHandle Copy() const;

private:
    ProcessHandle(UniqueFd descriptor, pid_t id) : m_descriptor(std::move(descriptor)), m_id(id) {}

    UniqueFd m_descriptor;
    pid_t m_id = 0;
};

}  // namespace zp
