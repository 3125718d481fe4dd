#include "vpn/CommonCrypt/Certificates/MacCertStore.h"

#include <memory>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/MacCertUtils.h"
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"
#include "vpn/CommonCrypt/Certificates/MacSecurityCalls.h"

namespace {

long EvaluateChain(SecCertificateRef leaf, auto_cfref<CFArrayRef>& chain) {
    auto_cfref<SecPolicyRef> policy;
    PROPAGATE_FAILURE(zp::FindPolicy(CSSMOID_APPLE_X509_BASIC, policy, CERTSTORE_ERROR_PROVIDER_ERROR));
    const void* values[] = {leaf};
    const auto_cfref<CFArrayRef> certificates(
        CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
    if (!certificates)
        return LOG_FAILURE("CFArrayCreate", CERTSTORE_ERROR_PROVIDER_ERROR);

    auto_cfref<SecTrustRef> trust;
    SecTrustResultType verdict = kSecTrustResultInvalid;
    CSSM_TP_APPLE_EVIDENCE_INFO* evidence = nullptr;
    RETURN_IF_STATUS("SecTrustCreateWithCertificates",
                     SecTrustCreateWithCertificates(certificates.get(), policy.get(), trust.receive()),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    RETURN_IF_STATUS("SecTrustEvaluate", SecTrustEvaluate(trust.get(), &verdict),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    RETURN_IF_STATUS("SecTrustGetResult",
                     SecTrustGetResult(trust.get(), &verdict, chain.receive(), &evidence),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    return 0;
}

}  // namespace

CMacCertStore::CMacCertStore(long& result, const std::string& userName, uint32_t storeType)
    : MemberCertStore(storeType), m_userName(userName), m_started(CMacCertUtils::StartAPI() == 0) {
    m_callbackAdded = m_started && SecKeychainAddCallback(KeyChainStatusChangeNoticeCB, kSecEveryEventMask,
                                                          nullptr) == errSecSuccess;
    result = m_started ? 0 : CERTSTORE_ERROR_PROVIDER_ERROR;
}

CMacCertStore::~CMacCertStore() {
    if (m_callbackAdded)
        SecKeychainRemoveCallback(KeyChainStatusChangeNoticeCB);
    if (m_started)
        CMacCertUtils::ShutdownAPI();
}

OSStatus CMacCertStore::KeyChainStatusChangeNoticeCB(SecKeychainEvent /*event*/,
                                                     SecKeychainCallbackInfo* /*info*/, void* /*context*/) {
    return errSecSuccess;
}

long CMacCertStore::OpenCertificate(uint32_t length, const uint8_t* der, CCertificate*& certificate) {
    certificate = nullptr;
    std::unique_ptr<CMacCertificate> opened;
    PROPAGATE_FAILURE(open({length, der, nullptr}, opened));
    certificate = opened.release();
    return 0;
}

long CMacCertStore::open(const zp::PresentedCertificate& presented,
                         std::unique_ptr<CMacCertificate>& opened) const {
    if (presented.length == 0 || !presented.der)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    long result = 0;
    opened = std::make_unique<CMacCertificate>(result, m_storeType);
    RETURN_IF_FAILED("CMacCertificate", result);
    RETURN_IF_FAILED("CMacCertificate::Open",
                     opened->Open(presented.length, presented.der, presented.decoded));
    return 0;
}

long CMacCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) {
    if (!certificate)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    const long result = buildChain(certificate, chain);
    if (result != 0)
        FreeCertList(chain);
    return result;
}

long CMacCertStore::buildChain(CCertificate* certificate, std::list<CCertificate*>& chain) {
    std::unique_ptr<CMacCertificate> leaf;
    RETURN_IF_FAILED("CCertStore::ConvertToCertSubClass", ConvertToCertSubClass(certificate, leaf));
    if (!leaf->GetSecCertificateRef())
        return CERTSTORE_ERROR_NULL_POINTER;

    auto_cfref<CFArrayRef> evaluated;
    PROPAGATE_FAILURE(EvaluateChain(leaf->GetSecCertificateRef(), evaluated));
    for (CFIndex i = CFArrayGetCount(evaluated.get()) - 1; i >= 0; --i) {
        long result = 0;
        auto link = std::make_unique<CMacCertificate>(result, m_storeType,
                                                      zp::ElementAt<SecCertificateRef>(evaluated.get(), i));
        RETURN_IF_FAILED("CMacCertificate", result);
        chain.push_front(link.release());
    }
    return 0;
}

long CMacCertStore::VerifyPresented(const zp::PresentedCertificate& leaf, eCertContextID context,
                                    const char* serverName, uint32_t& reasons) {
    if (leaf.length == 0 || !leaf.der)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    std::unique_ptr<CMacCertificate> certificate;
    RETURN_IF_FAILED("CMacCertStore::OpenCertificate", open(leaf, certificate));

    for (const auto& [der, decoded] : m_verificationCerts) {
        if (const long result = certificate->AddVerificationCert(static_cast<uint32_t>(der.size()),
                                                                 der.data(), decoded.get()))
            WARN_FAILURE("CMacCertificate::AddVerificationCert", result);
    }
    certificate->SetCertificatePinList(m_pinList);

    const long result = certificate->Verify(context, m_checkRevocation, serverName, reasons);
    if (result != 0 && !zp::IsAskUserFailure(result))
        LOG_FAILURE("CMacCertificate::Verify", result);
    return result;
}
