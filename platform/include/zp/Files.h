// Whole-file reading and writing. A result of type int is 0 or an errno value. Nothing is logged.
//
// A file is replaced by writing a hidden sibling, ".zp-" followed by the writer's process id and a
// random number, and renaming it into place. A writer killed half-way leaves its sibling behind, so
// each write first removes from its folder the siblings of writers that no longer run, if they belong
// to this process's user, or, for root, to the folder's owner.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zp/Export.h>
#include <zp/UniqueFd.h>

namespace zp {

inline constexpr mode_t kNewFileMode = 0666;

// openat, but close-on-exec, never for a controlling terminal, and repeated after a signal. A failure
// gives no descriptor and sets errno.
ZP_EXPORT UniqueFd OpenAt(int folder, const char* path, int flags, mode_t mode = 0);

// Reads from `descriptor` to the end; more than `limit` bytes give EFBIG. After a failure `contents`
// is empty.
ZP_EXPORT int ReadAll(int descriptor, std::string& contents, size_t limit = SIZE_MAX);

// The same with the status that the caller has just taken of `descriptor`. A regular file that holds
// exactly the size the status gives is read in one call; one that has grown since is still read to its end.
ZP_EXPORT int ReadAll(int descriptor, const struct stat& status, std::string& contents,
                      size_t limit = SIZE_MAX);

// The names in the open folder `folder`, "." and ".." left out, in no particular order; none if it cannot
// be read. The listing is read through `folder` itself, which must be at its start or where an earlier
// listing ended, so no other thread may read the same open folder meanwhile.
ZP_EXPORT std::vector<std::string> FolderEntries(int folder);

// Opens a regular file for reading. A folder gives EISDIR and anything else EINVAL, so that a pipe put
// in a file's place cannot make the caller wait. A path that a ScopedFileBinding holds gives that file.
ZP_EXPORT int OpenRegularFile(const std::string& path, UniqueFd& file);

// The same, and gives the status of the file opened, which the caller need not take again.
ZP_EXPORT int OpenRegularFile(const std::string& path, UniqueFd& file, struct stat& status);

// While it lives, OpenRegularFile of exactly `path` on this thread opens `file` afresh, with an offset of
// its own, instead of looking the path up. So a check that knows only a name reads the very file that its
// caller holds open, whatever the name comes to mean meanwhile. `file` must stay open until the end of the
// scope. Bindings nest, and the innermost for a path counts.
class ZP_EXPORT ScopedFileBinding {
public:
    ScopedFileBinding(std::string path, int file);
    ScopedFileBinding(const ScopedFileBinding&) = delete;
    ScopedFileBinding& operator=(const ScopedFileBinding&) = delete;
    ~ScopedFileBinding();

private:
    friend int OpenRegularFile(const std::string& path, UniqueFd& file, struct stat& status);

    // -1 if no binding of this thread holds the path.
    static int boundFile(const std::string& path);

    const std::string m_path;
    const int m_file;
    const ScopedFileBinding* const m_outer;
};

// OpenRegularFile for an absolute path that `user` can tamper with. A file of another owner is opened only
// if no symbolic or hard link leads to it, and gives EACCES otherwise.
ZP_EXPORT int OpenRegularFileOfUser(uid_t user, const std::string& path, UniqueFd& file);

// OpenRegularFile, then ReadAll.
ZP_EXPORT int ReadRegularFile(const std::string& path, std::string& contents, size_t limit = SIZE_MAX);

ZP_EXPORT int WriteAll(int descriptor, std::string_view contents);

// Closes the file and reports what close reports, except EINTR: Linux has let the descriptor go by then,
// and closing it again could close one that another thread has just been given.
ZP_EXPORT int Close(UniqueFd file);

// How far a write got before it failed. At Sync the new contents are in place, but their folder could
// not be flushed to the disk, so that after a power cut the old file may be back.
enum class WriteStep { Open, Write, Sync };

// Gives the file at `path` these contents. A regular file is written whole or left as it was, and
// keeps its mode, its owner and any symbolic link to it; a new one gets mode 0666 less the umask. The
// file and its folder are flushed to the disk before it returns. A device or a pipe is simply written
// to. After a failure `failedStep`, if given, says how far it got.
ZP_EXPORT int WriteWholeFile(const std::string& path, std::string_view contents,
                             WriteStep* failedStep = nullptr);

// WriteWholeFile for a file that its owner edits: where a new copy in its place would lose a hard
// link, its owner or its mode, or its folder does not let this process make one, the file is cut to
// nothing and written where it is. Then a failure can leave it short.
ZP_EXPORT int EditWholeFile(const std::string& path, std::string_view contents,
                            WriteStep* failedStep = nullptr);

// Puts a file of mode 0600 into the open folder, whole or not at all, and gives it to the folder's
// owner. Whatever had the name is replaced, never followed or written to, so this is safe in a folder
// that another user controls. The folder is flushed as by WriteWholeFile.
ZP_EXPORT int WritePrivateFile(int folder, const std::string& name, std::string_view contents,
                               WriteStep* failedStep = nullptr);

}  // namespace zp
