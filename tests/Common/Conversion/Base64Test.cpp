#include <sstream>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/support/TestFiles.h"
#include "vpn/Common/Conversion/Base64.h"

namespace zp::test {
namespace {

using namespace std::string_literals;

std::string Encode(const std::string& bytes, int lineLength) {
    std::istringstream in(bytes);
    std::ostringstream out;
    lBase64::Encode(in, out, lineLength);
    return out.str();
}

std::string Decode(const std::string& text) {
    std::istringstream in(text);
    std::ostringstream out;
    lBase64::Decode(in, out);
    return out.str();
}

TEST(Base64, AgreesWithOpenSSLForEveryLengthAndByte) {
    Bytes bytes;
    for (int length = 0; length <= 300; ++length) {
        Bytes text(bytes.size() * 2 + 4);
        text.resize(EVP_EncodeBlock(text.data(), bytes.data(), length));

        ASSERT_EQ(Encode(ToText(bytes), 0), ToText(text));
        ASSERT_EQ(Decode(ToText(text)), ToText(bytes));
        ASSERT_EQ(Decode(Encode(ToText(bytes), 7)), ToText(bytes));
        bytes.push_back(255 - length * 37);
    }
}

TEST(Base64, BreaksLinesAfterWholeCharactersOnly) {
    const std::string line = std::string(76, 'A') + "\n";
    EXPECT_EQ(Encode(std::string(57, '\0'), 76), line);
    EXPECT_EQ(Encode(std::string(58, '\0'), 76), line + "AA==");
    EXPECT_EQ(Encode("ab", 3), "YWI=");
}

TEST(Base64, DecodesLeniently) {
    const std::pair<std::string, std::string> cases[] = {
        {"\nY\nWJ\nj\n", "abc"}, {"YQ\n=\n=", "a"}, {"YQ", "a\0"s}, {"YWI", "ab\0"s},
        {"YW\r\xFF", "a`\0"s},   {"====", ""},      {"/=", "\xFC"},
    };
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(Decode(text), bytes) << text;
}

}  // namespace
}  // namespace zp::test
