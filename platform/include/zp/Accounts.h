// The account database, through the re-entrant calls. A look-up that finds nothing leaves the reason
// in errno, which is 0 when there simply is no such entry.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <zp/Export.h>

namespace zp {

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;  // with HomeRoot() in front
};

ZP_EXPORT std::optional<Account> FindAccount(const std::string& name);
ZP_EXPORT std::optional<Account> FindAccount(uid_t uid);

// The groups that a log-in gives the account, its primary group among them.
ZP_EXPORT std::optional<std::vector<gid_t>> FindGroupsOf(const Account& account);

// The users that a group lists as its members.
ZP_EXPORT std::optional<std::vector<std::string>> FindGroupMembers(const std::string& group);

}  // namespace zp
