// CObfuscationMgr: enciphered records.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/ObfuscationMgr.cpp"

#include <climits>
#include <cstring>
#include <new>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/ObfuscationMgr.h"
#include "vpn/CommonCrypt/OpenSSLError.h"

namespace {

constexpr long kOpenSSLFailed = OBFUSCATIONMGR_ERROR_OPENSSL_LIB;
constexpr uint32_t kBlockSize = ObfuscatedData::kBlockSize;

// OpenSSL counts in an int. This also keeps every record's size well within 32 bits.
constexpr uint32_t kLargestCapacity = INT_MAX - kBlockSize;

// Clears the key schedule out of the cipher context at the end of a scope.
void ResetCipher(EVP_CIPHER_CTX* cipher) {
    // A failed reset is only logged, because it comes after the cipher work, when the result is
    // already decided.
    if (EVP_CIPHER_CTX_reset(cipher) != 1)
        WARN_OPENSSL_FAILURE("EVP_CIPHER_CTX_cleanup");
}
using CipherInUse = zp::Owner<EVP_CIPHER_CTX, ResetCipher>;

ObfuscatedData* NewZeroedRecord(uint64_t size) {
    // The bytes come zeroed from a uint8_t array and the header is constructed at their start, so
    // the cipher text lies behind it in the same allocation.
    return new (new uint8_t[size]()) ObfuscatedData();
}

}  // namespace

ObfuscatedData* CObfuscationMgr::createObfuscatedData(uint32_t& size) {
    // Padding adds from 1 byte to a whole block, so one extra block is room enough. With 16-byte
    // blocks, 20 bytes of input get a capacity of 36 and fill 32 of it, while 32 bytes get 48 and
    // fill it all.
    const uint32_t capacity = size + kBlockSize;
    size = sizeof(ObfuscatedData) + capacity;
    ObfuscatedData* record = NewZeroedRecord(size);
    record->capacity = capacity;
    return record;
}

long CObfuscationMgr::SymmetricEncrypt(const uint8_t* input, uint32_t length, ObfuscatedData*& record) {
    record = nullptr;
    // The capacity will be one block more than the input, so this bound keeps it within
    // kLargestCapacity and the lengths within an int.
    if (!input || length == 0 || length > kLargestCapacity - kBlockSize)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (!m_cipher)
        return OBFUSCATIONMGR_ERROR_NOT_INITIALIZED;
    const KeyData* key = findKey(m_activeReference);
    if (!key)
        return OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND;

    uint32_t size = length;
    // Allocated only now, so that every refusal above leaves `record` null.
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
    // The key's own reference is stored, not m_activeReference. That may be kNewestKey, which
    // would mean a different key as soon as another is added.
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
    // This comes before the key lookup, so the size can be asked for with a null `output` even
    // when the key is gone.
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
    // For 32 bytes of cipher text that hold 20 of plaintext, the update gives 16 and keeps the
    // last block back. The final call strips the padding from that block and gives 4, which makes
    // 20.
    outputLength = static_cast<uint32_t>(body + tail);
    return 0;
}

long CObfuscationMgr::SerializeObfuscatedData(const ObfuscatedData* record, uint32_t& length,
                                              uint8_t* output) {
    // The size of a larger record could not be reported through the 32-bit `length`.
    if (!record || record->Size() > UINT32_MAX)
        return OBFUSCATIONMGR_ERROR_BAD_PARAMETER;
    if (!output || length < record->Size()) {
        length = static_cast<uint32_t>(record->Size());
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;
    }
    // Header and cipher text go out as they lie in memory, in this machine's layout and byte
    // order.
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
    // The input must hold everything the header claims before that claim decides an allocation and
    // a copy. Bytes beyond the record are ignored.
    if (header.Size() > length)
        return OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER;

    record = NewZeroedRecord(header.Size());
    *record = header;
    std::memcpy(record->CipherText(), input + sizeof header, header.capacity);
    return 0;
}

void CObfuscationMgr::FreeObfuscatedData(ObfuscatedData* record) {
    // Matches the uint8_t array made in NewZeroedRecord. Null is accepted and does nothing.
    delete[] reinterpret_cast<uint8_t*>(record);
}
