// Opening and reading files, and the plain writes that the replacements of FileWriting.cpp build on.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <zp/Files.h>
#include <zp/SystemCalls.h>
#include <zp/UniqueFd.h>
#include <zp/Wipe.h>

namespace zp {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReadBlockSize = 4096;

thread_local const ScopedFileBinding* t_innermostBinding = nullptr;

int Discard(std::string& contents, int error) {
    Wipe(contents);
    contents.clear();
    return error;
}

}  // namespace

UniqueFd OpenAt(int folder, const char* path, int flags, mode_t mode) {
    return UniqueFd(
        RetryOnInterrupt([&] { return sys::OpenAt(folder, path, flags | O_CLOEXEC | O_NOCTTY, mode); }));
}

int ReadAll(int descriptor, std::string& contents, size_t limit) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        status = {};
    return ReadAll(descriptor, status, contents, limit);
}

int ReadAll(int descriptor, const struct stat& status, std::string& contents, size_t limit) {
    contents.clear();
    const size_t expected = S_ISREG(status.st_mode) && status.st_size > 0 ? status.st_size : 0;
    if (expected > limit)
        return EFBIG;

    // The spare byte tells a file that still has the size of its status from one that has grown: a read of a
    // regular file stops short only at its end, so the first read of such a file is its only one.
    contents.resize(expected > 0 ? expected + 1 : kReadBlockSize);
    size_t length = 0;
    for (;;) {
        const size_t asked = contents.size() - length;
        const ssize_t count =
            RetryOnInterrupt([&] { return sys::Read(descriptor, &contents[length], asked); });
        if (count < 0)
            return Discard(contents, errno);
        if (count == 0)
            break;
        length += count;
        if (length > limit)
            return Discard(contents, EFBIG);
        if (length == expected && static_cast<size_t>(count) < asked)
            break;
        if (length == contents.size())
            contents.resize(length * 2);
    }
    contents.resize(length);
    return 0;
}

std::vector<std::string> FolderEntries(int folder) {
    // Listed straight through the descriptor, which saves opening the folder again. A listing ends only
    // after "." and "..", so one that ends at once was read before, and is read again from the start. A
    // descriptor opened without the right to read, as with O_PATH, gives one that has it.
    UniqueFd readable;
    alignas(dirent64) char block[8192];
    ssize_t count = RetryOnInterrupt([&] { return getdents64(folder, block, sizeof block); });
    if (count < 0 && errno == EBADF) {
        readable = OpenAt(folder, ".", O_RDONLY | O_DIRECTORY);
        if (!readable)
            return {};
        folder = readable.get();
        count = RetryOnInterrupt([&] { return getdents64(folder, block, sizeof block); });
    } else if (count == 0) {
        if (lseek(folder, 0, SEEK_SET) != 0)
            return {};
        count = RetryOnInterrupt([&] { return getdents64(folder, block, sizeof block); });
    }

    std::vector<std::string> names;
    for (; count > 0; count = RetryOnInterrupt([&] { return getdents64(folder, block, sizeof block); })) {
        for (ssize_t offset = 0; offset < count;) {
            const auto* entry = reinterpret_cast<const dirent64*>(block + offset);
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..")
                names.emplace_back(name);
            offset += entry->d_reclen;
        }
    }
    if (count == 0)
        return names;
    // The next listing of this descriptor starts from the start, not from where this one failed.
    if (!readable)
        lseek(folder, 0, SEEK_SET);
    return {};
}

ScopedFileBinding::ScopedFileBinding(std::string path, int file)
    : m_path(std::move(path)), m_file(file), m_outer(t_innermostBinding) {
    t_innermostBinding = this;
}

ScopedFileBinding::~ScopedFileBinding() {
    t_innermostBinding = m_outer;
}

int ScopedFileBinding::boundFile(const std::string& path) {
    for (const ScopedFileBinding* binding = t_innermostBinding; binding; binding = binding->m_outer) {
        if (binding->m_path == path)
            return binding->m_file;
    }
    return -1;
}

int OpenRegularFile(const std::string& path, UniqueFd& file) {
    struct stat status {};
    return OpenRegularFile(path, file, status);
}

int OpenRegularFile(const std::string& path, UniqueFd& file, struct stat& status) {
    file.reset();
    // The link in /proc opens the file itself, not whatever now has its name, and unlike a copy of the
    // descriptor it does not share the holder's offset.
    const int bound = ScopedFileBinding::boundFile(path);
    const std::string opening = bound < 0 ? path : "/proc/self/fd/" + std::to_string(bound);
    UniqueFd opened = OpenAt(AT_FDCWD, opening.c_str(), O_RDONLY | O_NONBLOCK);
    status = {};
    if (!opened || fstat(opened.get(), &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    file = std::move(opened);
    return 0;
}

int OpenRegularFileOfUser(uid_t user, const std::string& path, UniqueFd& file) {
    file.reset();
    UniqueFd opened;
    struct stat status {};
    if (const int error = OpenRegularFile(path, opened, status))
        return error;
    if (status.st_uid != user) {
        // The descriptor is asked where it leads, because the path may have changed since.
        std::error_code unreadable;
        const fs::path reached =
            fs::read_symlink("/proc/self/fd/" + std::to_string(opened.get()), unreadable);
        if (status.st_nlink != 1 || reached != fs::path(path).lexically_normal())
            return EACCES;
    }
    file = std::move(opened);
    return 0;
}

int ReadRegularFile(const std::string& path, std::string& contents, size_t limit) {
    contents.clear();
    UniqueFd file;
    struct stat status {};
    if (const int error = OpenRegularFile(path, file, status))
        return error;
    return ReadAll(file.get(), status, contents, limit);
}

int WriteAll(int descriptor, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t count =
            RetryOnInterrupt([&] { return sys::Write(descriptor, contents.data(), contents.size()); });
        if (count < 0)
            return errno;
        contents.remove_prefix(count);
    }
    return 0;
}

int Close(UniqueFd file) {
    return sys::Close(file.release()) == 0 || errno == EINTR ? 0 : errno;
}

}  // namespace zp
