// A process's folder in /proc. What is read through a folder once open concerns the process that its id
// named at the opening, and nothing else: once that process has been reaped every read fails, even if
// its id has been given to another. A result of type int is 0 or an errno value.
#pragma once

#include <sys/types.h>

#include <array>

#include <zp/UniqueFd.h>

namespace zp {

// Real, effective, saved and file-system user id.
using ProcessUsers = std::array<uid_t, 4>;

// Empty, with errno, if no process or thread has the id.
UniqueFd OpenProcessFolder(pid_t pid);

int ReadParent(int folder, pid_t& parent);
int ReadUsers(int folder, ProcessUsers& users);

}  // namespace zp
