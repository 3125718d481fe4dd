#include <optional>

#include <gtest/gtest.h>

#include "tests/CommonCrypt/Certificates/Keychain/Interposing.h"
#include "tests/support/Keychains.h"
#include "tests/support/LogCapture.h"
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/FipsVerifier.h"

using zp::test::Real;

namespace {

// What an evaluation is to find. Its chain stays the real one, which must have two certificates.
struct Staged {
    uint32_t result = kSecTrustResultRecoverableTrustFailure;
    CSSM_RETURN overall = CSSM_OK;
    std::vector<CSSM_RETURN> leafCodes{};
    uint32_t leafBits = 0;
    uint32_t lastBits = CSSM_CERT_STATUS_IS_ROOT;
    OSStatus overallStatus = errSecSuccess;
    OSStatus chainStatus = errSecSuccess;
};

std::optional<Staged> g_staged;

}  // namespace

OSStatus SecTrustGetTrustResult(SecTrustRef trust, SecTrustResultType* result) {
    if (!g_staged)
        return Real(SecTrustGetTrustResult)(trust, result);
    *result = static_cast<SecTrustResultType>(g_staged->result);
    return errSecSuccess;
}

OSStatus SecTrustGetCssmResultCode(SecTrustRef trust, OSStatus* code) {
    if (!g_staged)
        return Real(SecTrustGetCssmResultCode)(trust, code);
    *code = static_cast<OSStatus>(g_staged->overall);
    return g_staged->overallStatus;
}

OSStatus SecTrustGetResult(SecTrustRef trust, SecTrustResultType* result, CFArrayRef* chain,
                           CSSM_TP_APPLE_EVIDENCE_INFO** evidence) {
    if (g_staged && g_staged->chainStatus != errSecSuccess)
        return g_staged->chainStatus;
    const OSStatus status = Real(SecTrustGetResult)(trust, result, chain, evidence);
    if (g_staged) {
        (*evidence)[0] = {g_staged->leafBits, static_cast<uint32_t>(g_staged->leafCodes.size()),
                          g_staged->leafCodes.data()};
        (*evidence)[1] = {g_staged->lastBits, 0, nullptr};
    }
    return status;
}

namespace zp::test {
namespace {

using Verdict = std::pair<long, uint32_t>;  // the result and the reasons

class MacCertificateVerify : public testing::Test {
protected:
    void SetUp() override { AddToSystemKeychain(m_root); }
    void TearDown() override {
        g_staged.reset();
        CFipsVerifier::SetStrict(false);
    }

    Verdict Verify(const TestCert& leaf, eCertContextID context = CERT_CONTEXT_TLS_SERVER,
                   const char* name = "vpn.example") const {
        long result = 0;
        CMacCertificate certificate(result, CERT_STORE_MAC, ToSecCertificate(leaf).get());
        for (const Bytes& der : m_presented)
            certificate.AddVerificationCert(der.size(), der.data());
        certificate.SetCertificatePinList(m_pins);
        uint32_t reasons = 0;
        result = certificate.Verify(context, m_checkRevocation, name, reasons);
        return {result, reasons};
    }

    // The reasons with revocation ignored, and with it checked.
    void ExpectReasons(const Staged& staged, uint32_t lenient, uint32_t strict, long result = 0) {
        g_staged = staged;
        m_checkRevocation = false;
        EXPECT_EQ(Verify(m_server), Verdict(result, lenient));
        m_checkRevocation = true;
        EXPECT_EQ(Verify(m_server), Verdict(result, strict));
    }

    const TestCert m_root = CertBuilder("CN=Root").Authority().SelfSigned();
    const TestCert m_server = CertBuilder("CN=vpn.example").SignedBy(m_root);
    std::vector<Bytes> m_presented;
    std::list<std::string> m_pins;
    bool m_checkRevocation = false;
};

std::string PinOf(const TestCert& certificate) {
    std::string pin;
    std::string names;
    COpenSSLCertificate(Share(certificate.x509.get())).VerifyCertificatePinPolicy({"none"}, pin, names);
    return pin;
}

TEST_F(MacCertificateVerify, EachStatusCodeHasItsReason) {
    const struct {
        std::vector<CSSM_RETURN> codes;
        uint32_t lenient;
        uint32_t strict;
    } cases[] = {
        {{0}, 0, 0},
        {{0x8001210A}, 0x4, 0x4},
        {{0x8001210B}, 0x8, 0x8},
        {{0x8001210C, 0x8001210D}, 0, 0x40},
        {{0x80012112, 0x80012116, 0x8001212A}, 0x10, 0x10},
        {{0x80010918}, 0x2000, 0x2000},
        {{0x80012400}, 0x2, 0x2},
        {{0x80012406, 0x80012407, 0x8001241E}, 0x20, 0x20},
        {{0x8001240B, 0x8001240E, 0x80012412, 0x80012414, 0x8001241F, 0x80012421, 0x80012423, 0x80012424,
          0x80012428, 0x8001242D},
         0,
         0x800},
    };
    testing::internal::CaptureStderr();
    for (const auto& [codes, lenient, strict] : cases) {
        for (const CSSM_RETURN code : codes) {
            SCOPED_TRACE(code);
            ExpectReasons({5, 0, {code}}, lenient, strict);
        }
    }

    // An unknown code ends the verification, before the pins, and the reasons found until then stay.
    m_pins = {"none"};
    for (const CSSM_RETURN code : {0x80012115, 0x8001240A, 0x8001240F, 0x80012415, 0x80012422, 0x8001242E}) {
        SCOPED_TRACE(code);
        ExpectReasons({5, 0, {0x8001210A, code, 0x80012400}}, 0x4, 0x4, 0xFE210011);
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Server Certificate Verification"),
              std::string::npos);
}

TEST_F(MacCertificateVerify, EachTrustResultHasItsReasons) {
    const struct {
        Staged staged;
        uint32_t lenient;
        uint32_t strict;
    } cases[] = {
        {{1}, 0, 0},
        {{4, 0, {}, 0, 0x10, 0, errSecParam}, 0, 0},
        {{0}, 0x400, 0x400},
        {{8}, 0x400, 0x400},
        {{3}, 0x400, 0x400},
        {{6, 0x8001210C}, 0x440, 0x440},
        {{7, 0x8001210D}, 0x440, 0x440},
        {{6, 0, {}, 0, 0x10, errSecParam}, 0x1, 0x1},
        {{2}, 0x1, 0x1},
        {{2, 0x8001210A}, 0x4, 0x4},
        {{5, 0x8001210B}, 0x8, 0x8},
        {{5, 0x80012112}, 0x10, 0x10},
        {{5, 0x8001212A}, 0x10, 0x10},
        {{5, 0x8001240D}, 0, 0x800},
        {{5, 0, {}, 0x3}, 0x4, 0x4},
        {{5, 0, {}, 0x2}, 0x8, 0x8},
        {{5, 0, {}, 0, 0}, 0x10, 0x10},
        {{5, 0, {}, 0, 0x10, errSecParam}, 0x1, 0x1},
        {{5, 0x8001210A, {}, 0, 0x10, 0, errSecParam}, 0x5, 0x5},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(&row - cases);
        ExpectReasons(row.staged, row.lenient, row.strict);
    }
}

TEST_F(MacCertificateVerify, TheContextDecidesWhatCounts) {
    const TestCert coder = CertBuilder("CN=Coder")
                               .Extension("extendedKeyUsage", "codeSigning")
                               .Valid(-2 * kDay, -kDay)
                               .SignedBy(m_root);
    EXPECT_EQ(Verify(coder, CERT_CONTEXT_TLS_SERVER), Verdict(0, 0x26));
    EXPECT_EQ(Verify(coder, CERT_CONTEXT_TLS_SERVER, nullptr), Verdict(0, 0x24));
    EXPECT_EQ(Verify(coder, CERT_CONTEXT_IPSEC_SERVER), Verdict(0, 0x4));
    EXPECT_EQ(Verify(coder, CERT_CONTEXT_CODE_SIGNING), Verdict(0, 0));
    const TestCert stranger = CertBuilder("CN=Coder").Valid(-2 * kDay, -kDay).SelfSigned();
    EXPECT_EQ(Verify(stranger, CERT_CONTEXT_CODE_SIGNING), Verdict(0, 0x30)) << "no code signer either";
}

TEST_F(MacCertificateVerify, APinMustBeInTheEvaluatedChain) {
    const LogCapture log;
    const TestCert bystander = CertBuilder("CN=Bystander").SelfSigned();
    m_presented = {bystander.Der()};
    m_pins = {PinOf(m_root)};
    EXPECT_EQ(Verify(m_server), Verdict(0, 0));
    m_pins = {PinOf(bystander)};
    EXPECT_EQ(Verify(m_server), Verdict(0xFE21003A, 0x20000));
    EXPECT_NE(log.Text().find("\nRoot => " + PinOf(m_root) + "\nvpn.example => "), std::string::npos);

    // A refused certificate has no chain, and stays refused whatever came with it.
    const TestCert forged = CertBuilder("CN=vpn.example").SignedBy(CertBuilder("CN=Root").SelfSigned());
    EXPECT_EQ(Verify(forged), Verdict(0, 0x400));
}

TEST_F(MacCertificateVerify, StrictModeLooksAtTheWholeChain) {
    const TestCert weak = CertBuilder("CN=Weak").Rsa(1024).Authority().SignedBy(m_root);
    const TestCert server = CertBuilder("CN=vpn.example").SignedBy(weak);
    m_presented = {weak.Der()};
    EXPECT_EQ(Verify(server), Verdict(0, 0));
    CFipsVerifier::SetStrict(true);
    EXPECT_EQ(Verify(m_server), Verdict(0, 0));
    EXPECT_EQ(Verify(server), Verdict(0, 0x2100));
}

}  // namespace
}  // namespace zp::test
