/*
 * Checks a signing block that starts out with a cookie attribute and gathers certificates and
 * signatures behind it. Expected bytes are put together by hand with one helper, and the block's
 * own bytes are fetched with another, so that the two can be compared. Setters append in call
 * order, and validity hangs on the cookie alone.
 */
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include "vpn/Common/TLV/CodeSignTlv.h"
#include "vpn/include/SizeQuery.h"

namespace zp::test {
namespace {

// Writes only the low byte of type and length, so the value has to stay below 256 bytes.
Bytes Attribute(uint8_t type, const std::string& value) {
    return ToBytes(std::string{0, static_cast<char>(type), 0, static_cast<char>(value.size())} + value);
}

Bytes WireOf(const CCodeSignTlv& block) {
    Bytes wire;
    const auto get = [&](uint8_t* buffer, uint32_t& length) { return block.GetCodeSignTlv(buffer, length); };
    EXPECT_EQ(FetchSized(wire, 0xFE110006, get), 0);
    return wire;
}

TEST(CodeSignTlv, IsValidOnlyWithTheWholeCookie) {
    const std::string cookie = CCodeSignTlv::ms_Cookie;
    // A single zero byte after the cookie is accepted and any other byte there is not. Two extra
    // bytes give the code that WireOf treats as a buffer too small.
    const std::pair<Bytes, long> cases[] = {
        {Attribute(1, cookie), 0},
        {Attribute(1, cookie + '\0'), 0},
        {Attribute(1, cookie + 'x'), 0xFE110009},
        {Attribute(1, cookie + "xx"), 0xFE110006},
        {Attribute(1, cookie.substr(0, 20)), 0xFE110009},
        {Attribute(1, ""), 0xFE110009},
        {Attribute(2, cookie), 0xFE110010},
    };
    CCodeSignTlv block;
    EXPECT_EQ(WireOf(block), Attribute(1, cookie));
    for (const auto& [wire, code] : cases) {
        ASSERT_EQ(block.SetCodeSignTlv(wire.data(), wire.size()), 0);
        EXPECT_EQ(block.IsValid(), code) << ToText(wire);
    }
    // The last case left a block without a cookie; clearing brings the cookie back.
    block.Clear();
    EXPECT_EQ(WireOf(block), Attribute(1, cookie));
}

TEST(CodeSignTlv, SettersAppendAndGettersReadTheFirst) {
    CCodeSignTlv block;
    EXPECT_EQ(block.AddImCert(ToBytes("1").data(), 1), 0);
    EXPECT_EQ(block.AddImCert(ToBytes("2").data(), 1), 0);
    EXPECT_EQ(block.SetCert(ToBytes("c").data(), 1), 0);
    // Skips the cookie attribute: 4 bytes of header and 43 of text. Type 3 stays ahead of type 2,
    // as added.
    EXPECT_EQ(ToText(WireOf(block)).substr(47),
              ToText(Attribute(3, "1")) + ToText(Attribute(3, "2")) + ToText(Attribute(2, "c")));

    uint8_t byte = 0;
    uint32_t length = 1;
    EXPECT_EQ(block.GetImCert(&byte, length), 0);
    EXPECT_EQ(byte, '1');
}

TEST(CodeSignTlv, FilesASignatureUnderItsFilesBaseName) {
    const uint8_t signature = 's';
    CCodeSignTlv block;
    const auto set = [&](const char* file) {
        return block.SetSignature(file, &signature, 1, CCodeSignTlv::TLV_TYPE_FROM_FILE_NAME);
    };
    EXPECT_EQ(set("/opt/bin/ZPAgentD"), 0);
    EXPECT_EQ(set("libzpleaf.dylib"), 0);
    // Only the last path component counts, so a matching directory name finds no type.
    EXPECT_EQ(set("/opt/zpagentd/other"), 0xFE110010);
    EXPECT_EQ(set(nullptr), 0xFE110002);
    EXPECT_EQ(ToText(WireOf(block)).substr(47), ToText(Attribute(102, "s")) + ToText(Attribute(112, "s")));

    uint32_t length = 0;
    // An explicit type wins over the file name, and nothing is stored under this one. The next
    // call does find its attribute and reports that zero bytes are too few.
    EXPECT_EQ(block.GetSignature("zpagentd", nullptr, length, CCodeSignTlv::TLV_TYPE_SIGNATURE), 0xFE110010);
    EXPECT_EQ(block.GetSignature(nullptr, nullptr, length, CCodeSignTlv::TLV_TYPE_AGENT), 0xFE110006);
}

TEST(CodeSignTlv, NeverStoresAValueCutShort) {
    // One more than a two-byte length can express; cut to 16 bits it would become 0.
    const Bytes value(65536);
    CCodeSignTlv block;
    EXPECT_EQ(block.SetCert(value.data(), 65536), 0xFE110002);
    EXPECT_EQ(block.AddImCert(value.data(), 65536), 0xFE110002);
    EXPECT_EQ(block.SetSignature(nullptr, value.data(), 65536, CCodeSignTlv::TLV_TYPE_SIGNATURE), 0xFE110002);
    EXPECT_EQ(WireOf(block), WireOf(CCodeSignTlv()));
    EXPECT_EQ(block.SetCert(value.data(), 65535), 0);
}

}  // namespace
}  // namespace zp::test
