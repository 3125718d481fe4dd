// Policies and trust evaluation. On Linux the anchors are the distribution's CA folder and the
// self-signed certificates of the system keychain. The other certificates of that keychain, and those of
// the default keychain, only help to build a chain. Revocation is not checked.
//
// One thread at a time may use an object of this header.
#pragma once

#include <Security/SecCertificate.h>

namespace zp::security {
struct Policy;
struct PolicySearch;
struct Trust;
}  // namespace zp::security

using SecPolicyRef = zp::security::Policy*;
using SecPolicySearchRef = zp::security::PolicySearch*;
using SecTrustRef = zp::security::Trust*;

// The basic policy checks the chain and the dates; the SSL policy also the server purpose and the name.
// The code-signing policy asks for a signer that is no authority, with the code-signing purpose and, if it
// states key usages, digital signature; for authorities that name code signing if they name extended key
// usages; and for no signature with MD5 or SHA-1, and no RSA or DSA key under 2048 bits or curve under 224.
extern ZP_EXPORT const CSSM_OID CSSMOID_APPLE_X509_BASIC;
extern ZP_EXPORT const CSSM_OID CSSMOID_APPLE_TP_SSL;
extern ZP_EXPORT const CSSM_OID CSSMOID_APPLE_TP_CODE_SIGNING;

inline constexpr uint32_t CSSM_APPLE_TP_SSL_OPTS_VERSION = 1;

struct CSSM_APPLE_TP_SSL_OPTIONS {
    uint32_t Version;
    uint32_t ServerNameLen;  // 0: the name is not checked
    const char* ServerName;
    uint32_t Flags;  // must be 0
};

// A search finds the one policy with this identifier. `value` must be null.
ZP_EXPORT OSStatus SecPolicySearchCreate(CSSM_CERT_TYPE type, const CSSM_OID* identifier,
                                         const CSSM_DATA* value, SecPolicySearchRef* search);
ZP_EXPORT OSStatus SecPolicySearchCopyNext(SecPolicySearchRef search, SecPolicyRef* policy);
// Gives the SSL policy a copy of the options that `value` holds.
ZP_EXPORT OSStatus SecPolicySetValue(SecPolicyRef policy, const CSSM_DATA* value);

// On Linux an evaluation ends as "unspecified" (trusted), as a recoverable failure (dates, name, purpose,
// no anchor) or as a fatal one (anything else).
enum SecTrustResultType : uint32_t {
    kSecTrustResultInvalid = 0,
    kSecTrustResultProceed = 1,
    kSecTrustResultConfirm = 2,
    kSecTrustResultDeny = 3,
    kSecTrustResultUnspecified = 4,
    kSecTrustResultRecoverableTrustFailure = 5,
    kSecTrustResultFatalTrustFailure = 6,
    kSecTrustResultOtherError = 7,
};

inline constexpr uint32_t CSSM_CERT_STATUS_EXPIRED = 0x1;
inline constexpr uint32_t CSSM_CERT_STATUS_NOT_VALID_YET = 0x2;
inline constexpr uint32_t CSSM_CERT_STATUS_IS_ROOT = 0x10;  // self-signed, trusted or not

struct CSSM_TP_APPLE_EVIDENCE_INFO {
    uint32_t StatusBits;
    uint32_t NumStatusCodes;
    const CSSM_RETURN* StatusCodes;
};

// The first certificate is the one in question; the others may be its issuers.
ZP_EXPORT OSStatus SecTrustCreateWithCertificates(CFArrayRef certificates, SecPolicyRef policy,
                                                  SecTrustRef* trust);

// A trust object is evaluated once, by the first of the calls below. Their status says whether that could
// be done, not whether the certificate is trusted.
ZP_EXPORT OSStatus SecTrustEvaluate(SecTrustRef trust, SecTrustResultType* result);
ZP_EXPORT OSStatus SecTrustGetTrustResult(SecTrustRef trust, SecTrustResultType* result);
// The gravest status code of the chain, or 0.
ZP_EXPORT OSStatus SecTrustGetCssmResultCode(SecTrustRef trust, OSStatus* code);
// The caller releases the chain, which starts with the leaf. The evidence has a record for each of its
// certificates, and lives as long as `trust`.
ZP_EXPORT OSStatus SecTrustGetResult(SecTrustRef trust, SecTrustResultType* result, CFArrayRef* chain,
                                     CSSM_TP_APPLE_EVIDENCE_INFO** evidence);
// True if the certificate is trusted. Otherwise `error`, if given, holds an error that the caller releases.
ZP_EXPORT bool SecTrustEvaluateWithError(SecTrustRef trust, CFErrorRef* error);
