// COpenSSLCertUtils: digests, signature encodings and keys.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.cpp"

#include <algorithm>
#include <climits>

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/Curves.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

namespace {

// Differs from NID_undef, which is 0, so HashEnumToOpenSSLMD can recognise a failed lookup by this
// value alone.
constexpr int kNoNid = -1;

struct HashRow {
    eHashAlg algorithm;
    int nid;
    // If false, the lookup accepts the hash for RSA keys only.
    bool goesWithEcKeys;
};

// The lookup in HashEnumToOpenSSLNid knows just these hashes; a new one needs a row here.
constexpr HashRow kHashes[] = {
    {HASH_ALG_MD5_SHA1, NID_md5_sha1, false}, {HASH_ALG_MD5, NID_md5, false},
    {HASH_ALG_SHA1, NID_sha1, true},          {HASH_ALG_SHA256, NID_sha256, true},
    {HASH_ALG_SHA384, NID_sha384, true},      {HASH_ALG_SHA512, NID_sha512, true},
};

// One digest with the two signature algorithms that use it.
struct SignatureRow {
    int rsaNid;
    int ecdsaNid;
    int digestNid;
};

constexpr SignatureRow kSignatures[] = {
    {NID_sha1WithRSAEncryption, NID_ecdsa_with_SHA1, NID_sha1},
    {NID_sha256WithRSAEncryption, NID_ecdsa_with_SHA256, NID_sha256},
    {NID_sha384WithRSAEncryption, NID_ecdsa_with_SHA384, NID_sha384},
    {NID_sha512WithRSAEncryption, NID_ecdsa_with_SHA512, NID_sha512},
};

// The key stays the certificate's. Null if OpenSSL could not decode it.
const EVP_PKEY* PublicKeyOf(const X509* x509) {
    const zp::ErrorQueueGuard errors;
    return X509_get0_pubkey(x509);
}

}  // namespace

// RSA keys accept every row, EC keys only the marked ones. SHA-256 gives NID_sha256 for both,
// while MD5 gives NID_md5 for RSA and -1 for EC.
int COpenSSLCertUtils::HashEnumToOpenSSLNid(eHashAlg algorithm, eCertKeyType keyType) {
    if (keyType != CERT_KEY_RSA && keyType != CERT_KEY_EC)
        return FAIL_WITH(kNoNid, "Unknown key type: %d", keyType);
    for (const HashRow& row : kHashes) {
        if (row.algorithm == algorithm && (keyType == CERT_KEY_RSA || row.goesWithEcKeys))
            return row.nid;
    }
    return FAIL_WITH(kNoNid, "Unknown SSL hash algorithm: %d", algorithm);
}

// The digest returned is OpenSSL's own, so the caller must not free it.
const EVP_MD* COpenSSLCertUtils::HashEnumToOpenSSLMD(eHashAlg algorithm, eCertKeyType keyType) {
    const int nid = HashEnumToOpenSSLNid(algorithm, keyType);
    if (nid == kNoNid)
        return FAIL_WITH(nullptr, "Unknown SSL hash algorithm: %d", algorithm);
    return EVP_get_digestbynid(nid);
}

// For SHA-256, a 32-byte hash becomes 51 bytes: 19 that name the algorithm and frame the value,
// then the hash itself.
long COpenSSLCertUtils::GetX509SIGFromHashInfo(unsigned long length, const uint8_t* hash, eHashAlg algorithm,
                                               std::vector<uint8_t>& digestInfo) {
    digestInfo.clear();
    // The upper limit is there because OpenSSL takes the length as an int further down.
    if (length == 0 || length > INT_MAX || !hash)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    // This pair has no object identifier, and TLS signs it bare.
    if (algorithm == HASH_ALG_MD5_SHA1) {
        // For the usual 16 bytes of MD5 and 20 of SHA-1, the result is the same 36 bytes, with
        // nothing in front.
        digestInfo.assign(hash, hash + length);
        return 0;
    }

    const zp::ErrorQueueGuard errors;
    const int nid = HashEnumToOpenSSLNid(algorithm, CERT_KEY_RSA);
    if (nid == kNoNid)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Unknown SSL hash algorithm: %d", algorithm);
    const EVP_MD* digest = EVP_get_digestbynid(nid);
    if (!digest)
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "EVP_get_digestbynid failed : %d", nid);
    if (EVP_MD_get_size(digest) <= 0)
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "EVP_MD_size failed : %d", nid);

    // `identifier` and `value` point into `info` and are freed with it. They stay null if the
    // allocation failed, so the condition below tests `info` before it uses them.
    const zp::X509SigPtr info(X509_SIG_new());
    X509_ALGOR* identifier = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    if (info)
        X509_SIG_getm(info.get(), &identifier, &value);
    // The parameters are an explicit ASN.1 NULL, not left out. PKCS #1 v1.5 signatures cover these
    // exact bytes, so a different encoding would give a signature that others reject.
    if (!info || X509_ALGOR_set0(identifier, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(value, hash, static_cast<int>(length)) != 1)
        return FAIL_WITH(CERTIFICATE_ERROR_MEMALLOC_FAILED, "Memory allocation failure.");
    digestInfo = zp::EncodeDer(i2d_X509_SIG, info.get());
    return digestInfo.empty() ? FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "OBJ_nid2obj failed : %d", nid) : 0;
}

long COpenSSLCertUtils::AdjustECDSADigest(std::vector<uint8_t>& digest, unsigned long keyBits,
                                          eHashAlg /*unused*/) {
    // The curve, not the hash algorithm, decides the final size; an unknown key size leaves
    // `digest` as it was.
    const zp::Curve* curve = zp::FindCurve(keyBits);
    if (!curve) {
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "Unsupported ECDSA key size %ul",
                         static_cast<uint32_t>(keyBits));
    }
    // Zeros in front do not change the number that the digest stands for. With a digestSize of 32,
    // a 20-byte digest gets 12 zeros first.
    if (digest.size() < curve->digestSize)
        digest.insert(digest.begin(), curve->digestSize - digest.size(), 0);
    // Cutting drops bytes from the end, because ECDSA uses the leftmost part of a long digest.
    // With a digestSize of 32, a 64-byte digest keeps its first 32 bytes. After padding, this line
    // changes nothing.
    digest.resize(curve->digestSize);
    return 0;
}

long COpenSSLCertUtils::GetECDSASigFromRawSig(const std::vector<uint8_t>& raw, std::vector<uint8_t>& der) {
    der.clear();
    if (raw.empty() || raw.size() > INT_MAX)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    // For 64 raw bytes, r is bytes 0 to 31 and s is bytes 32 to 63, both big-endian.
    const int half = static_cast<int>(raw.size() / 2);
    zp::BignumPtr r(BN_bin2bn(raw.data(), half, nullptr));
    zp::BignumPtr s(BN_bin2bn(raw.data() + half, half, nullptr));
    const zp::EcdsaSigPtr signature(ECDSA_SIG_new());
    if (!r || !s || !signature)
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    // This takes the numbers over, and refuses only null ones.
    if (ECDSA_SIG_set0(signature.get(), r.release(), s.release()) != 1)
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    // DER integers drop leading zeros and gain a zero byte when the top bit is set, so the length
    // varies with the values. A 64-byte raw signature takes at most 72 bytes here.
    der = zp::EncodeDer(i2d_ECDSA_SIG, signature.get());
    return der.empty() ? CERTIFICATE_ERROR_PROVIDER_ERROR : 0;
}

// The reverse of GetECDSASigFromRawSig. It needs the key size because the DER form does not keep
// the leading zeros, so the width of the halves cannot be told from `der`.
long COpenSSLCertUtils::GetRawSigFromECDSASig(uint32_t keyBits, const std::vector<uint8_t>& der,
                                              std::vector<uint8_t>& raw) {
    raw.clear();
    const zp::ErrorQueueGuard errors;
    const auto signature = zp::DecodeDer<zp::EcdsaSigPtr>(d2i_ECDSA_SIG, der.data(), der.size());
    if (!signature)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_ECDSA_SIG returned NULL");
    const zp::Curve* curve = zp::FindCurve(keyBits);
    if (!curve)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Unknown key size: %d", keyBits);

    std::vector<uint8_t> halves(2 * curve->numberSize);
    const int half = static_cast<int>(curve->numberSize);
    // Each number is padded in front to the full half. With a numberSize of 32, a 31-byte r gets
    // one zero byte, while a 33-byte r does not fit and is refused.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), halves.data(), half) != half ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), halves.data() + half, half) != half)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "The signature is too long for a %u-bit key",
                         keyBits);
    // Handed over only once both halves are written, so `raw` is empty after any failure.
    raw = std::move(halves);
    return 0;
}

// Maps NID_ecdsa_with_SHA384, for example, to NID_sha384. RSA-PSS is refused: its identifier does
// not name the digest, which is in the signature's parameters.
long COpenSSLCertUtils::GetDigestNidFromSigAlgNid(int signatureNid, int& digestNid) {
    digestNid = NID_undef;
    for (const SignatureRow& row : kSignatures) {
        if (signatureNid == row.rsaNid || signatureNid == row.ecdsaNid) {
            digestNid = row.digestNid;
            return 0;
        }
    }
    return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "Unexpected signature algorithm: %d", signatureNid);
}

long COpenSSLCertUtils::GetDigest(const X509* x509, const EVP_MD*& digest) {
    digest = nullptr;
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    const int signatureNid = X509_get_signature_nid(x509);
    // OpenSSL gives NID_undef for an algorithm whose identifier it does not know.
    if (signatureNid == NID_undef)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "OBJ_obj2nid failed");
    int digestNid = NID_undef;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetDigestNidFromSigAlgNid",
                     GetDigestNidFromSigAlgNid(signatureNid, digestNid));
    digest = EVP_get_digestbynid(digestNid);
    return digest ? 0 : FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "EVP_get_digestbynid failed");
}

// Checks which digest the certificate's signature uses, not the signature itself. `allowedNids`
// holds digest identifiers such as NID_sha256, not signature ones, and an empty list refuses every
// certificate.
long COpenSSLCertUtils::VerifyDigest(const X509* x509, const std::list<int>& allowedNids) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    const EVP_MD* digest = nullptr;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetDigest", GetDigest(x509, digest));
    if (std::find(allowedNids.begin(), allowedNids.end(), EVP_MD_get_type(digest)) == allowedNids.end())
        return CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED;
    return 0;
}

long COpenSSLCertUtils::GetModulusSize(const X509* x509, uint32_t& size) {
    size = 0;
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 pointer has not be initialized");
    const EVP_PKEY* key = PublicKeyOf(x509);
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "X509_get0_pubkey");
    // For RSA this is the modulus length, 256 for a 2048-bit key. For an EC key OpenSSL gives the
    // longest DER signature instead, 72 for P-256.
    size = EVP_PKEY_get_size(key);
    return 0;
}

long COpenSSLCertUtils::VerifyKeySize(const X509* x509, uint32_t minimumBits) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    const EVP_PKEY* key = PublicKeyOf(x509);
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "EVP_PKEY is NULL");
    // A key that is restricted to PSS is an RSA key too, and no stronger for it.
    const int type = EVP_PKEY_get_base_id(key);
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS)
        return 0;
    const int size = EVP_PKEY_get_size(key);
    if (size <= 0)
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "Invalid modulus size");
    // The product is taken in 64 bits, so it cannot overflow. A 2041-bit modulus fills 256 bytes
    // and so counts as 2048 bits.
    if (minimumBits > static_cast<uint64_t>(size) * CHAR_BIT) {
        return FAIL_WITH(
            CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED,
            "The server certificate's RSA public key does not meet the minimum key size requirement.");
    }
    return 0;
}

long COpenSSLCertUtils::GetSubjectPublicKeyInfo(const X509* x509, std::vector<uint8_t>& der) {
    der.clear();
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 pointer is NULL");
    const EVP_PKEY* key = PublicKeyOf(x509);
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "X509_get_pubkey returned NULL");
    const int type = EVP_PKEY_get_base_id(key);
    // Unlike VerifyKeySize, this does not take PSS-restricted keys; they end here as an invalid
    // type.
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC)
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_KEY_LENGTH, "Invalid key type: %d", type);

    // Setting up a key's encoder is slow, so there is no size query first.
    const zp::ErrorQueueGuard errors;
    // Must start out null: that makes i2d_PUBKEY allocate the buffer and leave the pointer at its
    // start. With a buffer of the caller's, it would move the pointer past the data.
    uint8_t* encoded = nullptr;
    const int length = i2d_PUBKEY(key, &encoded);
    const zp::OpenSSLMemoryPtr<uint8_t> bytes(encoded);
    if (length <= 0) {
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_KEY_LENGTH,
                         type == EVP_PKEY_RSA ? "Invalid RSA key length: %d" : "Invalid EC key length: %d",
                         length);
    }
    der.assign(bytes.get(), bytes.get() + length);
    return 0;
}
