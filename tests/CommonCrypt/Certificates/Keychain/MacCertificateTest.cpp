#include <atomic>

#include <gtest/gtest.h>

#include <zp/Export.h>
#include <zp/SecCertificateX509.h>

#include "tests/CommonCrypt/Certificates/Keychain/Interposing.h"
#include "tests/support/Keychains.h"
#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/FipsVerifier.h"

using zp::test::Real;

namespace {
std::atomic<int> g_decodings{0};
}  // namespace

// Decoding a certificate costs more than verifying its signature, so these tests count the decodings.
// OpenSSL's header leaves the visibility to this program, which hides what it does not mark.
ZP_EXPORT X509* d2i_X509(X509** made, const unsigned char** der, long length) {
    ++g_decodings;
    return Real(d2i_X509)(made, der, length);
}

namespace zp::test {
namespace {

constexpr char kServer[] = "vpn.example";

class MacCertificate : public testing::Test {
protected:
    void SetUp() override { AddToSystemKeychain(m_root); }
    void TearDown() override { CFipsVerifier::SetStrict(false); }

    const TestCert m_root = CertBuilder("CN=Root").Authority().SelfSigned();
    const TestCert m_issuer = CertBuilder("CN=Issuer").Authority().SignedBy(m_root);
    const TestCert m_server = CertBuilder(std::string("CN=") + kServer)
                                  .Extension("subjectAltName", std::string("DNS:") + kServer)
                                  .Extension("extendedKeyUsage", "serverAuth")
                                  .SignedBy(m_issuer);
};

TEST_F(MacCertificate, IsDecodedOnceFromDerAndNeverFromACertificateReference) {
    const Bytes der = m_server.Der();
    long result = -1;
    g_decodings = 0;
    CMacCertificate opened(result, CERT_STORE_MAC);
    ASSERT_EQ(opened.Open(der.size(), der.data()), 0);
    EXPECT_EQ(g_decodings, 1);

    const CMacCertificate copied(result, CERT_STORE_MAC, opened.GetSecCertificateRef());
    ASSERT_EQ(result, 0);
    EXPECT_EQ(g_decodings, 1);
    std::list<std::string> names;
    EXPECT_EQ(copied.GetCNList(names), 0);
    EXPECT_EQ(names, std::list<std::string>{kServer});
}

TEST_F(MacCertificate, ADecodedCertificateIsTakenAsItIsButNotWithBytesAfterIt) {
    Bytes der = m_server.Der();
    long result = -1;
    CMacCertificate opened(result, CERT_STORE_MAC);
    g_decodings = 0;
    ASSERT_EQ(opened.Open(der.size(), der.data(), m_server.x509.get()), 0);
    EXPECT_EQ(opened.AddVerificationCert(der.size(), der.data(), m_server.x509.get()), 0);
    EXPECT_EQ(g_decodings, 0);
    EXPECT_EQ(SecCertificateGetX509(opened.GetSecCertificateRef()), m_server.x509.get());

    der.push_back(0);
    EXPECT_EQ(opened.Open(der.size(), der.data()), 0xFE21000A);
    EXPECT_EQ(opened.Open(der.size(), der.data(), m_server.x509.get()), 0xFE21000A);
    EXPECT_EQ(opened.AddVerificationCert(der.size(), der.data(), m_server.x509.get()), 0xFE21000A);
}

TEST_F(MacCertificate, AVerificationDecodesEachCertificateOnceAndTheKeychainsOnlyAtFirst) {
    CInstanceSmartPtr<CCollectiveCertStore> store;
    ASSERT_EQ(CCollectiveCertStore::AcquireStore(store, CERT_STORE_MAC_SYSTEM, {}, CERT_CONTEXT_TLS_SERVER),
              0);
    const auto decodingsToVerify = [&] {
        const Bytes issuer = m_issuer.Der();
        const Bytes server = m_server.Der();
        g_decodings = 0;
        EXPECT_EQ(store->AddVerificationCertificate(issuer.size(), issuer.data()), 0);
        uint32_t reasons = ~0U;
        EXPECT_EQ(store->VerifyServerCertificate(server.size(), server.data(), CERT_CONTEXT_TLS_SERVER,
                                                 kServer, reasons, {}, /*collectReasons=*/true),
                  0);
        EXPECT_EQ(reasons, 0U);
        EXPECT_EQ(store->ClearVerificationCertificates(), 0);
        return g_decodings.load();
    };

    // The leaf and its issuer, and at first the root in the system keychain.
    EXPECT_EQ(decodingsToVerify(), 3);
    EXPECT_EQ(decodingsToVerify(), 2);
    // The checks of the whole chain take the certificates that the evaluation found.
    CFipsVerifier::SetStrict(true);
    std::string pin;
    std::string names;
    COpenSSLCertificate(Share(m_root.x509.get())).VerifyCertificatePinPolicy({"none"}, pin, names);
    store->SetCertificatePinList({pin});
    EXPECT_EQ(decodingsToVerify(), 2);
}

}  // namespace
}  // namespace zp::test
