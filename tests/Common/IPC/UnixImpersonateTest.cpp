/*
 * Switches the test process to another user and back, or for good, and reads the outcome from the
 * process's own ids and groups. The tests that switch need root and an account called nobody, and
 * are skipped for other users. The permanent switch runs in a death test's child, since the test
 * process could not return from it to run further tests.
 */
#include <unistd.h>

#include <gmock/gmock.h>

#include <zp/Accounts.h>

#include "tests/support/LogCapture.h"
#include "vpn/Common/IPC/UnixImpersonate.h"

namespace zp::test {
namespace {

// The first getgroups call only counts, the second fills the list, and the resize drops entries
// that were not filled.
std::vector<gid_t> Groups() {
    std::vector<gid_t> groups(getgroups(0, nullptr));
    groups.resize(getgroups(static_cast<int>(groups.size()), groups.data()));
    return groups;
}

TEST(UnixImpersonate, AnUnknownUserIsNamedInTheLog) {
    const LogCapture log;
    EXPECT_EQ(CUnixImpersonate("no-such-user").Start(), 0xFE000009);
    EXPECT_TRUE(log.Has('E', "username: no-such-user"));
    EXPECT_EQ(CUnixImpersonate(nullptr).PermanentlyBecomeUser(), 0xFE000009);
}

TEST(UnixImpersonate, ATemporarySwitchEndsWithTheObject) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const Account nobody = FindAccount("nobody").value();
    {
        CUnixImpersonate user("nobody");
        ASSERT_EQ(user.Start(), 0);
        // Only the effective ids change. The real user stays 0, which is what lets the process
        // become root again.
        EXPECT_EQ(std::tuple(getuid(), geteuid(), getegid()), std::tuple(0U, nobody.uid, nobody.gid));
        EXPECT_THAT(Groups(), testing::ElementsAre(nobody.gid));
    }
    EXPECT_EQ(std::tuple(geteuid(), getegid()), std::tuple(0U, 0U));
    EXPECT_THAT(Groups(), testing::AllOf(testing::Contains(0), testing::Not(testing::Contains(nobody.gid))));
}

TEST(UnixImpersonateDeathTest, APermanentSwitchLeavesNoWayBack) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const auto isForGood = [nobody = FindAccount("nobody").value()] {
        CUnixImpersonate user("nobody");
        // The order matters: Stop, a new switch to root and a bare seteuid(0) prove something only
        // once the permanent switch has succeeded.
        return user.PermanentlyBecomeUser() == 0 && getuid() == nobody.uid && getgid() == nobody.gid &&
               user.Stop() == 0xFE000009 && CUnixImpersonate("root").Start() == 0xFE000009 && seteuid(0) != 0;
    };
    EXPECT_EXIT(_exit(isForGood() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(UnixImpersonate, NamesTheOwnerOfAProcess) {
    const std::optional<Account> self = FindAccount(getuid());
    if (!self)
        GTEST_SKIP() << "this user has no account";
    std::string user;
    EXPECT_EQ(CUnixImpersonate::GetUsernameOwningProcess(getpid(), user), 0);
    EXPECT_EQ(user, self->name);
    // No process has this number, as Linux keeps its process numbers far below INT32_MAX. The name
    // found just before must be cleared.
    EXPECT_EQ(CUnixImpersonate::GetUsernameOwningProcess(INT32_MAX, user), 0xFE000009);
    EXPECT_EQ(user, "");
}

TEST(UnixImpersonate, AnUnlistedUserIsNoAdministrator) {
    EXPECT_FALSE(CUnixImpersonate::UserHasAdminRights("nobody"));
    EXPECT_FALSE(CUnixImpersonate::UserHasAdminRights(""));
}

}  // namespace
}  // namespace zp::test
