#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>

#include <gmock/gmock.h>

#include <zp/Accounts.h>
#include <zp/Files.h>

#include "tests/support/FailingCalls.h"
#include "tests/support/ScopedLimit.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::UnorderedElementsAreArray;

struct stat StatusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status;
}

std::optional<std::string> ContentsOf(const std::string& path) {
    if (!fs::exists(path))
        return std::nullopt;
    return ReadFile(path);
}

std::vector<std::string> SiblingsIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".zp-", 0) == 0)
            names.push_back(entry.path().filename());
    }
    return names;
}

// A process id that nothing has at the moment.
pid_t GonePid() {
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

std::string SiblingName(pid_t writer, const char* random = "0123456789abcdef") {
    return ".zp-" + std::to_string(writer) + "-" + random;
}

struct Outcome {
    int error;
    WriteStep step;
};

class FileWritingFaults : public testing::TestWithParam<bool> {
protected:
    void Prepare() const {
        fs::remove_all(m_folder);
        fs::create_directory(m_folder);
        if (HadFile())
            WriteFile(m_path, "old");
    }

    Outcome Write() const {
        Outcome outcome{0, WriteStep::Open};
        outcome.error = WriteWholeFile(m_path, "new contents", &outcome.step);
        return outcome;
    }

    bool HadFile() const { return GetParam(); }

    const std::string m_folder = RootPath("folder");
    const std::string m_path = m_folder + "/file";
};

// Short of a power cut, the folder's flush cannot be watched but through its failure.
TEST_P(FileWritingFaults, AFailingCallIsToldAndLeavesTheOldFileOrTheNew) {
    size_t toldAfterTheRename = 0;
    const size_t cases = ForEachFault(
        [&] { Prepare(); }, [&] { return Write(); },
        [&](const FaultCase& fault, const Outcome& outcome) {
            const bool isHarmless = fault.fault == Fault::Interrupted || fault.fault == Fault::Short;
            const bool isBestEffort = fault.call.call == SystemCall::OpenAt && fault.call.path == ".";
            EXPECT_EQ(outcome.error == 0, isHarmless || isBestEffort);
            if (outcome.error == 0 || outcome.step == WriteStep::Sync)
                EXPECT_EQ(ContentsOf(m_path), "new contents");
            else
                EXPECT_EQ(ContentsOf(m_path), HadFile() ? std::optional<std::string>("old") : std::nullopt);
            EXPECT_THAT(SiblingsIn(m_folder), IsEmpty());
            toldAfterTheRename += outcome.error != 0 && outcome.step == WriteStep::Sync;
        });
    EXPECT_GT(cases, 0U);
    EXPECT_GT(toldAfterTheRename, 0U);
}

TEST_P(FileWritingFaults, AWriterKilledAtAnyCallLeavesAWholeFileAndTheNextWriteClearsUp) {
    size_t leftBehind = 0;
    ForEachKill([&] { Prepare(); }, [&] { Write(); },
                [&](size_t /*position*/) {
                    const std::optional<std::string> contents = ContentsOf(m_path);
                    EXPECT_TRUE(contents == "new contents" ||
                                contents == (HadFile() ? "old" : std::optional<std::string>()));
                    leftBehind += SiblingsIn(m_folder).size();
                    EXPECT_EQ(WriteWholeFile(m_path, "again"), 0);
                    EXPECT_THAT(SiblingsIn(m_folder), IsEmpty());
                });
    EXPECT_GT(leftBehind, 0U);
}

INSTANTIATE_TEST_SUITE_P(OldAndNewFiles, FileWritingFaults, testing::Bool());

TEST(FileWriting, OnlyTheSiblingsOfWritersThatAreGoneAreRemoved) {
    const pid_t gone = GonePid();
    const std::string kept[] = {
        SiblingName(getpid()),                                 // a writer that still runs
        ".zp-" + std::to_string(gone) + "-not-random-at-all",  // not of this naming
        SiblingName(gone, "00000000000000ff"),                 // a link
        SiblingName(gone, "0000000000000fff"),                 // a folder
    };
    WriteFile(RootPath(kept[0]), "a live writer's");
    WriteFile(RootPath(kept[1]), "someone else's");
    const std::string target = WriteFile(RootPath("target"), "a link's");
    fs::create_symlink(target, RootPath(kept[2]));
    fs::create_directory(RootPath(kept[3]));
    WriteFile(RootPath(SiblingName(gone)), "a dead writer's");

    ASSERT_EQ(WriteWholeFile(RootPath("file"), "text"), 0);
    EXPECT_THAT(SiblingsIn(Root()), UnorderedElementsAreArray(kept));
    EXPECT_EQ(ReadFile(target), "a link's");
}

TEST(FileWriting, RootRemovesTheSiblingsOfAFoldersOwnerButNotThoseOfOtherUsers) {
    const std::optional<Account> nobody = FindAccount("nobody");
    if (geteuid() != 0 || !nobody)
        GTEST_SKIP() << "needs root and the user nobody";
    const std::string theirs = RootPath("theirs");
    const std::string mine = RootPath("mine");
    const std::string sibling = SiblingName(GonePid());
    for (const std::string& folder : {theirs, mine}) {
        const std::string left = WriteFile(folder + "/" + sibling, "nobody's");
        ASSERT_EQ(chown(left.c_str(), nobody->uid, nobody->gid), 0);
    }
    ASSERT_EQ(chown(theirs.c_str(), nobody->uid, nobody->gid), 0);

    for (const std::string& folder : {theirs, mine})
        ASSERT_EQ(WriteWholeFile(folder + "/file", "text"), 0);
    EXPECT_THAT(SiblingsIn(theirs), IsEmpty());
    EXPECT_THAT(SiblingsIn(mine), ElementsAre(sibling));
}

TEST(FileWriting, ANewFileFollowsTheUmaskAndAnOldOneKeepsItsMode) {
    const std::string path = RootPath("file");
    const mode_t previous = umask(027);
    EXPECT_EQ(WriteWholeFile(path, "the first text"), 0);
    EXPECT_EQ(StatusOf(path).st_mode & ALLPERMS, 0640U);
    chmod(path.c_str(), 0705);
    EXPECT_EQ(WriteWholeFile(path, "second"), 0);
    EXPECT_EQ(StatusOf(path).st_mode & ALLPERMS, 0705U);
    EXPECT_EQ(ReadFile(path), "second");
    umask(previous);
}

TEST(FileWriting, AnOldFileKeepsItsOwner) {
    const std::string path = WriteFile(RootPath("file"), "old");
    if (chown(path.c_str(), 1234, 4321) != 0)
        GTEST_SKIP() << "needs root";
    chmod(path.c_str(), 04755);
    EXPECT_EQ(WriteWholeFile(path, "new"), 0);
    const struct stat status = StatusOf(path);
    EXPECT_EQ(status.st_uid, 1234U);
    EXPECT_EQ(status.st_gid, 4321U);
    EXPECT_EQ(status.st_mode & ALLPERMS, 04755U);
}

TEST(FileWriting, WritesThroughLinksEvenToAFileThatIsYetToBe) {
    fs::create_directory(RootPath("folder"));
    fs::create_symlink("folder/inner", RootPath("outer"));
    fs::create_symlink("target", RootPath("folder/inner"));
    for (const char* contents : {"created", "replaced"}) {
        EXPECT_EQ(WriteWholeFile(RootPath("outer"), contents), 0);
        EXPECT_EQ(ReadFile(RootPath("folder/target")), contents);
        EXPECT_TRUE(fs::is_symlink(RootPath("outer")) && fs::is_symlink(RootPath("folder/inner")));
    }
}

TEST(FileWriting, AFailureHalfWayLeavesTheFolderAsItWas) {
    const std::string old = WriteFile(RootPath("old"), "precious");
    signal(SIGXFSZ, SIG_IGN);
    for (const std::string& path : {old, RootPath("new")}) {
        WriteStep step = WriteStep::Open;
        int error = 0;
        {
            const ScopedLimit limit(RLIMIT_FSIZE, 100);
            error = WriteWholeFile(path, std::string(200, 'x'), &step);
        }
        EXPECT_EQ(error, EFBIG);
        EXPECT_EQ(step, WriteStep::Write);
    }
    EXPECT_EQ(ReadFile(old), "precious");
    EXPECT_EQ(std::distance(fs::directory_iterator(Root()), {}), 1);
}

TEST(FileWriting, APathThatCannotBeAFileFailsAtTheOpening) {
    fs::create_symlink("loop", RootPath("loop"));
    const std::pair<std::string, int> cases[] = {
        {RootPath("missing/file"), ENOENT}, {"", ENOENT}, {Root(), EISDIR}, {RootPath("loop"), ELOOP}};
    for (const auto& [path, error] : cases) {
        WriteStep step = WriteStep::Write;
        EXPECT_EQ(WriteWholeFile(path, "text", &step), error) << path;
        EXPECT_EQ(step, WriteStep::Open);
    }
}

TEST(FileWriting, APipeIsWrittenToAndNotReplaced) {
    const std::string path = RootPath("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const UniqueFd reader(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_EQ(WriteWholeFile(path, "text"), 0);
    std::string contents;
    EXPECT_EQ(ReadAll(reader.get(), contents), 0);
    EXPECT_EQ(contents, "text");
}

}  // namespace
}  // namespace zp::test
