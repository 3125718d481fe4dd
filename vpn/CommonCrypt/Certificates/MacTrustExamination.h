#pragma once

#include <cstdint>

#include <Security/SecTrust.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/CertTypes.h"
#include "vpn/include/auto_cfref.h"

// A line of the running commentary on a keychain verification.
#define TRACE_VERIFICATION(...) LOG_VERBOSE(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_3, Trace, __VA_ARGS__)

namespace zp {

// Has the Security framework evaluate a certificate, and puts what it finds into confirm-reason bits.
class MacTrustExamination {
public:
    // Adds to `reasons`, which must outlive the object.
    MacTrustExamination(eCertContextID context, bool checkRevocation, uint32_t& reasons)
        : m_context(context), m_checkRevocation(checkRevocation), m_reasons(reasons) {}

    // Fails only if there is no result, or one with a status code that has no meaning here.
    long Run(CFArrayRef certificates, SecPolicyRef policy);

    // The evaluated chain, leaf first. Null if the certificate was refused outright or the chain could
    // not be had.
    CFArrayRef Chain() const { return m_chain.get(); }

private:
    long evaluate(CFArrayRef certificates, SecPolicyRef policy);
    bool fetchChain();
    bool fetchCssmResult(OSStatus& code);
    void noteRefusal();
    void noteDistrust();
    long examine(bool& passed);
    void noteOverallResult(CSSM_RETURN code);
    long examineCertificate(const CSSM_TP_APPLE_EVIDENCE_INFO& evidence);
    bool noteStatusCode(CSSM_RETURN code);
    void noteRevoked();
    void noteRevocationUnknown();
    bool conclude();
    void note(uint32_t reason, const char* line);

    const eCertContextID m_context;
    const bool m_checkRevocation;
    uint32_t& m_reasons;

    auto_cfref<SecTrustRef> m_trust;
    SecTrustResultType m_result = kSecTrustResultInvalid;
    auto_cfref<CFArrayRef> m_chain;
    CSSM_TP_APPLE_EVIDENCE_INFO* m_evidence = nullptr;  // a record for each link, kept by m_trust
};

}  // namespace zp
