/*
 * Checks the helpers that read, search and edit small text files, first by their results and then
 * by what is left when an edit goes wrong. Tests put a file in place, call SysUtils on its path
 * and read the file back, so the contents on disk and the captured log are the evidence. The edits
 * in kEdits are run again with faults injected into their system calls, and the first of them also
 * with the process killed; either way the old or the new text has to remain, not a mixture.
 */
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gmock/gmock.h>

#include <zp/Accounts.h>

#include "tests/support/FailingCalls.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SmallStack.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "tests/support/Timing.h"
#include "vpn/Common/Utility/sysutils.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::ElementsAre;

bool HasSiblings(const std::string& folder) {
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".zp-", 0) == 0)
            return true;
    }
    return false;
}

// Whether `edit` succeeds for the user nobody, in a child process.
bool SucceedsForNobody(const std::function<bool()>& edit) {
    const std::optional<Account> nobody = FindAccount("nobody");
    const pid_t child = fork();
    if (child == 0) {
        // The groups go first and the user last, because after setuid() the child no longer has
        // the right to change its groups.
        const bool isNobody =
            nobody && setgroups(0, nullptr) == 0 && setgid(nobody->gid) == 0 && setuid(nobody->uid) == 0;
        // _exit() leaves without running the exit handlers copied from the parent. Only the exit
        // code reaches the parent, so a failed expectation inside edit would not be counted there;
        // edit has to answer through its result.
        _exit(isNobody && edit() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct stat StatusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
    return status;
}

class TextFile : public testing::Test {
protected:
    std::string Holding(const std::string& contents) const { return WriteFile(m_path, contents); }

    const std::string m_path = RootPath("hosts");
    LogCapture m_log;
};

TEST_F(TextFile, ReadsAndSearchesLines) {
    std::list<std::string> lines{"old"};
    EXPECT_TRUE(SysUtils::ReadTextFile(Holding("p\r\n\n q "), lines));
    // The carriage return goes with the line end, the empty line and the spaces stay, a last line
    // without a line end counts, and the old entry is gone from the list.
    EXPECT_THAT(lines, ElementsAre("p", "", " q "));
    EXPECT_TRUE(SysUtils::SeachFileForMatchingLine(m_path, "p"));
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(m_path, "P"));
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(m_path, " q"));

    EXPECT_TRUE(SysUtils::FileHasOnlyWhiteSpace(Holding("")));
    EXPECT_TRUE(SysUtils::FileHasOnlyWhiteSpace(Holding(" \t\v\f\r\n\n")));
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(Holding(" x ")));
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(Holding(" \0"s)));
    EXPECT_EQ(m_log.Text(), "");
}

TEST_F(TextFile, RemovesEveryMatchingLine) {
    // Taking y out of x\r\ny gives x\n, as the lines that stay are written with a plain line feed,
    // but when c matches nothing the bytes are left alone, carriage return included. A last line
    // without a line end stays that way.
    const std::array<std::string, 3> cases[] = {
        {"a\nb\na\n", "a", "b\n"},        {"x\r\ny", "x", "y"},
        {"x\r\ny", "y", "x\n"},           {"x\r\ny", "c", "x\r\ny"},
        {"a\nb\0c\nd"s, "a", "b\0c\nd"s},
    };
    for (const auto& [before, line, after] : cases) {
        EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(Holding(before), line));
        EXPECT_EQ(ReadFile(m_path), after);
    }
}

TEST_F(TextFile, InsertsBesideTheFirstMatchingLine) {
    // Each case holds the contents, the prefix and the results of inserting before and after. tw
    // finds the first two, since the start of a line is enough, while w is inside two but starts
    // no line, so new goes to the end in both results. Inserting after a last line without a line
    // end gives it one first: one\ntwo becomes one\ntwo\nnew\n.
    const std::array<std::string, 4> cases[] = {
        {"one\ntwo\ntwo\n", "tw", "one\nnew\ntwo\ntwo\n", "one\ntwo\nnew\ntwo\n"},
        {"one\r\ntwo", "on", "new\none\ntwo", "one\nnew\ntwo"},
        {"one\ntwo", "two", "one\nnew\ntwo", "one\ntwo\nnew\n"},
        {"one\ntwo", "w", "one\ntwo\nnew\n", "one\ntwo\nnew\n"},
        {"", "w", "new\n", "new\n"},
    };
    for (const auto& [contents, prefix, before, after] : cases) {
        EXPECT_TRUE(SysUtils::InsertIntoFileBeforeMatchingLine(Holding(contents), "new", prefix));
        EXPECT_EQ(ReadFile(m_path), before);
        EXPECT_TRUE(SysUtils::InsertIntoFileAfterMatchingLine(Holding(contents), "new\0ignored"s, prefix));
        EXPECT_EQ(ReadFile(m_path), after);
    }
}

TEST_F(TextFile, AppendsAndOverwrites) {
    EXPECT_TRUE(SysUtils::AppendLineToFile(m_path, "a\n"));
    EXPECT_TRUE(SysUtils::AppendLineToFile(m_path, "b\0c"s));
    // Each append writes a line feed in front of the line and none behind it: a\n makes \na\n, and
    // b adds \nb. The text from the NUL on is dropped.
    EXPECT_EQ(ReadFile(m_path), "\na\n\nb");
    EXPECT_TRUE(SysUtils::SetTextFileContents(m_path, "x\0y"s));
    EXPECT_EQ(ReadFile(m_path), "x");
    EXPECT_TRUE(SysUtils::SetTextFileContents(m_path, ""));
    EXPECT_EQ(ReadFile(m_path), "");
}

TEST_F(TextFile, AnEditKeepsTheModeAndALink) {
    const std::string link = RootPath("link");
    ASSERT_EQ(symlink(WriteFile(m_path, "a\nb\n", 0640).c_str(), link.c_str()), 0);
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(link, "a"));
    EXPECT_EQ(ReadFile(m_path), "b\n");
    struct stat status {};
    ASSERT_EQ(stat(m_path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & ALLPERMS, 0640U);
}

// Each edit as a test sees it: what it starts from, what it makes, and the edit.
struct Edit {
    const char* name;
    std::string before;
    std::string after;
    std::function<bool(const std::string&)> run;
};

const Edit kEdits[] = {
    {"remove", "a\nb\n", "b\n",
     [](const std::string& path) { return SysUtils::RemoveFromFileMatchingLine(path, "a"); }},
    {"insert", "a\n", "a\nb\n",
     [](const std::string& path) { return SysUtils::InsertIntoFileAfterMatchingLine(path, "b", "a"); }},
    {"set", "a\n", "b", [](const std::string& path) { return SysUtils::SetTextFileContents(path, "b"); }},
    {"append", "a\n", "a\n\nb",
     [](const std::string& path) { return SysUtils::AppendLineToFile(path, "b"); }},
};

TEST_F(TextFile, AnEditThatFailsAtAnyCallIsToldAndLeavesTheOldTextOrTheNew) {
    for (const Edit& edit : kEdits) {
        SCOPED_TRACE(edit.name);
        ForEachFault(
            [&] { Holding(edit.before); }, [&] { return edit.run(m_path); },
            [&](const FaultCase& fault, bool succeeded) {
                // An interrupted or short call has to be carried on until it succeeds, so the edit
                // must report success. Failing to open the folder as "." is tolerated too; any
                // other fault has to be reported.
                const bool isHarmless = fault.fault == Fault::Interrupted || fault.fault == Fault::Short;
                const bool isBestEffort = fault.call.call == SystemCall::OpenAt && fault.call.path == ".";
                EXPECT_EQ(succeeded, isHarmless || isBestEffort);
                const std::string text = ReadFile(m_path);
                // A reported failure may come after the new text is in place, so both texts are
                // allowed then; after success only the new one is.
                EXPECT_TRUE(text == edit.after || (!succeeded && text == edit.before)) << text;
                EXPECT_FALSE(HasSiblings(Root()));
            });
    }
}

TEST_F(TextFile, AnEditKilledAtAnyCallLeavesTheOldTextOrTheNewAndTheNextOneClearsUp) {
    const Edit& edit = kEdits[0];
    ForEachKill([&] { Holding(edit.before); }, [&] { edit.run(m_path); },
                [&](size_t /*position*/) {
                    const std::string text = ReadFile(m_path);
                    EXPECT_TRUE(text == edit.before || text == edit.after) << text;
                    // A killed process cannot remove its own temporary file, so siblings are
                    // looked for only after the next edit, which has to clear them.
                    EXPECT_TRUE(SysUtils::SetTextFileContents(m_path, "next"));
                    EXPECT_FALSE(HasSiblings(Root()));
                });
}

TEST_F(TextFile, AnEditIsMadeInPlaceWhereACopyWouldLoseALinkOrTheOwner) {
    const std::string link = RootPath("hard-link");
    ASSERT_EQ(::link(Holding("a\nb\n").c_str(), link.c_str()), 0);
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(link, "a"));
    EXPECT_EQ(ReadFile(m_path), "b\n");
    // Renaming a copy over one name would split the pair: the other name would keep the old text
    // under another inode.
    EXPECT_EQ(StatusOf(m_path).st_ino, StatusOf(link).st_ino);

    if (geteuid() != 0 || !FindAccount("nobody"))
        GTEST_SKIP() << "needs root and the user nobody";
    // A folder that nobody may not write, and a file of root's in a folder that anyone may write.
    const std::string locked = WriteFile(RootPath("locked/hosts"), "a\nb\n", 0666);
    const std::string shared = WriteFile(RootPath("shared/hosts"), "a\nb\n", 0666);
    fs::permissions(RootPath("shared"), fs::perms::all);
    EXPECT_TRUE(SucceedsForNobody([&] { return SysUtils::SetTextFileContents(locked, "c\n"); }));
    // In the shared folder the user nobody could put a copy in place, but the copy would belong to
    // that user; owner 0 and mode 0666 below show that root's own file was written.
    EXPECT_TRUE(SucceedsForNobody([&] { return SysUtils::RemoveFromFileMatchingLine(shared, "a"); }));
    EXPECT_EQ(ReadFile(locked), "c\n");
    EXPECT_EQ(ReadFile(shared), "b\n");
    EXPECT_EQ(StatusOf(shared).st_uid, 0U);
    EXPECT_EQ(StatusOf(shared).st_mode & ALLPERMS, 0666U);
    EXPECT_FALSE(HasSiblings(RootPath("shared")));
}

TEST_F(TextFile, AWriteThatFailsHalfWayLeavesTheOldContents) {
    const std::string longLine(100, 'x');
    Holding("old\n");
    std::vector<bool> results;
    {
        // The limit ends with this block and the results are judged after it, so that reporting a
        // failed check is not limited too. A line of 100 characters cannot fit into 50 bytes, and
        // an append that got part of it out has to take that part back.
        const FileSizeLimit limit(50);
        results = {SysUtils::SetTextFileContents(m_path, longLine),
                   SysUtils::AppendLineToFile(m_path, longLine),
                   SysUtils::InsertIntoFileBeforeMatchingLine(m_path, longLine, "old")};
    }
    EXPECT_THAT(results, testing::Each(false));
    EXPECT_EQ(ReadFile(m_path), "old\n");
    EXPECT_TRUE(m_log.Has('E', "Failed to update file " + m_path));
    EXPECT_TRUE(m_log.Has('E', "Failed to append to file " + m_path));
}

TEST_F(TextFile, OnlyAMissingFileHasNothingToRemove) {
    // With no file the line is already absent, so removing succeeds although the failed open is
    // logged. Inserting fails and does not create the file, whereas AppendLineToFile does.
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(m_path, "a"));
    EXPECT_EQ(m_log.Lines().size(), 1U);
    EXPECT_TRUE(m_log.Has('E', "Failed to open file " + m_path));
    EXPECT_FALSE(SysUtils::InsertIntoFileAfterMatchingLine(m_path, "new", "a"));
    EXPECT_FALSE(fileExists(m_path));

    // Even root can neither read a folder nor open a link to itself.
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine(Root(), "a"));
    EXPECT_TRUE(m_log.Has('E', "Failed to open file " + Root()));
    // The link leads to itself, so opening it fails with ELOOP, which unlike a missing file counts
    // as a failure.
    ASSERT_EQ(symlink(m_path.c_str(), m_path.c_str()), 0);
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine(m_path, "a"));
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(Root()));
}

// A pipe that nobody writes to, a device without end, a file too large to edit in memory.
TEST_F(TextFile, ReadsOnlyARegularFileOfReasonableSize) {
    const std::string pipe = RootPath("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string large = WriteFile(RootPath("large"), std::string(1024 * 1024 + 1, '\n'));
    const std::pair<std::string, const char*> cases[] = {{pipe, "Failed to open file "},
                                                         {"/dev/zero", "Failed to open file "},
                                                         {large, "Failed to inspect all lines in file "}};
    for (const auto& [path, line] : cases) {
        m_log.Clear();
        std::list<std::string> lines;
        const int64_t taken = MillisecondsTakenBy([&, &path = path] {
            OnSmallStack([&] {
                EXPECT_FALSE(SysUtils::ReadTextFile(path, lines));
                EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(path));
                EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(path, "a"));
                EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine(path, "a"));
                EXPECT_FALSE(SysUtils::InsertIntoFileAfterMatchingLine(path, "new", "a"));
            });
        });
        EXPECT_LT(taken, 10000) << path;  // a pipe would hold it for ever
        EXPECT_TRUE(lines.empty());
        EXPECT_TRUE(m_log.Has('E', line + path)) << m_log.Text();
    }
    EXPECT_EQ(ReadFile(large), std::string(1024 * 1024 + 1, '\n'));

    // One MiB is still accepted, while one byte more was refused above. The line feeds give as
    // many empty lines, as the last one starts no further line.
    const std::string largest = WriteFile(RootPath("largest"), std::string(1024 * 1024, '\n'));
    std::list<std::string> lines;
    EXPECT_TRUE(SysUtils::ReadTextFile(largest, lines));
    EXPECT_EQ(lines.size(), 1024U * 1024);
}

TEST_F(TextFile, RefusesEmptyArguments) {
    // The empty second line would match an empty search, so the unchanged file shows that the
    // argument was refused and not looked for.
    Holding("a\n\n");
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine("", "a"));
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine(m_path, ""));
    EXPECT_FALSE(SysUtils::SeachFileForMatchingLine(m_path, ""));
    EXPECT_FALSE(SysUtils::AppendLineToFile(m_path, ""));
    EXPECT_FALSE(SysUtils::InsertIntoFileBeforeMatchingLine(m_path, "new", ""));
    EXPECT_EQ(ReadFile(m_path), "a\n\n");
    EXPECT_TRUE(m_log.Has('E', "At least one argument is invalid"));
}

}  // namespace
}  // namespace zp::test
