#include <gmock/gmock.h>

#include "tests/CommonCrypt/Certificates/CertFixtures.h"
#include "vpn/Common/TLV/CertificateInfoTlv.h"
#include "vpn/CommonCrypt/Certificates/CertDistName.h"
#include "vpn/CommonCrypt/Certificates/Certificate.h"
#include "vpn/CommonCrypt/Certificates/StoreCertificate.h"
#include "vpn/CommonCrypt/Certificates/SubjectAltName.h"
#include "vpn/include/SizeQuery.h"

namespace zp::test {
namespace {

using testing::ElementsAre;
using testing::StartsWith;

// The least that a store's certificate must add. Its "signature" is the digest that it was given.
class BareCertificate : public StoreCertificate {
public:
    explicit BareCertificate(uint32_t storeType = CERT_STORE_FILE_USER) : StoreCertificate(storeType) {}
    explicit BareCertificate(const TestCert& source) : BareCertificate() { shareX509(source.x509.get()); }

    using StoreCertificate::matchPins;

    long Open(uint32_t length, const uint8_t* der) override { return OpenOpenSSLCert(length, der); }
    long DeleteFromStore() override { return 0; }
    long SetPassword(const char*) override { return 0; }
    long Verify(eCertContextID, bool, const char*, uint32_t&) override { return 0; }
    long AddVerificationCert(uint32_t, const uint8_t*) override { return 0; }
    long SignHash(const uint8_t* hash, uint32_t hashLength, uint8_t* signature, uint32_t& signatureLength,
                  eHashAlg, eRSAPaddingType) override {
        return CopyToCaller(hash, hashLength, signature, signatureLength, 0xFE210006);
    }
};

using CertificateModel = CertFixture;

TEST_F(CertificateModel, FailedOpenLeavesNothingToForwardTo) {
    BareCertificate certificate(CertBuilder("CN=a").SelfSigned());
    const Bytes junk = ToBytes("junk");
    EXPECT_EQ(certificate.Open(junk.size(), junk.data()), 0xFE21000A);

    uint32_t number = 7;
    eCertType type = CERT_TYPE_CA;
    std::list<std::string> usages = {"stale"};
    std::string text = "stale";
    bool given = true;
    CERT_ENTRY* entry = nullptr;
    CCertDistName* issuer = nullptr;
    CSubjectAltName names;
    EXPECT_THAT((std::vector<long>{
                    certificate.GetCertDER(number, nullptr),
                    certificate.GetCertType(type),
                    certificate.GetEKUFromCert(usages),
                    certificate.GetClientSignCapabilities(text, given),
                    certificate.GetEntry(entry),
                    certificate.GetIssuerDistName(issuer),
                    certificate.GetSubjectAltName(names),
                    certificate.VerifySignature(junk.data(), 4, junk.data(), 4),
                    certificate.VerifyKeyUsage("8"),
                    certificate.VerifySignDate(0),
                    certificate.IsFIPSCompliant(number),
                }),
                testing::Each(0xFE210005));
    EXPECT_EQ(number, 7U);
    EXPECT_EQ(type, 4U);
    EXPECT_TRUE(usages.empty() && text.empty() && !given);
    EXPECT_THAT(certificate.GetDetailStrings(0xFFF), ElementsAre("Store: PEM File User"));
}

TEST_F(CertificateModel, LogsTheInnerFailuresThatAreNoOrdinaryAnswer) {
    const BareCertificate certificate(
        CertBuilder("CN=a").Extension("keyUsage", "digitalSignature").SelfSigned());
    uint32_t length = 0;
    EXPECT_EQ(certificate.GetCertDER(length, nullptr), 0xFE210006);
    EXPECT_EQ(certificate.VerifyKeyUsage("6"), 0xFE210014);
    EXPECT_EQ(certificate.VerifyDistName("CN=b"), 0xFE210018);
    EXPECT_FALSE(m_log.Has('E', "COpenSSLCertificate::")) << m_log.Text();

    EXPECT_EQ(certificate.VerifyExtKeyUsage("clientAuth"), 0xFE210017);
    EXPECT_TRUE(m_log.Has('E', "COpenSSLCertificate::VerifyExtKeyUsage"));
    EXPECT_EQ(certificate.VerifyDistName(nullptr), 0xFE210005);
}

TEST_F(CertificateModel, RecordsCarryTheOuterStoreType) {
    const TestCert source = CertBuilder("CN=a").SelfSigned();
    BareCertificate certificate(source);

    CERT_ENTRY* made = nullptr;
    ASSERT_EQ(certificate.GetEntry(made), 0);
    EXPECT_EQ(MallocPtr<CERT_ENTRY>(made)->storeType, 1024U);

    CCertificateInfoTlv info;
    ASSERT_EQ(certificate.GetCertificateInfo(info), 0);
    std::string thumbprint;
    uint32_t store = 0;
    bool fromSmartcard = true;
    ASSERT_EQ(
        info.GetThumbprint(thumbprint) | info.GetCertStore(store) | info.GetFromSmartcard(fromSmartcard), 0);
    EXPECT_EQ(thumbprint, OpenSSLFingerprint(source, "sha1"));
    EXPECT_EQ(store, 1024U);
    EXPECT_FALSE(fromSmartcard);

    EXPECT_EQ(BareCertificate(8192).GetStoreTypeText(), "Mac Keychain System");
    EXPECT_EQ(BareCertificate(32768).GetStoreTypeText(), "Unknown");
    EXPECT_EQ(BareCertificate(3).GetStoreTypeText(), "Unknown");
}

TEST_F(CertificateModel, DescribesItselfInAFixedOrder) {
    BareCertificate certificate(CertBuilder("O=Acme/CN=10.1.2.3")
                                    .Extension("subjectAltName", "email:a@b.example,IP:10.0.0.1,DNS:x,DNS:y")
                                    .Extension("crlDistributionPoints", "URI:http://crl.example")
                                    .SignedBy(CertBuilder("CN=Root").Authority().SelfSigned()));
    EXPECT_THAT(
        certificate.GetDetailStrings(0xFFF),
        ElementsAre("Store: PEM File User", "Subject: O=Acme, CN=10.1.2.3", "Common Name: 10.1.2.3",
                    "Company: Acme", "IPAddr: 10.1.2.3", "Issuer: CN=Root", StartsWith("Not Valid Before: "),
                    StartsWith("Not Valid After: "), StartsWith("Serial: "), StartsWith("SHA1 Fingerprint: "),
                    StartsWith("MD5 Fingerprint: "), "DNS Name: x", "DNS Name: y", "IP Address: 10.0.0.1",
                    "Email: a@b.example", "CDP: http://crl.example"));
    EXPECT_EQ(certificate.ToString(0x84), "Issuer: CN=Root, DNS Name: x, DNS Name: y");
    EXPECT_EQ(certificate.ToString(0), "");
    static_assert(CERT_DETAIL_SUMMARY == 0x9DF);
}

TEST_F(CertificateModel, HashesDataBeforeSigningIt) {
    BareCertificate certificate;
    const Bytes data = ToBytes("data");
    const auto sign = [&](uint32_t algorithm, Bytes& signature) {
        return FetchSized(signature, 0xFE210006, [&](uint8_t* buffer, uint32_t& length) {
            return certificate.HashAndSignData(data.data(), data.size(), buffer, length, eHashAlg{algorithm},
                                               RSA_PADDING_PKCS1);
        });
    };

    Bytes digest;
    uint32_t algorithm = 2;
    for (const std::string name : {"md5", "sha1", "sha256", "sha384", "sha512"}) {
        ASSERT_EQ(sign(algorithm++, digest), 0) << name;
        EXPECT_EQ(ToText(digest), RunCommand("printf data | openssl dgst -binary -" + name)) << name;
    }
    EXPECT_FALSE(m_log.Has('E', "CCertificate::SignHash"));
    EXPECT_EQ(sign(1, digest), 0xFE210002);
    EXPECT_EQ(sign(7, digest), 0xFE210002);
}

TEST_F(CertificateModel, ComparesCertificatesAndNamesItsIssuer) {
    const TestCert root = CertBuilder("CN=Root").Authority().SelfSigned();
    const TestCert leaf = CertBuilder("CN=a").SignedBy(root);
    const BareCertificate certificate(leaf);
    BareCertificate decoded;
    const Bytes der = leaf.Der();
    EXPECT_FALSE(certificate.IsX509Same(&decoded));
    ASSERT_EQ(decoded.Open(der.size(), der.data()), 0);
    EXPECT_TRUE(certificate.IsX509Same(&decoded));
    const BareCertificate namesake(CertBuilder("CN=a").SignedBy(root));
    EXPECT_FALSE(certificate.IsX509Same(&namesake));
    EXPECT_FALSE(certificate.IsX509Same(nullptr));

    CCertDistName* made = nullptr;
    ASSERT_EQ(certificate.GetIssuerDistName(made), 0);
    const std::unique_ptr<CCertDistName> issuer(made);
    long result = 0;
    EXPECT_TRUE(*issuer == CCertDistName(result, X509_get_subject_name(root.x509.get())));
}

TEST_F(CertificateModel, APinMayMatchAnywhereInTheChain) {
    const TestCert root = CertBuilder("CN=Root").Authority().SelfSigned();
    const TestCert leaf = CertBuilder("CN=Leaf").SignedBy(root);
    const TestCert unpinnable = WithEdwardsKey(CertBuilder("CN=Other"));
    const BorrowingX509StackPtr chain(sk_X509_new_null());
    for (const TestCert* link : {&leaf, &unpinnable, &root})
        sk_X509_push(chain.get(), link->x509.get());

    BareCertificate certificate;
    certificate.SetCertificatePinList({"00", OpenSSLPin(root)});
    EXPECT_EQ(certificate.matchPins(chain.get()), 0);
    EXPECT_TRUE(m_log.Has('T', "\nRoot"));

    // An empty pin must not match a key that has none.
    certificate.SetCertificatePinList({""});
    EXPECT_EQ(certificate.matchPins(chain.get()), 0xFE21003A);
    EXPECT_TRUE(m_log.Has('T', "\nLeaf => " + OpenSSLPin(leaf) + "\nOther => Indeterminate\nRoot => "))
        << m_log.Text();
    EXPECT_EQ(certificate.matchPins(nullptr), 0xFE210002);
}

}  // namespace
}  // namespace zp::test
