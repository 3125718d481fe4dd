/*
 * Reads whole files as bytes and as text, picks out file name extensions, and looks up environment
 * variables. Both readers report through a result argument and return nothing on failure, so each
 * check covers the code as well as the data.
 */
#include <sys/stat.h>

#include <gmock/gmock.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "vpn/Common/Utility/EnvVar.h"
#include "vpn/Common/Utility/FileUtility.h"

namespace zp::test {
namespace {

TEST(FileUtility, KeepsEveryByte) {
    // The explicit 5 keeps the literal from ending at its leading zero byte.
    for (const std::string& contents : {std::string(), std::string("\0 \r\n\xFF", 5)}) {
        const FileUtility file(WriteFile(RootPath("file"), contents));
        long result = -1;
        EXPECT_EQ(file.readBytes(result), ToBytes(contents));
        // Checks the code and resets it, so that the next reader must set it itself.
        EXPECT_EQ(std::exchange(result, -1), 0);
        EXPECT_EQ(file.readString(result), contents);
        EXPECT_EQ(result, 0);
    }
}

TEST(FileUtility, AFailureGivesACodeAndNoData) {
    // The third opens, and then cannot be read. A pipe would hold the reader up, the device and the
    // large file would fill its memory.
    const std::string pipe = RootPath("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // One byte more than 16 MiB.
    const std::string large = WriteFile(RootPath("large"), std::string((16 << 20) + 1, 'x'));
    // Root() is a directory; the same code covers every one of these failures.
    for (const std::string& path : {RootPath("missing"), Root(), std::string("/proc/self/mem"), pipe,
                                    std::string("/dev/zero"), large}) {
        long result = 0;
        EXPECT_TRUE(FileUtility(path).readBytes(result).empty());
        EXPECT_EQ(std::exchange(result, 0), 0xFE00000E) << path;
        EXPECT_EQ(FileUtility(path).readString(result), "");
        EXPECT_EQ(result, 0xFE00000E) << path;
    }
}

TEST(FileUtility, TheExtensionFollowsTheLastDot) {
    // The result is in lower case, and empty when there is no dot or nothing behind it.
    const std::pair<const char*, const char*> cases[] = {
        {"a.PEM", "pem"}, {"a.tar.gz", "gz"}, {"/etc/conf.d/cert", "d/cert"}, {"none", ""}, {"file.", ""}};
    for (const auto& [name, extension] : cases)
        EXPECT_EQ(FileUtility::getFileExtension(name), extension);
}

TEST(EnvVar, DropsOneDollarSign) {
    setenv("ZP_TEST_COLOUR", "teal", 1);
    EXPECT_EQ(EnvVar::Get("ZP_TEST_COLOUR"), "teal");
    EXPECT_EQ(EnvVar::Get("$ZP_TEST_COLOUR"), "teal");
    // With two dollar signs one remains in the name, which then matches no variable; "$" alone
    // leaves an empty name.
    for (const char* name : {"$$ZP_TEST_COLOUR", "ZP_TEST_UNSET", "$", ""})
        EXPECT_EQ(EnvVar::Get(name), "");
}

}  // namespace
}  // namespace zp::test
