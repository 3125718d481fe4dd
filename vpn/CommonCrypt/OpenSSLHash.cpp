/*
 * Computes a digest piece by piece with OpenSSL. The constructor picks the algorithm and reports
 * through `result`; Update then takes data any number of times, and GetHash finishes. One object
 * gives one digest: after a successful GetHash, both methods refuse further calls.
 */
#include "vpn/CommonCrypt/OpenSSLHash.h"

#include <cstring>

#include "vpn/CommonCrypt/OpenSSLError.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

// GetHash computes into a buffer of this size, so it must hold the longest digest OpenSSL can
// produce.
static_assert(CHash::kLongestDigest == EVP_MAX_MD_SIZE);

COpenSSLHash::COpenSSLHash(long& result, const char* algorithm) {
    result = initialise(algorithm);
}

COpenSSLHash::~COpenSSLHash() = default;

long COpenSSLHash::initialise(const char* algorithm) {
    if (!algorithm)
        return HASH_ERROR_NULL_POINTER;

    COpensslUtility::InitOpenSSL(true);
    m_context.reset(EVP_MD_CTX_new());
    if (!m_context)
        return LOG_OPENSSL_FAILURE("EVP_MD_CTX_new", HASH_ERROR_MEMALLOC_FAILED);
    const EVP_MD* digest = EVP_get_digestbyname(algorithm);
    if (!digest)
        return HASH_ERROR_GET_DIGEST;
    if (EVP_DigestInit_ex(m_context.get(), digest, nullptr) != 1)
        return LOG_OPENSSL_FAILURE("EVP_DigestInit_ex", HASH_ERROR_INIT);

    m_initialised = true;
    return 0;
}

long COpenSSLHash::Update(const uint8_t* data, uint32_t length) {
    if (!m_initialised || m_finalised)
        return HASH_ERROR_NOT_INITIALIZED;
    if (!data && length > 0)
        return HASH_ERROR_NULL_POINTER;
    if (EVP_DigestUpdate(m_context.get(), data, length) != 1)
        return LOG_OPENSSL_FAILURE("EVP_DigestUpdate", HASH_ERROR_UPDATE);
    return 0;
}

long COpenSSLHash::GetHash(uint8_t* digest, uint32_t& length) {
    if (!m_initialised || m_finalised)
        return HASH_ERROR_NOT_INITIALIZED;

    const auto size = static_cast<uint32_t>(EVP_MD_CTX_get_size(m_context.get()));
    // Asking for the size does not finish the digest. For "sha256", a call with a length of 0 sets
    // it to 32, and Update may still follow.
    if (length < size) {
        length = size;
        return HASH_ERROR_INSUFFICIENT_BUFFER;
    }
    if (!digest)
        return HASH_ERROR_NULL_POINTER;

    // Finishing into a local buffer leaves the caller's untouched if OpenSSL fails.
    uint8_t computed[kLongestDigest];
    if (EVP_DigestFinal_ex(m_context.get(), computed, nullptr) != 1)
        return LOG_OPENSSL_FAILURE("EVP_DigestFinal_ex", HASH_ERROR_GET_HASH);
    std::memcpy(digest, computed, size);
    length = size;
    m_finalised = true;
    return 0;
}
