// Verifies the held certificate in stages that report into one set of reason bits. A policy for
// the context is made first, then MacTrustExamination evaluates the certificate together with
// those added for its verification. The resulting chain is tested for FIPS compliance if the mode
// calls for it, and against the pins if there are any. When there is no chain, compliance falls
// back to the leaf, and pinning to the certificates as presented.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/MacCertificate.cpp"

#include <cstring>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"
#include "vpn/CommonCrypt/Certificates/MacSecurityCalls.h"
#include "vpn/CommonCrypt/Certificates/MacTrustExamination.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

namespace {

// The decoded certificate that the element holds, which stays the element's.
long DecodedElement(CFArrayRef certificates, CFIndex index, X509*& decoded) {
    decoded = nullptr;
    const auto element = zp::ElementAt<SecCertificateRef>(certificates, index);
    if (!element)
        return LOG_FAILURE("CFArrayGetValueAtIndex", CERTIFICATE_ERROR_PROVIDER_ERROR);
    return zp::DecodedCertificate(element, decoded);
}

}  // namespace

// A result of 0 says that the steps could be carried out, not that the certificate is good: the
// verdict is in the reason bits, which a caller must look at as well.
long CMacCertificate::Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                             uint32_t& reasons) {
    if (!m_certificate || !m_pOSSLCert)
        return CERTIFICATE_ERROR_NULL_POINTER;
    TRACE_VERIFICATION("Performing verification of Mac certificate");
    TRACE_VERIFICATION("Getting security policy");
    auto_cfref<SecPolicyRef> policy;
    RETURN_IF_FAILED("MacCertificate::getSecurityPolicy", getSecurityPolicy(context, serverName, policy));
    TRACE_VERIFICATION("Got security policy. Getting trust info");

    const auto_cfref<CFArrayRef> presented = presentedCertificates();
    zp::MacTrustExamination examination(context, checkRevocation, reasons);
    PROPAGATE_FAILURE(examination.Run(presented.get(), policy.get()));
    // Borrowed from the examination, so it is valid only while that object lives.
    const CFArrayRef chain = examination.Chain();

    // The outcome goes into the reasons alone, so the pin check still runs after a failure here.
    if (COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode())
        checkCompliance(chain, reasons);

    if (m_pinList.empty())
        return 0;
    if (!chain) {
        TRACE_VERIFICATION(
            "Certificate chain is not available. Performing pin checks on the certificates received from "
            "headend.");
    }
    const long result = verifyCertificatePinPolicy(chain ? chain : presented.get());
    // Only a mismatch sets the bit; another failure of the check is returned without it.
    if (result == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED)
        reasons |= CONFIRM_REASON_PIN_MISMATCH;
    RETURN_IF_FAILED("CMacCertificate::verifyCertificatePinPolicy", result);
    return 0;
}

long CMacCertificate::getSecurityPolicy(eCertContextID context, const char* serverName,
                                        auto_cfref<SecPolicyRef>& policy) {
    policy.reset();
    const bool tls = context == CERT_CONTEXT_TLS_SERVER;
    const CSSM_OID& identifier = tls                                    ? CSSMOID_APPLE_TP_SSL
                                 : context == CERT_CONTEXT_CODE_SIGNING ? CSSMOID_APPLE_TP_CODE_SIGNING
                                                                        : CSSMOID_APPLE_X509_BASIC;
    auto_cfref<SecPolicyRef> found;
    PROPAGATE_FAILURE(zp::FindPolicy(identifier, found, CERTIFICATE_ERROR_PROVIDER_ERROR));
    if (tls) {
        // The length leaves out the terminating zero, so the name "gateway" gives 7. Without a
        // name it is 0, and strlen is not called on null.
        const CSSM_APPLE_TP_SSL_OPTIONS options{
            CSSM_APPLE_TP_SSL_OPTS_VERSION, static_cast<uint32_t>(serverName ? std::strlen(serverName) : 0),
            serverName, /*Flags=*/0};
        const CSSM_DATA value{sizeof options, reinterpret_cast<const uint8_t*>(&options)};
        RETURN_IF_STATUS("SecPolicySetValue", SecPolicySetValue(found.get(), &value),
                         CERTIFICATE_ERROR_PROVIDER_ERROR);
    }
    // Handed over only now, so policy stays null if a step above fails.
    policy = found;
    return 0;
}

// This certificate, then those added for its verification. Null if there is no memory for them.
auto_cfref<CFArrayRef> CMacCertificate::presentedCertificates() const {
    // A copy, so that putting the leaf in front does not alter m_verificationCerts. The capacity
    // of 0 sets no limit.
    const CFMutableArrayRef certificates =
        m_verificationCerts ? CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, m_verificationCerts.get())
                            : CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    auto_cfref<CFArrayRef> owner(certificates);
    // Trust evaluation takes the first element as the certificate to judge, hence index 0; the
    // others serve to build the chain.
    if (certificates)
        CFArrayInsertValueAtIndex(certificates, 0, m_certificate.get());
    return owner;
}

void CMacCertificate::checkCompliance(CFArrayRef chain, uint32_t& reasons) const {
    LOG_VERBOSE(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_1, Information,
                "Performing FIPS compliance check on certificate%s",
                COpenSSLCertificate::InFipsMode() ? "." : " due to Strict Certificate Trust configuration.");
    if (chain)
        TRACE_VERIFICATION(
            "Certificate chain is available. Performing FIPS compliance check on certificate chain.");
    else
        TRACE_VERIFICATION("No chain for certificate. Performing FIPS compliance check on leaf certificate");

    // Any failure counts as non-compliance, including a certificate in the chain that could not be
    // read.
    if ((chain ? verifyFIPSPolicy(chain, reasons) : IsFIPSCompliant(reasons)) == 0) {
        TRACE_VERIFICATION("FIPS compliance check successful.");
        return;
    }
    TRACE_VERIFICATION(
        "FIPS compliance check failed. Certificate verification failed. User will not be prompted.");
    reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
}

long CMacCertificate::verifyFIPSPolicy(CFArrayRef certificates, uint32_t& reasons) {
    if (!certificates)
        return CERTIFICATE_ERROR_NULL_POINTER;
    // A certificate that cannot be read has not been checked, so it fails the chain wherever it stands.
    for (CFIndex i = 0; i < CFArrayGetCount(certificates); ++i) {
        // The first failure ends the walk: in a chain of three whose second cannot be decoded, the
        // error comes back at index 1 and the third is not looked at.
        X509* decoded = nullptr;
        PROPAGATE_FAILURE(DecodedElement(certificates, i, decoded));
        RETURN_IF_FAILED("IsFIPSCompliant", COpenSSLCertificate::IsFIPSCompliant(decoded, reasons));
    }
    return 0;
}

long CMacCertificate::verifyCertificatePinPolicy(CFArrayRef certificates) const {
    if (!certificates)
        return matchPins(nullptr);
    // A certificate that is left out can only make the check fail.
    const zp::X509StackPtr readable(sk_X509_new_null());
    for (CFIndex i = 0; i < CFArrayGetCount(certificates); ++i) {
        X509* decoded = nullptr;
        // The decoded certificate stays the element's, so the stack is given a share and not the
        // bare pointer.
        if (DecodedElement(certificates, i, decoded) == 0)
            zp::Push(readable.get(), zp::Share(decoded));
    }
    return matchPins(readable.get());
}
