#include <memory>

#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include "tests/support/Keychains.h"
#include "tests/support/LogCapture.h"
#include "vpn/CommonCrypt/Certificates/MacCertStore.h"
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

namespace zp::test {
namespace {

std::unique_ptr<CCertificate> IdentityOf(const TestCert& certificate) {
    MakeHomeForKeychain();
    const Bytes bundle = MakePkcs12("secret", {&certificate});
    long result = 0;
    CCertificate* identity = nullptr;
    EXPECT_EQ(CMacCertStore(result, "", CERT_STORE_MAC)
                  .ImportPKCS12(bundle.size(), bundle.data(), "secret", "", identity),
              0);
    return std::unique_ptr<CCertificate>(identity);
}

long Sign(CCertificate& identity, const Bytes& digest, eHashAlg hash, eRSAPaddingType padding,
          Bytes& signature) {
    uint32_t length = 0;
    EXPECT_EQ(identity.SignHash(digest.data(), digest.size(), nullptr, length, hash, padding), 0xFE210006);
    signature.resize(length);
    const long result =
        identity.SignHash(digest.data(), digest.size(), signature.data(), length, hash, padding);
    signature.resize(length);
    return result;
}

bool Verifies(const TestCert& signer, const EVP_MD* hash, const Bytes& digest, const Bytes& signature,
              bool pss) {
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(signer.key.get(), nullptr));
    return EVP_PKEY_verify_init(context.get()) == 1 &&
           EVP_PKEY_CTX_set_signature_md(context.get(), hash) == 1 &&
           (!pss || (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
                     EVP_PKEY_CTX_set_rsa_pss_saltlen(context.get(), EVP_MD_get_size(hash)) == 1)) &&
           EVP_PKEY_verify(context.get(), signature.data(), signature.size(), digest.data(), digest.size()) ==
               1;
}

const std::pair<eHashAlg, const EVP_MD*> kHashes[] = {
    {HASH_ALG_MD5_SHA1, EVP_md5_sha1()}, {HASH_ALG_MD5, EVP_md5()},       {HASH_ALG_SHA1, EVP_sha1()},
    {HASH_ALG_SHA256, EVP_sha256()},     {HASH_ALG_SHA384, EVP_sha384()}, {HASH_ALG_SHA512, EVP_sha512()},
};

TEST(MacCertificateSigning, RsaSignsWithEveryPairOfDigestAndPaddingThatItKnows) {
    const LogCapture log;
    const TestCert signer = CertBuilder("CN=Signer").Rsa().SelfSigned();
    const auto identity = IdentityOf(signer);
    Bytes signature;
    for (const auto& [hash, md] : kHashes) {
        for (const eRSAPaddingType padding : {RSA_PADDING_PKCS1, RSA_PADDING_PSS}) {
            SCOPED_TRACE(testing::Message() << hash << " " << padding);
            const Bytes digest(EVP_MD_get_size(md), 0x5A);
            const bool pss = padding == RSA_PADDING_PSS;
            const bool known = pss ? hash >= HASH_ALG_SHA256 : hash != HASH_ALG_MD5;
            EXPECT_EQ(Sign(*identity, digest, hash, padding, signature), known ? 0 : 0xFE21000D);
            EXPECT_EQ(Verifies(signer, md, digest, signature, pss), known);
        }
    }
    EXPECT_TRUE(log.Has('E', "getKeyAlg"));

    EXPECT_EQ(Sign(*identity, Bytes(31), HASH_ALG_SHA256, RSA_PADDING_PKCS1, signature), 0xFE21000D);
    EXPECT_TRUE(log.Has('E', "SecKeyCreateSignature failed: Error occurred."));
}

TEST(MacCertificateSigning, EcdsaGivesRAndSForAnyDigestOnAnyCurve) {
    for (const auto& [curve, size] : {std::pair{"P-256", 64U}, {"P-384", 96U}, {"P-521", 132U}}) {
        const TestCert signer = CertBuilder("CN=Signer").Curve(curve).SelfSigned();
        const auto identity = IdentityOf(signer);
        for (const auto& [hash, md] : {kHashes[2], kHashes[3], kHashes[5]}) {
            SCOPED_TRACE(testing::Message() << curve << " " << hash);
            const Bytes digest(EVP_MD_get_size(md), 0x5A);
            Bytes raw;
            Bytes der;
            ASSERT_EQ(Sign(*identity, digest, hash, RSA_PADDING_PKCS1, raw), 0);
            EXPECT_EQ(raw.size(), size);
            ASSERT_EQ(COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der), 0);
            EXPECT_TRUE(Verifies(signer, md, digest, der, false));
        }
    }
}

TEST(MacCertificateSigning, OffersWhatTheKeyCanDo) {
    const std::string pkcs1 = "RSA+SHA256:RSA+SHA384:RSA+SHA512";
    const struct {
        CertBuilder key;
        std::string algorithms;
        bool given;
    } cases[] = {
        {CertBuilder("CN=A").Rsa(), pkcs1 + ":RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512", true},
        {CertBuilder("CN=A").Rsa(1024), pkcs1 + ":RSA-PSS+SHA256:RSA-PSS+SHA384", true},
        {CertBuilder("CN=A").Rsa(512), "RSA+SHA256", false},
        {CertBuilder("CN=A"), "ECDSA+SHA256", true},
        {CertBuilder("CN=A").Curve("P-521"), "ECDSA+SHA512", true},
        {CertBuilder("CN=A").Curve("P-224"), "", false},
    };
    for (const auto& expected : cases) {
        std::string algorithms = "stale";
        bool given = !expected.given;
        EXPECT_EQ(IdentityOf(expected.key.SelfSigned())->GetClientSignCapabilities(algorithms, given),
                  expected.algorithms.empty() ? 0xFE210009 : 0);
        EXPECT_EQ(algorithms, expected.algorithms);
        EXPECT_EQ(given, expected.given) << algorithms;
    }
}

TEST(MacCertificateSigning, OnlyAnIdentitySignsAndOnlyACertificateIsVerified) {
    const TestCert signer = CertBuilder("CN=Signer").SelfSigned();
    const auto certificate = IdentityOf(signer);
    uint32_t reasons = 0;
    EXPECT_EQ(certificate->Verify(CERT_CONTEXT_CODE_SIGNING, false, nullptr, reasons), 0xFE210005);

    long result = -1;
    CMacCertificate bare(result, CERT_STORE_MAC, ToSecCertificate(signer).get());
    ASSERT_EQ(result, 0);
    Bytes signature;
    EXPECT_EQ(Sign(bare, Bytes(32), HASH_ALG_SHA256, RSA_PADDING_PKCS1, signature), 0xFE21000D);
}

}  // namespace
}  // namespace zp::test
