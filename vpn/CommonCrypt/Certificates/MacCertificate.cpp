/*
 * Pairs the system's reference to a certificate or identity with its OpenSSL decoding. The
 * decoding, shared through shareX509, supplies key data for signing, while the reference goes to
 * the system's trust evaluation. Verify builds a policy and an array of certificates, runs that
 * evaluation, and then lays its own compliance and pin checks over the resulting chain. SignHash
 * and GetClientSignCapabilities choose from one table of schemes by the key's type and size, and
 * leave the signing to the private key behind the identity. Operational failures come back as
 * return codes, and doubts about a certificate as bits in `reasons`.
 */
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/asn1.h>

#include <Security/SecKeychain.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/SecCertificateX509.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/CoreFoundationUtils.h"
#include "vpn/CommonCrypt/Certificates/Curves.h"
#include "vpn/CommonCrypt/Certificates/MacSecurityCalls.h"
#include "vpn/CommonCrypt/Certificates/MacTrustExamination.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

namespace {

long CreateCertificate(uint32_t length, const uint8_t* der, auto_cfref<SecCertificateRef>& certificate) {
    const auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, der, length));
    if (!data)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "CFDataCreate failed");
    // Gives null for bytes that are not a DER certificate, so malformed input ends in the same
    // provider error as a lack of memory; only the log tells them apart.
    certificate.reset(SecCertificateCreateWithData(kCFAllocatorDefault, data.get()));
    if (!certificate)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "SecCertificateCreateWithData failed");
    return 0;
}

// Whether the bytes are one definite-length encoding with nothing after it, as their outer header says.
bool IsOneEncoding(uint32_t length, const uint8_t* der) {
    // ASN1_get_object returns bits: 0x80 for an error, 0x20 for a constructed value and 0x01 for
    // an indefinite length. Only a constructed value may have an indefinite length, hence 0x21.
    constexpr int kFailed = 0x80;
    constexpr int kIndefinite = 0x21;
    const zp::ErrorQueueGuard errors;
    const unsigned char* content = der;
    long contentLength = 0;
    int tag = 0;
    int tagClass = 0;
    const int read = ASN1_get_object(&content, &contentLength, &tag, &tagClass, length);
    // The call has moved `content` past the header, so the difference is the header's size. A
    // header of 4 bytes that announces 1000 passes with a length of 1004; one stray byte at the
    // end makes it 1005, and the answer is false.
    return (read & kFailed) == 0 && read != kIndefinite &&
           static_cast<size_t>(content - der) + static_cast<size_t>(contentLength) == length;
}

// Shares `decoded`, the certificate of these bytes, unless it is null or the bytes hold more than one
// encoding: those take the way of any other bytes, which refuses what follows a certificate.
long MakeCertificate(uint32_t length, const uint8_t* der, X509* decoded,
                     auto_cfref<SecCertificateRef>& certificate) {
    if (decoded && der && IsOneEncoding(length, der)) {
        // Sharing is a short cut and may fail without harm: on null the bytes are decoded below as
        // if no `decoded` had been given.
        certificate.reset(zp::SecCertificateCreateWithX509(decoded));
        if (certificate)
            return 0;
    }
    return CreateCertificate(length, der, certificate);
}

// Success needs both a good status and a reference, so callers need not test for null after a 0.
long CopyCertificate(SecIdentityRef identity, auto_cfref<SecCertificateRef>& certificate) {
    const OSStatus status = SecIdentityCopyCertificate(identity, certificate.receive());
    if (status == errSecSuccess && certificate)
        return 0;
    LOG_FAILURE("SecIdentityCopyCertificate", status);
    // The line logged above would show a status that means success, so this one names the real
    // trouble.
    if (status == errSecSuccess)
        LOG_ERROR("SecIdentityCopyCertificate returned nil certificate reference but no error code");
    return CERTIFICATE_ERROR_PROVIDER_ERROR;
}

}  // namespace

// The other constructors delegate here, so `result` is 0 before they do anything, and an early
// return with no failure leaves it so.
CMacCertificate::CMacCertificate(long& result, uint32_t storeType) : StoreCertificate(storeType) {
    result = 0;
}

CMacCertificate::CMacCertificate(long& result, uint32_t storeType, SecIdentityRef identity)
    : CMacCertificate(result, storeType) {
    if (!identity)
        return;
    // The certificate is opened first and the identity kept only if that worked. After a failure
    // m_identity is still null, and DeleteFromStore refuses.
    result = openOpenSSLCert(identity);
    if (result != 0) {
        LOG_FAILURE("openOpenSSLCert", result);
        return;
    }
    // As with the results of the Create functions above, reset takes over a reference without
    // adding one. The retain adds this object's own; without it, destroying the object would give
    // up the caller's.
    m_identity.reset(identity);
    m_identity.retain();
}

CMacCertificate::CMacCertificate(long& result, uint32_t storeType, SecCertificateRef certificate)
    : CMacCertificate(result, storeType) {
    if (!certificate) {
        result = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    // It never changes, so holding it is as good as a copy.
    auto_cfref<SecCertificateRef> held(certificate);
    held.retain();
    result = adopt(held);
    if (result != 0)
        LOG_FAILURE("CMacCertificate::Open", result);
}

// Sets the decoded certificate but not m_certificate, which is why Verify turns down an object
// made from an identity. The local reference ends with this function and `decoded` belongs to it,
// so shareX509 has to secure a hold of its own.
long CMacCertificate::openOpenSSLCert(SecIdentityRef identity) {
    auto_cfref<SecCertificateRef> certificate;
    PROPAGATE_FAILURE(CopyCertificate(identity, certificate));
    X509* decoded = nullptr;
    PROPAGATE_FAILURE(zp::DecodedCertificate(certificate.get(), decoded));
    RETURN_IF_FAILED("OpenOpenSSLCert", shareX509(decoded));
    return 0;
}

long CMacCertificate::Open(uint32_t length, const uint8_t* der) {
    return Open(length, der, nullptr);
}

long CMacCertificate::Open(uint32_t length, const uint8_t* der, X509* decoded) {
    if (!der)
        return CERTIFICATE_ERROR_NULL_POINTER;
    // The old certificate is dropped before the new bytes are decoded, so a failed reopening
    // leaves the object empty instead of still answering for the earlier certificate. A null `der`
    // is refused before this and changes nothing.
    if (m_certificate) {
        m_certificate.reset();
        m_pOSSLCert.reset();
    }
    auto_cfref<SecCertificateRef> certificate;
    PROPAGATE_FAILURE(MakeCertificate(length, der, decoded, certificate));
    return adopt(certificate);
}

// The inner certificate is the very one that the reference holds, so neither is decoded twice.
long CMacCertificate::adopt(const auto_cfref<SecCertificateRef>& certificate) {
    X509* decoded = nullptr;
    PROPAGATE_FAILURE(zp::DecodedCertificate(certificate.get(), decoded));
    m_certificate = certificate;
    RETURN_IF_FAILED("OpenOpenSSLCert", shareX509(decoded));
    return 0;
}

// Works from the identity, not from m_certificate, which that way of opening leaves null. The
// members are not cleared afterwards: the object still holds its identity and decoded certificate
// once the keychain item is gone.
long CMacCertificate::DeleteFromStore() {
    if (!m_identity)
        return CERTIFICATE_ERROR_NULL_POINTER;
    auto_cfref<SecCertificateRef> certificate;
    PROPAGATE_FAILURE(CopyCertificate(m_identity.get(), certificate));
    RETURN_IF_STATUS("SecKeychainItemDelete", SecKeychainItemDelete(certificate.get()),
                     CERTIFICATE_ERROR_PROVIDER_ERROR);
    return 0;
}

// Accepts and ignores any password, since signing reaches the private key through the identity and
// not through a protected file.
long CMacCertificate::SetPassword(const char* /*password*/) {
    return 0;
}

long CMacCertificate::AddVerificationCert(uint32_t length, const uint8_t* der) {
    return AddVerificationCert(length, der, nullptr);
}

// Certificates are kept in the order of the calls, and one that is added twice is listed twice.
// They stay through a later Open, which does not touch this array.
long CMacCertificate::AddVerificationCert(uint32_t length, const uint8_t* der, X509* decoded) {
    if (length == 0 || !der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_verificationCerts)
        m_verificationCerts.reset(CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks));
    if (!m_verificationCerts) {
        // CFArrayCreateMutable reports no status, so ENOMEM stands in for one in the log.
        LOG_FAILURE("CFArrayCreateMutable", ENOMEM);
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }

    auto_cfref<SecCertificateRef> certificate;
    PROPAGATE_FAILURE(MakeCertificate(length, der, decoded, certificate));
    // An array with kCFTypeArrayCallBacks retains what it is given, so the local reference may go
    // when this function returns.
    CFArrayAppendValue(m_verificationCerts.get(), certificate.get());
    return 0;
}

// Goes by the store type given at construction; neither the certificate nor the key is asked.
long CMacCertificate::FromSmartcard(bool& fromSmartcard) {
    fromSmartcard = GetStoreType() == CERT_STORE_MAC_SCARD;
    return 0;
}

// Verification, by the system's trust evaluation.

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

// The later checks report differently. A compliance failure only sets a bit, so with no pins
// configured the call still returns 0; a pin mismatch sets its bit and also comes back as the
// return code. A caller therefore has to look at both.
long CMacCertificate::Verify(eCertContextID context, bool checkRevocation, const char* serverName,
                             uint32_t& reasons) {
    // Both are needed: the reference goes into the trust evaluation, and the decoded certificate
    // serves the compliance check when there is no chain.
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
    // May be null even though Run succeeded. Compliance then falls back to the leaf, and the pins
    // to the presented certificates.
    const CFArrayRef chain = examination.Chain();

    if (COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode())
        checkCompliance(chain, reasons);

    if (m_pinList.empty())
        return 0;
    if (!chain) {
        TRACE_VERIFICATION(
            "Certificate chain is not available. Performing pin checks on the certificates received from "
            "headend.");
    }
    // Other failures of the pin check are returned without a bit in `reasons`, so the mismatch bit
    // always means that a comparison was made and failed.
    const long result = verifyCertificatePinPolicy(chain ? chain : presented.get());
    if (result == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED)
        reasons |= CONFIRM_REASON_PIN_MISMATCH;
    RETURN_IF_FAILED("CMacCertificate::verifyCertificatePinPolicy", result);
    return 0;
}

// `policy` is emptied first and assigned last. If the TLS options cannot be set, the caller gets
// null and not a policy that lacks them.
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
        // The length leaves out the terminating zero, so "host" gives 4, and a null name gives 0.
        // The structure holds only a pointer to the name, and CSSM_DATA only a pointer to the
        // structure, so both must stay alive during SecPolicySetValue.
        const CSSM_APPLE_TP_SSL_OPTIONS options{
            CSSM_APPLE_TP_SSL_OPTS_VERSION, static_cast<uint32_t>(serverName ? std::strlen(serverName) : 0),
            serverName, /*Flags=*/0};
        const CSSM_DATA value{sizeof options, reinterpret_cast<const uint8_t*>(&options)};
        RETURN_IF_STATUS("SecPolicySetValue", SecPolicySetValue(found.get(), &value),
                         CERTIFICATE_ERROR_PROVIDER_ERROR);
    }
    policy = found;
    return 0;
}

// This certificate, then those added for its verification. Null if there is no memory for them.
auto_cfref<CFArrayRef> CMacCertificate::presentedCertificates() const {
    // Inserting into a copy keeps m_verificationCerts as it was. With A and B added, each call
    // gives this certificate, A, B; inserting into the member itself would put this certificate in
    // once more at every Verify.
    const CFMutableArrayRef certificates =
        m_verificationCerts ? CFArrayCreateMutableCopy(kCFAllocatorDefault, 0, m_verificationCerts.get())
                            : CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    auto_cfref<CFArrayRef> owner(certificates);
    // It has to stand at index 0, because a trust evaluation takes the first certificate as the
    // one to judge and the rest as help in building the chain. The mutable pointer is kept beside
    // `owner` for this insertion, as `owner` has the immutable type.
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

    // Anything but 0 counts as not compliant, including a certificate in the chain that could not
    // be decoded. The code itself is dropped here and only the bit goes on to the caller.
    if ((chain ? verifyFIPSPolicy(chain, reasons) : IsFIPSCompliant(reasons)) == 0) {
        TRACE_VERIFICATION("FIPS compliance check successful.");
        return;
    }
    TRACE_VERIFICATION(
        "FIPS compliance check failed. Certificate verification failed. User will not be prompted.");
    reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
}

// Stops at the first certificate that fails, so `reasons` does not gather what later ones might
// have added.
long CMacCertificate::verifyFIPSPolicy(CFArrayRef certificates, uint32_t& reasons) {
    if (!certificates)
        return CERTIFICATE_ERROR_NULL_POINTER;
    // A certificate that cannot be read has not been checked, so it fails the chain wherever it stands.
    for (CFIndex i = 0; i < CFArrayGetCount(certificates); ++i) {
        X509* decoded = nullptr;
        PROPAGATE_FAILURE(DecodedElement(certificates, i, decoded));
        RETURN_IF_FAILED("IsFIPSCompliant", COpenSSLCertificate::IsFIPSCompliant(decoded, reasons));
    }
    return 0;
}

// Unlike verifyFIPSPolicy, this passes over a certificate that cannot be decoded. A pin passes by
// finding a match, so a missing certificate takes away a chance to match and never adds one.
long CMacCertificate::verifyCertificatePinPolicy(CFArrayRef certificates) const {
    if (!certificates)
        return matchPins(nullptr);
    // A certificate that is left out can only make the check fail.
    const zp::X509StackPtr readable(sk_X509_new_null());
    for (CFIndex i = 0; i < CFArrayGetCount(certificates); ++i) {
        X509* decoded = nullptr;
        if (DecodedElement(certificates, i, decoded) == 0)
            zp::Push(readable.get(), zp::Share(decoded));
    }
    return matchPins(readable.get());
}

// Signing with the key of the identity.

namespace {

using Bytes = std::vector<uint8_t>;

// What signing needs to know of a key, as read from the certificate and not from the private key.
struct KeyInfo {
    eCertKeyType type = CERT_KEY_UNKNOWN;
    uint32_t bits = 0;
    // The room that SignHash requires in the caller's buffer, in bytes.
    uint32_t signatureSize = 0;
};

// One row serves two uses: getKeyAlg looks up the algorithm for a requested signature, and
// GetClientSignCapabilities lists the names. A row with a null name, such as RSA with SHA-1, can
// still sign on request.
struct Scheme {
    eCertKeyType keyType;
    eHashAlg hash;
    eRSAPaddingType padding;  // RSA only
    // A pointer to the framework's constant: its value is known only at run time, but its address
    // is a constant expression, which the constexpr table requires.
    const SecKeyAlgorithm* algorithm;
    const char* tlsName;  // null if it is not offered to a server
};

// GetClientSignCapabilities takes any padding but RSA_PADDING_PKCS1 as a sign of RSA-PSS or ECDSA,
// so this value must differ from RSA_PADDING_PKCS1.
constexpr eRSAPaddingType kNoPadding{};

// In the order in which they are offered.
// clang-format off
constexpr Scheme kSchemes[] = {
    {CERT_KEY_RSA, HASH_ALG_MD5_SHA1, RSA_PADDING_PKCS1, &kSecKeyAlgorithmRSASignatureDigestPKCS1v15Raw, nullptr},
    {CERT_KEY_RSA, HASH_ALG_SHA1, RSA_PADDING_PKCS1, &kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA1, nullptr},
    {CERT_KEY_RSA, HASH_ALG_SHA256, RSA_PADDING_PKCS1, &kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA256, "RSA+SHA256"},
    {CERT_KEY_RSA, HASH_ALG_SHA384, RSA_PADDING_PKCS1, &kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA384, "RSA+SHA384"},
    {CERT_KEY_RSA, HASH_ALG_SHA512, RSA_PADDING_PKCS1, &kSecKeyAlgorithmRSASignatureDigestPKCS1v15SHA512, "RSA+SHA512"},
    {CERT_KEY_RSA, HASH_ALG_SHA256, RSA_PADDING_PSS, &kSecKeyAlgorithmRSASignatureDigestPSSSHA256, "RSA-PSS+SHA256"},
    {CERT_KEY_RSA, HASH_ALG_SHA384, RSA_PADDING_PSS, &kSecKeyAlgorithmRSASignatureDigestPSSSHA384, "RSA-PSS+SHA384"},
    {CERT_KEY_RSA, HASH_ALG_SHA512, RSA_PADDING_PSS, &kSecKeyAlgorithmRSASignatureDigestPSSSHA512, "RSA-PSS+SHA512"},
    {CERT_KEY_EC, HASH_ALG_SHA256, kNoPadding, &kSecKeyAlgorithmECDSASignatureDigestX962SHA256, "ECDSA+SHA256"},
    {CERT_KEY_EC, HASH_ALG_SHA384, kNoPadding, &kSecKeyAlgorithmECDSASignatureDigestX962SHA384, "ECDSA+SHA384"},
    {CERT_KEY_EC, HASH_ALG_SHA512, kNoPadding, &kSecKeyAlgorithmECDSASignatureDigestX962SHA512, "ECDSA+SHA512"},
};
// clang-format on

// An EC key has one scheme only: that of the digest which goes with its curve.
bool Fits(const Scheme& scheme, eCertKeyType keyType, uint32_t keyBits) {
    // For RSA the result is ignored, and any key size fits. For EC, a curve whose digest is
    // HASH_ALG_SHA384 fits the ECDSA+SHA384 row alone, and a size with no known curve fits none.
    const zp::Curve* curve = zp::FindCurve(keyBits);
    return scheme.keyType == keyType && (keyType == CERT_KEY_RSA || (curve && curve->digest == scheme.hash));
}

// For RSA, hash and padding must both match: SHA-256 with PSS finds the RSA-PSS+SHA256 row, while
// SHA-1 with PSS has no row and gives CERTIFICATE_ERROR_UNEXPECTED. For EC both arguments are
// ignored, as the curve alone decides; Sign then adjusts the digest to suit.
long getKeyAlg(eCertKeyType keyType, uint32_t keyBits, eHashAlg hash, eRSAPaddingType padding,
               auto_cfref<SecKeyAlgorithm>& algorithm) {
    if (keyType != CERT_KEY_RSA && keyType != CERT_KEY_EC)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    for (const Scheme& scheme : kSchemes) {
        if (Fits(scheme, keyType, keyBits) &&
            (keyType == CERT_KEY_EC || (scheme.hash == hash && scheme.padding == padding))) {
            algorithm.reset(*scheme.algorithm);
            // The framework owns its constant, so the holder needs a reference of its own to give
            // up later.
            algorithm.retain();
            return 0;
        }
    }
    return CERTIFICATE_ERROR_UNEXPECTED;
}

bool ReadKeyInfo(const COpenSSLCertificate& certificate, KeyInfo& info) {
    const long result = certificate.GetKeyInfo(info.type, info.bits, info.signatureSize);
    if (result != 0)
        LOG_FAILURE("COpenSSLCertificate::GetKeyInfo", result);
    return result == 0;
}

// Null after a failure.
auto_cfref<SecKeyRef> CopyPrivateKey(SecIdentityRef identity) {
    auto_cfref<SecKeyRef> key;
    const OSStatus status = SecIdentityCopyPrivateKey(identity, key.receive());
    if (status != errSecSuccess || !key) {
        LOG_FAILURE("SecIdentityCopyPrivateKey", status);
        key.reset();
    }
    return key;
}

long CreateSignature(SecKeyRef key, SecKeyAlgorithm algorithm, const Bytes& digest, Bytes& signature) {
    // Asked first because a key may not support every algorithm of its type; such a key is refused
    // here with a message of its own.
    if (!SecKeyIsAlgorithmSupported(key, kSecKeyOperationTypeSign, algorithm))
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_FAILED, "SecKeyIsAlgorithmSupported returned false");
    // The algorithms in the table are the Digest variants, which take the finished hash and do not
    // hash it again.
    const auto_cfref<CFDataRef> data(
        CFDataCreate(kCFAllocatorDefault, digest.data(), static_cast<CFIndex>(digest.size())));
    if (!data)
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_FAILED, "CFDataCreate failed");

    auto_cfref<CFErrorRef> error;
    const auto_cfref<CFDataRef> made(SecKeyCreateSignature(key, algorithm, data.get(), error.receive()));
    if (error || !made) {
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_FAILED, "SecKeyCreateSignature failed: %s",
                         CoreFoundationUtils::CFErrorToString(error.get()).c_str());
    }
    return CoreFoundationUtils::CFDataToVector(made.get(), signature);
}

// Takes the digest by value because AdjustECDSADigest alters it, and the caller's hash must stay
// as it was. RSA signatures are returned as made; only EC needs the steps before and after.
long Sign(SecKeyRef key, const KeyInfo& info, Bytes digest, eHashAlg hash, eRSAPaddingType padding,
          Bytes& signature) {
    auto_cfref<SecKeyAlgorithm> algorithm;
    RETURN_IF_FAILED("getKeyAlg", getKeyAlg(info.type, info.bits, hash, padding, algorithm));
    if (info.type == CERT_KEY_RSA)
        return CreateSignature(key, algorithm.get(), digest, signature);

    RETURN_IF_FAILED("COpenSSLCertUtils::AdjustECDSADigest",
                     COpenSSLCertUtils::AdjustECDSADigest(digest, info.bits, hash));
    // The X962 algorithms give a DER sequence of two integers, whose length varies from one
    // signature to the next. Callers get the raw form instead, laid out by the key's size.
    Bytes der;
    PROPAGATE_FAILURE(CreateSignature(key, algorithm.get(), digest, der));
    RETURN_IF_FAILED("COpenSSLCertUtils::GetRawSigFromECDSASig",
                     COpenSSLCertUtils::GetRawSigFromECDSASig(info.bits, der, signature));
    return 0;
}

}  // namespace

// Can be called twice: first with a null `signature` and length 0 to learn the size, then with a
// buffer. If signatureSize is 256, the first call sets the length to 256 and returns
// CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, and the second signs.
long CMacCertificate::SignHash(const uint8_t* hash, uint32_t hashLength, uint8_t* signature,
                               uint32_t& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) {
    if (!hash || (!signature && signatureLength != 0))
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_pOSSLCert)
        return CERTIFICATE_ERROR_NULL_POINTER;
    KeyInfo info;
    if (!ReadKeyInfo(*m_pOSSLCert, info))
        return CERTIFICATE_ERROR_SIGN_FAILED;
    // Tested before the private key is fetched, so asking for the size involves no use of the key.
    if (signatureLength < info.signatureSize) {
        signatureLength = info.signatureSize;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }

    const auto_cfref<SecKeyRef> key = CopyPrivateKey(m_identity.get());
    Bytes made;
    if (!key || Sign(key.get(), info, Bytes(hash, hash + hashLength), algorithm, padding, made) != 0)
        return CERTIFICATE_ERROR_SIGN_FAILED;
    // signatureSize comes from the certificate, but these bytes come from the key. The test keeps
    // the copy below within the caller's buffer should the two disagree.
    if (made.size() > signatureLength) {
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_FAILED,
                         "SecTransform/SecKeyCreateSignature returned more data than expected");
    }
    std::copy(made.begin(), made.end(), signature);
    // The length becomes what was written, which may be less than the buffer holds.
    signatureLength = static_cast<uint32_t>(made.size());
    return 0;
}

long CMacCertificate::GetClientSignCapabilities(std::string& algorithms, bool& given) {
    // Both outputs are reset before the first check, so no failure leaves values from an earlier
    // call in them.
    algorithms.clear();
    given = false;
    if (!m_pOSSLCert)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "OpenSSL cert pointer is null");
    if (!m_identity)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "SecIdentityRef pointer is null");
    KeyInfo info;
    if (!ReadKeyInfo(*m_pOSSLCert, info))
        return CERTIFICATE_ERROR_UNEXPECTED;
    const auto_cfref<SecKeyRef> key = CopyPrivateKey(m_identity.get());
    if (!key)
        return CERTIFICATE_ERROR_UNEXPECTED;

    // A scheme is listed if it has a name, fits the certificate's key and is supported by the
    // private key. An RSA key that can do only PKCS1 yields the three PKCS1 names with `given`
    // false; one PSS or ECDSA scheme among them turns it true for good.
    for (const Scheme& scheme : kSchemes) {
        if (scheme.tlsName && Fits(scheme, info.type, info.bits) &&
            SecKeyIsAlgorithmSupported(key.get(), kSecKeyOperationTypeSign, *scheme.algorithm)) {
            AddSigalgToList(scheme.tlsName, algorithms);
            given = given || scheme.padding != RSA_PADDING_PKCS1;
        }
    }
    // An empty list counts as a failure, since the key could then sign nothing that may be
    // offered.
    return algorithms.empty() ? CERTIFICATE_ERROR_UNEXPECTED : 0;
}
