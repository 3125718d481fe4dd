/*
 * Tests single CFileCertificate objects without a store around them. Prepared gives a certificate
 * its anchors and VerdictOn turns a verification into a code with reason bits, while WithKeyFile
 * attaches a key file and Sign makes signatures with it. Anchors last for one verification, so a
 * check that needs the same trust again prepares a new certificate.
 */
#include <future>

#include "tests/CommonCrypt/Certificates/Stores/StoreFixture.h"
#include "vpn/CommonCrypt/Certificates/FileCertificate.h"
#include "vpn/include/SizeQuery.h"

namespace zp::test {
namespace {

using Certificates = std::vector<const TestCert*>;

// With an empty list of anchors the certificate trusts nothing. The stack is gone on return while
// the verdict is asked for later, so SetTrusted cannot depend on the stack staying alive.
std::unique_ptr<CFileCertificate> Prepared(const TestCert& leaf, const Certificates& trusted) {
    long result = -1;
    auto certificate = std::make_unique<CFileCertificate>(result, CERT_STORE_FILE_USER, leaf.x509.get());
    const BorrowingX509StackPtr anchors(sk_X509_new_null());
    for (const TestCert* anchor : trusted)
        sk_X509_push(anchors.get(), anchor->x509.get());
    EXPECT_EQ(certificate->SetTrusted(anchors.get()), 0);
    return certificate;
}

// The reasons start at zero, so any bit in the result was set by this call. The name may be null,
// as in the code signing cases, which have no server to name.
Verdict VerdictOn(CFileCertificate& certificate, eCertContextID context = CERT_CONTEXT_TLS_SERVER,
                  const char* name = kServer) {
    Verdict verdict{};
    verdict.code = certificate.Verify(context, false, name, verdict.reasons);
    return verdict;
}

// Writes the same path on every call, so a second call replaces the key of the first certificate,
// and two of them should not be in use at once. The openssl command further down relies on this
// path too.
std::unique_ptr<CFileCertificate> WithKeyFile(const TestCert& certificate, const std::string& keyPem) {
    long result = -1;
    return std::make_unique<CFileCertificate>(result, CERT_STORE_FILE_USER, certificate.x509.get(), "",
                                              WriteFile(RootPath("client.key"), keyPem));
}

const Bytes kData = ToBytes("to be signed");

// FetchSized supplies the buffer and its length, and leaves the signature at its real size, which
// SignsWithEitherKindOfKey checks.
long Sign(CCertificate& certificate, Bytes& signature, eRSAPaddingType padding = RSA_PADDING_PKCS1) {
    const auto sign = [&](uint8_t* buffer, uint32_t& length) {
        return certificate.HashAndSignData(kData.data(), kData.size(), buffer, length, HASH_ALG_SHA256,
                                           padding);
    };
    return FetchSized(signature, 0xFE210006, sign);
}

using FileCertificate = StoreFixture;

// One certificate, expired a day ago, meant for code signing and without a server name, gets a
// different answer in each context. For TLS the reasons add up to 0x26, that is 0x20, 0x4 and 0x2;
// for IPsec only 0x4 is left; code signing accepts it in spite of its dates, provided that the
// root is trusted.
TEST_F(FileCertificate, TheContextDecidesWhatCounts) {
    const TestCert coder = CertBuilder("CN=Coder")
                               .Extension("extendedKeyUsage", "codeSigning")
                               .Valid(-2 * kDay, -kDay)
                               .SignedBy(m_root);
    EXPECT_EQ(VerdictOn(*Prepared(coder, {&m_root}), CERT_CONTEXT_TLS_SERVER), (Verdict{0xFE210013, 0x26}));
    EXPECT_EQ(VerdictOn(*Prepared(coder, {&m_root}), CERT_CONTEXT_IPSEC_SERVER), (Verdict{0xFE210012, 0x4}));
    EXPECT_EQ(VerdictOn(*Prepared(coder, {&m_root}), CERT_CONTEXT_CODE_SIGNING, nullptr), kTrusted);
    EXPECT_EQ(VerdictOn(*Prepared(coder, {}), CERT_CONTEXT_CODE_SIGNING, nullptr),
              (Verdict{0xFE210012, 0x10}));
}

// Being an anchor itself spares a leaf the search for its issuer and the check of its purpose,
// here clientAuth. Its dates still count, so the expired one is refused with 0x4.
TEST_F(FileCertificate, ALeafThatIsItselfTrustedNeedsNoIssuerOrPurpose) {
    const TestCert client = ServerCert().Extension("extendedKeyUsage", "clientAuth").SignedBy(m_issuer);
    const auto certificate = Prepared(client, {&client});
    EXPECT_EQ(VerdictOn(*certificate), kTrusted);
    // The first call used up the anchors. Now the purpose and the missing issuer count again, and
    // their bits 0x20 and 0x10 make 0x30.
    EXPECT_EQ(VerdictOn(*certificate), (Verdict{0xFE210012, 0x30})) << "anchors serve one verification";

    const TestCert expired = ServerCert().Valid(-2 * kDay, -kDay).SignedBy(m_issuer);
    EXPECT_EQ(VerdictOn(*Prepared(expired, {&expired})), (Verdict{0xFE210012, 0x4}));
    const TestCert selfSigned = ServerCert().SelfSigned();
    EXPECT_EQ(VerdictOn(*Prepared(selfSigned, {&selfSigned})), kTrusted);
    // Has the same names as the anchor but is another certificate, so it gets no trust from it.
    EXPECT_EQ(VerdictOn(*Prepared(ServerCert().SelfSigned(), {&selfSigned})), (Verdict{0xFE210012, 0x10}));
}

// Two certificates with one SHA-1 cannot be made here; these two differ only in their signatures.
TEST_F(FileCertificate, TrustInALeafGoesByEveryByte) {
    const Bytes der = m_server.Der();
    // A separate object with equal bytes, so the trust found below cannot come from comparing
    // pointers.
    const TestCert lookalike{DecodeDer<X509Ptr>(d2i_X509, der.data(), der.size()), nullptr};
    ASSERT_EQ(X509_cmp(lookalike.x509.get(), m_server.x509.get()), 0);
    EXPECT_TRUE(Prepared(lookalike, {&m_root, &m_server})->isTrusted());

    // A signature by the root's key replaces the issuer's and the names stay as they were. The
    // leaf is then no longer equal to the anchor m_server, and having m_root among the anchors
    // does not make up for that.
    ASSERT_GT(X509_sign(lookalike.x509.get(), m_root.key.get(), EVP_sha256()), 0);
    EXPECT_FALSE(Prepared(lookalike, {&m_root, &m_server})->isTrusted());
}

// The pin matches the issuer, as the log line confirms, yet the verdict keeps reason 0x2 for the
// name.
TEST_F(FileCertificate, MatchingPinsDoNotExcuseAWrongName) {
    const auto certificate = Prepared(m_server, {&m_root, &m_issuer});
    certificate->SetCertificatePinList({OpenSSLPin(m_issuer)});
    EXPECT_EQ(VerdictOn(*certificate, CERT_CONTEXT_TLS_SERVER, "other.example"), (Verdict{0xFE210012, 0x2}));
    EXPECT_TRUE(m_log.Has('T', "Matched certificate information: \nIssuer"));
}

// The leaf is signed by the issuer with the 1024-bit key; the decoy has the same name and a longer
// key. Picking an issuer by name alone could judge the decoy's key and miss the weak one.
TEST_F(FileCertificate, StrictModeIsNotFooledByAStrongIssuerOfTheSameName) {
    const TestCert weak = CertBuilder("CN=Issuer").Rsa(1024).Authority().SignedBy(m_root);
    const Bytes decoy = CertBuilder("CN=Issuer").Rsa().Authority().SignedBy(m_root).Der();
    const auto certificate = Prepared(ServerCert().SignedBy(weak), {&m_root, &weak});
    certificate->AddVerificationCert(decoy.size(), decoy.data());
    // A static setting that covers every certificate in the process. The fixture's destructor
    // turns it off again.
    CFipsVerifier::SetStrict(true);
    EXPECT_EQ(VerdictOn(*certificate), (Verdict{0xFE21001F, 0x100}));
}

// Verifies an expired and a valid leaf at the same time, 50 rounds each. If the reasons were
// collected in shared state, the 0x4 of one thread could turn up in the other's verdict.
TEST_F(FileCertificate, ThreadsDoNotMixTheirReasons) {
    const auto repeat = [](time_t from, time_t until, Verdict expected) {
        const TestCert leaf = ServerCert().Valid(from, until).SelfSigned();
        for (int round = 0; round < 50; ++round)
            ASSERT_EQ(VerdictOn(*Prepared(leaf, {&leaf})), expected);
    };
    // The future needs a name: a discarded one from std::async waits in its destructor, and the
    // two runs would follow each other. This one waits at the end of the test.
    const auto expired = std::async(std::launch::async, repeat, -2 * kDay, -kDay, Verdict{0xFE210012, 0x4});
    repeat(-kDay, kDay, kTrusted);
}

// The type depends on whether a key file was given, not on what it holds: an empty file makes a
// client, while even an authority without one is reported as a server.
TEST_F(FileCertificate, OnlyOneWithAKeyFileIsAClients) {
    eCertType type{};
    EXPECT_EQ(WithKeyFile(m_server, "")->GetCertType(type), 0);
    EXPECT_EQ(type, CERT_TYPE_CLIENT);
    EXPECT_EQ(Prepared(m_root, {})->GetCertType(type), 0);
    EXPECT_EQ(type, CERT_TYPE_SERVER);

    long result = -1;
    CFileCertificate empty(result, CERT_STORE_FILE_USER);
    Bytes signature;
    EXPECT_EQ(empty.GetCertType(type), 0xFE210005);
    // Reset by the failed call; the variable held CERT_TYPE_SERVER before.
    EXPECT_EQ(type, CERT_TYPE_UNKNOWN);
    EXPECT_EQ(VerdictOn(empty).code, 0xFE210007);
    EXPECT_EQ(Sign(empty, signature), 0xFE210007);
    // Verification gives 0xFE210007 before this failed Open and 0xFE210011 after it, so the two
    // states can be told apart.
    EXPECT_EQ(empty.Open(kData.size(), kData.data()), 0xFE21000A);
    EXPECT_EQ(VerdictOn(empty).code, 0xFE210011);
}

TEST_F(FileCertificate, SignsWithEitherKindOfKey) {
    const TestCert rsa = CertBuilder("CN=RSA").Rsa().SelfSigned();
    Bytes signature;
    // The size shows which key signed: the server's key gives 64 bytes, and 256 bytes mean an RSA
    // modulus of 2048 bits.
    for (const auto& [signer, size] : {std::pair(&m_server, 64U), {&rsa, 256U}}) {
        const auto certificate = WithKeyFile(*signer, signer->KeyPem());
        ASSERT_EQ(Sign(*certificate, signature), 0);
        EXPECT_EQ(signature.size(), size);
        EXPECT_EQ(certificate->VerifySignature(kData.data(), kData.size(), signature.data(), size), 0);
    }

    const auto certificate = WithKeyFile(rsa, rsa.KeyPem());
    ASSERT_EQ(Sign(*certificate, signature, RSA_PADDING_PSS), 0);
    // Has the openssl tool check the PSS signature independently. The salt length is fixed at 32,
    // as long as the SHA-256 digest, so a signature with another salt length would not verify. The
    // tool takes the public half from the private key file.
    RunCommand("openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -prverify " +
               RootPath("client.key") + " -signature " + WriteFile(RootPath("signature"), ToText(signature)) +
               " " + WriteFile(RootPath("data"), ToText(kData)));
    EXPECT_EQ(Sign(*certificate, signature, eRSAPaddingType{3}), 0xFE210002);
}

// Each kind of failure has its own code: 0xFE21000A for text that is no key, 0xFE21001E for a good
// key of another certificate, and 0xFE21001D for a locked key without the right password.
TEST_F(FileCertificate, AKeyMustBeReadableAndTheCertificatesOwn) {
    Bytes signature;
    EXPECT_EQ(Sign(*WithKeyFile(m_server, "rubbish"), signature), 0xFE21000A);
    EXPECT_EQ(Sign(*WithKeyFile(m_server, m_root.KeyPem()), signature), 0xFE21001E);

    char password[] = "sesame";
    const auto locked =
        WithKeyFile(m_server, Encode([&](BIO* out) {
                        // With no callback given, OpenSSL takes the last argument as a
                        // null-terminated pass phrase. Its type is a plain void pointer, so the
                        // array cannot be const.
                        return PEM_write_bio_PrivateKey(out, m_server.key.get(), EVP_aes_128_cbc(), nullptr,
                                                        0, nullptr, password);
                    }));
    EXPECT_EQ(Sign(*locked, signature), 0xFE21001D);
    EXPECT_TRUE(m_log.Has('I', "Password length is zero"));
    // Far longer than the 1024 bytes that OpenSSL's PEM code provides for a pass phrase; it has to
    // fail like any wrong password.
    locked->SetPassword(std::string(5000, 'x').c_str());
    EXPECT_EQ(Sign(*locked, signature), 0xFE21001D);
    locked->SetPassword(password);
    // Null leaves the password from the line above in place, as the signature that follows shows.
    locked->SetPassword(nullptr);
    EXPECT_EQ(Sign(*locked, signature), 0);
    EXPECT_THAT(m_log.Text(), testing::Not(testing::HasSubstr(password)));
}

}  // namespace
}  // namespace zp::test
