// The system calls with which files are written, and read back where a writer depends on it. Each is
// the plain call, as the C library makes it: no retry after a signal, errno set on failure. A caller
// that a signal must not fail wraps its call, of these or of any other, in RetryOnInterrupt.
//
// They are exported only so that a test program can define them itself and make one of them fail, as
// with <zp/Roots.h>: the linker prefers the program's definitions. Nothing else can change them.
#pragma once

#include <sys/types.h>

#include <cerrno>

#include <zp/Export.h>

namespace zp::sys {

ZP_EXPORT int OpenAt(int folder, const char* path, int flags, mode_t mode);
ZP_EXPORT ssize_t Read(int descriptor, void* buffer, size_t size);
ZP_EXPORT ssize_t Write(int descriptor, const void* buffer, size_t size);
ZP_EXPORT int Fsync(int descriptor);
ZP_EXPORT int Fchown(int descriptor, uid_t owner, gid_t group);
ZP_EXPORT int Fchmod(int descriptor, mode_t mode);
ZP_EXPORT int Ftruncate(int descriptor, off_t length);
ZP_EXPORT int RenameAt(int fromFolder, const char* from, int toFolder, const char* to);
ZP_EXPORT int UnlinkAt(int folder, const char* path, int flags);
ZP_EXPORT int MkdirAt(int folder, const char* path, mode_t mode);
ZP_EXPORT int Close(int descriptor);
ZP_EXPORT ssize_t GetRandom(void* buffer, size_t size, unsigned int flags);

}  // namespace zp::sys

namespace zp {

// Repeats a system call that a signal interrupted.
template <typename Call>
auto RetryOnInterrupt(Call call) {
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
    }
}

}  // namespace zp
