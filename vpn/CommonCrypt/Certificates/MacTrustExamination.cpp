/*
 * Lets the Security framework judge a certificate and turns the answer into reason bits in the
 * caller's variable. Run evaluates first, which sets the trust object and the overall result that
 * the later steps read. Accepted certificates then only have their chain fetched, refused ones are
 * noted as such, and doubtful ones are examined link by link. Reasons are gathered with OR, so
 * several can stand together, and conclude makes the final decision on a doubtful certificate.
 */
#include "vpn/CommonCrypt/Certificates/MacTrustExamination.h"

#include <algorithm>
#include <utility>

#include "vpn/Common/Utility/CoreFoundationUtils.h"
#include "vpn/CommonCrypt/Certificates/ConfirmReasons.h"

namespace zp {
namespace {

// Ties a status code to the bit it sets and the line it logs. A reason of 0, as for CSSM_OK, makes
// the code known without setting a bit.
struct Meaning {
    CSSM_RETURN code;
    uint32_t reason;
    const char* line;
};

// The status codes of a certificate, apart from those about revocation.
constexpr Meaning kMeanings[] = {
    {CSSM_OK, 0, "Status code: no error"},
    {CSSMERR_TP_CERT_EXPIRED, CONFIRM_REASON_EXPIRED, "Status code: expired"},
    {CSSMERR_TP_CERT_NOT_VALID_YET, CONFIRM_REASON_NOT_YET_VALID, "Status code: not yet valid"},
    {CSSMERR_TP_INVALID_ANCHOR_CERT, CONFIRM_REASON_UNTRUSTED_SOURCE, "Status code: untrusted source"},
    {CSSMERR_TP_INVALID_CERT_AUTHORITY, CONFIRM_REASON_UNTRUSTED_SOURCE, "Status code: untrusted source"},
    {CSSMERR_TP_NOT_TRUSTED, CONFIRM_REASON_UNTRUSTED_SOURCE, "Status code: untrusted source"},
    {CSSMERR_CSP_UNSUPPORTED_KEY_SIZE, CONFIRM_REASON_WEAK_KEY, "Status code: Unsupported key size"},
    {CSSMERR_APPLETP_HOSTNAME_MISMATCH, CONFIRM_REASON_NAME_MISMATCH, "Status code: name mismatch"},
    {CSSMERR_APPLETP_INVALID_KEY_USAGE, CONFIRM_REASON_WRONG_PURPOSE, "Status code: Invalid usage"},
    {CSSMERR_APPLETP_INVALID_EXTENDED_KEY_USAGE, CONFIRM_REASON_WRONG_PURPOSE, "Status code: Invalid usage"},
    {CSSMERR_APPLETP_SSL_BAD_EXT_KEY_USE, CONFIRM_REASON_WRONG_PURPOSE, "Status code: Invalid usage"},
};

// The status codes, first to last, for the many ways in which a revocation list or a responder can fail.
constexpr std::pair<CSSM_RETURN, CSSM_RETURN> kRevocationUnknown[] = {
    {0x8001240B, 0x8001240E}, {0x80012412, 0x80012414}, {0x8001241F, 0x8001241F},
    {0x80012421, 0x80012421}, {0x80012423, 0x80012424}, {0x80012428, 0x8001242D},
};

// Both ends of a range count. 0x80012413 lies within the second range and matches, while
// 0x80012411 falls between the first two and does not.
bool IsRevocationUnknown(CSSM_RETURN code) {
    return std::any_of(std::begin(kRevocationUnknown), std::end(kRevocationUnknown),
                       [&](const auto& range) { return range.first <= code && code <= range.second; });
}

bool IsRevoked(CSSM_RETURN code) {
    return code == CSSMERR_TP_CERT_REVOKED || code == CSSMERR_TP_CERT_SUSPENDED;
}

std::string TextOf(OSStatus status) {
    const auto_cfref<CFStringRef> text(SecCopyErrorMessageString(status, nullptr));
    return CoreFoundationUtils::CFStringToSTDString(text.get());
}

}  // namespace

long MacTrustExamination::Run(CFArrayRef certificates, SecPolicyRef policy) {
    PROPAGATE_FAILURE(evaluate(certificates, policy));
    switch (m_result) {
    case kSecTrustResultProceed:
    case kSecTrustResultUnspecified:
        TRACE_VERIFICATION("Certificate is valid.");
        // A failure here does not undo the acceptance, so the caller has to be ready for a null
        // Chain.
        fetchChain();
        break;
    case kSecTrustResultConfirm:
    case kSecTrustResultRecoverableTrustFailure: {
        // Serves the log only. Findings reach the caller through the reason bits, and an error is
        // returned only for a status code without a meaning.
        bool passed = false;
        PROPAGATE_FAILURE(examine(passed));
        if (!passed)
            TRACE_VERIFICATION(
                "Examination of certificate completed unsuccessfully. Certificate verification failed.");
        break;
    }
    case kSecTrustResultDeny:
    case kSecTrustResultFatalTrustFailure:
    case kSecTrustResultOtherError:
        noteRefusal();
        break;
    default:
        // Results not named above, kSecTrustResultInvalid among them, count as distrust, so an
        // unforeseen value does not pass.
        noteDistrust();
    }
    return 0;
}

long MacTrustExamination::evaluate(CFArrayRef certificates, SecPolicyRef policy) {
    if (const OSStatus status = SecTrustCreateWithCertificates(certificates, policy, m_trust.receive())) {
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "Failed to create trust object (%d). %s", status,
                         TextOf(status).c_str());
    }
    TRACE_VERIFICATION("Got trust info. Evaluating trust info");

    auto_cfref<CFErrorRef> error;
    // False for an untrusted certificate, along with an error, but that is an answer and not a
    // failure of this method. The flag is only logged, since Run needs the finer distinctions of
    // SecTrustGetTrustResult.
    const bool trusted = SecTrustEvaluateWithError(m_trust.get(), error.receive());
    if (error)
        LOG_ERROR("SecTrustEvaluateWithError failed: %s",
                  CoreFoundationUtils::CFErrorToString(error.get()).c_str());
    TRACE_VERIFICATION("SecTrustEvaluateWithError returned %s", trusted ? "true" : "false");

    if (const OSStatus status = SecTrustGetTrustResult(m_trust.get(), &m_result)) {
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "Failed to get trust result (%d). %s", status,
                         TextOf(status).c_str());
    }
    TRACE_VERIFICATION("Trust info evaluated. secTrustType: %d", static_cast<int>(m_result));
    return 0;
}

// Fills the chain and the evidence together, so m_evidence[i] describes certificate i of m_chain.
// The records belong to the trust object and must not be freed here or used after it is gone.
bool MacTrustExamination::fetchChain() {
    SecTrustResultType unwanted = kSecTrustResultInvalid;
    const OSStatus status = SecTrustGetResult(m_trust.get(), &unwanted, m_chain.receive(), &m_evidence);
    if (status != errSecSuccess)
        LOG_ERROR("Failed to get trust result (%d). %s", status, TextOf(status).c_str());
    return status == errSecSuccess;
}

bool MacTrustExamination::fetchCssmResult(OSStatus& code) {
    const OSStatus status = SecTrustGetCssmResultCode(m_trust.get(), &code);
    if (status != errSecSuccess) {
        LOG_ERROR("Failed to get CSSM result (%d). %s", status, TextOf(status).c_str());
        // The cause is unknown, but a bit must be set, or the caller would see no objection to the
        // certificate.
        m_reasons |= CONFIRM_REASON_UNSPECIFIED;
    }
    return status == errSecSuccess;
}

void MacTrustExamination::noteRefusal() {
    OSStatus code = errSecSuccess;
    if (!fetchCssmResult(code))
        return;
    TRACE_VERIFICATION("cssm_result: %d", code);
    if (IsRevoked(code)) {
        note(CONFIRM_REASON_REVOKED,
             "Certificate is revoked. Certificate verification failed. User will not be prompted.");
    }
    // Reached for revoked certificates as well, which therefore carry both the revoked and the
    // distrusted bit.
    noteDistrust();
}

void MacTrustExamination::noteDistrust() {
    note(
        CONFIRM_REASON_DISTRUSTED,
        "Certificate is explicitly not trusted. Certificate verification failed. User will not be prompted.");
}

long MacTrustExamination::examine(bool& passed) {
    TRACE_VERIFICATION("Certificate may require a user prompt. Examining certificate.");
    OSStatus code = errSecSuccess;
    // Returns 0 because the unspecified bit already tells the caller; passed stays false.
    if (!fetchCssmResult(code))
        return 0;
    TRACE_VERIFICATION("CSSM result: %d", code);
    noteOverallResult(code);
    // Must succeed before the loop, which takes its length from m_chain and its records from
    // m_evidence.
    if (!fetchChain()) {
        m_reasons |= CONFIRM_REASON_UNSPECIFIED;
        return 0;
    }

    const int count = static_cast<int>(CFArrayGetCount(m_chain.get()));
    TRACE_VERIFICATION("Number of certificates in trust array: %d", count);
    for (int i = 0; i < count; ++i) {
        TRACE_VERIFICATION("Examining certificate %d", i + 1);
        PROPAGATE_FAILURE(examineCertificate(m_evidence[i]));
    }
    TRACE_VERIFICATION("Finished examining trust array.");
    passed = conclude();
    return 0;
}

// Codes other than these are passed over, since the status codes of the single certificates are
// examined next, and there an unknown one is an error.
void MacTrustExamination::noteOverallResult(CSSM_RETURN code) {
    if (code == CSSMERR_TP_CERT_EXPIRED)
        note(CONFIRM_REASON_EXPIRED, "Certificate is expired.");
    else if (code == CSSMERR_TP_CERT_NOT_VALID_YET)
        note(CONFIRM_REASON_NOT_YET_VALID, "Certificate isn't valid yet.");
    else if (code == CSSMERR_TP_INVALID_ANCHOR_CERT || code == CSSMERR_TP_NOT_TRUSTED)
        note(CONFIRM_REASON_UNTRUSTED_SOURCE, "Certificate is from an untrusted source.");
    else if (code == CSSMERR_APPLETP_CRL_NOT_FOUND)
        noteRevocationUnknown();
}

// Each link of the chain is held to its dates, so one expired issuer is enough to set the bit for
// the whole chain.
long MacTrustExamination::examineCertificate(const CSSM_TP_APPLE_EVIDENCE_INFO& evidence) {
    TRACE_VERIFICATION("Examining status bits. StatusBits: %d", static_cast<int>(evidence.StatusBits));
    if (evidence.StatusBits & CSSM_CERT_STATUS_EXPIRED)
        note(CONFIRM_REASON_EXPIRED, "Certificate is expired.");
    else if (evidence.StatusBits & CSSM_CERT_STATUS_NOT_VALID_YET)
        note(CONFIRM_REASON_NOT_YET_VALID, "Certificate is not valid yet.");

    TRACE_VERIFICATION("Examining status codes. Number of status codes: %d",
                       static_cast<int>(evidence.NumStatusCodes));
    for (uint32_t i = 0; i < evidence.NumStatusCodes; ++i) {
        const CSSM_RETURN code = evidence.StatusCodes[i];
        if (code != CSSM_OK)
            cssmPerror("Server Certificate Verification", code);
        // Reasons noted earlier remain. With an expired code followed by an unknown one, the
        // expired bit is set and the examination then ends with the error, without reaching
        // conclude.
        if (!noteStatusCode(code)) {
            TRACE_VERIFICATION(
                "Unexpected status code. Certificate verification failed. User will not be prompted.");
            return CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
        }
    }
    return 0;
}

// False for a code that has no meaning here.
bool MacTrustExamination::noteStatusCode(CSSM_RETURN code) {
    for (const Meaning& meaning : kMeanings) {
        if (meaning.code == code) {
            note(meaning.reason, meaning.line);
            return true;
        }
    }

    if (IsRevoked(code))
        noteRevoked();
    else if (IsRevocationUnknown(code))
        noteRevocationUnknown();
    else
        return false;
    return true;
}

void MacTrustExamination::noteRevoked() {
    if (m_checkRevocation) {
        note(CONFIRM_REASON_REVOKED,
             "Status code: Certificate is revoked. Certificate verification failed. User will not be "
             "prompted");
    } else {
        // No bit is set, yet noteStatusCode still reports the code as known, so the examination
        // goes on.
        TRACE_VERIFICATION("Status code: Certificate is revoked, but revocation errors are being ignored");
    }
}

void MacTrustExamination::noteRevocationUnknown() {
    if (m_checkRevocation)
        note(CONFIRM_REASON_NO_REVOCATION_INFO, "Status code: Unable to check revocation. Will prompt user.");
    else
        TRACE_VERIFICATION(
            "Status code: Unable to check revocation, but revocation errors are being ignored");
}

bool MacTrustExamination::conclude() {
    if (m_context == CERT_CONTEXT_CODE_SIGNING) {
        TRACE_VERIFICATION("Certificate expiration is being ignored for code signing.");
        // Must come before the test of m_reasons: if expiry was the only reason, nothing is left
        // and a code-signing certificate can still pass.
        m_reasons &= ~CONFIRM_REASON_EXPIRED;
    }

    const CFIndex count = CFArrayGetCount(m_chain.get());
    // The count is tested first, as an empty chain has no last record to read. This stands ahead
    // of the test of m_reasons so that a missing root is noted even when there are other reasons.
    if (count == 0 || !(m_evidence[count - 1].StatusBits & CSSM_CERT_STATUS_IS_ROOT)) {
        note(CONFIRM_REASON_UNTRUSTED_SOURCE, "Certificate does not chain to a trusted root.");
        return false;
    }
    if (m_reasons != 0)
        return false;
    // Nothing was found wrong, but without a bit the caller could not tell this result from
    // acceptance.
    if (m_result == kSecTrustResultConfirm) {
        note(CONFIRM_REASON_UNSPECIFIED,
             "Certificate is valid, but the OS indicated that a prompt is required. Will prompt the user");
        return false;
    }
    TRACE_VERIFICATION("Examination of certificate completed successfully. Certificate is valid.");
    return true;
}

void MacTrustExamination::note(uint32_t reason, const char* line) {
    // The line is passed as an argument and not as the format, so a percent sign in it would be
    // logged as it stands.
    TRACE_VERIFICATION("%s", line);
    m_reasons |= reason;
}

}  // namespace zp
