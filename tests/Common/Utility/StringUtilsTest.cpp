#include <gmock/gmock.h>

#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/include/TokenParser.h"

namespace zp::test {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

TEST(StringUtils, MatchesWildcards) {
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"", "", true},
        {"", "**", true},
        {"", "a", false},
        {"", "*a*", false},
        {"abc", "", false},
        {"abc", "abc", true},
        {"abc", "ab", false},
        {"abc", "a*", true},
        {"abc", "*c", true},
        {"abc", "abc**", true},
        {"abc", "ab*bc", false},
        {"abbc", "ab*bc", true},
        {"abcd", "*bc*cd", false},
        {"abccd", "*bc*cd", true},
        {"ABC", "abc", false},
        {"abc", "a?c", false},
        {".txt", "*.txt", true},
        {"txt", "*.txt", false},
        {"a.b.b", "*.b", true},
        {"xabc", "a*", false},
    };
    for (const auto& [text, pattern, matches] : cases)
        EXPECT_EQ(CStringUtils::compareWithWildStr(text, pattern), matches) << text << " against " << pattern;
}

TEST(StringUtils, Trims) {
    EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespaces(" \t\f\va b\r\n"), "a b");
    EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespaces("   "), "");
    EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespaces(" a\0b "s), "a\0b"s);
    EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespacesA(" a \0b"s), "a");
    EXPECT_EQ(CStringUtils::removeTrailingWhitespaces(" a \t\r\n", true), " a \t");
    EXPECT_EQ(CStringUtils::removeTrailingWhitespaces(" a \t\r\n", false), " a");
    EXPECT_EQ(CStringUtils::removeTrailingWhitespacesA("\r\n\0b"s, true), "");

    std::string text = "\t\xA0 a\xFF \n";
    EXPECT_EQ(&CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(text), &text);
    EXPECT_EQ(text, "\xA0 a\xFF");
    EXPECT_TRUE(CStringUtils::hasAnyNonWhitespace(text));
    text = " \n";
    EXPECT_FALSE(CStringUtils::hasAnyNonWhitespace(text));
    EXPECT_EQ(CStringUtils::removeLeadingAndTrailingWhitespacesNoCopy(text), "");
}

TEST(StringUtils, TestsBothEnds) {
    EXPECT_TRUE(CStringUtils::beginsWith("abc", "") && CStringUtils::endsWith("", ""));
    EXPECT_TRUE(CStringUtils::beginsWith("abc", "ab") && CStringUtils::endsWith("abc", "bc"));
    EXPECT_FALSE(CStringUtils::beginsWith("abc", "bc") || CStringUtils::endsWith("abc", "ab"));
    EXPECT_FALSE(CStringUtils::beginsWith("ab", "abc") || CStringUtils::endsWith("bc", "abc"));
}

TEST(StringUtils, Rewrites) {
    EXPECT_EQ(CStringUtils::toLower("AbC\xC4\0D"s), "abc\xC4");
    EXPECT_EQ(CStringUtils::stringReplace("aaa", "a", "aa"), "aaaaaa");
    EXPECT_EQ(CStringUtils::stringReplace("aabb", "ab", ""), "ab");
    EXPECT_EQ(CStringUtils::stringReplace("abc", "", "x"), "abc");
    EXPECT_EQ(CStringUtils::formatString("%d%s", 7, std::string(2000, 'x').c_str()),
              "7" + std::string(1022, 'x'));

    std::string text = "<a b=\"'\">&amp;";
    CStringUtils::EscapeXML(text);
    EXPECT_EQ(text, "&lt;a b=&quot;&apos;&quot;&gt;&amp;amp;");
}

TEST(StringUtils, SplittingKeepsEmptyPieces) {
    EXPECT_THAT(CStringUtils::tokenize("a,,b,", ','), ElementsAre("a", "", "b", ""));
    EXPECT_THAT(CStringUtils::tokenize("", ','), ElementsAre(""));
}

TEST(StringUtils, NamesStateValues) {
    EXPECT_EQ(CStringUtils::VpnSessionStateToString(STATE{1}, false), "CONNECTED(1)");
    EXPECT_EQ(CStringUtils::VpnSessionStateToString(STATE{9}, true), "UNDEFINED");
    EXPECT_EQ(CStringUtils::VpnSessionStateToString(STATE{-1}, false), "UNKNOWN(-1)");
    EXPECT_EQ(CStringUtils::VpnSessionSubstateToString(VPNCON_SUBSTATE{512}, true), "MTU_ADJUSTMENT_PENDING");
    EXPECT_EQ(CStringUtils::VpnSessionSubstateToString(VPNCON_SUBSTATE{3}, false), "UNKNOWN(3)");
    EXPECT_EQ(CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID{45}, true), "EVENT_NOTIFICATION");
    EXPECT_EQ(CStringUtils::IpcMessageIdToString(IPC_MESSAGE_ID{46}, true), "UNKNOWN");
    EXPECT_EQ(CStringUtils::TunnelScopeToString(VPN_TUNNEL_SCOPE{1}, false), "Management(1)");
    EXPECT_EQ(CStringUtils::TunnelScopeToString(VPN_TUNNEL_SCOPE{7}, true), "Undefined");
}

TEST(TokenParser, LeavesTheTailForRestOfStr) {
    TTokenParser<char> parser("k=;v--w-x");
    std::string token = "stale";
    EXPECT_TRUE(!parser.NextToken(token, "") && token.empty());
    EXPECT_FALSE(parser.NextTokenStr(token, ""));
    EXPECT_TRUE(parser.NextToken(token, ";=") && token == "k");
    EXPECT_TRUE(parser.NextToken(token, ";=") && token.empty());
    EXPECT_TRUE(parser.NextTokenStr(token, "--") && token == "v");
    EXPECT_TRUE(!parser.NextTokenStr(token, "--") && token.empty());
    EXPECT_TRUE(parser.RestOfStr(token) && token == "w-x");
    EXPECT_TRUE(!parser.RestOfStr(token) && token.empty());
}

}  // namespace
}  // namespace zp::test
