#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/TrustedFile.h>

namespace zp {
namespace {

namespace fs = std::filesystem;

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

int Refuse(Distrust& distrust, const fs::path& where, std::string why, int error) {
    distrust = {where.string(), std::move(why)};
    return error;
}

int RefuseForError(Distrust& distrust, const fs::path& where, int error) {
    return Refuse(distrust, where, "cannot be opened: " + ErrorText(error), error);
}

// Empty if nobody else can have changed the entry.
std::string DistrustOf(const struct stat& status) {
    if (status.st_uid != 0 && status.st_uid != geteuid())
        return "belongs to user " + std::to_string(status.st_uid);
    const bool sticky = S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0;
    if ((status.st_mode & kWritableByOthers) != 0 && !sticky)
        return "can be written by others";
    return {};
}

int Check(int entry, const fs::path& where, Distrust& distrust) {
    struct stat status {};
    if (fstat(entry, &status) != 0)
        return RefuseForError(distrust, where, errno);
    std::string why = DistrustOf(status);
    return why.empty() ? 0 : Refuse(distrust, where, std::move(why), EACCES);
}

// Leaves `folder` open on the last folder of `path`, which has no links, after checking each on the way.
int WalkFolders(const fs::path& path, UniqueFd& folder, Distrust& distrust) {
    fs::path reached = "/";
    folder = OpenAt(AT_FDCWD, "/", O_PATH | O_DIRECTORY);
    if (!folder)
        return RefuseForError(distrust, reached, errno);
    if (const int error = Check(folder.get(), reached, distrust))
        return error;

    for (const fs::path& component : path.relative_path()) {
        reached /= component;
        // A link put there since the path was resolved is refused, not followed.
        UniqueFd next = OpenAt(folder.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
        if (!next && errno == ENOTDIR)
            return Refuse(distrust, reached, "is not a folder", EACCES);
        if (!next)
            return RefuseForError(distrust, reached, errno);
        if (const int error = Check(next.get(), reached, distrust))
            return error;
        folder = std::move(next);
    }
    return 0;
}

}  // namespace

int OpenTrustedFile(const std::string& path, UniqueFd& file, Distrust& distrust) {
    file.reset();
    distrust = {};
    const fs::path given(path);
    const fs::path name = given.filename();
    if (!given.is_absolute() || name.empty() || name == "." || name == "..")
        return Refuse(distrust, given, "is not the absolute path of a file", EINVAL);

    std::error_code unresolved;
    const fs::path folderPath = fs::canonical(given.parent_path(), unresolved);
    if (unresolved)
        return RefuseForError(distrust, given.parent_path(), unresolved.value());
    UniqueFd folder;
    if (const int error = WalkFolders(folderPath, folder, distrust))
        return error;

    const fs::path where = folderPath / name;
    UniqueFd opened = OpenAt(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!opened && errno == ELOOP)
        return Refuse(distrust, where, "is a symbolic link", EACCES);
    if (!opened)
        return RefuseForError(distrust, where, errno);
    struct stat status {};
    if (fstat(opened.get(), &status) != 0)
        return RefuseForError(distrust, where, errno);
    if (!S_ISREG(status.st_mode))
        return Refuse(distrust, where, "is not a regular file", EACCES);
    if (const int error = Check(opened.get(), where, distrust))
        return error;
    file = std::move(opened);
    return 0;
}

}  // namespace zp
