#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "vpn/Common/Conversion/BinHex.h"

namespace zp::test {
namespace {

using testing::ElementsAre;

TEST(BinHex, WritesTerminatedUpperCaseText) {
    const uint8_t bytes[] = {0x0A, 0xFF};
    uint32_t size = 0;
    EXPECT_EQ(CBinHex::bin2hex(bytes, 2, nullptr, size), 0);
    EXPECT_EQ(size, 5U);

    char text[] = "......";
    EXPECT_EQ(CBinHex::bin2hex(bytes, 2, text, size = 4), 0xFE000002);
    EXPECT_EQ(CBinHex::bin2hex(bytes, 0x80000000, text, size), 0xFE000002);
    EXPECT_EQ(CBinHex::bin2hex(nullptr, 0, text, size), 0xFE000002);
    EXPECT_EQ(CBinHex::bin2hex(bytes, 0, text, size), 0);
    EXPECT_STREQ(text, "......");

    EXPECT_EQ(CBinHex::bin2hex(bytes, 2, text, size = 6), 0);
    EXPECT_STREQ(text, "0AFF");
    EXPECT_EQ(size, 6U);
}

TEST(BinHex, ReadsPairsOfDigitsOfEitherCase) {
    const LogCapture log;
    uint32_t size = 99;
    EXPECT_EQ(CBinHex::hex2bin("0aFf", 4, nullptr, size), 0);
    EXPECT_EQ(size, 2U);

    uint8_t bytes[2] = {};
    EXPECT_EQ(CBinHex::hex2bin("0aFf", 4, bytes, size), 0);
    EXPECT_THAT(bytes, ElementsAre(0x0A, 0xFF));
    EXPECT_EQ(CBinHex::hex2bin("0a1", 3, bytes, size), 0xFE000002);
    EXPECT_EQ(CBinHex::hex2bin("010203", 6, bytes, size), 0xFE000002);

    EXPECT_EQ(CBinHex::hex2bin("190g", 4, bytes, size), 0xFE000002);
    EXPECT_THAT(bytes, ElementsAre(0x19, 0xFF));
    EXPECT_TRUE(log.Has('E', "CBinHex::hexCharToInt"));
}

}  // namespace
}  // namespace zp::test
