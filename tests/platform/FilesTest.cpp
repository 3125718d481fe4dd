#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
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

// The status comes from the caller, who may have taken it before the file changed.
TEST(Files, ReadsWhatTheFileHoldsAtTheReadWhateverTheStatusSaid) {
    const std::string path = RootPath("file");
    for (const auto& [before, after] : {std::pair{"short", "grown since"}, std::pair{"long before", "cut"},
                                        std::pair{"same", "size"}, std::pair{"", "filled"}}) {
        WriteFile(path, before);
        UniqueFd file;
        struct stat status {};
        ASSERT_EQ(OpenRegularFile(path, file, status), 0);
        EXPECT_EQ(status.st_size, std::string_view(before).size());
        ASSERT_EQ(truncate(path.c_str(), 0), 0);
        WriteFile(path, after);  // in place, so the open file changes too
        std::string contents;
        EXPECT_EQ(ReadAll(file.get(), status, contents), 0);
        EXPECT_EQ(contents, after);
    }
}

// More names than one read of the listing takes.
TEST(Files, ListsAFolderWholeAtEveryLook) {
    std::vector<std::string> written;
    for (int i = 0; i < 300; ++i) {
        written.push_back("certificate-of-a-rather-long-name-" + std::to_string(1000 + i) + ".pem");
        WriteFile(RootPath("folder/" + written.back()), "");
    }
    const auto sorted = [](std::vector<std::string> names) {
        std::sort(names.begin(), names.end());
        return names;
    };
    for (const int flags : {O_RDONLY, O_PATH}) {
        const UniqueFd folder = OpenAt(AT_FDCWD, RootPath("folder").c_str(), flags | O_DIRECTORY);
        ASSERT_TRUE(folder);
        EXPECT_EQ(sorted(FolderEntries(folder.get())), written);
        EXPECT_EQ(sorted(FolderEntries(folder.get())), written);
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
