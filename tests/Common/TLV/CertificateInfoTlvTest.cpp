/*
 * Builds certificate records through their setters and checks the bytes they serialise to, then
 * the values that a copy gives back. Each test makes its own record, so none depends on another.
 * Failures are told apart by their exact result codes.
 */
#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include "vpn/Common/TLV/CertificateInfoTlv.h"

namespace zp::test {
namespace {

TEST(CertificateInfoTlv, HasTheAgreedWireForm) {
    CCertificateInfoTlv info;
    EXPECT_EQ(info.SetThumbprint("AB12"), 0);
    EXPECT_EQ(info.SetCertStore(2), 0);
    EXPECT_EQ(info.SetFromSmartcard(true), 0);

    Bytes wire;
    EXPECT_EQ(info.Serialize(wire), 0);
    // Type and length take two bytes each, high byte first, while the store number 2 is written
    // low byte first as 2, 0, 0, 0.
    EXPECT_EQ(wire, (Bytes{0, 1, 0, 4, 'A', 'B', '1', '2', 0, 2, 0, 4, 2, 0, 0, 0, 0, 7, 0, 1, 1}));

    // Empty input succeeds and leaves the thumbprint in place.
    EXPECT_EQ(info.Deserialize({}), 0);
    EXPECT_TRUE(info.HasThumbprint());
    // The last attribute now announces one byte and has none, so parsing fails and the earlier
    // thumbprint goes too.
    wire.pop_back();
    EXPECT_EQ(info.Deserialize(wire), 0xFE11000A);
    EXPECT_FALSE(info.HasThumbprint());
}

TEST(CertificateInfoTlv, ACopyGivesTheFirstValueOfEachAttribute) {
    CCertificateInfoTlv info;
    info.SetKSPName("first");
    info.SetKSPName("second");
    info.SetCertPKCS7({0x30, 0});
    // Needs 33 bits; a copy that went through 32 bits would give 2.
    info.SetProviderType(0x100000002);

    long result = -1;
    const CCertificateInfoTlv copy(result, info);
    ASSERT_EQ(result, 0);
    std::string text;
    Bytes bytes;
    uint64_t number = 0;
    EXPECT_EQ(copy.GetKSPName(text), 0);
    EXPECT_EQ(copy.GetCertPKCS7(bytes), 0);
    EXPECT_EQ(copy.GetProviderType(number), 0);
    EXPECT_EQ(text, "first");
    EXPECT_EQ(bytes, (Bytes{0x30, 0}));
    EXPECT_EQ(number, 0x100000002U);
    EXPECT_EQ(copy.GetReaderName(text), 0xFE110010);
}

TEST(CertificateInfoTlv, AnEmptyRecordIsNeitherSerialisedNorCopied) {
    const CCertificateInfoTlv empty;
    Bytes wire = {1};
    EXPECT_EQ(empty.Serialize(wire), 0xFEB2000B);
    EXPECT_EQ(wire, Bytes());

    long result = 0;
    const CCertificateInfoTlv copy(result, empty);
    EXPECT_EQ(result, 0xFEB2000B);
}

TEST(CertificateInfoTlv, SmartcardInfoNeedsAllFourAttributes) {
    // The 0 matches no id, so that round sets all four attributes.
    for (const uint32_t missing : {0, 4, 5, 6, 9}) {
        CCertificateInfoTlv info;
        for (const uint32_t id : {4, 5, 6, 9}) {
            if (id != missing)
                info.SetData(id, uint64_t{1});
        }
        EXPECT_EQ(info.IsSmartcardInfoPopulated(), missing == 0) << missing;
    }
}

}  // namespace
}  // namespace zp::test
