// Opening and reading files, and the plain writes that the replacements of FileWriting.cpp build on.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <zp/Files.h>
#include <zp/Owner.h>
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
    contents.clear();
    struct stat status {};
    const size_t expected = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : 0;
    if (expected > limit)
        return EFBIG;

    // One spare byte lets the read that finds the end happen without moving the contents.
    contents.resize(expected > 0 ? expected + 1 : kReadBlockSize);
    size_t length = 0;
    for (;;) {
        const ssize_t count = RetryOnInterrupt(
            [&] { return sys::Read(descriptor, &contents[length], contents.size() - length); });
        if (count < 0)
            return Discard(contents, errno);
        if (count == 0)
            break;
        length += count;
        if (length > limit)
            return Discard(contents, EFBIG);
        if (length == contents.size())
            contents.resize(length * 2);
    }
    contents.resize(length);
    return 0;
}

std::vector<std::string> FolderEntries(int folder) {
    UniqueFd own = OpenAt(folder, ".", O_RDONLY | O_DIRECTORY);
    const Owner<DIR, closedir> stream(own ? fdopendir(own.get()) : nullptr);
    if (!stream)
        return {};
    own.release();

    std::vector<std::string> names;
    while (const dirent* entry = readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    return names;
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
    file.reset();
    // The link in /proc opens the file itself, not whatever now has its name, and unlike a copy of the
    // descriptor it does not share the holder's offset.
    const int bound = ScopedFileBinding::boundFile(path);
    const std::string opening = bound < 0 ? path : "/proc/self/fd/" + std::to_string(bound);
    UniqueFd opened = OpenAt(AT_FDCWD, opening.c_str(), O_RDONLY | O_NONBLOCK);
    struct stat status {};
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
    if (const int error = OpenRegularFile(path, opened))
        return error;
    struct stat status {};
    if (fstat(opened.get(), &status) != 0)
        return errno;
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
    if (const int error = OpenRegularFile(path, file))
        return error;
    return ReadAll(file.get(), contents, limit);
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
