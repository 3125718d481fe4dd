#include <gmock/gmock.h>

#include "vpn/Common/Utility/SafeStrings.h"

namespace zp::test {
namespace {

TEST(SafeStrings, CopyReportsACutByTheBuffersSize) {
    char buffer[] = "########!";
    EXPECT_EQ(safe_strlcpyA(buffer, "abc", 0), 0U);
    EXPECT_EQ(safe_strlcpyA(buffer, nullptr, 8), 0U);
    EXPECT_STREQ(buffer, "########!");
    EXPECT_EQ(safe_strlcpyA(buffer, "twenty bytes of text", 8), 8U);
    EXPECT_STREQ(buffer, "twenty ");
    EXPECT_EQ(buffer[8], '!');
    EXPECT_EQ(safe_strlcpyA(buffer, "1234567", 8), 7U);
    EXPECT_EQ(safe_strlcpyA(nullptr, "abc", 8), 3U);
}

TEST(SafeStrings, AppendStaysInsideTheBuffer) {
    char buffer[] = "abcde\0##!";
    EXPECT_EQ(safe_strlcatA(buffer, "xyz", 8), 8U);
    EXPECT_STREQ(buffer, "abcdexy");
    EXPECT_EQ(buffer[8], '!');
    EXPECT_EQ(safe_strlcatA(buffer, "twenty bytes of text", 8), 15U);
    EXPECT_EQ(safe_strlcatA(buffer, "x", 4), 4U);
    EXPECT_EQ(safe_strlcatA(buffer, "x", 0), 0U);
    EXPECT_EQ(safe_strlcatA(buffer, nullptr, 8), 8U);
    EXPECT_EQ(safe_strlcatA(nullptr, "x", 8), 8U);
    EXPECT_STREQ(buffer, "abcdexy");
}

TEST(SafeStrings, SearchesStopAtTheBound) {
    const char* text = "abc\0d";
    EXPECT_EQ(safe_strnlenA(text, 2), 2U);
    EXPECT_EQ(safe_strnlenA(nullptr, 2), 0U);
    EXPECT_EQ(safe_strlcspnA(text, "xc", 2), nullptr);
    EXPECT_EQ(safe_strlcspnA(text, "xc", 3), text + 2);
    EXPECT_EQ(safe_strlcspnA(text, "d", 5), nullptr);
    EXPECT_EQ(safe_strlcspnA(text, nullptr, 5), nullptr);
}

TEST(SafeStrings, FormatReportsTheWholeLength) {
    char buffer[4];
    EXPECT_EQ(safe_snprintfA(buffer, sizeof buffer, "%d", 1234567890), 10U);
    EXPECT_STREQ(buffer, "123");
    EXPECT_EQ(safe_snprintfA(buffer, sizeof buffer, "%ls", L"\xD800"), 4U);
    EXPECT_EQ(safe_snprintfA(nullptr, 4, "x"), 4U);
}

}  // namespace
}  // namespace zp::test
