/*
 * Tests how a comma-separated rule of purpose names or dotted identifiers is matched against a
 * certificate's purposes. Verify wants all of them and VerifyMatchOne just one; parseEKUs, which
 * turns names into identifiers, has a test of its own.
 */
#include <gmock/gmock.h>
#include <openssl/objects.h>

#include "tests/support/LogCapture.h"
#include "vpn/CommonCrypt/Certificates/VerifyExtKeyUsage.h"

namespace zp::test {
namespace {

constexpr long kFailed = 0xFE210016;

TEST(VerifyExtKeyUsage, AsksForAllOrForOne) {
    const std::list<std::string> purposes = {"", "1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.8.2.2", "a.b"};
    const struct {
        const char* rule;
        long all;
        long one;
    } cases[] = {
        {"serverAuth,ikeIntermediate", 0, 0},
        {"clientAuth,serverAuth", kFailed, 0},
        {"clientAuth", kFailed, kFailed},
        {"1.3.6.1.5.5.7.3.1,a.b", 0, 0},
        {"1.3.6.1.5.5.7.3.10", kFailed, kFailed},
        {"1.3.6.1.5.5.7.3", kFailed, kFailed},
        {",serverAuth,,", 0, 0},
        {"serverAuth,bogus", 0, 0},
        {"serverAuth, clientAuth", 0, 0},
        {"ServerAuth", 0, kFailed},
        {",,", 0, kFailed},
        {"", 0xFE210002, 0xFE210002},
    };
    const LogCapture log;
    for (const auto& [rule, all, one] : cases) {
        EXPECT_EQ(CVerifyExtKeyUsage::Verify(rule, purposes), all) << rule;
        EXPECT_EQ(CVerifyExtKeyUsage::VerifyMatchOne(rule, purposes), one) << rule;
    }
    EXPECT_TRUE(log.Has('E', "EKU not found in certificate: 1.3.6.1.5.5.7.3.2"));
    // A certificate without purposes has its own code in both functions, even when the rule holds
    // only an unknown name.
    EXPECT_EQ(CVerifyExtKeyUsage::Verify("bogus", {}), 0xFE210017);
    EXPECT_EQ(CVerifyExtKeyUsage::VerifyMatchOne("bogus", {}), 0xFE210017);
}

TEST(VerifyExtKeyUsage, NamesStandForTheIdentifiersThatOpenSSLKnows) {
    std::list<std::string> oids;
    ASSERT_EQ(CVerifyExtKeyUsage::parseEKUs("serverAuth,clientAuth,codeSign,emailProtect,ipsecEndSystem,"
                                            "ipsecTunnel,ipsecUser,timeStamp,OCSPSign,dvcs",
                                            oids),
              0);
    std::vector<int> nids;
    // OBJ_txt2nid gives NID_undef for an identifier that OpenSSL does not know, so a wrong digit
    // shows up as a wrong entry. The order of the names is kept.
    for (const std::string& oid : oids)
        nids.push_back(OBJ_txt2nid(oid.c_str()));
    EXPECT_THAT(nids, testing::ElementsAre(NID_server_auth, NID_client_auth, NID_code_sign, NID_email_protect,
                                           NID_ipsecEndSystem, NID_ipsecTunnel, NID_ipsecUser, NID_time_stamp,
                                           NID_OCSP_sign, NID_dvcs));
}

}  // namespace
}  // namespace zp::test
