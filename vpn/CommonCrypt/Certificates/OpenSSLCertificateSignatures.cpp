// COpenSSLCertificate: signatures made with the certificate's key.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/OpenSSLCertificate.cpp"

#include <vector>

#include <openssl/rsa.h>

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/Curves.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/OpenSSLError.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both lists use OpenSSL's colon-separated syntax for signature algorithms, in order of
// preference. The entries that begin with plain "RSA+" mean PKCS#1 v1.5 padding, so an RSA key
// offers PSS first.
constexpr char kRsaAlgorithms[] =
    "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512";
constexpr char kEcAlgorithms[] = "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512";

// Takes the reason from OpenSSL's error queue, so call it straight after the step that failed,
// before another OpenSSL call can add to the queue.
long FailToInitialize() {
    const zp::OpenSSLError error = zp::TakeOpenSSLError();
    return FAIL_WITH(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
                     "Signature verification initialization failed:(%u) %s",
                     static_cast<uint32_t>(error.code), error.text);
}

// Shared last step for both key types. No padding is set, so an RSA key is checked with OpenSSL's
// default, PKCS#1 v1.5. For an EC key the signature must already be DER.
long VerifyWithDigest(EVP_PKEY* key, const EVP_MD* digest, const uint8_t* data, size_t dataLength,
                      const Bytes& signature) {
    const zp::EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context)
        return FAIL_WITH(CERTIFICATE_ERROR_MEMALLOC_FAILED, "Could not create MD_CTX");
    // A null digest has to be stopped here, because EVP_DigestVerifyInit would take it as a
    // request for the key's default digest.
    if (!digest || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key) != 1)
        return FailToInitialize();
    // 1 is the sole success value. A signature that does not match gives 0 and other errors may
    // give a negative number; both end in the same error code.
    if (EVP_DigestVerify(context.get(), signature.data(), signature.size(), data, dataLength) != 1) {
        const zp::OpenSSLError error = zp::TakeOpenSSLError();
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "Signature verification failed:(%u) %s",
                         static_cast<uint32_t>(error.code), error.text);
    }
    return 0;
}

// Only reads the name. The verification proper compares the whole block again, so nothing can hide in it.
long FindNamedDigest(EVP_PKEY* key, const Bytes& signature, const EVP_MD*& digest) {
    // The recovered block fits, because removing the padding makes it shorter than the signature.
    // With a 2048-bit key and SHA-256, 256 bytes of signature yield a DigestInfo of 51 bytes: 19
    // of DER header and 32 of hash. blockLength goes in as the capacity and comes out as that
    // length.
    Bytes block(signature.size());
    size_t blockLength = block.size();
    const zp::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    // No digest is set on this context on purpose: with one set, OpenSSL would check the
    // DigestInfo itself and return the bare hash, and the algorithm's name would be lost.
    if (!context || EVP_PKEY_verify_recover_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_verify_recover(context.get(), block.data(), &blockLength, signature.data(),
                                signature.size()) <= 0)
        return FailToInitialize();

    const auto digestInfo = zp::DecodeDer<zp::X509SigPtr>(d2i_X509_SIG, block.data(), blockLength);
    if (!digestInfo) {
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "d2i_X509_SIG %s",
                         COpensslUtility::GetLastOpenSSLError().c_str());
    }
    // The pointers fetched here are borrowed from digestInfo and must not be freed or outlive it.
    // The digest handed to the caller is not part of it and stays valid.
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, nullptr);
    const ASN1_OBJECT* identifier = nullptr;
    int parameterType = V_ASN1_UNDEF;
    X509_ALGOR_get0(&identifier, &parameterType, nullptr, algorithm);
    // The parameter has to be an explicit ASN.1 NULL. One that is left out is reported as
    // V_ASN1_UNDEF and is refused too.
    if (parameterType != V_ASN1_NULL)
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_SIGNATURE, "Invalid parameter for signature algorithm");
    digest = EVP_get_digestbyobj(identifier);
    return digest ? 0 : FAIL_WITH(CERTIFICATE_ERROR_INVALID_SIGNATURE, "Could not retrieve digest algorithm");
}

long VerifyRsaSignature(EVP_PKEY* key, const uint8_t* data, size_t dataLength, const Bytes& signature) {
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "Could not retrieve key");
    // An RSA signature is as long as the modulus, leading zeros included: 256 bytes for a 2048-bit
    // key. FindNamedDigest relies on this check for the size of its buffer.
    if (signature.size() != static_cast<size_t>(EVP_PKEY_get_size(key)))
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_SIGNATURE, "Invalid signature length");
    const EVP_MD* digest = nullptr;
    // The caller passes no digest, so the one named inside the signature is looked up first and
    // then used for the real check over the data.
    PROPAGATE_FAILURE(FindNamedDigest(key, signature, digest));
    return VerifyWithDigest(key, digest, data, dataLength, signature);
}

long VerifyEcSignature(EVP_PKEY* key, const uint8_t* data, size_t dataLength, const Bytes& signature) {
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "Could not retreive public key");
    // Unlike with RSA, nothing in an ECDSA signature names its digest, so it follows from the
    // curve, which is looked up by the key's size in bits.
    const zp::Curve* curve = zp::FindCurve(EVP_PKEY_get_bits(key));
    if (!curve)
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_KEY_LENGTH, "Invalid or unsupported key length");
    // The signature arrives in raw form, while OpenSSL verifies ECDSA over a DER sequence of r and
    // s, hence the conversion.
    Bytes der;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetECDSASigFromRawSig",
                     COpenSSLCertUtils::GetECDSASigFromRawSig(signature, der));
    const EVP_MD* digest = COpenSSLCertUtils::HashEnumToOpenSSLMD(curve->digest, CERT_KEY_EC);
    return VerifyWithDigest(key, digest, data, dataLength, der);
}

}  // namespace

long COpenSSLCertificate::VerifySignature(const uint8_t* data, uint32_t dataLength, const uint8_t* signature,
                                          uint32_t signatureLength) const {
    // Only the pointers are checked, not the lengths, so empty data is accepted here, though
    // VerifyBufferSignature refuses it.
    if (!data || !signature)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_x509)
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    eCertKeyType type = CERT_KEY_UNKNOWN;
    PROPAGATE_FAILURE(getKeyType(type));

    const zp::ErrorQueueGuard errors;
    // The key is borrowed from the certificate and must not be freed. It is null if OpenSSL cannot
    // decode it, which both helpers check.
    EVP_PKEY* key = X509_get0_pubkey(m_x509.get());
    const Bytes bytes(signature, signature + signatureLength);
    switch (type) {
    case CERT_KEY_RSA:
        return VerifyRsaSignature(key, data, dataLength, bytes);
    case CERT_KEY_EC:
        return VerifyEcSignature(key, data, dataLength, bytes);
    default:
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "Invalid key type for signature");
    }
}

// Differs from VerifySignature in that the digest is fixed to SHA-256 and the signature goes to
// OpenSSL as it is, so an EC signature must come in DER, not raw.
long COpenSSLCertificate::VerifyBufferSignature(const uint8_t* data, uint32_t dataLength,
                                                const uint8_t* signature, uint32_t signatureLength) {
    if (!data || dataLength == 0 || !signature || signatureLength == 0)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    const zp::EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context)
        return FAIL_WITH(CERTIFICATE_ERROR_MEMALLOC_FAILED, "Could not create MD_CTX");
    EVP_PKEY* key = m_x509 ? X509_get0_pubkey(m_x509.get()) : nullptr;
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "X509_get_pubkey");

    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return LOG_FAILURE("EVP_DigestInit_ex", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    if (EVP_DigestUpdate(context.get(), data, dataLength) != 1)
        return LOG_FAILURE("EVP_DigestUpdate", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    // Compare with 1, not with zero: a mismatch gives 0, but other errors can give a negative
    // value, which would count as true.
    const int verdict = EVP_VerifyFinal(context.get(), signature, signatureLength, key);
    if (verdict != 1)
        return LOG_FAILURE("EVP_VerifyFinal", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "err (%d)", verdict);
    return 0;
}

// The outputs are reset first, so after a failure the list is empty and `given` is false.
long COpenSSLCertificate::GetClientSignCapabilities(std::string& algorithms, bool& given) {
    algorithms.clear();
    given = false;
    eCertKeyType type = CERT_KEY_UNKNOWN;
    if (getKeyType(type) != 0)
        return CERTIFICATE_ERROR_UNEXPECTED;
    if (type != CERT_KEY_RSA && type != CERT_KEY_EC) {
        LOG_WARN("Unknown key type %d", type);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    algorithms = type == CERT_KEY_RSA ? kRsaAlgorithms : kEcAlgorithms;
    given = true;
    return 0;
}

// Signing is not offered by this class; the output buffer and its length are left untouched.
long COpenSSLCertificate::SignHash(const uint8_t* /*unused*/, uint32_t /*unused*/, uint8_t* /*unused*/,
                                   uint32_t& /*unused*/, eHashAlg /*unused*/, eRSAPaddingType /*unused*/) {
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}
