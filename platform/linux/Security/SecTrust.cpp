/*
 * Answers the Security framework's policy and trust calls by checking a certificate chain. A
 * policy search hands out one Policy, whose rules may gain a server name before they are copied
 * into a Trust along with the certificates. The calls that report on a Trust go through Evaluate,
 * which builds the chain with CheckChain, draws the evidence from it and lets Judge turn the
 * links' faults into a result. Once that has succeeded the outcome stays in the Trust, and later
 * calls read it back without checking again.
 */
#include <algorithm>
#include <cstring>

#include <Security/SecTrust.h>
#include <zp/ErrorQueueGuard.h>

#include "platform/linux/Security/ChainCheck.h"
#include "platform/linux/Security/Items.h"

using namespace zp;
using namespace zp::security;

struct zp::security::Policy final : cf::Counted<Policy> {
    ChainPolicy rules;
};

// Holds at most one policy. It is empty once that has been handed out, or from the start if the
// identifier was unknown.
struct zp::security::PolicySearch final : cf::Counted<PolicySearch> {
    cf::Ref<Policy> next;
};

struct zp::security::Trust final : cf::Counted<Trust> {
    std::vector<X509Ptr> certificates;
    ChainPolicy rules;

    // Filled by the evaluation. The evidence points into the chain.
    SecTrustResultType result = kSecTrustResultInvalid;
    // Stays CSSM_OK for a chain without faults; otherwise it is one of the chain's own faults,
    // picked by Judge.
    CSSM_RETURN gravestFault = CSSM_OK;
    // Must not change once the evidence is drawn, since the entries there point to the links'
    // fault lists.
    std::vector<ChainLink> chain;
    std::vector<CSSM_TP_APPLE_EVIDENCE_INFO> evidence;
};

namespace {

// The identifiers never leave the process, and are told apart by their addresses.
constexpr uint8_t kBasicPolicy[] = {1};
constexpr uint8_t kSslPolicy[] = {2};
constexpr uint8_t kCodeSigningPolicy[] = {3};

// The faults that a user may overrule, the gravest first.
constexpr CSSM_RETURN kRecoverableFaults[] = {
    CSSMERR_TP_NOT_TRUSTED,
    CSSMERR_TP_INVALID_ANCHOR_CERT,
    CSSMERR_APPLETP_HOSTNAME_MISMATCH,
    CSSMERR_APPLETP_INVALID_EXTENDED_KEY_USAGE,
    CSSMERR_TP_CERT_NOT_VALID_YET,
    CSSMERR_TP_CERT_EXPIRED,
};

// A chain without faults is Unspecified, a fault that is not in the recoverable list makes the
// failure fatal, and the rest is recoverable. One fatal fault outweighs however many recoverable
// ones.
void Judge(Trust& trust) {
    std::vector<CSSM_RETURN> faults;
    for (const ChainLink& link : trust.chain)
        faults.insert(faults.end(), link.faults.begin(), link.faults.end());

    const auto* const first = std::begin(kRecoverableFaults);
    const auto* const last = std::end(kRecoverableFaults);
    // Goes in chain order, so among several fatal faults the one of the earliest link is reported.
    const auto fatal = std::find_if(faults.begin(), faults.end(),
                                    [&](CSSM_RETURN fault) { return std::find(first, last, fault) == last; });
    if (faults.empty()) {
        trust.result = kSecTrustResultUnspecified;
    } else if (fatal != faults.end()) {
        trust.result = kSecTrustResultFatalTrustFailure;
        trust.gravestFault = *fatal;
    } else {
        trust.result = kSecTrustResultRecoverableTrustFailure;
        // The search runs over the list, not over the chain, so the list's order decides. If the
        // first link has expired and a later fault is a host name mismatch, the mismatch is
        // reported: it stands third in the list, expiry sixth.
        trust.gravestFault = *std::find_first_of(first, last, faults.begin(), faults.end());
    }
}

CSSM_TP_APPLE_EVIDENCE_INFO EvidenceOf(const ChainLink& link) {
    uint32_t bits = 0;
    if (link.Has(CSSMERR_TP_CERT_EXPIRED))
        bits |= CSSM_CERT_STATUS_EXPIRED;
    if (link.Has(CSSMERR_TP_CERT_NOT_VALID_YET))
        bits |= CSSM_CERT_STATUS_NOT_VALID_YET;
    // The signature itself is not verified for this bit, which is evidence only: Judge does not
    // look at it.
    if (X509_self_signed(link.certificate.get(), /*verify_signature=*/0) == 1)
        bits |= CSSM_CERT_STATUS_IS_ROOT;
    return {bits, static_cast<uint32_t>(link.faults.size()), link.faults.data()};
}

OSStatus Evaluate(Trust* trust) {
    if (!trust)
        return errSecParam;
    // Any result but Invalid marks a finished evaluation. Returning here keeps the evidence from
    // being appended twice, and the pointers that callers already have from going stale.
    if (trust->result != kSecTrustResultInvalid)
        return errSecSuccess;

    const ErrorQueueGuard errors;
    trust->chain = CheckChain(trust->certificates, trust->rules);
    // The result is still Invalid at this point, so the next call tries again.
    if (trust->chain.empty())
        return errSecInternalComponent;
    for (const ChainLink& link : trust->chain)
        trust->evidence.push_back(EvidenceOf(link));
    // Comes last, because it sets the result that marks the evaluation as done.
    Judge(*trust);
    return errSecSuccess;
}

}  // namespace

const CSSM_OID CSSMOID_APPLE_X509_BASIC{sizeof kBasicPolicy, kBasicPolicy};
const CSSM_OID CSSMOID_APPLE_TP_SSL{sizeof kSslPolicy, kSslPolicy};
const CSSM_OID CSSMOID_APPLE_TP_CODE_SIGNING{sizeof kCodeSigningPolicy, kCodeSigningPolicy};

OSStatus SecPolicySearchCreate(CSSM_CERT_TYPE type, const CSSM_OID* identifier, const CSSM_DATA* value,
                               SecPolicySearchRef* search) {
    // A value is refused here; a server name is given later, through SecPolicySetValue.
    if (type != CSSM_CERT_X_509v3 || !identifier || value || !search)
        return errSecParam;
    auto made = cf::Make<PolicySearch>();
    // Addresses are compared, so the identifier has to point at one of the three arrays above, and
    // a copy of their bytes does not match. An unknown identifier still yields a search, but its
    // first SecPolicySearchCopyNext returns errSecItemNotFound.
    if (identifier->Data == kBasicPolicy || identifier->Data == kSslPolicy ||
        identifier->Data == kCodeSigningPolicy) {
        made->next = cf::Make<Policy>();
        made->next->rules.tlsServer = identifier->Data == kSslPolicy;
        made->next->rules.codeSigning = identifier->Data == kCodeSigningPolicy;
    }
    *search = made.release();
    return errSecSuccess;
}

// Moves the policy out of the search instead of sharing it, so a second call finds nothing.
OSStatus SecPolicySearchCopyNext(SecPolicySearchRef search, SecPolicyRef* policy) {
    if (!search || !policy)
        return errSecParam;
    *policy = search->next.release();
    return *policy ? errSecSuccess : errSecItemNotFound;
}

OSStatus SecPolicySetValue(SecPolicyRef policy, const CSSM_DATA* value) {
    CSSM_APPLE_TP_SSL_OPTIONS options{};
    if (!policy || !policy->rules.tlsServer || !value || !value->Data || value->Length != sizeof options)
        return errSecParam;
    // Copied out, because the caller's bytes need not be aligned for the structure.
    std::memcpy(&options, value->Data, sizeof options);
    if (options.Version != CSSM_APPLE_TP_SSL_OPTS_VERSION || options.Flags != 0 ||
        (options.ServerNameLen > 0 && !options.ServerName))
        return errSecParam;

    // The name is counted, not terminated. A length of 0 gives an empty name, which replaces one
    // set before.
    const std::string_view name(options.ServerName, options.ServerNameLen);
    // A zero byte inside would make the name look shorter to code that stops at the first one.
    if (name.find('\0') != std::string_view::npos)
        return errSecParam;
    policy->rules.serverName = name;
    return errSecSuccess;
}

OSStatus SecTrustCreateWithCertificates(CFArrayRef certificates, SecPolicyRef policy, SecTrustRef* trust) {
    if (!certificates || certificates->values.empty() || !policy || !trust)
        return errSecParam;
    auto made = cf::Make<Trust>();
    // A copy, so a later SecPolicySetValue on the policy does not reach this trust.
    made->rules = policy->rules;
    for (const void* value : certificates->values) {
        const Certificate* certificate = cf::Cast<Certificate>(value);
        // One object of another type fails the whole call, and `*trust` is left unwritten.
        if (!certificate)
            return errSecParam;
        made->certificates.push_back(Share(certificate->x509.get()));
    }
    *trust = made.release();
    return errSecSuccess;
}

OSStatus SecTrustEvaluate(SecTrustRef trust, SecTrustResultType* result) {
    return SecTrustGetResult(trust, result, nullptr, nullptr);
}

OSStatus SecTrustGetTrustResult(SecTrustRef trust, SecTrustResultType* result) {
    return SecTrustGetResult(trust, result, nullptr, nullptr);
}

// The returned status tells whether the evaluation could be made, and `code` what it found: if
// expiry is the only fault, the call returns errSecSuccess and `code` holds
// CSSMERR_TP_CERT_EXPIRED.
OSStatus SecTrustGetCssmResultCode(SecTrustRef trust, OSStatus* code) {
    const OSStatus status = code ? Evaluate(trust) : errSecParam;
    if (status == errSecSuccess)
        *code = static_cast<OSStatus>(trust->gravestFault);
    return status;
}

OSStatus SecTrustGetResult(SecTrustRef trust, SecTrustResultType* result, CFArrayRef* chain,
                           CSSM_TP_APPLE_EVIDENCE_INFO** evidence) {
    if (const OSStatus status = Evaluate(trust))
        return status;
    if (result)
        *result = trust->result;
    // Still owned by the trust and gone with it. There is one entry for each certificate in
    // `chain`, in the same order.
    if (evidence)
        *evidence = trust->evidence.data();
    if (chain) {
        auto certificates = cf::Make<cf::Array>();
        for (const ChainLink& link : trust->chain)
            CFArrayAppendValue(certificates.get(),
                               cf::Make<Certificate>(Share(link.certificate.get())).get());
        *chain = certificates.release();
    }
    return errSecSuccess;
}

bool SecTrustEvaluateWithError(SecTrustRef trust, CFErrorRef* error) {
    OSStatus status = Evaluate(trust);
    // An evaluation that could be made still counts as an error here if it found a fault,
    // recoverable or not.
    if (status == errSecSuccess)
        status = static_cast<OSStatus>(trust->gravestFault);
    if (status != errSecSuccess) {
        const cf::Ref<const cf::String> description(SecCopyErrorMessageString(status, nullptr));
        cf::ReportError(error, kCFErrorDomainOSStatus, status, description->text);
    }
    return status == errSecSuccess;
}
