#include <gmock/gmock.h>

#include "vpn/CommonCrypt/Certificates/VerifyKeyUsage.h"

namespace zp::test {
namespace {

TEST(VerifyKeyUsage, EachDigitNamesItsBit) {
    const unsigned long bits[] = {0x8000, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    for (size_t digit = 0; digit < std::size(bits); ++digit) {
        unsigned long mask = ~0UL;
        EXPECT_EQ(CVerifyKeyUsage::parseKU(std::to_string(digit), mask), 0);
        EXPECT_EQ(mask, bits[digit]);
    }
}

TEST(VerifyKeyUsage, RequiresEveryBitOfAWellFormedRule) {
    constexpr long kFailed = 0xFE210014;
    const std::tuple<const char*, unsigned long, long> cases[] = {
        {"8", 0xA0, 0},          {"8,6", 0xA0, 0},          {"8,8", 0x80, 0},        {"0", 0x8008, 0},
        {"8,5", 0xA0, kFailed},  {"0", 0xFF, kFailed},      {"9", 0xFFFF, kFailed},  {"10", 0xFFFF, kFailed},
        {"8,", 0xFFFF, kFailed}, {"8,,6", 0xFFFF, kFailed}, {" 8", 0xFFFF, kFailed}, {"x", 0xFFFF, kFailed},
        {"", 0, 0xFE210002},     {"x", 0, 0xFE210015},
    };
    for (const auto& [rule, usage, expected] : cases)
        EXPECT_EQ(CVerifyKeyUsage::Verify(rule, usage), expected) << rule;
}

}  // namespace
}  // namespace zp::test
