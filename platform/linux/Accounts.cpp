/*
 * Looks accounts and groups up in the system's databases and returns results that own their
 * strings. The lookups of a single record share LookUp, which converts what it found while the
 * buffer that the record points into still lives. FindGroupsOf grows its own buffer, because
 * getgrouplist reports a shortage through its count instead of ERANGE.
 */
#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include <zp/Accounts.h>
#include <zp/Roots.h>

namespace zp {
namespace {

constexpr size_t kFirstBufferSize = 1024;
constexpr size_t kLargestBufferSize = size_t{16} << 20;
constexpr int kUsualGroupCount = 32;

// Runs one of the get*_r calls, growing its buffer as needed, and converts the record that it found.
template <typename Key, typename Record, typename Result>
std::optional<Result> LookUp(int (*call)(Key, Record*, char*, size_t, Record**), Key key,
                             Result (*convert)(const Record&)) {
    std::vector<char> buffer(kFirstBufferSize);
    for (;;) {
        Record record{};
        Record* found = nullptr;
        const int error = call(key, &record, buffer.data(), buffer.size(), &found);
        if (found)
            return convert(record);
        // Doubles from 1 KiB up to 16 MiB; ERANGE at that size ends the search as a failure.
        if (error == ERANGE && buffer.size() < kLargestBufferSize) {
            buffer.resize(buffer.size() * 2);
        } else if (error != EINTR) {
            // When the call reports no error and yet found no record, errno becomes 0, which tells
            // absence from failure.
            errno = error;
            return std::nullopt;
        }
    }
}

Account ToAccount(const passwd& record) {
    return {record.pw_name ? record.pw_name : "", record.pw_uid, record.pw_gid,
            HomeRoot() + (record.pw_dir ? record.pw_dir : "")};
}

std::vector<std::string> ToMembers(const group& record) {
    std::vector<std::string> members;
    for (char** member = record.gr_mem; member && *member; ++member)
        members.emplace_back(*member);
    return members;
}

}  // namespace

std::optional<Account> FindAccount(const std::string& name) {
    return LookUp(getpwnam_r, name.c_str(), ToAccount);
}

std::optional<Account> FindAccount(uid_t uid) {
    return LookUp(getpwuid_r, uid, ToAccount);
}

std::optional<std::vector<gid_t>> FindGroupsOf(const Account& account) {
    std::vector<gid_t> groups(kUsualGroupCount);
    int count = kUsualGroupCount;
    while (getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0) {
        // A short buffer makes getgrouplist store the count that it needs, say 40 where 32 fit. A
        // count that is no larger means another failure, which a retry would not cure.
        if (static_cast<size_t>(count) <= groups.size())
            return std::nullopt;
        groups.resize(count);
    }
    groups.resize(std::min(count, NGROUPS_MAX));
    return groups;
}

std::optional<std::vector<std::string>> FindGroupMembers(const std::string& group) {
    return LookUp(getgrnam_r, group.c_str(), ToMembers);
}

}  // namespace zp
