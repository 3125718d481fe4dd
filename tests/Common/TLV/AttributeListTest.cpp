#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include "vpn/Common/TLV/TLV.h"
#include "vpn/include/SizeQuery.h"

namespace zp::test {
namespace {

Bytes WireOf(const CTLV& record) {
    Bytes wire;
    const auto get = [&](uint8_t* buffer, uint32_t& length) { return record.GetTLV(buffer, length); };
    EXPECT_EQ(FetchSized(wire, 0xFE110006, get), 0);
    return wire;
}

std::string DataOf(const CTLV& record, uint16_t type) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(record.GetInfoByType(type, data, length), 0) << type;
    return ToText({data, data + length});
}

// The record's attributes and their bytes sit in blocks, and adding attributes adds blocks. Were anything
// moved meanwhile, the pointers taken at the start would lead into freed memory.
TEST(AttributeList, NothingMovesWhileAttributesAreAdded) {
    const Bytes wire = {0, 1, 0, 3, 'a', 'b', 'c'};
    for (const bool parsed : {true, false}) {
        CTLV record;
        ASSERT_EQ(parsed ? record.SetTLV(wire.data(), wire.size()) : record.AddAttribute(1, 3, &wire[4]), 0);
        const uint8_t* first = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(record.GetInfoByType(1, first, length), 0);
        CSingleTLV* attribute = nullptr;
        ASSERT_EQ(record.GetSingleTLV(0, &attribute), 0);

        // Each new attribute copies the bytes of the one before it, out of the record itself.
        constexpr uint16_t kLast = 1000;
        for (uint16_t type = 2; type <= kLast; ++type) {
            const uint8_t* previous = nullptr;
            ASSERT_EQ(record.GetInfoByType(type - 1, previous, length), 0);
            ASSERT_EQ(record.AddAttribute(type, length, previous), 0);
            ASSERT_EQ(record.AddAttribute(type, type), 0);
        }

        EXPECT_EQ(ToText({first, first + 3}), "abc");
        EXPECT_EQ(attribute->GetSize(), 7U);
        EXPECT_EQ(DataOf(record, kLast), "abc");
        EXPECT_EQ(record.GetAttributeCount(), 2U * kLast - 1);
    }
}

TEST(AttributeList, AnAttributeChangedInPlaceIsWhatTheRecordHolds) {
    const Bytes wire = {0, 5, 0, 2, 'A', 'B', 0x80, 7, 0, 1};
    CTLV record;
    ASSERT_EQ(record.SetTLV(wire.data(), wire.size()), 0);
    CSingleTLV* attribute = nullptr;
    ASSERT_EQ(record.GetSingleTLV(0, &attribute), 0);

    // From its own bytes, which the record lent it.
    const uint8_t* data = nullptr;
    uint16_t type = 0;
    uint16_t length = 0;
    ASSERT_EQ(attribute->GetAttribute(type, length, &data), 0);
    ASSERT_EQ(attribute->SetAttribute(6, 1, data + 1), 0);
    EXPECT_EQ(WireOf(record), Bytes({0, 6, 0, 1, 'B', 0x80, 7, 0, 1}));

    ASSERT_EQ(record.GetSingleTLV(1, &attribute), 0);
    ASSERT_EQ(attribute->SetAttribute(8, 3, ToBytes("xyz").data()), 0);
    EXPECT_EQ(WireOf(record), Bytes({0, 6, 0, 1, 'B', 0, 8, 0, 3, 'x', 'y', 'z'}));
    EXPECT_EQ(DataOf(record, 8), "xyz");
}

}  // namespace
}  // namespace zp::test
