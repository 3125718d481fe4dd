/*
 * Covers what a COpenSSLCertificate holds and hands out: encodings, the property record,
 * fingerprints and the store entry, together with its state after a failed Open. Expected values
 * come largely from the openssl command run on the same certificate. PropertiesOf fetches a
 * record, checks the rules for its release and returns the contents, so that tests can compare
 * fields without owning the record. The last test damages a certificate bit by bit and calls many
 * methods on whatever still opens.
 */
#include <gmock/gmock.h>

#include "tests/CommonCrypt/Certificates/CertFixtures.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/Certificates/SubjectAltName.h"
#include "vpn/CommonCrypt/FipsVerifier.h"

namespace zp::test {
namespace {

using testing::ElementsAre;
using OpenSSLCertificate = CertFixture;

// The record is read even when an error is expected, so GetProperties must allocate it before it
// stops. The second call shows that a pointer already in use is refused, not overwritten, which
// would lose the first record. FreeProperties then clears the pointer.
CERT_PROPERTIES PropertiesOf(const TestCert& source, long expectedResult = 0) {
    const auto certificate = Opened(source);
    CERT_PROPERTIES* record = nullptr;
    EXPECT_EQ(certificate->GetProperties(record), expectedResult);
    CERT_PROPERTIES properties = std::move(*record);
    EXPECT_EQ(certificate->GetProperties(record), 0xFE210002);
    EXPECT_EQ(certificate->FreeProperties(record), 0);
    EXPECT_EQ(record, nullptr);
    return properties;
}

TEST_F(OpenSSLCertificate, HandsOutItsEncodingsByTheSizeProtocol) {
    const TestCert source = CertBuilder("CN=Leaf").SignedBy(CertBuilder("CN=The Root").SelfSigned());
    const auto certificate = Opened(source);
    const std::pair<decltype(&CCertificate::GetCertDER), Bytes> cases[] = {
        {&CCertificate::GetCertDER, source.Der()},
        {&CCertificate::GetSubjDistNameDER,
         EncodeDer(i2d_X509_NAME, X509_get_subject_name(source.x509.get()))},
        {&CCertificate::GetIssuerDistNameDER,
         EncodeDer(i2d_X509_NAME, X509_get_issuer_name(source.x509.get()))},
    };
    for (const auto& [get, expected] : cases) {
        uint32_t length = 10000;
        EXPECT_EQ((*certificate.*get)(length, nullptr), 0xFE210006);
        ASSERT_EQ(length, expected.size());
        // The buffer gets the full size and length then drops by one, so the next call is one byte
        // short. That failure writes the needed size back into length, which is why the same call
        // then succeeds.
        Bytes buffer(length--);
        EXPECT_EQ((*certificate.*get)(length, buffer.data()), 0xFE210006);
        EXPECT_EQ((*certificate.*get)(length, buffer.data()), 0);
        EXPECT_EQ(buffer, expected);
    }
}

TEST_F(OpenSSLCertificate, CopiesAnX509UnlessGivenAReference) {
    const TestCert source = CertBuilder("CN=a").SelfSigned();
    long result = -1;
    COpenSSLCertificate copy(source.x509.get(), result);
    EXPECT_EQ(result, 0);
    EXPECT_NE(copy.GetX509Cert(), source.x509.get());
    // Opening a certificate from its own X509 must not release the old object before it has been
    // copied, or the source would be gone.
    EXPECT_EQ(copy.Open(copy.GetX509Cert()), 0);
    EXPECT_EQ(X509_cmp(copy.GetX509Cert(), source.x509.get()), 0);
    EXPECT_EQ(COpenSSLCertificate(Share(source.x509.get())).GetX509Cert(), source.x509.get());
}

TEST_F(OpenSSLCertificate, IsEmptyAfterAFailedOpen) {
    const TestCert source = CertBuilder("CN=a").SelfSigned();
    const auto certificate = Opened(source);
    const Bytes der = source.Der();
    // The object held a good certificate until now; the failed Open drops it, and the calls below
    // find nothing there.
    EXPECT_EQ(certificate->Open(der.size() - 1, der.data()), 0xFE21000A);
    EXPECT_TRUE(m_log.Has('E', "d2i_X509 error:"));

    CERT_PROPERTIES* properties = nullptr;
    CSubjectAltName names;
    uint32_t reasons = 0x2;
    EXPECT_EQ(certificate->GetProperties(properties), 0xFE210005);
    EXPECT_EQ(certificate->GetAltNameExtensions(names), 0xFE210007);
    EXPECT_EQ(certificate->VerifySignature(der.data(), 1, der.data(), 1), 0xFE210007);
    EXPECT_EQ(certificate->VerifyBufferSignature(der.data(), 1, der.data(), 1), 0xFE21000A);
    EXPECT_EQ(certificate->VerifyUsagePolicy(CERT_CONTEXT_TLS_SERVER), 0xFE210007);
    EXPECT_EQ(certificate->AnalyzeForSecurityThreat(), 0xFE210002);
    EXPECT_EQ(certificate->IsFIPSCompliant(reasons), 0xFE210005);
    // The bit 0x2 from the caller stays and 0x100 is added, although the call itself fails.
    EXPECT_EQ(reasons, 0x102U);
}

TEST_F(OpenSSLCertificate, PropertiesAgreeWithTheOpenSSLCommand) {
    // In the alternative names the outer length 0x27 is 5 + 3 + 6 + 7 + 18 = 39 bytes. The DNS
    // name is cut at its NUL, the five-byte address is dropped as neither IPv4 nor IPv6, and the
    // long one is printed without shortening its zeros.
    const TestCert source =
        CertBuilder(
            "C=SE/ST=Sk\xC3\xA5ne/O=Acme, Inc./OU=One/OU=Two/DC=corp/emailAddress=a@b.example/CN=vpn.example")
            .Extension("keyUsage", "digitalSignature,keyAgreement")
            // DNS "a", NUL, "b"; e-mail "m"; addresses of four, five and sixteen bytes.
            .Extension("subjectAltName",
                       "DER:3027"
                       "8203610062"
                       "81016D"
                       "87040A000001"
                       "87050102030405"
                       "871020010DB8000000000000000000000001")
            .SignedBy(CertBuilder("O=Acme/CN=Root").Authority().SelfSigned());
    const CERT_PROPERTIES properties = PropertiesOf(source);

    EXPECT_EQ(properties.subject, OpenSSLSays(source, "-subject -nameopt oneline,-space_eq"));
    EXPECT_EQ(properties.issuer, "O=Acme, CN=Root");
    // Of the two units the first is taken. The single ipAddress stays empty even though the
    // ipAddresses list is filled.
    EXPECT_THAT(
        (std::vector{properties.commonName, properties.email, properties.domainComponent,
                     properties.organizationalUnit, properties.organization, properties.state,
                     properties.country, properties.ipAddress}),
        ElementsAre("vpn.example", "a@b.example", "corp", "One", "Acme, Inc.", "Sk\xC3\xA5ne", "SE", ""));
    EXPECT_EQ(properties.notBeforeText, OpenSSLSays(source, "-startdate"));
    EXPECT_EQ(properties.notAfterText, OpenSSLSays(source, "-enddate"));
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notBefore(source.x509.get()), properties.notBefore), 0);
    EXPECT_EQ(ASN1_TIME_cmp_time_t(X509_get0_notAfter(source.x509.get()), properties.notAfter), 0);
    EXPECT_EQ(properties.serial, OpenSSLSays(source, "-serial"));
    EXPECT_EQ(properties.md5Fingerprint, OpenSSLFingerprint(source, "md5"));
    EXPECT_EQ(properties.sha1Fingerprint, OpenSSLFingerprint(source, "sha1"));
    EXPECT_EQ(properties.keyType, 1U);
    EXPECT_EQ(properties.keyBits, 256U);
    // digitalSignature is 0x80 and keyAgreement 0x08, together 0x88.
    EXPECT_EQ(properties.keyUsage, 0x88U);
    EXPECT_THAT(properties.dnsNames, ElementsAre("a"));
    EXPECT_THAT(properties.emailNames, ElementsAre("m"));
    EXPECT_THAT(properties.ipAddresses, ElementsAre("10.0.0.1", "2001:DB8:0:0:0:0:0:1"));

    // The signature is a sequence, and the last thing in the certificate.
    const Bytes signature(properties.signature.get(),
                          properties.signature.get() + 2 + properties.signature[1]);
    // The record gives no length for the signature, so it is read from the DER header: two bytes,
    // then as many as the second one says. That holds for contents below 128 bytes, which a P-256
    // signature never reaches.
    EXPECT_THAT(ToText(source.Der()), testing::EndsWith(ToText(signature)));
}

TEST_F(OpenSSLCertificate, TellsItsKind) {
    const TestCert root = CertBuilder("CN=Root").Authority().SelfSigned();
    EXPECT_EQ(PropertiesOf(root).certType, 2U);
    EXPECT_EQ(PropertiesOf(CertBuilder("CN=CA").Authority().SignedBy(root)).certType, 1U);
    EXPECT_EQ(PropertiesOf(CertBuilder("CN=Leaf").SignedBy(root)).certType, 0U);
}

TEST_F(OpenSSLCertificate, PropertiesStopEarlyForAnOddKeyOrNoIssuer) {
    EXPECT_EQ(PropertiesOf(WithEdwardsKey(CertBuilder("CN=a")), 0xFE210023).keyType, 2U);

    // Without an issuer the call still returns 0, but the record is incomplete: the subject is
    // there, while the common name stays empty although the subject has one.
    const CERT_PROPERTIES properties =
        PropertiesOf(CertBuilder("CN=a").SignedBy(CertBuilder("").SelfSigned()));
    EXPECT_EQ(properties.subject, "CN=a");
    EXPECT_EQ(properties.commonName, "");
    EXPECT_EQ(properties.certType, 4U);
}

TEST_F(OpenSSLCertificate, AnUnreadableKeyUsageFailsTheChecksButNotTheRecord) {
    const TestCert source = CertBuilder("CN=a").Extension("keyUsage", "DER:0500").SelfSigned();
    const CERT_PROPERTIES properties = PropertiesOf(source);
    EXPECT_EQ(properties.keyUsage, 0U);
    EXPECT_EQ(properties.sha1Fingerprint, OpenSSLFingerprint(source, "sha1"));
    // In the record a usage of 0 does not tell an unreadable extension from a missing one; this
    // check does, with a code of its own for each.
    EXPECT_EQ(Opened(source)->VerifyKeyUsage("8"), 0xFE21000A);
}

TEST_F(OpenSSLCertificate, KeepsTheCrlLocationsThatCanBeReached) {
    const TestCert source =
        CertBuilder("CN=a")
            .Extension("crlDistributionPoints",
                       "URI:HTTP://A,URI:ldap:///cn=x,URI:LDAP://b,URI:ftp://c,URI:ftp://d/http,DNS:http")
            .SelfSigned();
    EXPECT_THAT(PropertiesOf(source).crlLocations, ElementsAre("HTTP://A", "LDAP://b", "ftp://d/http"));
}

TEST_F(OpenSSLCertificate, StrictModeLeavesMd5Out) {
    CFipsVerifier::SetStrict(true);
    const CERT_PROPERTIES properties = PropertiesOf(CertBuilder("CN=a").SelfSigned());
    // Strict mode is shared by the whole program, so it is switched off before the checks and
    // cannot leak into later tests.
    CFipsVerifier::SetStrict(false);
    EXPECT_EQ(properties.md5Fingerprint, "");
    EXPECT_EQ(properties.sha1Fingerprint.size(), 40U);
}

TEST_F(OpenSSLCertificate, FingerprintsWithEveryAlgorithm) {
    const TestCert source = CertBuilder("CN=a").SelfSigned();
    const auto certificate = Opened(source);
    const std::pair<eHashAlg, std::string> cases[] = {
        {HASH_ALG_MD5_SHA1, OpenSSLFingerprint(source, "md5") + OpenSSLFingerprint(source, "sha1")},
        {HASH_ALG_SHA256, OpenSSLFingerprint(source, "sha256")},
        {HASH_ALG_SHA384, OpenSSLFingerprint(source, "sha384")},
        {HASH_ALG_SHA512, OpenSSLFingerprint(source, "sha512")},
    };
    for (const auto& [algorithm, expected] : cases) {
        std::string hex;
        EXPECT_EQ(certificate->GetFingerprint(hex, algorithm), 0);
        EXPECT_EQ(hex, expected);
    }

    // The struct starts with nonzero fields, so the sum of 0 shows that a failed call clears it
    // and leaves no stale digest behind.
    CERT_HASH hash{HASH_ALG_SHA1, 1, {1}};
    EXPECT_EQ(certificate->GetFingerprint(hash, eHashAlg{7}), 0xFE210005);
    EXPECT_EQ(hash.algorithm + hash.length + hash.digest[0], 0U);
}

TEST_F(OpenSSLCertificate, TheEntryHashesTheSerialAndCutsALongSubject) {
    // Printed, this is 4 characters and ten times the 65 of ", OU=" with its 60 letters: 654 in
    // all, well past the cut at 519.
    std::string subject = "CN=a";
    for (int i = 0; i < 10; ++i)
        subject += "/OU=" + std::string(60, 'x');
    const TestCert source =
        CertBuilder(subject)
            .Edit([](X509* x509) { ASN1_INTEGER_set(X509_get_serialNumber(x509), 0x4142); })
            .SelfSigned();

    CERT_ENTRY* made = nullptr;
    // The opened certificate is a temporary that ends with this line, so the entry must not point
    // into it.
    ASSERT_EQ(Opened(source)->GetEntry(made), 0);
    const MallocPtr<CERT_ENTRY> entry(made);
    EXPECT_EQ(entry->storeType, 16U);
    EXPECT_EQ(entry->hash.algorithm, 3U);
    // The serial bytes 0x41 0x42 are the text "AB", so hashing that text gives the expected SHA-1.
    EXPECT_EQ(std::string(entry->hash.digest, entry->hash.digest + entry->hash.length),
              RunCommand("printf AB | openssl dgst -binary -sha1"));
    EXPECT_EQ(entry->subject, PropertiesOf(source).subject.substr(0, 519));
    EXPECT_STREQ(entry->commonName, "a");
    EXPECT_STREQ(entry->distNameRule, "");
}

// The sanitizers and the fixture are the judges here.
TEST_F(OpenSSLCertificate, SurvivesDamageToAnyByte) {
    const TestCert source = CertBuilder("O=Acme/CN=a")
                                .Extension("keyUsage", "digitalSignature")
                                .Extension("extendedKeyUsage", "serverAuth")
                                .Extension("subjectAltName", "DNS:a,email:b,IP:10.0.0.1")
                                .Extension("crlDistributionPoints", "URI:http://c")
                                .SelfSigned();
    const auto certificate = Opened(source);
    const Bytes intact = source.Der();
    size_t opened = 0;
    // A step of 3 shares no factor with 8, so the flips reach every byte and, over three bytes,
    // each bit position. That makes about 2.7 trials a byte, and the final check wants more than
    // one a byte to open, so that the loop cannot pass by having everything refused.
    for (size_t bit = 0; bit < intact.size() * 8; bit += 3) {
        Bytes der = intact;
        der[bit / 8] ^= 1 << bit % 8;
        if (certificate->Open(der.size(), der.data()) != 0)
            continue;
        ++opened;
        uint32_t reasons = 0;
        std::string pin;
        std::string names;
        certificate->ToString(0xFFF);
        certificate->AnalyzeForSecurityThreat();
        certificate->VerifyUsagePolicy(CERT_CONTEXT_TLS_SERVER);
        certificate->IsFIPSCompliant(reasons);
        EXPECT_NE(certificate->VerifyCertificatePinPolicy({""}, pin, names), 0);
        EXPECT_NE(certificate->VerifySignature(der.data(), der.size(), der.data(), 64), 0);
        // Each method must also leave OpenSSL's error queue empty, or a later call could report an
        // error that is not its own.
        ASSERT_EQ(ERR_peek_error(), 0UL) << "bit " << bit;
    }
    EXPECT_GT(opened, intact.size());
}

}  // namespace
}  // namespace zp::test
