/*
 * Tests the verdicts that an opened certificate gives: on signatures, selection rules, signing
 * dates, server usage, FIPS reasons, pins and NULs hidden in names, and on the signature
 * algorithms it offers. Many tests are tables whose rows become certificates through CertBuilder,
 * with the exact result code expected for each. The signatures come from the openssl command,
 * which reads the signer's key from a file, so the checks face an independent signer. Where
 * ordinary tools refuse to write a malformed value, the tests put its raw bytes in place.
 */
#include <algorithm>

#include "tests/CommonCrypt/Certificates/CertFixtures.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

namespace zp::test {
namespace {

using namespace std::string_literals;
using CertificateChecks = CertFixture;

// The same path is written on each call, so the file holds the key of the latest signer and must
// be used before the next call.
std::string KeyFile(const TestCert& signer) {
    return WriteFile(RootPath("signer.pem"), signer.KeyPem());
}

// The openssl command's signature over "data".
Bytes SignData(const TestCert& signer, const std::string& digest) {
    return ToBytes(RunCommand("printf data | openssl dgst -" + digest + " -sign " + KeyFile(signer)));
}

long Verify(const TestCert& signer, const std::string& text, const Bytes& signature) {
    const Bytes data = ToBytes(text);
    return Opened(signer)->VerifySignature(data.data(), data.size(), signature.data(), signature.size());
}

long VerifyBuffer(const TestCert& signer, const std::string& text, const Bytes& signature) {
    const Bytes data = ToBytes(text);
    return Opened(signer)->VerifyBufferSignature(data.data(), data.size(), signature.data(),
                                                 signature.size());
}

// Flips one bit and keeps the length, so a refusal comes from the content and not the size. The
// signature must not be empty, as back() needs a last byte.
Bytes Altered(Bytes signature) {
    signature.back() ^= 1;
    return signature;
}

TEST_F(CertificateChecks, AnRsaSignatureNamesItsDigest) {
    const TestCert signer = CertBuilder("CN=a").Rsa().SelfSigned();
    for (const char* digest : {"md5", "sha1", "sha256", "sha3-512"}) {
        SCOPED_TRACE(digest);
        Bytes signature = SignData(signer, digest);
        // No digest is passed in: the check has to find it in the block that the RSA signature
        // holds. A wrong text and a flipped bit give one code, a signature one byte short another.
        EXPECT_EQ(Verify(signer, "data", signature), 0);
        EXPECT_EQ(Verify(signer, "date", signature), 0xFE21000E);
        EXPECT_EQ(Verify(signer, "data", Altered(signature)), 0xFE21000E);
        signature.pop_back();
        EXPECT_EQ(Verify(signer, "data", signature), 0xFE210030);
    }
}

TEST_F(CertificateChecks, AnRsaBlockMustBeExactlyADigestInfo) {
    const TestCert signer = CertBuilder("CN=a").Rsa().SelfSigned();
    // 0x04 0x14 opens an octet string of 20 bytes, the size of a SHA-1 digest. The outer length in
    // sound is 0x21 = 33, made of 11 bytes for the algorithm and 22 for this string. Without the
    // parameter's two bytes it is 0x1F = 31.
    const std::string sha1 = "\x04\x14" + RunCommand("printf data | openssl dgst -binary -sha1");
    const std::string sound = "\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x1A\x05\x00"s + sha1;
    const std::pair<std::string, long> cases[] = {
        {sound, 0},
        {sound + "tail", 0xFE21000E},
        {"\x30\x1F\x30\x07\x06\x05\x2B\x0E\x03\x02\x1A"s + sha1, 0xFE210030},          // no parameter
        {"\x30\x21\x30\x09\x06\x05\x2B\x0E\x03\x02\x7F\x05\x00"s + sha1, 0xFE210030},  // no known digest
        {"junk", 0xFE210009},
    };
    for (const auto& [block, expected] : cases) {
        // Given no digest option, pkeyutl pads and signs the block just as it is, so the padding
        // is right in every row and the block alone decides the result. The row with a tail counts
        // as a mismatch, not as a malformed block.
        const std::string signature = RunCommand("openssl pkeyutl -sign -inkey " + KeyFile(signer) + " -in " +
                                                 WriteFile(RootPath("block"), block));
        EXPECT_EQ(Verify(signer, "data", ToBytes(signature)), expected) << testing::PrintToString(block);
    }
}

TEST_F(CertificateChecks, AnEcSignatureIsRawAndUsesItsCurvesDigest) {
    for (const auto& [bits, digest] : {std::pair{256, "sha256"}, {384, "sha384"}, {521, "sha512"}}) {
        SCOPED_TRACE(bits);
        const TestCert signer = CertBuilder("CN=a").Curve("P-" + std::to_string(bits)).SelfSigned();
        const Bytes der = SignData(signer, digest);
        Bytes raw;
        ASSERT_EQ(COpenSSLCertUtils::GetRawSigFromECDSASig(bits, der, raw), 0);
        EXPECT_EQ(Verify(signer, "data", raw), 0);
        EXPECT_EQ(Verify(signer, "date", raw), 0xFE21000E);
        // The DER form is refused here though it holds a genuine signature, because this check
        // takes the two numbers raw and of fixed length. Wrong lengths, zeros and a changed bit
        // share one code.
        for (const Bytes& forged : {Altered(raw), der, Bytes(raw.size(), 0), Bytes(1, 1)})
            EXPECT_EQ(Verify(signer, "data", forged), 0xFE21000E);
    }
    EXPECT_EQ(Verify(CertBuilder("CN=a").Curve("P-224").SelfSigned(), "data", Bytes(56, 1)), 0xFE210031);
    EXPECT_EQ(Verify(WithEdwardsKey(CertBuilder("CN=a")), "data", Bytes(64, 1)), 0xFE210023);
}

TEST_F(CertificateChecks, ABufferSignatureIsOverSha256) {
    for (const CertBuilder& builder : {CertBuilder("CN=a").Rsa(), CertBuilder("CN=a").Curve("P-384")}) {
        const TestCert signer = builder.SelfSigned();
        // Here the signature is used as openssl writes it, so for EC it is DER, not raw. SHA-256
        // also serves the P-384 key, where VerifySignature would go by the curve and use SHA-384.
        const Bytes signature = SignData(signer, "sha256");
        EXPECT_EQ(VerifyBuffer(signer, "data", signature), 0);
        EXPECT_EQ(VerifyBuffer(signer, "date", signature), 0xFE21000E);
        for (const Bytes& forged : {Altered(signature), SignData(signer, "sha1"), ToBytes("junk")})
            EXPECT_EQ(VerifyBuffer(signer, "data", forged), 0xFE21000E);
        EXPECT_EQ(VerifyBuffer(signer, "data", {}), 0xFE210002);
    }
}

TEST_F(CertificateChecks, AppliesTheSelectionRules) {
    const auto certificate = Opened(CertBuilder("CN=a")
                                        .Extension("keyUsage", "digitalSignature")
                                        .Extension("extendedKeyUsage", "clientAuth")
                                        .SelfSigned());
    EXPECT_EQ(certificate->VerifyKeyUsage("8"), 0);
    EXPECT_EQ(certificate->VerifyExtKeyUsage("clientAuth"), 0);
    // A comma list asks for every usage in it: the certificate has clientAuth but not serverAuth,
    // so it is refused.
    EXPECT_EQ(certificate->VerifyExtKeyUsage("clientAuth,serverAuth"), 0xFE210016);
    EXPECT_EQ(certificate->VerifyDistName("CN=a"), 0);
    EXPECT_EQ(certificate->VerifyTemplateIdentifier("User="), 0xFE210019);
    EXPECT_EQ(certificate->VerifyKeyUsage(""), 0xFE210002);
    EXPECT_EQ(Opened(CertBuilder("CN=a").SelfSigned())->VerifyKeyUsage("8"), 0xFE210015);
}

TEST_F(CertificateChecks, ASigningDateMustLieBetweenTwoReadableEnds) {
    constexpr long kOutside = 0xFE210026;
    // The first rows span 60 to 120 seconds after the epoch, and both ends count as inside. A
    // start in 1960 is accepted for time 0, but an end before 1970 is not. An unreadable start
    // must not be taken as 0, or the row with month 99 would let 60 through.
    const struct {
        const char* start;
        const char* end;
        unsigned long long time;
        long expected;
    } cases[] = {
        {"700101000100Z", "700101000200Z", 59, kOutside},
        {"700101000100Z", "700101000200Z", 60, 0},
        {"700101000100Z", "700101000200Z", 120, 0},
        {"700101000100Z", "700101000200Z", 121, kOutside},
        {"700101000000Z", "700101000200Z", 0, 0},
        {"600101000000Z", "700101000200Z", 0, 0},
        {"600101000000Z", "610101000000Z", 0, kOutside},
        {"700101000000Z", "709901000200Z", 0, kOutside},
        {"709901000100Z", "700101000200Z", 60, kOutside},
        // OpenSSL reads a time without seconds, and the property record does not.
        {"4001010000Z", "410101000000Z", 60, kOutside},
    };
    for (const auto& row : cases) {
        // ASN1_STRING_set changes the bytes and leaves the field's type alone, without looking at
        // the content. A checked setter would refuse month 99.
        const auto setDates = [&row](X509* x509) {
            ASN1_STRING_set(X509_getm_notBefore(x509), row.start, -1);
            ASN1_STRING_set(X509_getm_notAfter(x509), row.end, -1);
        };
        EXPECT_EQ(Opened(CertBuilder("CN=a").Edit(setDates).SelfSigned())->VerifySignDate(row.time),
                  row.expected)
            << row.time << " from " << row.start << " to " << row.end;
    }
}

TEST_F(CertificateChecks, NoSigningDateSuitsACertificateWithoutAnIssuer) {
    const auto certificate = Opened(CertBuilder("CN=a").SignedBy(CertBuilder("").SelfSigned()));
    // Zero is tried as well as the current time, so that dates left at zero cannot pass for a
    // match.
    EXPECT_EQ(certificate->VerifySignDate(0), 0xFE210026);
    EXPECT_EQ(certificate->VerifySignDate(time(nullptr)), 0xFE210026);
}

TEST_F(CertificateChecks, AServersUsageMustSuitItsContext) {
    constexpr long kRefused = 0xFE210028;
    constexpr long kMalformed = 0xFE21000A;
    // An empty string leaves the extension out, which restricts nothing. An EC key needs
    // digitalSignature; an RSA key needs it together with keyEncipherment or keyAgreement. An
    // extended usage must include serverAuth for TLS, while 1.3.6.1.5.5.8.2.2 serves IPsec alone.
    // A bit string with no bit set passes like a missing one, but a value of the wrong ASN.1 type
    // is malformed.
    const struct {
        bool rsa;
        std::string keyUsage;
        std::string extendedUsage;
        long forTls;
        long forIpsec;
    } cases[] = {
        {false, "", "", 0, 0},
        {false, "digitalSignature", "clientAuth,serverAuth", 0, 0},
        {false, "keyAgreement", "serverAuth", kRefused, kRefused},
        {true, "digitalSignature,keyEncipherment", "", 0, 0},
        {true, "digitalSignature,keyAgreement", "", 0, 0},
        {true, "digitalSignature", "", kRefused, kRefused},
        {true, "keyEncipherment", "", kRefused, kRefused},
        {false, "", "clientAuth", kRefused, kRefused},
        {false, "", "1.3.6.1.5.5.8.2.2", kRefused, 0},
        {false, "DER:03020000", "", 0, 0},
        {false, "DER:0500", "", kMalformed, kMalformed},
        {false, "", "DER:0500", kMalformed, kMalformed},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.keyUsage + " / " + row.extendedUsage);
        CertBuilder builder("CN=a");
        if (row.rsa)
            builder.Rsa(1024);
        if (!row.keyUsage.empty())
            builder.Extension("keyUsage", row.keyUsage);
        if (!row.extendedUsage.empty())
            builder.Extension("extendedKeyUsage", row.extendedUsage);
        const auto certificate = Opened(builder.SelfSigned());
        EXPECT_EQ(certificate->VerifyUsagePolicy(CERT_CONTEXT_TLS_SERVER), row.forTls);
        EXPECT_EQ(certificate->VerifyUsagePolicy(CERT_CONTEXT_IPSEC_SERVER), row.forIpsec);
        // Code signing has no rule here, so even the rows with malformed extensions give 0.
        EXPECT_EQ(certificate->VerifyUsagePolicy(CERT_CONTEXT_CODE_SIGNING), 0);
    }

    const auto twice = CertBuilder("CN=a")
                           .Extension("extendedKeyUsage", "clientAuth")
                           .Extension("extendedKeyUsage", "clientAuth");
    // One clientAuth alone would be refused as unsuitable; the same extension twice counts as
    // malformed.
    EXPECT_EQ(Opened(twice.SelfSigned())->VerifyUsagePolicy(CERT_CONTEXT_TLS_SERVER), kMalformed);
}

TEST_F(CertificateChecks, FipsAddsAReasonForEachWeakness) {
    const std::string key = RootPath("pss.key");
    const Bytes pss = ToBytes(
        RunCommand("openssl req -x509 -newkey rsa-pss -pkeyopt rsa_keygen_bits:1024 -noenc -subj /CN=a "
                   "-outform DER -keyout " +
                   key + " 2>/dev/null"));
    // The reasons add up: 0x2100 for the short key and 0x1100 for the weak digest share the bit
    // 0x100, so both together give 0x3100. SHA-1 and a key of 2047 bits add nothing. The PSS
    // certificate gets both reasons.
    const std::pair<TestCert, uint32_t> cases[] = {
        {CertBuilder("CN=a").Digest("SHA384").SelfSigned(), 0},
        {CertBuilder("CN=a").Rsa(2047).Digest("SHA1").SelfSigned(), 0},
        {CertBuilder("CN=a").Rsa(1024).SelfSigned(), 0x2100},
        {CertBuilder("CN=a").Digest("SHA224").SelfSigned(), 0x1100},
        {CertBuilder("CN=a").Rsa(1024).Digest("MD5").SelfSigned(), 0x3100},
        {TestCert{DecodeDer<X509Ptr>(d2i_X509, pss.data(), pss.size()), nullptr}, 0x3100},
    };
    for (const auto& [source, expected] : cases) {
        // The bit set beforehand must survive, as reasons are added to the caller's value. The
        // return code is 0 even for a weak certificate, so the verdict lies in the bits.
        uint32_t reasons = 0x4;
        EXPECT_EQ(Opened(source)->IsFIPSCompliant(reasons), 0);
        EXPECT_EQ(reasons, expected | 0x4) << source.Pem();
    }
}

TEST_F(CertificateChecks, APinIsTheUpperCaseDigestOfTheKey) {
    const std::pair<TestCert, const char*> cases[] = {
        {CertBuilder("CN=a/CN=b").SelfSigned(), "a, b"},
        {CertBuilder("O=Acme").Rsa(1024).SelfSigned(), "Indeterminate"},
    };
    for (const auto& [source, expectedNames] : cases) {
        const auto certificate = Opened(source);
        const std::string expected = OpenSSLPin(source);
        std::string lower = expected;
        std::transform(lower.begin(), lower.end(), lower.begin(), tolower);

        std::string pin;
        std::string names;
        EXPECT_EQ(certificate->VerifyCertificatePinPolicy({}, pin, names), 0xFE210002);
        EXPECT_EQ(certificate->VerifyCertificatePinPolicy({"00", expected}, pin, names), 0);
        // The comparison is exact: neither the lower-case form nor the first 64 characters count
        // as a match. Pin and names are filled in even when no pin matches, as the next two checks
        // show. Common names are joined with a comma, and a subject without one gives
        // "Indeterminate".
        EXPECT_EQ(certificate->VerifyCertificatePinPolicy({lower, expected.substr(0, 64)}, pin, names),
                  0xFE21003A);
        EXPECT_EQ(pin, expected);
        EXPECT_EQ(names, expectedNames);
    }
}

TEST_F(CertificateChecks, FindsANulThatHidesPartOfAName) {
    constexpr long kThreat = 0xFE210021;
    // A NUL counts when text follows it, as in "a\0b", but not at the very end of an alternative
    // name. The newline row is a threat too, because the subject's print writes it as \0A, which
    // contains "\0".
    const struct {
        std::string subject;
        const char* altNames;
        long expected;
    } cases[] = {
        {"CN=a", "DNS:a,IP:10.0.0.1", 0},
        {"CN=a\0b"s, "DNS:a", kThreat},
        {"O=a\nb", "DNS:a", kThreat},
        {"CN=a", "DER:30088201618203610062", kThreat},  // DNS "a", then DNS "a", NUL, "b"
        {"CN=a", "DER:30058103610062", kThreat},        // the same as an e-mail name
        {"CN=a", "DER:300482026100", 0},                // DNS "a", NUL
        {"CN=a", "DER:3009820161", 0xFE21000A},         // cut short
    };
    for (const auto& [subject, altNames, expected] : cases) {
        const auto certificate =
            Opened(CertBuilder(subject).Extension("subjectAltName", altNames).SelfSigned());
        EXPECT_EQ(certificate->AnalyzeForSecurityThreat(), expected) << subject << " " << altNames;
    }
    EXPECT_EQ(Opened(CertBuilder("CN=a").SelfSigned())->AnalyzeForSecurityThreat(), 0);
}

// The subject is printed only where its text could print "\0", and the answer is the print's.
TEST_F(CertificateChecks, JudgesASubjectOfAnyStringTypeAsItsPrintWould) {
    constexpr long kThreat = 0xFE210021;
    // Control characters print as a backslash and two hex digits, so 0x1F gives \1F and passes,
    // while 0x0F gives \0F and does not. In a BMPString each character takes two bytes, so the
    // zero byte in front of "a" is no NUL, but two zero bytes together are.
    const struct {
        int type;
        std::string value;
        long expected;
    } cases[] = {
        {V_ASN1_PRINTABLESTRING, "Plain, +\"quoted\"", 0},
        {V_ASN1_UTF8STRING, "a\\0b", kThreat},  // a backslash before a zero prints as one too
        {V_ASN1_UTF8STRING, "a\\b", 0},
        {V_ASN1_UTF8STRING, "caf\xc3\xa9", 0},
        {V_ASN1_IA5STRING, "a\x1f", 0},
        {V_ASN1_IA5STRING, "a\x7f", 0},
        {V_ASN1_IA5STRING, "a\x0f", kThreat},
        {V_ASN1_BMPSTRING, "\0a"s, 0},
        {V_ASN1_BMPSTRING, "\0a\0\0\0b"s, kThreat},
        {V_ASN1_T61STRING, "a\x01", kThreat},
    };
    for (const auto& [type, value, expected] : cases) {
        // Type and value are copied into the lambda by name because C++17 does not let it capture
        // structured bindings by reference. A V_ASN1 type makes OpenSSL store the bytes
        // unconverted.
        const TestCert built =
            CertBuilder("CN=a")
                .Edit([&, type = type, value = value](X509* x509) {
                    Require(X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "O", type,
                                                       reinterpret_cast<const unsigned char*>(value.data()),
                                                       static_cast<int>(value.size()), -1, 0) == 1,
                            "adding a name");
                })
                .SelfSigned();
        std::string printed;
        ASSERT_EQ(COpenSSLCertUtils::GetX509NameString(X509_get_subject_name(built.x509.get()),
                                                       COpenSSLCertUtils::kNameFlags, printed),
                  0);
        // Tests the table itself first: each expected value must agree with the full print before
        // the check is held to it.
        EXPECT_EQ(printed.find("\\0") != std::string::npos ? kThreat : 0, expected) << printed;
        EXPECT_EQ(Opened(built)->AnalyzeForSecurityThreat(), expected) << printed;
    }
}

TEST_F(CertificateChecks, OffersTheAlgorithmsOfItsKey) {
    std::string algorithms;
    bool given = false;
    EXPECT_EQ(
        Opened(CertBuilder("CN=a").Rsa(1024).SelfSigned())->GetClientSignCapabilities(algorithms, given), 0);
    EXPECT_EQ(algorithms, "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512");
    EXPECT_EQ(Opened(CertBuilder("CN=a").SelfSigned())->GetClientSignCapabilities(algorithms, given), 0);
    EXPECT_EQ(algorithms, "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512");
    EXPECT_TRUE(given);
    // Both arguments still hold the EC results, so this shows that a key of another kind clears
    // them.
    EXPECT_EQ(Opened(WithEdwardsKey(CertBuilder("CN=a")))->GetClientSignCapabilities(algorithms, given),
              0xFE210009);
    EXPECT_TRUE(algorithms.empty() && !given);
}

}  // namespace
}  // namespace zp::test
