#include <fcntl.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <gmock/gmock.h>

#include <zp/Files.h>
#include <zp/Pipe.h>

#include "tests/support/ScopedLimit.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;

struct stat StatusOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status;
}

TEST(Files, ReadsUpToTheLimit) {
    const std::string path = WriteFile(RootPath("file"), "12345");
    std::string contents;
    EXPECT_EQ(ReadRegularFile(path, contents, 5), 0);
    EXPECT_EQ(contents, "12345");
    EXPECT_EQ(ReadRegularFile(path, contents, 4), EFBIG);
    EXPECT_EQ(contents, "");
}

TEST(Files, ReadsAStreamOfUnknownLength) {
    const std::string sent(4096, 'x');
    for (const size_t limit : {sent.size(), sent.size() - 1}) {
        UniqueFd readEnd;
        UniqueFd writeEnd;
        ASSERT_EQ(OpenPipe(readEnd, writeEnd), 0);
        ASSERT_EQ(WriteAll(writeEnd.get(), sent), 0);
        writeEnd.reset();
        std::string contents;
        EXPECT_EQ(ReadAll(readEnd.get(), contents, limit), limit == sent.size() ? 0 : EFBIG);
        EXPECT_EQ(contents, limit == sent.size() ? sent : "");
    }
}

TEST(Files, ReadsNothingButRegularFiles) {
    ASSERT_EQ(mkfifo(RootPath("pipe").c_str(), 0600), 0);
    std::string contents;
    EXPECT_EQ(ReadRegularFile(RootPath("pipe"), contents), EINVAL);
    EXPECT_EQ(ReadRegularFile(Root(), contents), EISDIR);
    EXPECT_EQ(ReadRegularFile(RootPath("missing"), contents), ENOENT);
}

TEST(Files, ANewFileFollowsTheUmaskAndAnOldOneKeepsItsMode) {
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

TEST(Files, AnOldFileKeepsItsOwner) {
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

TEST(Files, WritesThroughLinksEvenToAFileThatIsYetToBe) {
    fs::create_directory(RootPath("folder"));
    fs::create_symlink("folder/inner", RootPath("outer"));
    fs::create_symlink("target", RootPath("folder/inner"));
    for (const char* contents : {"created", "replaced"}) {
        EXPECT_EQ(WriteWholeFile(RootPath("outer"), contents), 0);
        EXPECT_EQ(ReadFile(RootPath("folder/target")), contents);
        EXPECT_TRUE(fs::is_symlink(RootPath("outer")) && fs::is_symlink(RootPath("folder/inner")));
    }
}

TEST(Files, AFailureHalfWayLeavesTheFolderAsItWas) {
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

TEST(Files, APathThatCannotBeAFileFailsAtTheOpening) {
    fs::create_symlink("loop", RootPath("loop"));
    const std::pair<std::string, int> cases[] = {
        {RootPath("missing/file"), ENOENT}, {"", ENOENT}, {Root(), EISDIR}, {RootPath("loop"), ELOOP}};
    for (const auto& [path, error] : cases) {
        WriteStep step = WriteStep::Write;
        EXPECT_EQ(WriteWholeFile(path, "text", &step), error) << path;
        EXPECT_EQ(step, WriteStep::Open);
    }
}

TEST(Files, APipeIsWrittenToAndNotReplaced) {
    const std::string path = RootPath("pipe");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const UniqueFd reader(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    EXPECT_EQ(WriteWholeFile(path, "text"), 0);
    std::string contents;
    EXPECT_EQ(ReadAll(reader.get(), contents), 0);
    EXPECT_EQ(contents, "text");
}

TEST(Files, ABoundPathReadsTheHeldFileOnThisThreadAlone) {
    const std::string path = WriteFile(RootPath("file"), "checked");
    const std::string other = WriteFile(RootPath("other"), "other");
    UniqueFd held;
    ASSERT_EQ(OpenRegularFile(path, held), 0);
    char first = 0;
    ASSERT_EQ(read(held.get(), &first, 1), 1);  // the binding's reader has an offset of its own
    WriteFile(RootPath("new"), "swapped in");
    fs::rename(RootPath("new"), path);

    const auto contentsOf = [](const std::string& name) {
        std::string contents;
        EXPECT_EQ(ReadRegularFile(name, contents), 0) << name;
        return contents;
    };
    {
        const ScopedFileBinding binding(path, held.get());
        EXPECT_EQ(contentsOf(path), "checked");
        EXPECT_EQ(contentsOf(other), "other");
        EXPECT_EQ(contentsOf(RootPath("./file")), "swapped in");  // only this spelling is bound
        std::thread([&] { EXPECT_EQ(contentsOf(path), "swapped in"); }).join();
        UniqueFd otherFile;
        ASSERT_EQ(OpenRegularFile(other, otherFile), 0);
        {
            const ScopedFileBinding inner(path, otherFile.get());
            EXPECT_EQ(contentsOf(path), "other");
        }
        EXPECT_EQ(contentsOf(path), "checked");
    }
    EXPECT_EQ(contentsOf(path), "swapped in");
}

}  // namespace
}  // namespace zp::test
