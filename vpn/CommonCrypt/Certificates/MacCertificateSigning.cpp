// Signs digests with a certificate's private key from the keychain, and lists the TLS signature
// algorithms that the key can serve. Both jobs choose from one table, kSchemes, by the key type
// and size that the decoded OpenSSL certificate gives. SignHash reads those facts, fetches the
// key, and goes through Sign to CreateSignature. An EC key takes a longer way than an RSA key: its
// digest is adjusted beforehand and its signature converted afterwards.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/MacCertificate.cpp"

#include <algorithm>
#include <vector>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/CoreFoundationUtils.h"
#include "vpn/CommonCrypt/Certificates/Curves.h"
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct KeyInfo {
    eCertKeyType type = CERT_KEY_UNKNOWN;
    uint32_t bits = 0;
    uint32_t signatureSize = 0;
};

struct Scheme {
    eCertKeyType keyType;
    eHashAlg hash;
    eRSAPaddingType padding;  // RSA only
    // The address of the framework's constant, not its value, because the value is not known at
    // compile time and the table is constexpr.
    const SecKeyAlgorithm* algorithm;
    const char* tlsName;  // null if it is not offered to a server
};

// A filler for the EC rows. getKeyAlg does not compare it, but GetClientSignCapabilities does,
// with RSA_PADDING_PKCS1.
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
    // Null for a size that has no known curve, and then no scheme fits an EC key. For RSA the
    // result is not used, and a key of any size fits.
    const zp::Curve* curve = zp::FindCurve(keyBits);
    return scheme.keyType == keyType && (keyType == CERT_KEY_RSA || (curve && curve->digest == scheme.hash));
}

long getKeyAlg(eCertKeyType keyType, uint32_t keyBits, eHashAlg hash, eRSAPaddingType padding,
               auto_cfref<SecKeyAlgorithm>& algorithm) {
    if (keyType != CERT_KEY_RSA && keyType != CERT_KEY_EC)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    for (const Scheme& scheme : kSchemes) {
        // The hash and padding asked for matter only for RSA; an EC key gets the scheme of its
        // curve whatever they are. RSA with SHA-1 and PSS matches no row, so the loop runs out and
        // the result is CERTIFICATE_ERROR_UNEXPECTED.
        if (Fits(scheme, keyType, keyBits) &&
            (keyType == CERT_KEY_EC || (scheme.hash == hash && scheme.padding == padding))) {
            algorithm.reset(*scheme.algorithm);
            // The constant belongs to the framework, and reset takes over a reference without
            // adding one, so this adds the one that the holder will release.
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
    // Success without a key counts as a failure too, so callers need only test the returned
    // reference for null.
    if (status != errSecSuccess || !key) {
        LOG_FAILURE("SecIdentityCopyPrivateKey", status);
        key.reset();
    }
    return key;
}

long CreateSignature(SecKeyRef key, SecKeyAlgorithm algorithm, const Bytes& digest, Bytes& signature) {
    // The table goes by type and size alone, and a particular key may still be unable to use the
    // algorithm.
    if (!SecKeyIsAlgorithmSupported(key, kSecKeyOperationTypeSign, algorithm))
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_FAILED, "SecKeyIsAlgorithmSupported returned false");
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

// The digest comes by value, so that the EC path can adjust a copy of its own before signing.
long Sign(SecKeyRef key, const KeyInfo& info, Bytes digest, eHashAlg hash, eRSAPaddingType padding,
          Bytes& signature) {
    auto_cfref<SecKeyAlgorithm> algorithm;
    RETURN_IF_FAILED("getKeyAlg", getKeyAlg(info.type, info.bits, hash, padding, algorithm));
    if (info.type == CERT_KEY_RSA)
        return CreateSignature(key, algorithm.get(), digest, signature);

    RETURN_IF_FAILED("COpenSSLCertUtils::AdjustECDSADigest",
                     COpenSSLCertUtils::AdjustECDSADigest(digest, info.bits, hash));
    // The X9.62 algorithms give a DER sequence of two integers, whose length varies, so it goes
    // into a separate buffer and is then turned into the raw form for this key size.
    Bytes der;
    PROPAGATE_FAILURE(CreateSignature(key, algorithm.get(), digest, der));
    RETURN_IF_FAILED("COpenSSLCertUtils::GetRawSigFromECDSASig",
                     COpenSSLCertUtils::GetRawSigFromECDSASig(info.bits, der, signature));
    return 0;
}

}  // namespace

long CMacCertificate::SignHash(const uint8_t* hash, uint32_t hashLength, uint8_t* signature,
                               uint32_t& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) {
    // A null buffer is allowed only with a length of 0, which is how a caller can ask for the
    // size.
    if (!hash || (!signature && signatureLength != 0))
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_pOSSLCert)
        return CERTIFICATE_ERROR_NULL_POINTER;
    KeyInfo info;
    if (!ReadKeyInfo(*m_pOSSLCert, info))
        return CERTIFICATE_ERROR_SIGN_FAILED;
    // The length goes both ways. If the signature size is 256, a call with length 0 stops here
    // with the length set to 256, before the private key is fetched; a second call with 256 bytes
    // goes on to sign.
    if (signatureLength < info.signatureSize) {
        signatureLength = info.signatureSize;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }

    const auto_cfref<SecKeyRef> key = CopyPrivateKey(m_identity.get());
    Bytes made;
    if (!key || Sign(key.get(), info, Bytes(hash, hash + hashLength), algorithm, padding, made) != 0)
        return CERTIFICATE_ERROR_SIGN_FAILED;
    // The size checked earlier came from the certificate, this one from the signing itself.
    // Without this test the copy could run past the caller's buffer.
    if (made.size() > signatureLength) {
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_FAILED,
                         "SecTransform/SecKeyCreateSignature returned more data than expected");
    }
    std::copy(made.begin(), made.end(), signature);
    signatureLength = static_cast<uint32_t>(made.size());
    return 0;
}

long CMacCertificate::GetClientSignCapabilities(std::string& algorithms, bool& given) {
    // Reset before the checks, so that an early failure leaves no values from a previous call.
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

    for (const Scheme& scheme : kSchemes) {
        // The rows without a TLS name, RSA with MD5-SHA1 and with SHA-1, can be used by SignHash
        // but are not listed here.
        if (scheme.tlsName && Fits(scheme, info.type, info.bits) &&
            SecKeyIsAlgorithmSupported(key.get(), kSecKeyOperationTypeSign, *scheme.algorithm)) {
            AddSigalgToList(scheme.tlsName, algorithms);
            // An RSA key that supports only the PKCS1 rows fills the list but leaves this false;
            // one supported PSS row makes it true for good.
            given = given || scheme.padding != RSA_PADDING_PKCS1;
        }
    }
    // An empty list is an error, as for an EC key whose size has no known curve.
    return algorithms.empty() ? CERTIFICATE_ERROR_UNEXPECTED : 0;
}
