/*
 * Runs the attribute record through building, parsing, copying, lookup and walking. On the wire an
 * attribute has a two-byte type and a two-byte field: with the top bit of the type clear, the
 * field is the length of the bytes that follow, and with it set, the field is the value itself.
 * The fixture parses one sample record before each test, and most checks compare the record's
 * bytes with that sample. Two tests with half a million attributes also guard the running time.
 */
#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/TLV/TLV.h"
#include "vpn/include/SizeQuery.h"

namespace zp::test {
namespace {

constexpr long kInsufficientBuffer = 0xFE110006;
constexpr long kInvalidBuffer = 0xFE11000A;
constexpr long kNoMoreData = 0xFE11000B;

Bytes WireOf(const CTLV& record) {
    Bytes wire;
    const auto get = [&](uint8_t* buffer, uint32_t& length) { return record.GetTLV(buffer, length); };
    EXPECT_EQ(FetchSized(wire, kInsufficientBuffer, get), 0);
    return wire;
}

class TLV : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_record.SetTLV(m_wire.data(), m_wire.size()), 0); }

    // Type 5 with "AB", type 0x7FFF with the value 0x012A, type 9 with nothing, type 5 with "C".
    const Bytes m_wire = {0, 5, 0, 2, 'A', 'B', 0xFF, 0xFF, 1, 0x2A, 0, 9, 0, 0, 0, 5, 0, 1, 'C'};
    CTLV m_record;
    uint16_t m_type = 0;
    uint16_t m_value = 0;
};

TEST_F(TLV, BuildsParsesAndCopiesTheSameWireForm) {
    CTLV built;
    EXPECT_EQ(WireOf(built), Bytes());
    EXPECT_EQ(built.AddAttribute(5, 2, ToBytes("AB").data()), 0);
    EXPECT_EQ(built.AddAttribute(0x7FFF, 0x012A), 0);
    EXPECT_EQ(built.AddAttribute(9, 0, nullptr), 0);
    auto last = std::make_unique<CSingleTLV>();
    EXPECT_EQ(last->SetAttribute(5, 1, ToBytes("C").data()), 0);
    // release() ends this test's ownership, so the record has to take the attribute over.
    EXPECT_EQ(built.AddSingleTLV(last.release()), 0);
    EXPECT_EQ(WireOf(built), m_wire);

    EXPECT_EQ(built.SetTLV(m_record), 0);
    // The source is also the target, so emptying the target before reading would lose everything.
    EXPECT_EQ(built.SetTLV(built), 0);
    EXPECT_EQ(WireOf(built), m_wire);
    EXPECT_EQ(built.SetTLV(CTLV()), 0);
    EXPECT_EQ(built.GetAttributeCount(), 0U);
}

TEST_F(TLV, ParsingIsAllOrNothing) {
    // A null buffer is turned down before the record is touched, unlike the malformed input below,
    // which leaves it empty.
    EXPECT_EQ(m_record.SetTLV(nullptr, 4), kInvalidBuffer);
    EXPECT_EQ(m_record.GetAttributeCount(), 4U);

    for (size_t length = 1; length < m_wire.size(); ++length) {
        const Bytes cut(m_wire.data(), m_wire.data() + length);
        // The sample's attributes take 6, 4, 4 and 5 bytes, so a cut at 6, 10 or 14 leaves whole
        // attributes and parses. At 5, for example, the first attribute announces two bytes and
        // has one.
        const bool betweenAttributes = length == 6 || length == 10 || length == 14;
        EXPECT_EQ(m_record.SetTLV(cut.data(), length), betweenAttributes ? 0 : kInvalidBuffer) << length;
        EXPECT_EQ(WireOf(m_record), betweenAttributes ? cut : Bytes());
    }
}

TEST_F(TLV, ParsesARecordOutOfItsOwnAttribute) {
    ASSERT_EQ(m_record.AddAttribute(1, m_wire.size(), m_wire.data()), 0);
    const uint8_t* nested = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(m_record.GetInfoByType(1, nested, length), 0);
    // The input lies inside the record being replaced, so the old contents must outlive the
    // parsing.
    EXPECT_EQ(m_record.SetTLV(nested, length), 0);
    EXPECT_EQ(WireOf(m_record), m_wire);
}

TEST_F(TLV, RefusesWhatItCouldNotReadBack) {
    // With the top bit set, 0x8000 would be read back as the short form of type 0.
    EXPECT_EQ(m_record.AddAttribute(0x8000, 1), 0xFE11000E);
    EXPECT_EQ(m_record.AddAttribute(0x8005, 1, m_wire.data()), 0xFE11000E);
    EXPECT_EQ(m_record.AddAttribute(5, 1, nullptr), kInvalidBuffer);
    EXPECT_EQ(m_record.AddSingleTLV(nullptr), 0xFE110002);
    EXPECT_EQ(WireOf(m_record), m_wire);
}

TEST_F(TLV, WritesNothingIntoABufferThatIsTooSmall) {
    const LogCapture log;
    // One byte short, and filled with a pattern that would show even a partial write.
    Bytes buffer(m_wire.size() - 1, 0xEE);
    uint32_t length = buffer.size();
    EXPECT_EQ(m_record.GetTLV(buffer.data(), length), kInsufficientBuffer);
    EXPECT_EQ(length, m_wire.size());
    // The assignment yields length itself, so the call starts with 1 and can store the needed
    // size, 2 for "AB", in the same variable.
    EXPECT_EQ(m_record.GetInfoByType(5, buffer.data(), length = 1), kInsufficientBuffer);
    EXPECT_EQ(length, 2U);
    EXPECT_EQ(buffer, Bytes(buffer.size(), 0xEE));

    // With a null buffer, GetInfoByType ignores the stated length and answers with the size code,
    // while GetTLV rejects the combination.
    EXPECT_EQ(m_record.GetInfoByType(5, nullptr, length = 100), kInsufficientBuffer);
    EXPECT_EQ(m_record.GetTLV(nullptr, length = 100), 0xFE110002);
    EXPECT_TRUE(log.Has('E', "NULL buffer passed with non-zero buffer length"));
}

TEST_F(TLV, FindsAttributesByType) {
    Bytes buffer(65536);
    uint32_t length = buffer.size();
    // The last argument is the number of matches to skip, so 1 selects the second attribute of
    // type 5.
    EXPECT_EQ(m_record.GetInfoByType(5, buffer.data(), length, 1), 0);
    EXPECT_EQ(ToText({buffer.data(), buffer.data() + length}), "C");
    EXPECT_EQ(m_record.GetInfoByType(5, buffer.data(), length, 2), 0xFE110010);
    // The getter for bytes and the getter for a number each refuse the other form, with a code of
    // their own that differs from "not found".
    EXPECT_EQ(m_record.GetInfoByType(0x7FFF, buffer.data(), length), 0xFE11000D);
    EXPECT_EQ(m_record.GetInfoByType(5, m_value), 0xFE11000C);
    EXPECT_EQ(m_record.GetInfoByType(0x7FFF, m_value), 0);
    EXPECT_EQ(m_value, 0x012A);

    EXPECT_TRUE(m_record.HasAttribute(5));
    EXPECT_TRUE(m_record.HasAttribute(9));
    // Present in the record, but in the short form, which HasAttribute does not count.
    EXPECT_FALSE(m_record.HasAttribute(0x7FFF));
    EXPECT_FALSE(m_record.HasAttribute(6));

    CSingleTLV* attribute = nullptr;
    ASSERT_EQ(m_record.GetSingleTLVByType(5, &attribute), 0);
    // Four bytes of header and two of value.
    EXPECT_EQ(attribute->GetSize(), 6U);
    // A missing type gives a different code here than from GetInfoByType.
    EXPECT_EQ(m_record.GetSingleTLVByType(6, &attribute), kNoMoreData);
}

TEST_F(TLV, AWalkDeliversTheLastAttributeWithTheEnd) {
    std::string seen;
    uint32_t index = 0;
    long result = 0;
    // The call that delivers the last attribute already returns kNoMoreData. The output must
    // therefore be used before the result is tested, or "5=C" would be lost.
    while (result == 0) {
        bool basic = false;
        uint8_t buffer[2];
        // Set anew in each round, because the call replaces the capacity with the length of the
        // value.
        uint16_t length = sizeof buffer;
        result = m_record.GetNextAttribute(index, basic, m_type, m_value, length, buffer);
        seen += std::to_string(m_type) + "=" +
                (basic ? std::to_string(m_value) : ToText({buffer, buffer + length})) + " ";
    }
    EXPECT_EQ(result, kNoMoreData);
    EXPECT_EQ(seen, "5=AB 32767=298 9= 5=C ");
    EXPECT_FALSE(m_record.IsValidHandle(index));

    // This overload has no room for bytes, so it refuses "AB" and leaves the index where it was.
    EXPECT_EQ(m_record.GetNextAttribute(index = 0, m_type, m_value), 0xFE11000C);
    EXPECT_EQ(index, 0U);
    // Moves from 0 to 1 and gives the type found there.
    EXPECT_EQ(m_record.NextTLV(index, m_type), 0);
    EXPECT_EQ(m_type, 0x7FFF);
    EXPECT_EQ(m_record.NextTLV(index = 3, m_type), kNoMoreData);
}

// If reaching an attribute took time in proportion to its index, this would run for many minutes.
TEST_F(TLV, ParsesCopiesAndWalksHalfAMillionAttributes) {
    constexpr uint32_t kCount = 500000;
    // Every four bytes form one short attribute: type 0x8181 without its top bit is 0x0181, and
    // the value is 0x8181.
    const Bytes wire(size_t{kCount} * 4, 0x81);
    ASSERT_EQ(m_record.SetTLV(wire.data(), wire.size()), 0);
    CTLV copy;
    ASSERT_EQ(copy.SetTLV(m_record), 0);

    uint32_t index = 0;
    // Ends on the call that delivers the last attribute, which has by then moved the index to
    // kCount.
    while (copy.GetNextAttribute(index, m_type, m_value) == 0)
        ASSERT_EQ(m_value, 0x8181);
    EXPECT_EQ(index, kCount);
}

// Each lookup by type goes on from where the one before it ended; were it to start again from the front,
// this walk would run for many minutes.
TEST_F(TLV, WalksEveryAttributeOfATypeInOnePass) {
    constexpr uint32_t kCount = 500000;
    CTLV record;
    for (uint32_t index = 0; index < kCount; ++index) {
        // Values wrap after 65535, and the comparison below wraps in the same way.
        ASSERT_EQ(record.AddAttribute(3, static_cast<uint16_t>(index)), 0);
        ASSERT_EQ(record.AddAttribute(4, 1, reinterpret_cast<const uint8_t*>("x")), 0);
    }
    for (uint32_t skip = 0; skip < kCount; ++skip) {
        ASSERT_EQ(record.GetInfoByType(3, m_value, skip), 0);
        ASSERT_EQ(m_value, static_cast<uint16_t>(skip));
    }
    EXPECT_EQ(record.GetInfoByType(3, m_value, kCount), 0xFE110010);
}

// What the walk remembers must give way to every change, also to one made through a handed-out attribute.
TEST_F(TLV, LooksUpByTypeAfresh) {
    // Finds "AB", which is no number, and gives the lookup a position to remember.
    EXPECT_EQ(m_record.GetInfoByType(5, m_value, 0), 0xFE11000C);
    CSingleTLV* first = nullptr;
    ASSERT_EQ(m_record.GetSingleTLV(0, &first), 0);
    // The first attribute leaves type 5, so skipping none must now lead to "C".
    ASSERT_EQ(first->SetAttribute(6, 7), 0);
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(m_record.GetInfoByType(5, data, length, 0), 0);
    EXPECT_EQ(ToText({data, data + length}), "C");
    EXPECT_EQ(m_record.GetInfoByType(5, data, length, 1), 0xFE110010);

    // The search before this ran to the end without a match; the new attribute must still be
    // found.
    ASSERT_EQ(m_record.AddAttribute(5, 1, reinterpret_cast<const uint8_t*>("D")), 0);
    ASSERT_EQ(m_record.GetInfoByType(5, data, length, 1), 0);
    EXPECT_EQ(ToText({data, data + length}), "D");

    ASSERT_EQ(m_record.SetTLV(m_wire.data(), m_wire.size()), 0);
    ASSERT_EQ(m_record.GetInfoByType(5, data, length, 1), 0);
    EXPECT_EQ(ToText({data, data + length}), "C");
    // Asks for an earlier match than the call before, so the search cannot simply go on forward.
    ASSERT_EQ(m_record.GetInfoByType(5, data, length, 0), 0);
    EXPECT_EQ(ToText({data, data + length}), "AB");
    ASSERT_EQ(m_record.GetInfoByType(6, m_value), 0xFE110010);
}

}  // namespace
}  // namespace zp::test
