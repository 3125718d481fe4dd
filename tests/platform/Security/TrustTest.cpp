/*
 * Builds short certificate chains, evaluates them under a policy and compares the overall result
 * with the codes and bits of each certificate. `Evaluate` chooses the policy from the server name
 * and passes it to `EvaluateUnder`, which also checks that the verdict, the error object and the
 * result agree. What counts as an anchor depends on the files in the system keychain's folder at
 * the time, so the tests add, change and remove files there between evaluations. Faults fall into
 * two classes, recoverable and fatal, and a fatal one prevails.
 */
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include <gmock/gmock.h>
#include <openssl/err.h>

#include <Security/SecKeychain.h>
#include <Security/SecTrust.h>

#include "tests/support/Keychains.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

namespace fs = std::filesystem;

// The result that goes with a successful evaluation, as `EvaluateUnder` checks.
constexpr SecTrustResultType kTrusted = kSecTrustResultUnspecified;
constexpr SecTrustResultType kRecoverable = kSecTrustResultRecoverableTrustFailure;
constexpr SecTrustResultType kFatal = kSecTrustResultFatalTrustFailure;

using Codes = std::vector<std::vector<CSSM_RETURN>>;

// `codes` and `bits` run in parallel along the chain, with the evaluated certificate at index 0.
// The result starts as invalid, so an evaluation that sets nothing cannot pass for an expected
// one.
struct Outcome {
    SecTrustResultType result = kSecTrustResultInvalid;
    Codes codes;  // of each certificate of the chain
    std::vector<uint32_t> bits;
};

// Takes the first policy that the search yields for the identifier. The caller owns the reference,
// and the search itself ends here.
auto_cfref<SecPolicyRef> FindPolicy(const CSSM_OID& identifier) {
    auto_cfref<SecPolicySearchRef> search;
    auto_cfref<SecPolicyRef> policy;
    SecPolicySearchCreate(CSSM_CERT_X_509v3, &identifier, nullptr, search.receive());
    SecPolicySearchCopyNext(search.get(), policy.receive());
    return policy;
}

Outcome EvaluateUnder(SecPolicyRef policy, const std::vector<const TestCert*>& certificates);

// With a server name the policy is SSL's, otherwise the basic one.
Outcome Evaluate(const std::vector<const TestCert*>& certificates,
                 const std::string& serverName = "vpn.example") {
    const auto_cfref<SecPolicyRef> policy =
        FindPolicy(serverName.empty() ? CSSMOID_APPLE_X509_BASIC : CSSMOID_APPLE_TP_SSL);
    // The options point into `serverName` and give its length beside it, so the string must
    // outlive their use.
    const CSSM_APPLE_TP_SSL_OPTIONS options{1, static_cast<uint32_t>(serverName.size()), serverName.data(),
                                            0};
    const CSSM_DATA value{sizeof options, reinterpret_cast<const uint8_t*>(&options)};
    // The basic policy takes no options and answers errSecParam. The evaluation then goes on with
    // the policy as it was found.
    EXPECT_EQ(SecPolicySetValue(policy.get(), &value), serverName.empty() ? errSecParam : errSecSuccess);
    return EvaluateUnder(policy.get(), certificates);
}

Outcome EvaluateUnder(SecPolicyRef policy, const std::vector<const TestCert*>& certificates) {
    const auto_cfref<CFMutableArrayRef> array(CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks));
    // The array retains what is appended, so the temporary reference may go at the end of each
    // round.
    for (const TestCert* certificate : certificates)
        CFArrayAppendValue(array.get(), ToSecCertificate(*certificate).get());
    auto_cfref<SecTrustRef> trust;
    SecTrustCreateWithCertificates(array.get(), policy, trust.receive());

    Outcome outcome;
    auto_cfref<CFErrorRef> error;
    auto_cfref<CFArrayRef> chain;
    CSSM_TP_APPLE_EVIDENCE_INFO* evidence = nullptr;
    const bool trusted = SecTrustEvaluateWithError(trust.get(), error.receive());
    EXPECT_EQ(SecTrustGetResult(trust.get(), &outcome.result, chain.receive(), &evidence), errSecSuccess);
    // One evaluation is reported in three ways, and they must agree: a true verdict goes with the
    // unspecified result and with no error object.
    EXPECT_EQ(trusted, outcome.result == kTrusted);
    EXPECT_EQ(trusted, !error);
    EXPECT_EQ(ERR_peek_error(), 0U);
    // The evidence has one entry for each certificate of the chain, in the same order. It is
    // copied here while `trust` is still alive. A certificate without codes gives an empty list,
    // not a missing one.
    for (CFIndex i = 0; chain && i < CFArrayGetCount(chain.get()); ++i) {
        outcome.codes.emplace_back(evidence[i].StatusCodes,
                                   evidence[i].StatusCodes + evidence[i].NumStatusCodes);
        outcome.bits.push_back(evidence[i].StatusBits);
    }
    return outcome;
}

// Returns the builder, not a certificate, so that a test can add a single fault before signing.
CertBuilder Server() {
    return CertBuilder("CN=Server").Extension("subjectAltName", "DNS:vpn.example,IP:192.0.2.7");
}

class Trust : public testing::Test {
protected:
    // Each certificate is signed by the one before, so the order of declaration matters. The root
    // is no anchor until a test puts it into the system keychain.
    const TestCert m_root = CertBuilder("CN=Root").Authority().SelfSigned();
    const TestCert m_issuer = CertBuilder("CN=Issuer").Authority().SignedBy(m_root);
    const TestCert m_server = Server().SignedBy(m_issuer);
};

TEST_F(Trust, ARecoverableFaultIsReportedForTheCertificateThatHasIt) {
    AddToSystemKeychain(m_root);
    // Valid from two days ago until yesterday.
    const TestCert expired = Server().Valid(-2 * kDay, -kDay).SignedBy(m_issuer);
    const TestCert client = Server().Extension("extendedKeyUsage", "clientAuth").SignedBy(m_issuer);
    // An authority whose validity begins only tomorrow, so the fault lies with the issuer and not
    // with the certificate below it.
    const TestCert early = CertBuilder("CN=Early").Authority().Valid(kDay, 2 * kDay).SignedBy(m_root);
    const TestCert belowEarly = Server().SignedBy(early);
    const TestCert selfSigned = Server().SelfSigned();

    // The root is never passed in, yet full chains have three entries: it is found in the system
    // keychain. Codes stand at the index of the certificate at fault, so "early issuer" has its
    // code at index 1, while "two faults" has two codes at index 0. "no issuer" stops after one
    // entry, because the issuer is neither given nor stored.
    const struct {
        const char* name;
        Outcome outcome;
        Codes codes;
        std::vector<uint32_t> bits;
    } cases[] = {
        {"good", Evaluate({&m_server, &m_issuer}), {{}, {}, {}}, {0, 0, 0x10}},
        {"by address", Evaluate({&m_server, &m_issuer}, "192.0.2.7"), {{}, {}, {}}, {0, 0, 0x10}},
        {"basic policy", Evaluate({&client, &m_issuer}, ""), {{}, {}, {}}, {0, 0, 0x10}},
        {"other name", Evaluate({&m_server, &m_issuer}, "www.example"), {{0x80012400}, {}, {}}, {0, 0, 0x10}},
        {"other address",
         Evaluate({&m_server, &m_issuer}, "192.0.2.8"),
         {{0x80012400}, {}, {}},
         {0, 0, 0x10}},
        {"purpose", Evaluate({&client, &m_issuer}), {{0x80012407}, {}, {}}, {0, 0, 0x10}},
        {"expired", Evaluate({&expired, &m_issuer}), {{0x8001210A}, {}, {}}, {0x1, 0, 0x10}},
        {"two faults",
         Evaluate({&expired, &m_issuer}, "x"),
         {{0x80012400, 0x8001210A}, {}, {}},
         {0x1, 0, 0x10}},
        {"early issuer", Evaluate({&belowEarly, &early}), {{}, {0x8001210B}, {}}, {0, 0x2, 0x10}},
        {"no issuer", Evaluate({&m_server}), {{0x8001212A}}, {0}},
        {"self-signed", Evaluate({&selfSigned}), {{0x80012112}}, {0x10}},
    };
    for (const auto& [name, outcome, codes, bits] : cases) {
        SCOPED_TRACE(name);
        // `Codes(3)` is three empty lists, a full chain without any code. Only that is trusted;
        // every other case here is recoverable.
        EXPECT_EQ(outcome.result, codes == Codes(3) ? kTrusted : kRecoverable);
        EXPECT_EQ(outcome.codes, codes);
        EXPECT_EQ(outcome.bits, bits);
    }
}

TEST_F(Trust, EveryOtherFaultIsFatalWhateverElseIsWrong) {
    // Bears the name of the real issuer but has a key of its own, so the signature on `forged`
    // does not fit `m_issuer`. `forged` has also expired, and this recoverable fault must not
    // soften the result.
    const TestCert impostor = CertBuilder("CN=Issuer").Authority().SelfSigned();
    const TestCert forged = Server().Valid(-2 * kDay, -kDay).SignedBy(impostor);
    // Signed by a server certificate, which is no authority.
    const TestCert belowServer = CertBuilder("CN=vpn.example").SignedBy(m_server);
    const TestCert unknownExtension = Server().Extension("1.2.3.4", "critical,DER:05:00").SignedBy(m_issuer);
    // May only issue for names under other.example, and the server below it is called vpn.example.
    const TestCert confined = CertBuilder("CN=Confined")
                                  .Authority()
                                  .Extension("nameConstraints", "permitted;DNS:other.example")
                                  .SignedBy(m_root);
    const TestCert outOfBounds = Server().SignedBy(confined);

    // The pass without the anchor has to come first, since the root stays in the keychain once
    // added. It shows that a missing anchor, recoverable by itself, does not hide the fatal fault.
    for (const bool anchored : {false, true}) {
        SCOPED_TRACE(anchored);
        if (anchored)
            AddToSystemKeychain(m_root);
        EXPECT_EQ(Evaluate({&forged, &m_issuer}).result, kFatal);
        EXPECT_EQ(Evaluate({&belowServer, &m_server, &m_issuer}).result, kFatal);
        EXPECT_EQ(Evaluate({&unknownExtension, &m_issuer}).result, kFatal);
        EXPECT_EQ(Evaluate({&outOfBounds, &confined}).result, kFatal);
    }
}

TEST_F(Trust, TheCodeSigningPolicyAsksForTheSignersPurposeAndStrength) {
    AddToSystemKeychain(m_root);
    const auto coder = [] { return CertBuilder("CN=Coder").Extension("extendedKeyUsage", "codeSigning"); };
    // Restricted to servers itself, so a signer below it can be in order while the chain is not:
    // the code is expected at index 1, the issuer's.
    const TestCert servers =
        CertBuilder("CN=Servers").Authority().Extension("extendedKeyUsage", "serverAuth").SignedBy(m_root);
    const TestCert rsa = CertBuilder("CN=RSA").Rsa().Authority().SignedBy(m_root);
    const TestCert signer = coder().SignedBy(m_issuer);
    const TestCert belowServers = coder().SignedBy(servers);
    const TestCert authority = coder().Extension("basicConstraints", "CA:TRUE").SignedBy(m_issuer);
    const TestCert noUsages = CertBuilder("CN=No usages").SignedBy(m_issuer);
    const TestCert md5 = coder().Digest("MD5").SignedBy(rsa);
    const TestCert small = coder().Rsa(1024).SignedBy(m_issuer);

    const auto_cfref<SecPolicyRef> policy = FindPolicy(CSSMOID_APPLE_TP_CODE_SIGNING);
    // This policy takes no value, and even an empty one is refused.
    const CSSM_DATA value{};
    EXPECT_EQ(SecPolicySetValue(policy.get(), &value), errSecParam);
    // A wrong purpose is recoverable, whereas a weak digest or a 1024-bit key is fatal. The last
    // case evaluates the MD5 chain under the basic policy, where it is trusted, so the demand for
    // strength comes from the code signing policy.
    const struct {
        const char* name;
        Outcome outcome;
        SecTrustResultType result;
        Codes codes;
    } cases[] = {
        {"good", EvaluateUnder(policy.get(), {&signer, &m_issuer}), kTrusted, {{}, {}, {}}},
        {"server issuer",
         EvaluateUnder(policy.get(), {&belowServers, &servers}),
         kRecoverable,
         {{}, {0x80012407}, {}}},
        {"authority",
         EvaluateUnder(policy.get(), {&authority, &m_issuer}),
         kRecoverable,
         {{0x80012407}, {}, {}}},
        {"no usages",
         EvaluateUnder(policy.get(), {&noUsages, &m_issuer}),
         kRecoverable,
         {{0x80012407}, {}, {}}},
        {"MD5", EvaluateUnder(policy.get(), {&md5, &rsa}), kFatal, {{0x80012115}, {}, {}}},
        {"small key", EvaluateUnder(policy.get(), {&small, &m_issuer}), kFatal, {{0x80012115}, {}, {}}},
        {"basic policy", Evaluate({&md5, &rsa}, ""), kTrusted, {{}, {}, {}}},
    };
    for (const auto& [name, outcome, result, codes] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(outcome.result, result);
        EXPECT_EQ(outcome.codes, codes);
    }
}

TEST_F(Trust, OnlySelfSignedCertificatesOfTheSystemKeychainAreAnchors) {
    // An issuer that is signed by another serves to complete a chain but does not end it as an
    // anchor.
    AddToSystemKeychain(m_issuer);
    // The pipe would block a plain open and the device behind the link never ends. An evaluation
    // that read either would not return.
    ASSERT_EQ(mkfifo((SystemKeychain() + "/pipe.pem").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", SystemKeychain() + "/device.pem");
    EXPECT_EQ(Evaluate({&m_server}).codes, (Codes{{}, {0x8001212A}}));
    // The root given by the caller completes the chain, but being passed in does not make it an
    // anchor.
    EXPECT_EQ(Evaluate({&m_server, &m_root}).codes, (Codes{{}, {}, {0x80012112}}));

    const std::string anchor = AddToSystemKeychain(m_root);
    EXPECT_EQ(Evaluate({&m_server}).result, kTrusted);
    fs::remove(anchor);
    EXPECT_EQ(Evaluate({&m_server}).result, kRecoverable);
}

TEST_F(Trust, AnAnchorIsReadAgainOnceItsFileChanges) {
    const std::string anchor = AddToSystemKeychain(m_root);
    EXPECT_EQ(Evaluate({&m_server, &m_issuer}).result, kTrusted);
    // Same path, other contents: the former root must not be trusted from memory.
    WriteFile(anchor, CertBuilder("CN=Other").Authority().SelfSigned().Pem());
    EXPECT_EQ(Evaluate({&m_server, &m_issuer}).result, kRecoverable);
    WriteFile(anchor, m_root.Pem());
    EXPECT_EQ(Evaluate({&m_server, &m_issuer}).result, kTrusted);

    // A file that goes takes its anchor along, and one that comes brings it.
    fs::remove(anchor);
    EXPECT_EQ(Evaluate({&m_server, &m_issuer}).result, kRecoverable);
    // The name of the file does not matter, only that it lies in the folder.
    WriteFile(SystemKeychain() + "/root.pem", m_root.Pem());
    EXPECT_EQ(Evaluate({&m_server, &m_issuer}).result, kTrusted);
}

TEST_F(Trust, ImportedCertificatesCompleteAChainButAreNotTrusted) {
    MakeHomeForKeychain();
    auto_cfref<SecKeychainRef> login;
    ASSERT_EQ(SecKeychainCopyDefault(login.receive()), errSecSuccess);
    for (const TestCert* certificate : {&m_root, &m_issuer})
        ASSERT_EQ(SecCertificateAddToKeychain(ToSecCertificate(*certificate).get(), login.get()),
                  errSecSuccess);
    // Only the server is passed, so all three entries show that the login keychain supplied the
    // other two. The root still carries a code, as that keychain holds no anchors.
    EXPECT_EQ(Evaluate({&m_server}).codes, (Codes{{}, {}, {0x80012112}}));

    AddToSystemKeychain(m_root);
    EXPECT_EQ(Evaluate({&m_server}).result, kTrusted);
}

TEST_F(Trust, TheEnvironmentAddsNoAnchor) {
    char name[16];
    // OpenSSL looks for authorities in a folder under the subject's hash as eight hexadecimal
    // digits and ".0", which with the final null takes 11 of the 16 bytes. Under this name the
    // root would be found if the variables below were heeded.
    std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(m_root.x509.get()));
    const ScopedVariable file("SSL_CERT_FILE", WriteFile(RootPath("anchors/") + name, m_root.Pem()).c_str());
    const ScopedVariable folder("SSL_CERT_DIR", RootPath("anchors").c_str());
    EXPECT_EQ(Evaluate({&m_server, &m_issuer}).result, kRecoverable);
}

TEST_F(Trust, TheDistributionsAuthoritiesAreAnchors) {
    std::error_code missing;
    // A missing folder gives an empty loop and ends in the skip below.
    for (const fs::path& file : fs::directory_iterator(X509_get_default_cert_dir(), missing)) {
        // Other files give a null source and so a null certificate, which the condition below
        // passes over.
        const BioPtr source(file.extension() == ".0" ? BIO_new_file(file.c_str(), "r") : nullptr);
        const TestCert authority{
            X509Ptr(source ? PEM_read_bio_X509(source.get(), nullptr, nullptr, nullptr) : nullptr), nullptr};
        // The comparison gives 0 on an error and a negative number for a time that has passed, so
        // only a certificate that is still valid gets through.
        if (authority.x509 && X509_self_signed(authority.x509.get(), 0) == 1 &&
            X509_cmp_current_time(X509_get0_notAfter(authority.x509.get())) > 0) {
            // The first suitable authority is enough. Alone in its chain and under the basic
            // policy, it must be trusted without being in the system keychain.
            EXPECT_EQ(Evaluate({&authority}, "").result, kTrusted) << file;
            return;
        }
    }
    GTEST_SKIP() << "the system has no certificate authorities";
}

}  // namespace
}  // namespace zp::test
