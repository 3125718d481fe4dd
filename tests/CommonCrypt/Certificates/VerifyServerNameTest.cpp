#include <clocale>
#include <filesystem>

#include <gmock/gmock.h>
#include <openssl/err.h>

#include "tests/support/CertBuilder.h"
#include "tests/support/FreshProcess.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestRoot.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLSubjectAltNameParser.h"
#include "vpn/CommonCrypt/Certificates/VerifyServerName.h"

namespace zp::test {
namespace {

using namespace std::string_literals;
using testing::ElementsAre;

constexpr long kFailed = 0xFE210013;

TestCert Server(const std::string& subject, const std::string& altNames) {
    CertBuilder builder(subject);
    if (!altNames.empty())
        builder.Extension("subjectAltName", altNames);
    return builder.SelfSigned();
}

// One alternative name with any bytes, in the notation that Server takes.
std::string RawAltName(int type, const std::string& bytes) {
    const std::string name =
        std::string{static_cast<char>(0x80 | type), static_cast<char>(bytes.size())} + bytes;
    const Bytes der = ToBytes(std::string{0x30, static_cast<char>(name.size())} + name);
    const OpenSSLMemoryPtr<char> hex(OPENSSL_buf2hexstr(der.data(), static_cast<long>(der.size())));
    return "DER:"s + hex.get();
}

struct Case {
    std::string subject;
    std::string altNames;
    std::string server;
    long expected;
};

void Check(std::initializer_list<Case> cases) {
    for (const auto& [subject, altNames, server, expected] : cases) {
        const TestCert cert = Server(subject, altNames);
        ERR_clear_error();
        EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(cert.x509.get(), server), expected)
            << server << " against " << subject << " with " << altNames;
        EXPECT_EQ(ERR_peek_error(), 0U);
    }
}

TEST(VerifyServerName, CommonNamesCountOnlyWithoutAlternativeHostNames) {
    Check({
        {"CN=cn.example", "DNS:a.example,DNS:Host.example", "hOST.Example", 0},
        {"CN=cn.example", "DNS:a.example", "cn.example", kFailed},
        {"CN=cn.example", "DNS:a.example", "a.example.org", kFailed},
        {"CN=cn.example", "IP:10.0.0.1", "cn.example", kFailed},
        {"CN=cn.example", "email:bob@example.com", "cn.example", 0},
        {"CN=one.example/CN=two.example", "", "two.example", 0},
        {"CN=*.example.com", "", "a.example.com", 0},
        {"O=Nameless", "", "a.example", kFailed},
        {"CN=cn.example", "", "", 0xFE210002},
        // An extension that cannot be read is not an absent one.
        {"CN=cn.example", "DER:30058201", "cn.example", kFailed},
    });
    EXPECT_EQ(COpenSSLCertUtils::VerifyCertName(nullptr, "a.example"), 0xFE210002);
    EXPECT_EQ(CVerifyServerName::VerifyCertName("a.example", {}, {}), 0xFE210002);
}

TEST(VerifyServerName, MatchesAddresses) {
    Check({
        {"CN=x", "IP:10.0.0.1", "10.0.0.1", 0},
        {"CN=x", "IP:10.0.0.1", "10.0.0.01", kFailed},
        {"CN=x", "IP:10.0.0.2,DNS:10.0.0.1", "10.0.0.1", 0},
        {"CN=x", "IP:2001:db8::1", "2001:db8::1", 0},
        {"CN=x", "IP:2001:db8::1", "2001:0DB8:0:0:0:0:0:0001", 0},
        {"CN=x", "IP:2001:db8::1", "2001:db8::1:0", kFailed},
        {"CN=x", "IP:2001:db8::1", "2001:db8::1/64", kFailed},
        {"CN=x", "IP:::ffff:10.0.0.1", "::ffff:10.0.0.1", 0},
        {"CN=x", "IP:10.0.0.1", "::ffff:10.0.0.1", kFailed},
        {"CN=2001:db8:0::1", "", "2001:db8::1", 0},
        {"CN=x", "DNS:*.0.0.1", "10.0.0.1", kFailed},
        {"CN=x", "DNS:*.0.0.1", "0x0a.0.0.1", kFailed},
        {"CN=x", "DNS:*.0.0.1", "::ffff:10.0.0.1", kFailed},
    });
}

TEST(VerifyServerName, ANameWithANulInsideMatchesNothingAndOpensNoFallBack) {
    const std::string forged = "good.example\0.evil.example"s;
    Check({
        {"CN=good.example", RawAltName(GEN_DNS, forged), "good.example", kFailed},
        {"CN=x", RawAltName(GEN_DNS, forged), forged, kFailed},
        {"CN=x", RawAltName(GEN_DNS, "*." + forged), "www.good.example", kFailed},
        {"CN=" + forged, "", "good.example", kFailed},
        {"CN=*." + forged, "", "www.good.example", kFailed},
        {"CN=x", "DNS:good.example,DNS:*.good.example", "www." + forged, kFailed},
        {"CN=x", "DNS:good.example", forged, kFailed},
        // A final one hides nothing.
        {"CN=x", RawAltName(GEN_DNS, "good.example\0"s), "good.example", 0},
    });
}

TEST(VerifyServerName, AWildcardEndsTheFirstOfAtLeastThreeLabels) {
    const std::tuple<const char*, const char*, long> cases[] = {
        {"A.example.com", "*.Example.com", 0},
        {"x.y.example.com", "*.example.com", 0},
        {".example.com", "*.example.com", 0},
        {"host7.example.com", "host*.example.com", 0},
        {"ghost.example.com", "host*.example.com", kFailed},
        {"example.com", "*.example.com", kFailed},
        {"a.example.com.evil.org", "*.example.com", kFailed},
        {"example.com", "*.com", kFailed},
        {"host.example.com", "h*t.example.com", kFailed},
        {"host.example.com", "host.*.com", kFailed},
        {"host.example.com", "*.*.com", kFailed},
        {"host", "*", kFailed},
        {"host", "host", 0xFE210002},
    };
    for (const auto& [name, pattern, expected] : cases)
        EXPECT_EQ(CVerifyServerName::compareWildcardCertName(name, pattern), expected)
            << name << " " << pattern;
}

// There the small letter of 'I' has no dot, and 'i' is that of the byte 0xDD.
TEST(VerifyServerName, ATurkishLocaleChangesNoMatch) {
    if (!std::filesystem::exists("/usr/share/i18n/locales/tr_TR"))
        GTEST_SKIP() << "The locale's source is not installed";
    InFreshProcess([] {
        RunCommand("localedef -i tr_TR -f ISO-8859-9 " + RootPath("tr_TR"));
        setenv("LOCPATH", Root().c_str(), 1);
        ASSERT_NE(std::setlocale(LC_CTYPE, "tr_TR"), nullptr);
        Check({
            {"CN=x", "DNS:WIKI.example", "wiki.example", 0},
            {"CN=x", "DNS:*.WIKI.example", "a.wiki.example", 0},
            {"CN=x", RawAltName(GEN_DNS, "w\xDDki.example"), "wiki.example", kFailed},
            {"CN=x", RawAltName(GEN_DNS, "*.w\xDDki.example"), "a.wiki.example", kFailed},
        });
    });
}

TEST(VerifyServerName, AMismatchLogsWhatWasTried) {
    const LogCapture log;
    CSubjectAltName altNames;
    altNames.m_dnsNames = {"a", "*.com", "h\0x"s};
    EXPECT_EQ(CVerifyServerName::VerifyCertName("h", altNames, {}), kFailed);
    EXPECT_TRUE(log.Has('E', "has failed.\n\nServer Name:\nh\nSubject Alternate Name(s):\na, *.com, h\\00x"));
    EXPECT_EQ(CVerifyServerName::VerifyCertName("h", {}, {"b"}), kFailed);
    EXPECT_TRUE(log.Has('E', "Server Name:\nh\nCommon Name(s):\nb"));
}

TEST(SubjectAltNameParser, SortsTheNamesByTypeAndReplacesEarlierOnes) {
    using Parser = CSubjectAltNameParser<x509_st>;
    const TestCert cert = Server("CN=x",
                                 "DNS:b.example,IP:2001:db8::a,URI:https://c.example,email:bob@example.com,"
                                 "IP:10.0.0.1,DNS:a.example");
    CSubjectAltName names;
    ASSERT_EQ(Parser::ParseContext(names, cert.x509.get()), 0);
    EXPECT_THAT(names.m_dnsNames, ElementsAre("b.example", "a.example"));
    EXPECT_THAT(names.m_emailNames, ElementsAre("bob@example.com"));
    EXPECT_THAT(names.m_ipAddresses, ElementsAre("2001:DB8:0:0:0:0:0:A", "10.0.0.1"));

    const LogCapture log;
    EXPECT_EQ(Parser::ParseContext(names, Server("CN=x", RawAltName(GEN_IPADD, "12345")).x509.get()), 0);
    EXPECT_TRUE(log.Has('E', "Unexpected size for IP address"));
    EXPECT_TRUE(names.m_dnsNames.empty() && names.m_emailNames.empty() && names.m_ipAddresses.empty());
    EXPECT_EQ(Parser::ParseContext(names, nullptr), 0xFEAA0002);
}

}  // namespace
}  // namespace zp::test
