#pragma once

#include <cstdint>

#include <zp/Export.h>

#include "vpn/Common/IPC/ManualLock.h"
#include "vpn/CommonCrypt/ObfuscationMgr.h"

// The process's one CObfuscationMgr, whose operations any thread may call. The library never creates it:
// until another component has done so and given it a symmetric key, nothing can be protected.
class ZP_EXPORT CSingletonObfuscationMgr : private CObfuscationMgr {
public:
    using CObfuscationMgr::kNewestKey;

    explicit CSingletonObfuscationMgr(long& result);
    CSingletonObfuscationMgr(long& result, const uint8_t* publicKey, uint32_t length);
    ~CSingletonObfuscationMgr() override;

    // With a new key pair unless a public key is given. A second instance is refused. The caller releases
    // any `instance` that it gets, also one that comes with a failure.
    static long createSingletonInstance(CSingletonObfuscationMgr*& instance, const uint8_t* publicKey,
                                        uint32_t length);
    // Null if there is no instance.
    static CSingletonObfuscationMgr* acquireInstance();
    void releaseInstance();
    static uint32_t GetAcquisitionCount();

    long GenerateNewKeyPair();
    long SetPublicKey(const uint8_t* publicKey, uint32_t length);
    // `output` is not moved.
    long GetPublicKey(uint8_t* const& output, uint32_t& length);
    long PublicEncrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t& outputLength);
    long PrivateDecrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output, uint32_t& outputLength);

    long GenerateSymmetricKey(uint32_t& reference);
    long GetEncrKeyData(uint8_t* output, uint32_t& outputLength, uint32_t reference);
    long AddEncrSymmetricKey(const uint8_t* blob, uint32_t length, uint32_t& reference);
    long RemoveSymmetricKey(uint32_t reference);
    void DeleteSymmetricKeys();
    long SetActiveSymmetricKey(uint32_t reference);

    long SymmetricEncrypt(const uint8_t* input, uint32_t length, ObfuscatedData*& record);
    long SymmetricDecrypt(const ObfuscatedData* record, uint8_t* output, uint32_t& outputLength);

    using CObfuscationMgr::DeserializeToObfuscatedData;
    using CObfuscationMgr::FreeObfuscatedData;
    using CObfuscationMgr::SerializeObfuscatedData;

private:
    CManualLock m_lock;
};
