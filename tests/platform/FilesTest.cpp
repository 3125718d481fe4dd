#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <gmock/gmock.h>

#include <zp/Files.h>
#include <zp/Pipe.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;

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
