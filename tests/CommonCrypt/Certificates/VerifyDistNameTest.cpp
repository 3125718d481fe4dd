/*
 * Tests the filter language of CVerifyDistName::Verify on generated certificates. A filter is a
 * comma-separated list of rules on the subject's attributes, or on the issuer's with the prefix
 * ISSUER-. The operator = asks for an equal value and * for a part of it, ! turns either around,
 * and ^ before the value ignores case.
 */
#include <gmock/gmock.h>

#include "tests/support/CertBuilder.h"
#include "tests/support/LogCapture.h"
#include "vpn/CommonCrypt/Certificates/VerifyDistName.h"

namespace zp::test {
namespace {

constexpr long kFailed = 0xFE210018;

// An item without an operator is one more value for the rule before it: "CN=Alice,Bob,O=Acme" asks
// for Alice or Bob, and for Acme. One value that holds is enough, so "OU!sales,legal" passes on
// legal alone.
TEST(VerifyDistName, EveryRuleMustHoldForOneOfItsValues) {
    // Its O differs from the subject's, so the rows with ISSUER- show which of the two names was
    // read.
    const TestCert issuer = CertBuilder("CN=Root/O=Trust").Authority().SelfSigned();
    // Has two OU entries. A positive rule needs one that matches and a negative one needs none, so
    // "OU!sales" fails although "it" differs.
    const TestCert cert = CertBuilder("CN=Bob/O=Acme/OU=it/OU=sales/L=a*b").SignedBy(issuer);
    // The operator ! is looked for before =, and = before *. "CN!=Bob" therefore means that CN is
    // not "=Bob", which holds, and "L=a*b" compares with the literal text a*b. An empty part, as
    // in "CN*^", is found in any value, but not where the attribute is absent.
    const std::pair<const char*, long> cases[] = {
        {"CN=Alice,Bob,O=Acme", 0},
        {"CN=Alice,Carol,O=Acme", kFailed},
        {"CN=Bob,O=Other", kFailed},
        {"CN=Bo", kFailed},
        {"CN=BOB", kFailed},
        {"cn=^bOB", 0},
        {"OU=sales", 0},
        {"OU!sales", kFailed},
        {"OU!sale", 0},
        {"OU!sales,legal", 0},
        {"OU*ale", 0},
        {"OU*ALE", kFailed},
        {"OU!*^ALE", kFailed},
        {"OU!*legal", 0},
        // An attribute that the name lacks.
        {"T=boss", kFailed},
        {"T*^", kFailed},
        {"T!boss", 0},
        {"T!*^", 0},
        {"CN*^", 0},
        {"CN!*^", kFailed},
        {"ISSUER-O=Trust,issuer-cn=Root", 0},
        {"ISSUER-O=Acme", kFailed},
        // The order of the operators decides, not their place.
        {"CN!=Bob", 0},
        {"L=a*b", 0},
        // Malformed filters.
        {"stray,CN=Bob", 0},
        {"stray", 0xFE210005},
        {"CN=", 0xFE210002},
        {"", kFailed},
        {"CN=Bob,", kFailed},
        {"CN=Bob,,O=Acme", kFailed},
        {"CN=Bob, O=Acme", kFailed},
        {"CN=Bob,b*c", kFailed},
        {"XX!1", kFailed},
        {"!1", kFailed},
        {"ISSUER-!1", kFailed},
    };
    for (const auto& [filter, expected] : cases)
        EXPECT_EQ(CVerifyDistName::Verify(filter, cert.x509.get()), expected) << filter;
    EXPECT_EQ(CVerifyDistName::Verify(nullptr, cert.x509.get()), 0xFE210002);
    EXPECT_EQ(CVerifyDistName::Verify("CN=Bob", nullptr), 0xFE210002);
}

TEST(VerifyDistName, KnowsEveryAttribute) {
    // Every value is different, so reading the wrong attribute would fail. C gets letters because
    // a country code has two of them. SP and ST both ask for the 10.
    const TestCert cert = CertBuilder(
                              "CN=1/SN=2/GN=3/unstructuredName=4/initials=5/generationQualifier=6/"
                              "dnQualifier=7/C=NZ/L=9/ST=10/O=11/OU=12/title=13/emailAddress=14/DC=15")
                              .SelfSigned();
    EXPECT_EQ(CVerifyDistName::Verify("CN=1,SN=2,GN=3,N=4,I=5,GENQ=6,DNQ=7,C=NZ,L=9,SP=10,ST=10,O=11,OU=12,"
                                      "T=13,EA=14,DC=15",
                                      cert.x509.get()),
              0);
}

TEST(VerifyDistName, AnUnreadableEntryFailsANegativeRuleToo) {
    const TestCert cert = CertBuilder("CN=Bob").SelfSigned();
    // A BMPString has two bytes to a character, so the three bytes of "Bob" cannot be converted.
    // "CN!Eve" would hold for a readable name; here it must fail.
    X509_NAME_ENTRY_get_data(X509_NAME_get_entry(X509_get_subject_name(cert.x509.get()), 0))->type =
        V_ASN1_BMPSTRING;
    EXPECT_EQ(CVerifyDistName::Verify("CN!Eve", cert.x509.get()), kFailed);
}

// A mismatch is an ordinary answer and leaves the log empty, as does a trailing comma. Only the
// attribute name that is not known gets an entry.
TEST(VerifyDistName, LogsAnUnknownAttributeButNoMismatch) {
    const TestCert cert = CertBuilder("CN=Bob").SelfSigned();
    const LogCapture log;
    EXPECT_EQ(CVerifyDistName::Verify("CN=Eve", cert.x509.get()), kFailed);
    EXPECT_EQ(CVerifyDistName::Verify("CN=Bob,", cert.x509.get()), kFailed);
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(CVerifyDistName::Verify("XX=1", cert.x509.get()), kFailed);
    EXPECT_TRUE(log.Has('E', "Failed to parse: XX"));
}

}  // namespace
}  // namespace zp::test
