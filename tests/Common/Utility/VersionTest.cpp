/*
 * Checks how a version text is split into numbers, printed from a chosen component on and compared
 * component by component.
 */
#include <gmock/gmock.h>

#include "vpn/Common/Utility/Version.h"

namespace zp::test {
namespace {

Version Dotted(const char* text) {
    return {text, "."};
}

TEST(Version, ReadsWhatEachPieceBeginsWith) {
    // A piece counts as the number it begins with, or 0 if there is none, and 4294967297 stops at
    // the largest 32-bit int.
    const std::pair<const char*, const char*> cases[] = {
        {"1.2,3", "1 2 3"}, {"1.2.", "1 2 0"}, {"1..2", "1 0 2"}, {"", "0"},
        {"10.x", "10 0"},   {"7b", "7"},       {"-1. 2", "-1 2"}, {"4294967297", "2147483647"},
    };
    for (const auto& [text, components] : cases)
        EXPECT_EQ(Version(text, ".,").ToString(0, " "), components) << text;
    EXPECT_EQ(Version("1.2", "").ToString(0, " "), "1");
    EXPECT_EQ(Dotted("4.5.6").ToString(1, "-"), "5-6");
    EXPECT_EQ(Dotted("4.5.6").ToString(3, "-"), "");
}

TEST(Version, ComparesByNumber) {
    // Components that are absent count as 0 here, while HaveCommonPrefix compares only as many as
    // both versions have, so an empty one fits any other.
    EXPECT_EQ(Dotted("1.2").compare(Dotted("1.2.0")), 0);
    EXPECT_EQ(Dotted("1.2").compare(Dotted("1.10")), -1);
    EXPECT_EQ(Dotted("1.2.0.1").compare(Dotted("1.2")), 1);
    EXPECT_EQ(Version().compare(Dotted("")), 0);

    EXPECT_TRUE(Dotted("1.2").HaveCommonPrefix(Dotted("1.2.7")));
    EXPECT_TRUE(Dotted("1.2.7").HaveCommonPrefix(Version()));
    EXPECT_FALSE(Dotted("1.3").HaveCommonPrefix(Dotted("1.2.7")));
}

}  // namespace
}  // namespace zp::test
