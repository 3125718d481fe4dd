#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/FileSizeLimit.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/BinaryFile.h"

namespace zp::test {
namespace {

TEST(BinaryFile, ReadsBackWhatItWrote) {
    const std::string path = RootPath("bytes");
    for (const Bytes& bytes : {Bytes{0, 0xFF, '\r', '\n', 0}, Bytes{1}, Bytes{}}) {
        ASSERT_EQ(CBinaryFile::Write(path, bytes.data(), bytes.size()), 0);
        uint8_t* data = nullptr;
        uint32_t length = 99;
        ASSERT_EQ(CBinaryFile::Read(path, data, length), 0);
        EXPECT_EQ(Bytes(data, data + length), bytes);
        delete[] data;
    }
}

TEST(BinaryFile, ReadsOnlyRegularFilesUpToTheLimit) {
    const std::string large = WriteFile(RootPath("large"), "");
    std::filesystem::resize_file(large, 104857600);
    std::string contents;
    EXPECT_EQ(CBinaryFile::Read(large, contents), 0);
    std::filesystem::resize_file(large, 104857601);
    ASSERT_EQ(mkfifo(RootPath("pipe").c_str(), 0600), 0);

    const std::tuple<std::string, long, const char*> cases[] = {
        {"", 0xFE000002, "tstrFile empty"},
        {RootPath("missing"), 0xFE000003, "file.is_open"},
        {RootPath("pipe"), 0xFE000003, "file.is_open"},
        {Root(), 0xFE000003, "file.is_open"},
        {large, 0xFE000003, "File size exceeds the limit allowed."},
    };
    for (const auto& [path, code, line] : cases) {
        const LogCapture log;
        uint8_t stale = 0;
        uint8_t* data = &stale;
        uint32_t length = 1;
        EXPECT_EQ(CBinaryFile::Read(path, data, length), code) << path;
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(length, 0U);
        EXPECT_TRUE(log.Has('E', line)) << log.Text();
    }
}

TEST(BinaryFile, StopsAfterAHeadThatIsNotWanted) {
    const auto beginsWithA = [](const std::string& head) { return head.at(0) == 'a'; };
    std::string contents;
    EXPECT_EQ(CBinaryFile::Read(WriteFile(RootPath("a"), std::string(1000, 'a')), contents, beginsWithA), 0);
    EXPECT_EQ(contents, std::string(1000, 'a'));

    const std::string unwanted = WriteFile(RootPath("b"), std::string(1000, 'b'));
    EXPECT_EQ(CBinaryFile::Read(unwanted, contents, beginsWithA), 0);
    EXPECT_EQ(contents, std::string(CBinaryFile::kHeadSize, 'b'));
    std::filesystem::resize_file(unwanted, CBinaryFile::kLargestFile + 1);
    EXPECT_EQ(CBinaryFile::Read(unwanted, contents, beginsWithA), 0xFE000003);
}

TEST(BinaryFile, AFailedWriteLeavesTheOldFile) {
    const Bytes bytes(4096, 'x');
    EXPECT_EQ(CBinaryFile::Write("", bytes.data(), 1), 0xFE000002);
    EXPECT_EQ(CBinaryFile::Write(RootPath("no/folder"), bytes.data(), 1), 0xFE000003);

    const std::string path = WriteFile(RootPath("kept"), "old");
    long result = 0;
    {
        const FileSizeLimit limit(100);
        result = CBinaryFile::Write(path, bytes.data(), bytes.size());
    }
    EXPECT_EQ(result, 0xFE000003);
    EXPECT_EQ(ReadFile(path), "old");
}

}  // namespace
}  // namespace zp::test
