#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Utility/sysutils.h"

namespace zp::test {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

class TextFile : public testing::Test {
protected:
    std::string Holding(const std::string& contents) const { return WriteFile(m_path, contents); }

    const std::string m_path = RootPath("hosts");
    LogCapture m_log;
};

TEST_F(TextFile, ReadsAndSearchesLines) {
    std::list<std::string> lines{"old"};
    EXPECT_TRUE(SysUtils::ReadTextFile(Holding("p\r\n\n q "), lines));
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

TEST_F(TextFile, AWriteThatFailsHalfWayLeavesTheOldContents) {
    const std::string longLine(100, 'x');
    Holding("old\n");
    std::vector<bool> results;
    {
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
    EXPECT_TRUE(SysUtils::RemoveFromFileMatchingLine(m_path, "a"));
    EXPECT_EQ(m_log.Lines().size(), 1U);
    EXPECT_TRUE(m_log.Has('E', "Failed to open file " + m_path));
    EXPECT_FALSE(SysUtils::InsertIntoFileAfterMatchingLine(m_path, "new", "a"));
    EXPECT_FALSE(fileExists(m_path));

    // Even root can neither read a folder nor open a link to itself.
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine(Root(), "a"));
    EXPECT_TRUE(m_log.Has('E', "Failed to fully inspect file " + Root()));
    ASSERT_EQ(symlink(m_path.c_str(), m_path.c_str()), 0);
    EXPECT_FALSE(SysUtils::RemoveFromFileMatchingLine(m_path, "a"));
    EXPECT_FALSE(SysUtils::FileHasOnlyWhiteSpace(Root()));
    EXPECT_TRUE(m_log.Has('E', "Failed to inspect all lines in file " + Root()));
}

TEST_F(TextFile, RefusesEmptyArguments) {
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
