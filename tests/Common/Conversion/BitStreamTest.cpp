#include <sstream>

#include <gtest/gtest.h>

#include "vpn/Common/Conversion/BitStream.h"

namespace zp::test {
namespace {

TEST(BitStream, DeliversTheHighBitsFirstAndThenWhatRemains) {
    std::istringstream in("\xB5\x0E");
    lIBitStream source(in);
    const struct {
        int asked, given, bits;
    } steps[] = {{3, 3, 0b101}, {8, 8, 0b10101000}, {1, 1, 0}, {6, 4, 0b1110}};

    char bits = 0;
    for (const auto& step : steps) {
        EXPECT_FALSE(source.EndOfStream());
        EXPECT_EQ(source.GetBits(step.asked, bits), step.given);
        EXPECT_EQ(static_cast<uint8_t>(bits), step.bits);
    }
    EXPECT_TRUE(source.EndOfStream());
    EXPECT_EQ(source.GetBits(8, bits), 0);
}

TEST(BitStream, CopiesAStreamInGroupsOfAnySize) {
    const std::string bytes = "\xFF\x80 any bytes \x01\x7F";
    for (int size = 1; size <= 8; ++size) {
        std::istringstream in(bytes);
        std::ostringstream out;
        lIBitStream source(in);
        lOBitStream sink(out);
        char bits = 0;
        while (const int count = source.GetBits(size, bits))
            sink.PutBits(bits, count);
        EXPECT_EQ(out.str(), bytes) << size;
    }
}

TEST(BitStream, FlushFillsTheLastByteWithZerosOnce) {
    std::ostringstream out;
    lOBitStream sink(out);
    sink.PutBits('\xFD', 3);
    sink.PutBits('\xFF', 0);
    EXPECT_EQ(out.str(), "");
    sink.Flush();
    sink.Flush();
    EXPECT_EQ(out.str(), "\xA0");
}

}  // namespace
}  // namespace zp::test
