// Nothing else belongs in this file: a caller compiled with it could bypass a test program's calls.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <zp/SystemCalls.h>

namespace zp::sys {

// `mode` is always passed on, but the kernel uses it only if the flags let a file be created.
int OpenAt(int folder, const char* path, int flags, mode_t mode) {
    return ::openat(folder, path, flags, mode);
}

// Can return fewer bytes than asked for or fail with EINTR. Neither is retried here, so that is
// left to the caller.
ssize_t Read(int descriptor, void* buffer, size_t size) {
    return ::read(descriptor, buffer, size);
}

ssize_t Write(int descriptor, const void* buffer, size_t size) {
    return ::write(descriptor, buffer, size);
}

int Fsync(int descriptor) {
    return ::fsync(descriptor);
}

int Fchown(int descriptor, uid_t owner, gid_t group) {
    return ::fchown(descriptor, owner, group);
}

int Fchmod(int descriptor, mode_t mode) {
    return ::fchmod(descriptor, mode);
}

int Ftruncate(int descriptor, off_t length) {
    return ::ftruncate(descriptor, length);
}

// An existing file at `to` is replaced in one step: others see either the old one or the new.
int RenameAt(int fromFolder, const char* from, int toFolder, const char* to) {
    return ::renameat(fromFolder, from, toFolder, to);
}

// With `flags` at 0 a folder is refused; AT_REMOVEDIR removes an empty one.
int UnlinkAt(int folder, const char* path, int flags) {
    return ::unlinkat(folder, path, flags);
}

int MkdirAt(int folder, const char* path, mode_t mode) {
    return ::mkdirat(folder, path, mode);
}

// Not to be repeated after EINTR: Linux has freed the number by then, and another thread may
// already have it.
int Close(int descriptor) {
    return ::close(descriptor);
}

ssize_t GetRandom(void* buffer, size_t size, unsigned int flags) {
    return ::getrandom(buffer, size, flags);
}

}  // namespace zp::sys
