// Changing the process's user. It takes two calls, so that a forked child can make the second alone.
#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include <zp/Accounts.h>

namespace zp {

struct Credentials {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};

enum class UserSwitch { Temporary, Permanent };

// Reads the group database. After a failure the reason is in errno.
std::optional<Credentials> FindCredentials(const Account& account);

// Takes on the groups, the group and the user, all of which needs root. Returns null, or the name by
// which the log knows the step that failed, with errno set; the steps before it stay in force. Neither
// allocates nor logs.
[[nodiscard]] const char* AssumeCredentials(const Credentials& credentials, UserSwitch kind) noexcept;

}  // namespace zp
