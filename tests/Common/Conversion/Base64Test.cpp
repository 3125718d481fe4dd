
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/support/Base64Text.h"
#include "tests/support/TestFiles.h"

namespace zp::test {
namespace {

using namespace std::string_literals;

TEST(Base64, AgreesWithOpenSSLForEveryLengthAndByte) {
    Bytes bytes;
    for (int length = 0; length <= 300; ++length) {
        Bytes text(bytes.size() * 2 + 4);
        text.resize(EVP_EncodeBlock(text.data(), bytes.data(), length));

        ASSERT_EQ(Base64Encoded(ToText(bytes), 0), ToText(text));
        ASSERT_EQ(Base64Decoded(ToText(text)), ToText(bytes));
        ASSERT_EQ(Base64Decoded(Base64Encoded(ToText(bytes), 7)), ToText(bytes));
        bytes.push_back(255 - length * 37);
    }
}

TEST(Base64, BreaksLinesAfterWholeCharactersOnly) {
    const std::string line = std::string(76, 'A') + "\n";
    EXPECT_EQ(Base64Encoded(std::string(57, '\0'), 76), line);
    EXPECT_EQ(Base64Encoded(std::string(58, '\0'), 76), line + "AA==");
    EXPECT_EQ(Base64Encoded("ab", 3), "YWI=");
}

TEST(Base64, DecodesLeniently) {
    const std::pair<std::string, std::string> cases[] = {
        {"\nY\nWJ\nj\n", "abc"}, {"YQ\n=\n=", "a"}, {"YQ", "a\0"s}, {"YWI", "ab\0"s},
        {"YW\r\xFF", "a`\0"s},   {"====", ""},      {"/=", "\xFC"},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(Base64Decoded(text), bytes) << text;
}

}  // namespace
}  // namespace zp::test
