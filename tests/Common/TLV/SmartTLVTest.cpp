/*
 * Stores typed values under numeric ids and reads them back, checking that lengths, widths and
 * repeated ids are respected. Reads go through the variable, fixed-width or boolean getters, and a
 * value of the wrong size or form gives an error code instead of a converted number.
 */
#include <gtest/gtest.h>

#include "tests/support/LogCapture.h"
#include "tests/support/TestFiles.h"
#include "vpn/Common/TLV/SmartTLV.h"

namespace zp::test {
namespace {

TEST(SmartTLV, KeepsEveryValueOfAnId) {
    CSmartTLV record;
    // A zero byte inside the text, no bytes, and the most that a two-byte length can express.
    const std::string values[] = {std::string("a\0b", 3), "", std::string(65535, 'x')};
    for (const std::string& value : values)
        EXPECT_EQ(record.SetData(1, value), 0);

    std::string text = "stale";
    for (uint32_t index = 0; index < std::size(values); ++index) {
        EXPECT_EQ(record.getVariableData(1, text, index), 0);
        EXPECT_EQ(text, values[index]);
    }
    EXPECT_EQ(record.getVariableData(1, text, 3), 0xFE110010);
}

TEST(SmartTLV, RefusesWhatNoAttributeCanHold) {
    const LogCapture log;
    CSmartTLV record;
    EXPECT_EQ(record.SetData(1, Bytes(65536)), 0xFE110002);
    EXPECT_TRUE(log.Has('E', "Data is too large for TLV"));
    EXPECT_EQ(record.setDataHelper(1, nullptr, 1), 0xFE110002);
    // The top bit of the type is taken: on the wire it marks an attribute whose value sits in the
    // length field.
    EXPECT_EQ(record.SetData(0x8001, true), 0xFE11000E);
    EXPECT_EQ(record.GetAttributeCount(), 0U);
}

TEST(SmartTLV, ReadsAValueOnlyWithItsOwnWidth) {
    const LogCapture log;
    CSmartTLV record;
    record.SetData(1, uint32_t{7});
    record.SetData(2, uint64_t{7});
    record.SetData(3, Bytes{});
    record.SetData(4, Bytes{2});
    // Stored in that short form, which has no separate bytes for getFixedData to read.
    record.AddAttribute(5, 7);

    uint64_t wide = 0;
    uint32_t narrow = 0;
    EXPECT_EQ(record.getFixedData(1, wide), 0xFE000009);
    EXPECT_TRUE(log.Has('E', "Invalid size"));
    EXPECT_EQ(record.getFixedData(2, narrow), 0xFE000006);
    EXPECT_EQ(record.getFixedData(5, narrow), 0xFE11000D);

    // A flag is one byte, where 2 also means true; an empty value reads as false without an error.
    const std::tuple<uint32_t, long, bool> flags[] = {{1, 0xFE000006, false}, {3, 0, false}, {4, 0, true}};
    for (const auto& [id, code, expected] : flags) {
        // Starts as the opposite, so the getter has to write it even when it fails.
        bool flag = !expected;
        EXPECT_EQ(record.GetData(id, flag), code) << id;
        EXPECT_EQ(flag, expected) << id;
    }
}

}  // namespace
}  // namespace zp::test
