// Whole-file writes: a new file is written beside the old one and renamed into its place.

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <zp/Files.h>
#include <zp/SystemCalls.h>
#include <zp/UniqueFd.h>

#include "platform/linux/Siblings.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

constexpr int kMostLinks = 40;
constexpr mode_t kPrivateMode = 0600;

enum class InPlace { Never, WhereReplacingWouldChangeTheFile };

int Flush(int descriptor) {
    return RetryOnInterrupt([&] { return sys::Fsync(descriptor); }) == 0 ? 0 : errno;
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

// Gives a new file its contents, and the owner and mode of `model` if there is one.
int Fill(UniqueFd file, std::string_view contents, const struct stat* model) {
    if (const int error = WriteAll(file.get(), contents))
        return error;
    // The owner first: changing it clears the set-id bits.
    if (model &&
        (RetryOnInterrupt([&] { return sys::Fchown(file.get(), model->st_uid, model->st_gid); }) != 0 ||
         RetryOnInterrupt([&] { return sys::Fchmod(file.get(), model->st_mode & ALLPERMS); }) != 0))
        return errno;
    if (const int error = Flush(file.get()))
        return error;
    return Close(std::move(file));
}

// Writes a sibling, renames it over `name` in the open folder, and flushes the folder, so that the
// rename survives a power cut. The new file gets the owner and mode of `model`, if given.
int ReplaceEntry(int folder, const std::string& name, std::string_view contents, const struct stat* model,
                 WriteStep& step) {
    RemoveStaleSiblings(folder);
    std::string sibling;
    UniqueFd file;
    if (const int error = CreateSibling(folder, model ? kPrivateMode : kNewFileMode, sibling, file))
        return error;

    step = WriteStep::Write;
    int error = Fill(std::move(file), contents, model);
    if (error == 0 &&
        RetryOnInterrupt([&] { return sys::RenameAt(folder, sibling.c_str(), folder, name.c_str()); }) != 0)
        error = errno;
    if (error != 0) {
        RetryOnInterrupt([&] { return sys::UnlinkAt(folder, sibling.c_str(), 0); });
        return error;
    }
    step = WriteStep::Sync;
    return Flush(folder);
}

// The folder of the file that `path` leads to, and the file's name in it.
int OpenFolderOf(fs::path path, UniqueFd& folder, std::string& name) {
    if (const int error = FollowLinks(path))
        return error;
    name = path.filename();
    if (name.empty() || name == "." || name == "..")
        return EISDIR;
    const fs::path parent = path.parent_path();
    folder = OpenAt(AT_FDCWD, parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY);
    return folder ? 0 : errno;
}

int Replace(const std::string& path, std::string_view contents, const struct stat* old, WriteStep& step) {
    UniqueFd folder;
    std::string name;
    if (const int error = OpenFolderOf(path, folder, name))
        return error;
    return ReplaceEntry(folder.get(), name, contents, old, step);
}

// As the C library's "w" does, and then flushed to the disk.
int WriteInPlace(UniqueFd file, std::string_view contents, WriteStep& step) {
    step = WriteStep::Write;
    if (RetryOnInterrupt([&] { return sys::Ftruncate(file.get(), 0); }) != 0)
        return errno;
    if (const int error = WriteAll(file.get(), contents))
        return error;
    if (const int error = Flush(file.get()))
        return error;
    return Close(std::move(file));
}

// What a folder or an owner answers when this process may not make the copy or give it away.
bool IsRefusal(int error) {
    return error == EACCES || error == EPERM;
}

int WriteFile(const std::string& path, std::string_view contents, InPlace inPlace, WriteStep* failedStep) {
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
    if (!S_ISREG(status.st_mode)) {
        step = WriteStep::Write;
        const int error = WriteAll(existing.get(), contents);
        return error != 0 ? error : Close(std::move(existing));
    }

    const bool mayWriteInPlace = inPlace == InPlace::WhereReplacingWouldChangeTheFile;
    if (mayWriteInPlace && status.st_nlink > 1)  // a new file would leave the other links behind
        return WriteInPlace(std::move(existing), contents, step);
    const int error = Replace(path, contents, &status, step);
    if (mayWriteInPlace && IsRefusal(error) && step != WriteStep::Sync)
        return WriteInPlace(std::move(existing), contents, step);
    return error;
}

}  // namespace

int WriteWholeFile(const std::string& path, std::string_view contents, WriteStep* failedStep) {
    return WriteFile(path, contents, InPlace::Never, failedStep);
}

int EditWholeFile(const std::string& path, std::string_view contents, WriteStep* failedStep) {
    return WriteFile(path, contents, InPlace::WhereReplacingWouldChangeTheFile, failedStep);
}

int WritePrivateFile(int folder, const std::string& name, std::string_view contents, WriteStep* failedStep) {
    WriteStep unwanted{};
    WriteStep& step = failedStep ? *failedStep : unwanted;
    step = WriteStep::Open;
    struct stat model {};
    if (fstat(folder, &model) != 0)
        return errno;
    model.st_mode = kPrivateMode;
    if (model.st_uid == geteuid())  // the owner need not be a member of the folder's group
        model.st_gid = getegid();
    return ReplaceEntry(folder, name, contents, &model, step);
}

}  // namespace zp
