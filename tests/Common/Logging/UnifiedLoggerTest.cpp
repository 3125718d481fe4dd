#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>

#include <gmock/gmock.h>

#include <zp/ProductSettings.h>
#include <zp/UniqueFd.h>

#include "tests/support/FreshProcess.h"
#include "tests/support/SystemLog.h"
#include "vpn/Common/Logging/AppleUnifiedLoggingLogger.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace zp::test {
namespace {

using Logging::DebugImportance;
using Logging::Severity;
using testing::ElementsAre;
using testing::IsSupersetOf;
using testing::Not;

constexpr char kJournalFolder[] = "/run/systemd/journal";
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

// The records that `write` sends to syslog, each without the prefix if it has it.
std::vector<std::string> RecordsOf(const std::function<void()>& write) {
    const std::string output = CStringUtils::stringReplace(
        SystemLogOf(write), "test: [" + std::string(settings::kLogSubsystem) + ":category] ", "");
    std::vector<std::string> records = CStringUtils::tokenize(output, '\n');
    if (!records.empty() && records.back().empty())
        records.pop_back();
    return records;
}

std::vector<std::string> EntriesFor(const std::string& text, Severity severity = Severity::Debug,
                                    DebugImportance importance = DebugImportance::Trace) {
    return RecordsOf([&] {
        CAppleUnifiedLoggingLogger logger("category");
        EXPECT_EQ(logger.Log(severity, text.c_str(), "name", Logging::MID_UNKNOWN, importance), 0);
    });
}

TEST(UnifiedLogger, ALineBecomesOneEntry) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    EXPECT_THAT(EntriesFor("one\ntwo %s %n"), ElementsAre("one two %s %n"));
    EXPECT_THAT(EntriesFor(""), ElementsAre());
    CAppleUnifiedLoggingLogger logger("category");
    EXPECT_EQ(logger.Log(Severity::Debug, nullptr, "", Logging::MID_UNKNOWN, DebugImportance::Trace),
              0xFE000002);
}

TEST(UnifiedLogger, CutsLongLinesBetweenWordsWhereItCan) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    const std::string full(1000, 'a');
    const std::string word(990, 'b');
    EXPECT_THAT(EntriesFor(full), ElementsAre(full));
    EXPECT_THAT(EntriesFor(full + "z"), ElementsAre(full + " -->", "<-- z"));
    EXPECT_THAT(EntriesFor(word + "\n" + full + "z"),
                ElementsAre(word + " -->", "<-- " + full + " -->", "<-- z"));
    EXPECT_THAT(EntriesFor(" " + full), ElementsAre(" -->", "<-- " + full));
}

TEST(UnifiedLogger, TheImportanceDecidesOnlyForDebugLines) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    const std::tuple<uint64_t, char, int> cases[] = {
        {0, 'T', LOG_CRIT},   {1, 'T', LOG_ERR}, {3, 'T', LOG_ERR},    {4, 'E', LOG_NOTICE},
        {6, 'E', LOG_NOTICE}, {7, 'E', LOG_ERR}, {7, 'W', LOG_NOTICE}, {8, 'E', LOG_ERR},
    };
    for (const auto& [severity, importance, priority] : cases) {
        const int mask = setlogmask(LOG_MASK(priority));
        EXPECT_THAT(EntriesFor("text", Severity{severity}, DebugImportance{importance}), ElementsAre("text"))
            << severity << importance;
        setlogmask(mask);
    }
}

TEST(UnifiedLogger, FallsBackOnTheDefaultLog) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    const auto write = [] {
        CAppleUnifiedLoggingLogger logger(nullptr);
        logger.Log(Severity::Error, "text", "", Logging::MID_UNKNOWN, DebugImportance::Trace);
    };
    EXPECT_THAT(RecordsOf(write),
                ElementsAre("test: Pellandra Orvanta failed to create custom log object.", "test: text"));
}

// A journal of the test's own, in a mount namespace where nothing else sees it. Null where the process may
// not make one.
UniqueFd PrivateJournal() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("journal", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/systemd", 0755) != 0 ||
        mkdir(kJournalFolder, 0755) != 0)
        return {};
    UniqueFd journal(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", kJournalSocket);
    if (!journal || bind(journal.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    return journal;
}

// The fields of the next entry, as "NAME=value".
std::vector<std::string> NextEntry(int journal) {
    std::string datagram(64 * 1024, '\0');
    const ssize_t length = recv(journal, datagram.data(), datagram.size(), MSG_DONTWAIT);
    if (length <= 0)
        return {};
    datagram.resize(length);
    return CStringUtils::tokenize(datagram, '\n');
}

TEST(UnifiedLogger, WritesToTheJournalWithFieldsOfItsOwn) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, for a journal of its own";
    InFreshProcess([] {
        const UniqueFd journal = PrivateJournal();
        if (!journal) {
            std::cerr << "could not make a private journal: " << strerror(errno) << "\n";
            return;
        }
        {
            CAppleUnifiedLoggingLogger logger("category");
            logger.Log(Severity::Debug, ("one\ntwo " + std::string(1000, 'a')).c_str(), "name",
                       Logging::MID_UNKNOWN, DebugImportance::Error);
        }
        const std::string subsystem = std::string("ORVANTA_SUBSYSTEM=") + settings::kLogSubsystem;
        using Fields = std::vector<std::string>;
        EXPECT_THAT(NextEntry(journal.get()), IsSupersetOf(Fields{"MESSAGE=one two -->", "PRIORITY=3",
                                                                  subsystem, "ORVANTA_CATEGORY=category"}));
        EXPECT_THAT(NextEntry(journal.get()),
                    IsSupersetOf(Fields{"MESSAGE=<-- " + std::string(1000, 'a'), "PRIORITY=3", subsystem,
                                        "ORVANTA_CATEGORY=category"}));
        EXPECT_THAT(NextEntry(journal.get()), ElementsAre());

        CAppleUnifiedLoggingLogger fallback(nullptr);
        const Fields fault = NextEntry(journal.get());
        EXPECT_THAT(fault,
                    IsSupersetOf(Fields{"MESSAGE=Pellandra Orvanta failed to create custom log object.",
                                        "PRIORITY=2"}));
        EXPECT_THAT(fault, Not(testing::Contains(testing::StartsWith("ORVANTA_"))));
    });
}

}  // namespace
}  // namespace zp::test
