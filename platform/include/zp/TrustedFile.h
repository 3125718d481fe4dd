// Opening a file that nobody but root and this process's own user can have put in place, as a privileged
// program must before it runs what it has checked. Nothing is logged.
#pragma once

#include <string>

#include <zp/Export.h>
#include <zp/UniqueFd.h>

namespace zp {

// The part of a path that cannot be trusted, and why: "<where> <why>" reads as a sentence.
struct Distrust {
    std::string where;  // a folder above the file, or the file itself
    std::string why;    // such as "can be written by others"
};

// Opens a regular file for reading, close-on-exec, if only root and the effective user can have changed
// it or the folders that lead to it: the file and every folder above it belong to one of the two and
// nobody else may write to them. A folder that others may write to is allowed if it is sticky, as /tmp
// is, because the owner of the entry in it is then checked too. Links among the folders are resolved
// first and the folders that they lead to are checked; the file itself must not be a link.
//
// `path` is absolute. Returns 0, or EACCES for an owner, mode, kind or link that cannot be trusted, or the
// error of the call that failed, such as ENOENT. After a failure `distrust` says where and why. After
// success `resolved`, if given, holds the path without links by which the file was found: only root and
// the effective user can make it name another.
ZP_EXPORT int OpenTrustedFile(const std::string& path, UniqueFd& file, Distrust& distrust,
                              std::string* resolved = nullptr);

// Follows `path`, links and all, as exec would, and opens the regular file that it leads to for reading,
// close-on-exec, if only root and the effective user can change what the path names: every folder that
// it passes belongs to one of the two and nobody else may write to it (sticky folders aside, as above),
// every link belongs to one of the two, and so does the file, which nobody else may write to.
//
// `path` is absolute. Returns 0; ENOENT for an entry that is missing from a folder where only those two
// can add one; EACCES for an owner, mode, kind or missing entry that cannot be trusted; or the error of
// the call that failed. After a failure, ENOENT included, `distrust` says where and why.
ZP_EXPORT int OpenTrustedPath(const std::string& path, UniqueFd& file, Distrust& distrust);

// Takes a read lease on the open file `file`, which the kernel grants only while no process has the file
// open for writing, and breaks as soon as one opens it so. The kernel tells the open file's owner for
// signals of the break, with the file's signal for it; this makes the owner a thread of this library's own
// that holds back every signal and does nothing else, and the signal SIGIO, so that the break signals
// nobody. That thread is started at the first lease and lasts until the process ends, for the library
// stays once it is loaded. The lease lasts until the last descriptor of this open file is closed. The
// caller's errno may change.
//
// Returns 0; EBUSY while a process has the file open for writing; or why it cannot tell, such as EACCES
// for a file of another owner in a process without CAP_LEASE, EINVAL where the file system has no
// leases, or ENOTSUP where the kernel would signal the break to the process.
ZP_EXPORT int KeepWritersOff(int file);

// True while the lease of KeepWritersOff holds: nobody has opened the file for writing since, or tried to.
// Safe between fork and exec.
ZP_EXPORT bool WritersKeptOff(int file) noexcept;

}  // namespace zp
