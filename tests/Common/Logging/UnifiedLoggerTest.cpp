/*
 * Drives the unified logger and checks what arrives where an entry can go: syslog, the journal's
 * socket and standard error. Syslog output is collected while a callback writes; for the journal,
 * the tests bind a datagram socket at its path inside a private mount namespace. A process that
 * enters such a namespace stays there, so a forked child first finds out whether one can be made,
 * and the test body then runs through InFreshProcess. The socket has to be bound before the logger
 * writes, because its datagrams are read without waiting.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include <os/log.h>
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
using testing::Contains;
using testing::ElementsAre;
using testing::IsSupersetOf;
using testing::Not;

constexpr char kJournalFolder[] = "/run/systemd/journal";
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

// The records that `write` sends to syslog, each without the prefix if it has it.
std::vector<std::string> RecordsOf(const std::function<void()>& write) {
    // The prefix is removed only as a whole. A record of the default log, which has no subsystem
    // or category, keeps its "test: ", and so the tests can tell the two apart.
    const std::string output = CStringUtils::stringReplace(
        SystemLogOf(write), "test: [" + std::string(settings::kLogSubsystem) + ":category] ", "");
    std::vector<std::string> records = CStringUtils::tokenize(output, '\n');
    // A newline at the end of the output can leave an empty piece behind it, which is no record.
    // Just that last one is dropped, so an empty record in the middle would still show.
    if (!records.empty() && records.back().empty())
        records.pop_back();
    return records;
}

std::vector<std::string> EntriesFor(const std::string& text, Severity severity = Severity::Debug,
                                    DebugImportance importance = DebugImportance::Trace,
                                    Logging::MessageID id = Logging::MID_UNKNOWN) {
    // The logger is made inside the recorded callback, so anything its constructor writes would
    // appear among the entries too.
    return RecordsOf([&] {
        CAppleUnifiedLoggingLogger logger("category");
        EXPECT_EQ(logger.Log(severity, text.c_str(), "name", id, importance), 0);
    });
}

TEST(UnifiedLogger, ALineBecomesOneEntry) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    // The text holds conversions to show that it is not itself used as a format: %s would read an
    // argument that is not there, and %n would write through one. The newline becomes a space.
    EXPECT_THAT(EntriesFor("one\ntwo %s %n"), ElementsAre("one two %s %n"));
    // Empty text succeeds and writes nothing, whereas null text below is refused with an error
    // code.
    EXPECT_THAT(EntriesFor(""), ElementsAre());
    CAppleUnifiedLoggingLogger logger("category");
    EXPECT_EQ(logger.Log(Severity::Debug, nullptr, "", Logging::MID_UNKNOWN, DebugImportance::Trace),
              0xFE000002);
}

TEST(UnifiedLogger, CutsLongLinesBetweenWordsWhereItCan) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    // A piece holds up to 1000 characters, not counting the arrows. With 1001 and no space the cut
    // falls after the 1000th, which leaves "z" for the next entry.
    const std::string full(1000, 'a');
    const std::string word(990, 'b');
    EXPECT_THAT(EntriesFor(full), ElementsAre(full));
    EXPECT_THAT(EntriesFor(full + "z"), ElementsAre(full + " -->", "<-- z"));
    // The newline counts as a space at position 990, so the first cut falls there and the space is
    // dropped. The 1001 characters that remain have no space and are cut at 1000.
    EXPECT_THAT(EntriesFor(word + "\n" + full + "z"),
                ElementsAre(word + " -->", "<-- " + full + " -->", "<-- z"));
    // The one space is the very first character, so cutting there leaves an entry with nothing but
    // the arrow.
    EXPECT_THAT(EntriesFor(" " + full), ElementsAre(" -->", "<-- " + full));
}

// Verbose lines, which an administrator switches on, are debugging output unless they report an error.
TEST(UnifiedLogger, TheImportanceDecidesOnlyForDebugLines) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    using Logging::MID_DEBUG_MESSAGE;
    using Logging::MID_UNKNOWN;
    using Logging::MID_VERBOSE_MESSAGE;
    // In the cases below 7 the importance has no say: 1 with 'T' is still an error and 4 with 'E'
    // still a notice. In those from 7 up it decides, so 'E' gives an error and 'W' a notice.
    const std::tuple<uint64_t, char, Logging::MessageID, int> cases[] = {
        {0, 'T', MID_UNKNOWN, LOG_CRIT},
        {1, 'T', MID_UNKNOWN, LOG_ERR},
        {3, 'T', MID_UNKNOWN, LOG_ERR},
        {4, 'E', MID_UNKNOWN, LOG_NOTICE},
        {6, 'E', MID_UNKNOWN, LOG_NOTICE},
        {7, 'E', MID_UNKNOWN, LOG_ERR},
        {7, 'W', MID_UNKNOWN, LOG_NOTICE},
        {8, 'E', MID_UNKNOWN, LOG_ERR},
        {7, 'I', MID_DEBUG_MESSAGE, LOG_NOTICE},
        {7, 'I', MID_VERBOSE_MESSAGE, LOG_DEBUG},
        {7, 'T', Logging::MID_VERBOSE_MESSAGE_WITH_TID_PID, LOG_DEBUG},
        {7, 'E', MID_VERBOSE_MESSAGE, LOG_ERR},
    };
    for (const auto& [severity, importance, id, priority] : cases) {
        // The mask lets through just the expected priority, so an entry written with another one
        // would be missing and the match would fail. The call returns the mask it replaces, which
        // is put back before the next case.
        const int mask = setlogmask(LOG_MASK(priority));
        EXPECT_THAT(EntriesFor("text", Severity{severity}, DebugImportance{importance}, id),
                    ElementsAre("text"))
            << severity << importance << static_cast<uint32_t>(id);
        setlogmask(mask);
    }
}

TEST(UnifiedLogger, FallsBackOnTheDefaultLog) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    const auto write = [] {
        // Without a category there is no custom log, so the constructor reports that first and the
        // text follows in the default log.
        CAppleUnifiedLoggingLogger logger(nullptr);
        logger.Log(Severity::Error, "text", "", Logging::MID_UNKNOWN, DebugImportance::Trace);
    };
    EXPECT_THAT(RecordsOf(write),
                ElementsAre("test: Pellandra Orvanta failed to create custom log object.", "test: text"));
}

// The journal's socket, in its place.
UniqueFd BindJournal() {
    UniqueFd journal(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", kJournalSocket);
    // Binding creates the socket's file, so its folder must exist and the path must be free: a
    // file left by an earlier socket makes this fail until it is unlinked.
    if (!journal || bind(journal.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    return journal;
}

// A journal of the test's own, in a mount namespace where nothing else sees it. Null where the process may
// not make one.
UniqueFd PrivateJournal() {
    // The order matters. The mounts are made private, down through the whole tree, before anything
    // is mounted, since shared ones would pass the new /run on to the system. The empty tmpfs
    // hides the real /run, so the folders down to the socket are made again one by one; mkdir does
    // not create parents. The first step that fails ends the chain.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("journal", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir("/run/systemd", 0755) != 0 ||
        mkdir(kJournalFolder, 0755) != 0)
        return {};
    return BindJournal();
}

// Why this process cannot make a journal of its own, or "" if it can. A child tries, so that the test
// itself keeps the system's mounts.
std::string WhyThereIsNoPrivateJournal() {
    if (geteuid() != 0)
        return "needs root, for a journal of its own";
    const pid_t child = fork();
    // The child's mounts go away with it. _exit skips the exit handlers and the flushing of
    // buffers copied from the parent, whose pending output would otherwise appear twice.
    if (child == 0)
        _exit(PrivateJournal() ? EXIT_SUCCESS : EXIT_FAILURE);
    int status = 0;
    // A failed fork, a child killed by a signal and a child that reports failure all count as no
    // journal.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != EXIT_SUCCESS)
        return "could not make a journal of its own in a mount namespace";
    return {};
}

// This has to be a macro, because GTEST_SKIP returns from the function it stands in, and that must
// be the test.
#define ZP_SKIP_WITHOUT_A_PRIVATE_JOURNAL()                                       \
    do {                                                                          \
        if (const std::string why = WhyThereIsNoPrivateJournal(); !why.empty()) { \
            GTEST_SKIP() << why;                                                  \
        }                                                                         \
    } while (false)

// The fields of the next entry, as "NAME=value".
std::vector<std::string> NextEntry(int journal) {
    std::string datagram(64 * 1024, '\0');
    // Without waiting, an empty queue gives -1 and so an empty result, which lets a test check
    // that no further entry came.
    const ssize_t length = recv(journal, datagram.data(), datagram.size(), MSG_DONTWAIT);
    if (length <= 0)
        return {};
    datagram.resize(length);
    return CStringUtils::tokenize(datagram, '\n');
}

TEST(UnifiedLogger, WritesToTheJournalWithFieldsOfItsOwn) {
    ZP_SKIP_WITHOUT_A_PRIVATE_JOURNAL();
    InFreshProcess([] {
        const UniqueFd journal = PrivateJournal();
        ASSERT_TRUE(journal) << strerror(errno);
        {
            CAppleUnifiedLoggingLogger logger("category");
            // With the newline as a space this is 1008 characters, and the last space is at
            // position 7. The cut falls there, which leaves exactly 1000 for the second entry. The
            // importance makes both errors, priority 3.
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

        // Making the logger is enough to send the fault; nothing is logged through it. The entry
        // belongs to the default log, so it must carry neither a subsystem nor a category field.
        CAppleUnifiedLoggingLogger fallback(nullptr);
        const Fields fault = NextEntry(journal.get());
        EXPECT_THAT(fault,
                    IsSupersetOf(Fields{"MESSAGE=Pellandra Orvanta failed to create custom log object.",
                                        "PRIORITY=2"}));
        EXPECT_THAT(fault, Not(testing::Contains(testing::StartsWith("ORVANTA_"))));
    });
}

// A journal that is restarted with a new socket gets the next entry; one that has gone leaves it to syslog.
TEST(UnifiedLogger, LooksForTheJournalAgainWhenItCannotSendToIt) {
    ZP_SKIP_WITHOUT_A_PRIVATE_JOURNAL();
    InFreshProcess([] {
        UniqueFd journal = PrivateJournal();
        ASSERT_TRUE(journal) << strerror(errno);
        CAppleUnifiedLoggingLogger logger("category");
        const auto write = [&](const char* text) {
            logger.Log(Severity::Debug, text, "name", Logging::MID_UNKNOWN, DebugImportance::Warning);
        };
        write("first");
        EXPECT_THAT(NextEntry(journal.get()), Contains("MESSAGE=first"));

        // Closing a socket leaves its file in place, so the file is unlinked before the new socket
        // can be bound to the same path.
        journal.reset();
        ASSERT_EQ(unlink(kJournalSocket), 0);
        journal = BindJournal();
        ASSERT_TRUE(journal) << strerror(errno);
        // The text is written once, so its arrival shows that the entry which met the closed
        // socket was not lost but sent to the new one.
        write("restarted");
        EXPECT_THAT(NextEntry(journal.get()), Contains("MESSAGE=restarted"));

        journal.reset();
        ASSERT_EQ(unlink(kJournalSocket), 0);
        EXPECT_THAT(RecordsOf([&] { write("gone"); }), ElementsAre("gone"));
    });
}

// A datagram socket bound at `path`.
UniqueFd BindDatagramSocket(const char* path) {
    UniqueFd bound(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    if (!bound || bind(bound.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return {};
    return bound;
}

std::vector<std::string> Datagrams(int socket) {
    std::vector<std::string> received;
    std::string datagram(64 * 1024, '\0');
    // The loop ends when nothing is waiting, as recv then gives -1. The buffer keeps its full size
    // and is used again, so only the received length is copied out of it.
    for (ssize_t length; (length = recv(socket, datagram.data(), datagram.size(), MSG_DONTWAIT)) > 0;)
        received.emplace_back(datagram.data(), length);
    return received;
}

// Where neither the journal nor syslog listens an entry goes nowhere, and is no occasion to look again;
// the next look comes a second after the last, and finds a syslog that has started meanwhile.
TEST(UnifiedLogger, LooksForWhereEntriesGoOnlyNowAndThenWhereNothingListens) {
    ZP_SKIP_WITHOUT_A_PRIVATE_JOURNAL();
    InFreshProcess([] {
        // The empty tmpfs over /run hides the journal's socket and the one over /dev hides
        // /dev/log, so nothing listens until the test binds a socket itself.
        ASSERT_TRUE(unshare(CLONE_NEWNS) == 0 &&
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    mount("no-journal", "/run", "tmpfs", 0, "mode=0755") == 0 &&
                    mount("no-syslog", "/dev", "tmpfs", 0, "mode=0755") == 0)
            << strerror(errno);
        CAppleUnifiedLoggingLogger logger("category");
        const auto write = [&](const char* text) {
            logger.Log(Severity::Debug, text, "name", Logging::MID_UNKNOWN, DebugImportance::Warning);
        };
        // Taken before the first entry, so the time measured below is no shorter than the time
        // since the logger's first look.
        const auto start = std::chrono::steady_clock::now();
        write("before");
        EXPECT_FALSE(os_log_type_enabled(OS_LOG_DEFAULT, OS_LOG_TYPE_ERROR)) << "where nothing listens";
        const UniqueFd syslog = BindDatagramSocket("/dev/log");
        ASSERT_TRUE(syslog) << strerror(errno);
        write("soon after");
        const bool soon = std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500);
        // Longer than the second between two looks, and counted from after the last write. Even if
        // that write did look again on a slow machine, another look is due by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_TRUE(os_log_type_enabled(OS_LOG_DEFAULT, OS_LOG_TYPE_ERROR)) << "once syslog listens";
        write("a second later");

        const std::vector<std::string> received = Datagrams(syslog.get());
        EXPECT_THAT(received, Contains(testing::HasSubstr("a second later")));
        // Only if the second entry was written well within the second is it sure to have been
        // dropped. On a slow machine it may rightly have reached syslog, so the stricter check is
        // left out.
        if (soon) {
            EXPECT_THAT(received, ElementsAre(testing::HasSubstr("a second later")));
        }
    });
}

// What standard error receives from one entry, in a process that has the variable's value.
std::string CopyOfAnEntry(const char* copyToStderr, int journal) {
    // Set before the logger is made and the entry is written, so the value is in place whenever it
    // is read. Null leaves the environment as it is.
    if (copyToStderr)
        setenv("ORVANTA_LOG_TO_STDERR", copyToStderr, 1);
    testing::internal::CaptureStderr();
    CAppleUnifiedLoggingLogger logger("category");
    logger.Log(Severity::Debug, "one\ntwo", "name", Logging::MID_UNKNOWN, DebugImportance::Error);
    const std::string copy = testing::internal::GetCapturedStderr();
    // A negative descriptor means that the caller has no journal to check.
    if (journal >= 0) {
        EXPECT_THAT(NextEntry(journal), Contains("MESSAGE=one two"));
    }
    return copy;
}

TEST(UnifiedLogger, CopiesEveryEntryToStandardErrorWhenAsked) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    const std::string copy = "[" + std::string(settings::kLogSubsystem) + ":category] one two\n";
    // Of these values just "1" turns the copy on; "yes" does not.
    const std::pair<const char*, std::string> cases[] = {{"1", copy}, {"0", ""}, {"yes", ""}, {nullptr, ""}};
    for (const auto& each : cases) {
        // The null case relies on a process of its own, since a value set for an earlier case
        // would otherwise still be there.
        InFreshProcess([&] { EXPECT_EQ(CopyOfAnEntry(each.first, -1), each.second); });
    }
}

TEST(UnifiedLogger, CopiesToStandardErrorWhatGoesToTheJournal) {
    ZP_SKIP_WITHOUT_A_PRIVATE_JOURNAL();
    InFreshProcess([] {
        const UniqueFd journal = PrivateJournal();
        ASSERT_TRUE(journal) << strerror(errno);
        // The helper also reads the journal, so this checks that the copy is made in addition to
        // the entry and not in its place.
        EXPECT_EQ(CopyOfAnEntry("1", journal.get()),
                  "[" + std::string(settings::kLogSubsystem) + ":category] one two\n");
    });
}

}  // namespace
}  // namespace zp::test
