#pragma once

#include <cstdint>
#include <list>

#include <zp/Export.h>
#include <zp/OpenSSLOwners.h>
#include <zp/Wipe.h>

#include "vpn/CommonCrypt/ObfuscatedData.h"

// One symmetric key. These bytes are also what is exported.
struct KeyData {
    ~KeyData() { zp::Wipe(key, sizeof key); }

    uint32_t reference = 0;
    uint8_t key[32] = {};
};

// Keeps data enciphered while it sits in memory, under AES keys that are made at run time. To share a key,
// one manager is built from another's RSA public key and exports the key to it.
//
// One thread at a time may use an object; CSingletonObfuscationMgr is the locked form. A missing or short
// output buffer gives OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER and, but for PrivateDecrypt, the size.
class ZP_EXPORT CObfuscationMgr {
public:
    // In place of a reference: whichever key was added last. It is the active key until another is chosen.
    static constexpr uint32_t kNewestKey = 0xFFFFFFFF;

    // With a new key pair, or with another manager's public key only. Neither has a symmetric key yet.
    explicit CObfuscationMgr(long& result);
    CObfuscationMgr(long& result, const uint8_t* publicKey, uint32_t length);
    CObfuscationMgr(const CObfuscationMgr&) = delete;
    CObfuscationMgr& operator=(const CObfuscationMgr&) = delete;
    virtual ~CObfuscationMgr();

    // These two replace the RSA key, and leave none after a failure. A public key is PKCS #1 DER.
    long GenerateNewKeyPair();
    long SetPublicKey(const uint8_t* publicKey, uint32_t length);
    long GetPublicKey(uint8_t* output, uint32_t& length);

    // PKCS #1 v1.5. `outputLength` must be exactly the RSA size to encrypt, and exactly `inputLength` to
    // decrypt.
    long PublicEncrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t& outputLength);
    long PrivateDecrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t& outputLength);

    long GenerateSymmetricKey(uint32_t& reference);
    // Export and import. The blob is the key's KeyData, through PublicEncrypt.
    long GetEncrKeyData(uint8_t* output, uint32_t& outputLength, uint32_t reference);
    long AddEncrSymmetricKey(const uint8_t* blob, uint32_t length, uint32_t& reference);
    // What a key has enciphered is lost with it.
    long RemoveSymmetricKey(uint32_t reference);
    void DeleteSymmetricKeys();
    long SetActiveSymmetricKey(uint32_t reference);

    // Uses the active key. The caller frees `record` with FreeObfuscatedData, after a failure too. An
    // input of about 2 GiB or more is refused.
    long SymmetricEncrypt(const uint8_t* input, uint32_t length, ObfuscatedData*& record);
    // `output` needs room for the cipher length and one block.
    long SymmetricDecrypt(const ObfuscatedData* record, uint8_t* output, uint32_t& outputLength);

    // A success leaves `length` as it was given.
    static long SerializeObfuscatedData(const ObfuscatedData* record, uint32_t& length, uint8_t* output);
    // An incomplete record gives OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER.
    static long DeserializeToObfuscatedData(const uint8_t* input, uint32_t length, ObfuscatedData*& record);
    static void FreeObfuscatedData(ObfuscatedData* record);

private:
    long generateUniqueKeyRef(uint32_t& reference) const;
    const KeyData* findKey(uint32_t reference) const;
    void freeSymmetricKey(const KeyData* key);
    // `size` comes in as the plaintext's and goes out as the record's.
    static ObfuscatedData* createObfuscatedData(uint32_t& size);

    zp::EvpPkeyPtr m_rsaKey;
    zp::EvpCipherCtxPtr m_cipher;
    std::list<KeyData> m_symmetricKeys;  // in the order of their addition
    uint32_t m_activeReference = kNewestKey;
};
