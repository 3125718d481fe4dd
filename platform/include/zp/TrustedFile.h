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
// error of the call that failed, such as ENOENT. After a failure `distrust` says where and why.
ZP_EXPORT int OpenTrustedFile(const std::string& path, UniqueFd& file, Distrust& distrust);

}  // namespace zp
