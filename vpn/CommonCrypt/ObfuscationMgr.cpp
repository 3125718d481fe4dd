// CObfuscationMgr: its keys, and the records that it enciphers with them.
#include "vpn/CommonCrypt/ObfuscationMgr.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <zp/Der.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/OpenSSLError.h"
#include "vpn/CommonCrypt/OpensslUtility.h"
#include "vpn/include/SizeQuery.h"

namespace {

constexpr long kOpenSSLFailed = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
constexpr int kRsaBits = 2048;

static_assert(sizeof(KeyData) == 36);

long StartPkcs1(EVP_PKEY* key, const char* initName, int (*init)(EVP_PKEY_CTX*), zp::EvpPkeyCtxPtr& context) {
    context.reset(EVP_PKEY_CTX_new(key, nullptr));
    if (!context)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_new", kOpenSSLFailed);
    if (init(context.get()) <= 0)
        return LOG_OPENSSL_FAILURE(initName, kOpenSSLFailed);
    if (EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_rsa_padding", kOpenSSLFailed);
    return 0;
}

}  // namespace

CObfuscationMgr::CObfuscationMgr(long& result) : m_cipher(EVP_CIPHER_CTX_new()) {
    COpensslUtility::InitOpenSSL(true);
    result = GenerateNewKeyPair();
    if (result != 0)
        LOG_FAILURE("GenerateNewKeyPair", result);
}

CObfuscationMgr::CObfuscationMgr(long& result, const uint8_t* publicKey, uint32_t length)
    : m_cipher(EVP_CIPHER_CTX_new()) {
    COpensslUtility::InitOpenSSL(true);
    result = SetPublicKey(publicKey, length);
    if (result != 0)
        LOG_FAILURE("CObfuscationMgr::SetPublicKey", result);
}

CObfuscationMgr::~CObfuscationMgr() = default;

long CObfuscationMgr::GenerateNewKeyPair() {
    m_rsaKey.reset();

    const zp::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
    if (!context)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_new_id", kOpenSSLFailed);
    if (EVP_PKEY_keygen_init(context.get()) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_keygen_init", kOpenSSLFailed);

    const zp::BignumPtr exponent(BN_new());
    if (!exponent)
        return LOG_OPENSSL_FAILURE("BN_new", kOpenSSLFailed);
    if (BN_set_word(exponent.get(), RSA_F4) != 1)
        return LOG_OPENSSL_FAILURE("BN_set_word", kOpenSSLFailed);
    if (EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set1_rsa_keygen_pubexp", kOpenSSLFailed);
    if (EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), kRsaBits) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_rsa_keygen_bits", kOpenSSLFailed);

    EVP_PKEY* pair = nullptr;
    if (EVP_PKEY_keygen(context.get(), &pair) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_keygen", kOpenSSLFailed);
    m_rsaKey.reset(pair);
    return 0;
}

long CObfuscationMgr::SetPublicKey(const uint8_t* publicKey, uint32_t length) {
    m_rsaKey.reset(publicKey ? d2i_PublicKey(EVP_PKEY_RSA, nullptr, &publicKey, length) : nullptr);
    return m_rsaKey ? 0 : LOG_OPENSSL_FAILURE("d2i_PublicKey", kOpenSSLFailed);
}

long CObfuscationMgr::GetPublicKey(uint8_t* output, uint32_t& length) {
    if (!m_rsaKey)
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    const std::vector<uint8_t> der = zp::EncodeDer(i2d_PublicKey, m_rsaKey.get());
    if (der.empty())
        return LOG_OPENSSL_FAILURE("i2d_PublicKey", kOpenSSLFailed);
    return zp::CopyToCaller(der.data(), der.size(), output, length, OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER);
}

long CObfuscationMgr::PublicEncrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                    uint32_t& outputLength) {
    if (!m_rsaKey)
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    const auto rsaSize = static_cast<uint32_t>(EVP_PKEY_get_size(m_rsaKey.get()));
    if (!output || outputLength != rsaSize) {
        outputLength = rsaSize;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    // OpenSSL would take a longer input's length for a negative number.
    if (!input || inputLength == 0 || inputLength > INT_MAX)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;

    zp::EvpPkeyCtxPtr context;
    PROPAGATE_FAILURE(StartPkcs1(m_rsaKey.get(), "EVP_PKEY_encrypt_init", EVP_PKEY_encrypt_init, context));

    size_t produced = rsaSize;
    if (EVP_PKEY_encrypt(context.get(), output, &produced, input, inputLength) <= 0 || produced != rsaSize)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_encrypt", kOpenSSLFailed);
    return 0;
}

long CObfuscationMgr::PrivateDecrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                     uint32_t& outputLength) {
    if (!m_rsaKey)
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    if (!output || outputLength != inputLength)
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    if (!input || inputLength == 0 || inputLength > INT_MAX)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;

    zp::EvpPkeyCtxPtr context;
    PROPAGATE_FAILURE(StartPkcs1(m_rsaKey.get(), "EVP_PKEY_decrypt_init", EVP_PKEY_decrypt_init, context));

    size_t produced = outputLength;
    if (EVP_PKEY_decrypt(context.get(), output, &produced, input, inputLength) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_decrypt", kOpenSSLFailed);
    outputLength = static_cast<uint32_t>(produced);
    return 0;
}

long CObfuscationMgr::GenerateSymmetricKey(uint32_t& reference) {
    if (const long result = generateUniqueKeyRef(reference))
        return FAIL_WITH(result, "CObfuscationMgr::generateUniqueKeyRef");

    KeyData made;
    made.reference = reference;
    if (RAND_bytes(made.key, sizeof made.key) != 1)
        return LOG_OPENSSL_FAILURE("RAND_bytes", kOpenSSLFailed);
    m_symmetricKeys.push_back(made);
    return 0;
}

long CObfuscationMgr::GetEncrKeyData(uint8_t* output, uint32_t& outputLength, uint32_t reference) {
    const KeyData* key = findKey(reference);
    if (!key)
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    return PublicEncrypt(reinterpret_cast<const uint8_t*>(key), sizeof *key, output, outputLength);
}

long CObfuscationMgr::AddEncrSymmetricKey(const uint8_t* blob, uint32_t length, uint32_t& reference) {
    reference = kNewestKey;
    if (!blob || length == 0)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (!m_rsaKey)
        return OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY;

    std::vector<uint8_t> plain(length);
    const zp::WipeOnExit wipePlain(plain);
    uint32_t plainLength = length;
    RETURN_IF_FAILED("CObfuscationMgr::PrivateDecrypt",
                     PrivateDecrypt(blob, length, plain.data(), plainLength));
    if (plainLength < sizeof(KeyData))
        return LOG_FAILURE("CObfuscationMgr::PrivateDecrypt", OBFUSCATIONMGR_ERROR_BAD_PARAMETER);

    KeyData imported;
    std::memcpy(&imported.reference, plain.data(), sizeof imported.reference);
    std::memcpy(imported.key, plain.data() + offsetof(KeyData, key), sizeof imported.key);
    if (findKey(imported.reference))
        return OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY;
    m_symmetricKeys.push_back(imported);
    reference = imported.reference;
    return 0;
}

long CObfuscationMgr::RemoveSymmetricKey(uint32_t reference) {
    const KeyData* key = findKey(reference);
    if (!key)
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    freeSymmetricKey(key);
    if (m_activeReference == reference)
        m_activeReference = kNewestKey;
    return 0;
}

void CObfuscationMgr::DeleteSymmetricKeys() {
    m_symmetricKeys.clear();
    m_activeReference = kNewestKey;
}

long CObfuscationMgr::SetActiveSymmetricKey(uint32_t reference) {
    if (!findKey(reference))
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;
    m_activeReference = reference;
    return 0;
}

long CObfuscationMgr::generateUniqueKeyRef(uint32_t& reference) const {
    do {
        if (RAND_bytes(reinterpret_cast<uint8_t*>(&reference), sizeof reference) != 1)
            return LOG_OPENSSL_FAILURE("RAND_pseudo_bytes", kOpenSSLFailed);
    } while (reference == kNewestKey || findKey(reference));
    return 0;
}

const KeyData* CObfuscationMgr::findKey(uint32_t reference) const {
    if (reference == kNewestKey)
        return m_symmetricKeys.empty() ? nullptr : &m_symmetricKeys.back();
    for (const KeyData& key : m_symmetricKeys) {
        if (key.reference == reference)
            return &key;
    }
    return nullptr;
}

void CObfuscationMgr::freeSymmetricKey(const KeyData* key) {
    m_symmetricKeys.remove_if([key](const KeyData& held) { return &held == key; });
}

// Enciphered records.

namespace {

constexpr uint32_t kBlockSize = ObfuscatedData::kBlockSize;

// OpenSSL counts in an int. This also keeps every record's size well within 32 bits.
constexpr uint32_t kLargestCapacity = INT_MAX - kBlockSize;

// Clears the key schedule out of the cipher context at the end of a scope.
void ResetCipher(EVP_CIPHER_CTX* cipher) {
    if (EVP_CIPHER_CTX_reset(cipher) != 1)
        WARN_OPENSSL_FAILURE("EVP_CIPHER_CTX_cleanup");
}
using CipherInUse = zp::Owner<EVP_CIPHER_CTX, ResetCipher>;

ObfuscatedData* NewZeroedRecord(uint64_t size) {
    return new (new uint8_t[size]()) ObfuscatedData();
}

}  // namespace

ObfuscatedData* CObfuscationMgr::createObfuscatedData(uint32_t& size) {
    const uint32_t capacity = size + kBlockSize;
    size = sizeof(ObfuscatedData) + capacity;
    ObfuscatedData* record = NewZeroedRecord(size);
    record->capacity = capacity;
    return record;
}

long CObfuscationMgr::SymmetricEncrypt(const uint8_t* input, uint32_t length, ObfuscatedData*& record) {
    record = nullptr;
    if (!input || length == 0 || length > kLargestCapacity - kBlockSize)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (!m_cipher)
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    const KeyData* key = findKey(m_activeReference);
    if (!key)
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;

    uint32_t size = length;
    record = createObfuscatedData(size);

    const CipherInUse cipher(m_cipher.get());
    int body = 0;
    int tail = 0;
    if (EVP_EncryptInit_ex(cipher.get(), EVP_aes_256_ecb(), nullptr, key->key, record->iv) != 1)
        return LOG_OPENSSL_FAILURE("EVP_EncryptInit_ex", kOpenSSLFailed);
    if (EVP_EncryptUpdate(cipher.get(), record->CipherText(), &body, input, static_cast<int>(length)) != 1)
        return LOG_OPENSSL_FAILURE("EVP_EncryptUpdate", kOpenSSLFailed);
    if (EVP_EncryptFinal_ex(cipher.get(), record->CipherText() + body, &tail) != 1)
        return LOG_OPENSSL_FAILURE("EVP_EncryptFinal_ex", kOpenSSLFailed);

    record->cipherLength = static_cast<uint32_t>(body + tail);
    record->keyReference = key->reference;
    return 0;
}

long CObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* record, uint8_t* output,
                                       uint32_t& outputLength) {
    if (!record)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (!m_cipher)
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    if (record->cipherLength > record->capacity || record->cipherLength > kLargestCapacity)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;

    const uint32_t needed = record->cipherLength + kBlockSize;
    if (!output || outputLength < needed) {
        outputLength = needed;
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    const KeyData* key = findKey(record->keyReference);
    if (!key)
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;

    const CipherInUse cipher(m_cipher.get());
    const int cipherLength = static_cast<int>(record->cipherLength);
    int body = 0;
    int tail = 0;
    if (EVP_DecryptInit_ex(cipher.get(), EVP_aes_256_ecb(), nullptr, key->key, record->iv) != 1)
        return LOG_OPENSSL_FAILURE("EVP_DecryptInit_ex", kOpenSSLFailed);
    if (EVP_DecryptUpdate(cipher.get(), output, &body, record->CipherText(), cipherLength) != 1)
        return LOG_OPENSSL_FAILURE("EVP_DecryptUpdate", kOpenSSLFailed);
    if (EVP_DecryptFinal_ex(cipher.get(), output + body, &tail) != 1) {
        // The blocks before a damaged one are plaintext, which a caller that sees a failure will not wipe.
        zp::Wipe(output, needed);
        return LOG_OPENSSL_FAILURE("EVP_DecryptFinal_ex", kOpenSSLFailed);
    }
    outputLength = static_cast<uint32_t>(body + tail);
    return 0;
}

long CObfuscationMgr::SerializeObfuscatedData(const ObfuscatedData* record, uint32_t& length,
                                              uint8_t* output) {
    if (!record || record->Size() > UINT32_MAX)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (!output || length < record->Size()) {
        length = static_cast<uint32_t>(record->Size());
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(output, record, record->Size());
    return 0;
}

long CObfuscationMgr::DeserializeToObfuscatedData(const uint8_t* input, uint32_t length,
                                                  ObfuscatedData*& record) {
    record = nullptr;
    if (!input)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;

    ObfuscatedData header{};
    if (length < sizeof header)
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(&header, input, sizeof header);
    if (header.Size() > length)
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;

    record = NewZeroedRecord(header.Size());
    *record = header;
    std::memcpy(record->CipherText(), input + sizeof header, header.capacity);
    return 0;
}

void CObfuscationMgr::FreeObfuscatedData(ObfuscatedData* record) {
    delete[] reinterpret_cast<uint8_t*>(record);
}
