/*
 * Looks up an account's groups, and separately applies them together with its ids.
 */
#include "vpn/Common/IPC/Credentials.h"

#include <grp.h>
#include <unistd.h>

namespace zp {

std::optional<Credentials> FindCredentials(const Account& account) {
    std::optional<std::vector<gid_t>> groups = FindGroupsOf(account);
    if (!groups)
        return std::nullopt;
    return Credentials{account.uid, account.gid, std::move(*groups)};
}

const char* AssumeCredentials(const Credentials& credentials, UserSwitch kind) noexcept {
    // The user comes last, because the right to change the groups goes with it.
    if (setgroups(credentials.groups.size(), credentials.groups.data()) != 0)
        return "initgroups";
    if (kind == UserSwitch::Temporary) {
        if (setegid(credentials.gid) != 0)
            return "setegid";
        return seteuid(credentials.uid) == 0 ? nullptr : "seteuid";
    }
    // With root's rights, setgid and setuid replace the real, effective and saved ids, so there is
    // no way back. The calls above change only the effective ones, which leaves the process able
    // to return.
    if (setgid(credentials.gid) != 0)
        return "setgid";
    return setuid(credentials.uid) == 0 ? nullptr : "setuid";
}

}  // namespace zp
