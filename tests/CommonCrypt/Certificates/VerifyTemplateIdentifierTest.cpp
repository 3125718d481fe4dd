#include <thread>

#include <gmock/gmock.h>
#include <openssl/err.h>

#include "tests/support/CertBuilder.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/LogCapture.h"
#include "vpn/CommonCrypt/Certificates/VerifyTemplateIdentifier.h"

namespace zp::test {
namespace {

constexpr long kNoMatch = 0xFF08000B;
constexpr char kNameOid[] = "1.3.6.1.4.1.311.20.2";
constexpr char kInformationOid[] = "1.3.6.1.4.1.311.21.7";

// The template VpnUser, whose identifier is 1.2.3.44 and whose version is 100.2.
TestCert TemplateCert() {
    return CertBuilder("CN=Bob")
        .Extension(kNameOid, "ASN1:BMPSTRING:VpnUser")
        .Extension(kInformationOid, "DER:300B06032A032C020164020102")
        .SelfSigned();
}

long Verify(const char* filter, const TestCert& cert) {
    return CVerifyTemplateIdentifier::Verify(filter, cert.x509.get());
}

TEST(VerifyTemplateIdentifier, TestsTheTextBeforeTheOperatorAgainstBothExtensions) {
    const std::pair<const char*, long> cases[] = {
        {"VpnUser=", 0},
        {"Vpn=not read", 0},
        {"User=", kNoMatch},
        {"vpnuser=", kNoMatch},
        {"VpnUsers=", kNoMatch},
        {"TN=VpnUser", kNoMatch},
        {"1.2.3.44=", 0},
        {"1.2.3=", 0},
        {"User>", 0},
        {"3.44>", 0},
        {"Machine>", kNoMatch},
        {"User!", 0},
        {"Vpn!", kNoMatch},
        {"1.2!", kNoMatch},
        {"Machine=,Vpn,Test!", 0},
        {"Vpn=,Machine>", kNoMatch},
        // A rule is trimmed and a further value is not.
        {" Vpn= ,", 0},
        {"Machine=, Vpn", kNoMatch},
        // The equals sign is looked for first.
        {"Machine!=", kNoMatch},
        // Malformed filters.
        {"", 0xFF080002},
        {"=VpnUser", 0xFF080002},
        {"VpnUser", 0xFF080005},
        {"Vpn=,,User>", 0xFF08000C},
        {",Vpn=", 0xFF08000C},
        {nullptr, 0xFF080002},
    };
    const TestCert cert = TemplateCert();
    for (const auto& [filter, expected] : cases)
        EXPECT_EQ(Verify(filter, cert), expected) << filter;

    long result = 0;
    const CVerifyTIRuleContext rule(result, "VpnUser");
    EXPECT_EQ(result, 0xFF08000D);
    EXPECT_FALSE(rule.testRule(cert.x509.get(), "VpnUser"));
}

TEST(VerifyTemplateIdentifier, OnlyANegativeRuleHoldsWithoutTheExtensions) {
    const TestCert cert = CertBuilder("CN=Bob").SelfSigned();
    EXPECT_EQ(Verify("Vpn=", cert), kNoMatch);
    EXPECT_EQ(Verify("Vpn>", cert), kNoMatch);
    EXPECT_EQ(Verify("Vpn!", cert), 0);
}

TEST(VerifyTemplateIdentifier, AMalformedExtensionHoldsNoText) {
    const std::pair<std::string, const char*> cases[] = {
        {"1E03005600", "Invalid BMPString length."},
        {"1E7F0056", "Failed to parse extension ASN.1 header."},
        {"1E", "Failed to parse extension ASN.1 header."},
        {"0C0156", "Unexpected Template type."},
        {"9E020056", "Unexpected Template type."},
        {"300606012A020501", "Failed to parse Template Information sequence item."},
        {"300606012A060180", "Failed to parse OID in Template Information."},
    };
    LogCapture log;
    for (const auto& [der, message] : cases) {
        const TestCert cert = CertBuilder("CN=Bob").Extension(kNameOid, "DER:" + der).SelfSigned();
        log.Clear();
        ERR_clear_error();
        EXPECT_EQ(Verify("V>,1.2", cert), kNoMatch) << der;
        EXPECT_TRUE(log.Has('E', message)) << der;
        EXPECT_EQ(ERR_peek_error(), 0U);
    }
}

TEST(VerifyTemplateIdentifier, AnyThreadMayRegisterTheExtensionsThoughTheHostKnowsOne) {
    InFreshProcess([] {
        OBJ_create(kNameOid, "hostsName", "The host's own name");
        const TestCert cert = TemplateCert();
        std::vector<std::thread> threads(4);
        for (std::thread& thread : threads) {
            thread = std::thread([&] {
                EXPECT_EQ(Verify("VpnUser=,1.2.3.44=", cert), 0);
                EXPECT_EQ(ERR_peek_error(), 0U);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    });
}

}  // namespace
}  // namespace zp::test
