#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <zp/Files.h>
#include <zp/UniqueFd.h>
#include <zp/Wipe.h>

namespace zp {
namespace {

namespace fs = std::filesystem;

constexpr size_t kReadBlockSize = 4096;
constexpr int kMostLinks = 40;
constexpr mode_t kPrivateMode = 0600;

thread_local const ScopedFileBinding* t_innermostBinding = nullptr;

int Close(UniqueFd file) {
    return ::close(file.release()) == 0 ? 0 : errno;
}

int Discard(std::string& contents, int error) {
    Wipe(contents);
    contents.clear();
    return error;
}

// Replaces a symbolic link in the last component by what it points to, which need not exist.
int FollowLinks(fs::path& path) {
    for (int links = 0; links < kMostLinks; ++links) {
        std::error_code notALink;
        const fs::path target = fs::read_symlink(path, notALink);
        if (notALink)
            return 0;
        path = path.parent_path() / target;
    }
    return ELOOP;
}

int CreateSibling(int folder, const fs::path& path, mode_t mode, fs::path& siblingPath, UniqueFd& sibling) {
    uint64_t random = 0;
    if (RetryOnInterrupt([&] { return getrandom(&random, sizeof random, 0); }) < 0)
        return errno;
    siblingPath = path.parent_path() / (".zp-" + std::to_string(random));
    sibling = OpenAt(folder, siblingPath.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    return sibling ? 0 : errno;
}

int Fill(UniqueFd file, std::string_view contents, const struct stat* model) {
    if (const int error = WriteAll(file.get(), contents))
        return error;
    // The owner first: changing it clears the set-id bits.
    if (model && (fchown(file.get(), model->st_uid, model->st_gid) != 0 ||
                  fchmod(file.get(), model->st_mode & ALLPERMS) != 0))
        return errno;
    return fsync(file.get()) == 0 ? Close(std::move(file)) : errno;
}

// Writes a new file beside the old one, if there is one, and renames it into place. It gets the owner
// and mode of `model`, if given.
int ReplaceEntry(int folder, const fs::path& path, std::string_view contents, const struct stat* model,
                 WriteStep& step) {
    fs::path siblingPath;
    UniqueFd sibling;
    if (const int error =
            CreateSibling(folder, path, model ? kPrivateMode : kNewFileMode, siblingPath, sibling))
        return error;

    step = WriteStep::Write;
    int error = Fill(std::move(sibling), contents, model);
    if (error == 0 && ::renameat(folder, siblingPath.c_str(), folder, path.c_str()) != 0)
        error = errno;
    if (error != 0)
        ::unlinkat(folder, siblingPath.c_str(), 0);
    return error;
}

int Replace(fs::path path, std::string_view contents, const struct stat* old, WriteStep& step) {
    if (const int error = FollowLinks(path))
        return error;
    return ReplaceEntry(AT_FDCWD, path, contents, old, step);
}

}  // namespace

UniqueFd OpenAt(int folder, const char* path, int flags, mode_t mode) {
    return UniqueFd(
        RetryOnInterrupt([&] { return ::openat(folder, path, flags | O_CLOEXEC | O_NOCTTY, mode); }));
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
        const ssize_t count =
            RetryOnInterrupt([&] { return ::read(descriptor, &contents[length], contents.size() - length); });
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
            RetryOnInterrupt([&] { return ::write(descriptor, contents.data(), contents.size()); });
        if (count < 0)
            return errno;
        contents.remove_prefix(count);
    }
    return 0;
}

int WriteWholeFile(const std::string& path, std::string_view contents, WriteStep* failedStep) {
    WriteStep unwanted{};
    WriteStep& step = failedStep ? *failedStep : unwanted;
    step = WriteStep::Open;

    // Opening it first leaves it to the kernel whether this process may write the file and follow the
    // links that lead to it. A rename alone would ask only about the folder.
    UniqueFd existing = OpenAt(AT_FDCWD, path.c_str(), O_WRONLY);
    if (!existing)
        return errno == ENOENT && !path.empty() ? Replace(path, contents, nullptr, step) : errno;

    struct stat status {};
    if (fstat(existing.get(), &status) != 0)
        return errno;
    if (S_ISREG(status.st_mode))
        return Replace(path, contents, &status, step);

    step = WriteStep::Write;
    const int error = WriteAll(existing.get(), contents);
    return error != 0 ? error : Close(std::move(existing));
}

int WritePrivateFile(int folder, const std::string& name, std::string_view contents) {
    struct stat model {};
    if (fstat(folder, &model) != 0)
        return errno;
    model.st_mode = kPrivateMode;
    if (model.st_uid == geteuid())  // the owner need not be a member of the folder's group
        model.st_gid = getegid();
    WriteStep unwanted{};
    return ReplaceEntry(folder, name, contents, &model, unwanted);
}

}  // namespace zp
