#include "vpn/CommonCrypt/SingletonObfuscationMgr.h"

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/SingletonRecord.h"

namespace {

// A local static is constructed on first use, so the record is ready even for a caller that runs
// during static initialisation.
zp::SingletonRecord<CSingletonObfuscationMgr>& Record() {
    static zp::SingletonRecord<CSingletonObfuscationMgr> record;
    return record;
}

}  // namespace

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& result) : CObfuscationMgr(result) {}

CSingletonObfuscationMgr::CSingletonObfuscationMgr(long& result, const uint8_t* publicKey, uint32_t length)
    : CObfuscationMgr(result, publicKey, length) {}

// The lock is given up at the end of this body, before m_lock and then the base's keys are
// destroyed. No new operation may start once destruction has begun.
CSingletonObfuscationMgr::~CSingletonObfuscationMgr() {
    // Waits for an operation in progress.
    const zp::ScopedLock lock(m_lock);
}

long CSingletonObfuscationMgr::createSingletonInstance(CSingletonObfuscationMgr*& instance,
                                                       const uint8_t* publicKey, uint32_t length) {
    instance = nullptr;
    // Held from the count to the registration, so that two threads cannot both find no instance
    // and each create one.
    const zp::ScopedLock lock(Record().getLock());
    if (Record().Count() != 0)
        return OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED;

    long result = 0;
    // A null key or a length of 0 selects the constructor that makes a key pair.
    instance = publicKey && length != 0 ? new CSingletonObfuscationMgr(result, publicKey, length)
                                        : new CSingletonObfuscationMgr(result);
    // A failed construction returns before the registration, so acquireInstance does not hand that
    // object out. `instance` still points to it.
    RETURN_IF_FAILED("CSingletonObfuscationMgr::CSingletonObfuscationMgr", result);
    Record().Register(instance);
    return 0;
}

CSingletonObfuscationMgr* CSingletonObfuscationMgr::acquireInstance() {
    return Record().Acquire();
}

void CSingletonObfuscationMgr::releaseInstance() {
    Record().Release(this);
}

// The count may be out of date as soon as it is returned, so it cannot replace the null check on
// acquireInstance.
uint32_t CSingletonObfuscationMgr::GetAcquisitionCount() {
    return Record().Count();
}

long CSingletonObfuscationMgr::GenerateNewKeyPair() {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::GenerateNewKeyPair();
}

long CSingletonObfuscationMgr::SetPublicKey(const uint8_t* publicKey, uint32_t length) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::SetPublicKey(publicKey, length);
}

long CSingletonObfuscationMgr::GetPublicKey(uint8_t* const& output, uint32_t& length) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::GetPublicKey(output, length);
}

long CSingletonObfuscationMgr::PublicEncrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                             uint32_t& outputLength) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::PublicEncrypt(input, inputLength, output, outputLength);
}

long CSingletonObfuscationMgr::PrivateDecrypt(const uint8_t* input, uint32_t inputLength, uint8_t* output,
                                              uint32_t& outputLength) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::PrivateDecrypt(input, inputLength, output, outputLength);
}

long CSingletonObfuscationMgr::GenerateSymmetricKey(uint32_t& reference) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::GenerateSymmetricKey(reference);
}

long CSingletonObfuscationMgr::GetEncrKeyData(uint8_t* output, uint32_t& outputLength, uint32_t reference) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::GetEncrKeyData(output, outputLength, reference);
}

long CSingletonObfuscationMgr::AddEncrSymmetricKey(const uint8_t* blob, uint32_t length,
                                                   uint32_t& reference) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::AddEncrSymmetricKey(blob, length, reference);
}

long CSingletonObfuscationMgr::RemoveSymmetricKey(uint32_t reference) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::RemoveSymmetricKey(reference);
}

void CSingletonObfuscationMgr::DeleteSymmetricKeys() {
    const zp::ScopedLock lock(m_lock);
    CObfuscationMgr::DeleteSymmetricKeys();
}

// Another thread may choose a different key between this call and SymmetricEncrypt. The record can
// still be deciphered, because it carries the reference of the key that was used.
long CSingletonObfuscationMgr::SetActiveSymmetricKey(uint32_t reference) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::SetActiveSymmetricKey(reference);
}

// All callers share the base's one cipher context, so encryptions and decryptions have to take
// turns, even under different keys.
long CSingletonObfuscationMgr::SymmetricEncrypt(const uint8_t* input, uint32_t length,
                                                ObfuscatedData*& record) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::SymmetricEncrypt(input, length, record);
}

// A caller that first asks for the size makes two calls. The key may be removed between them, so
// the second can fail although the first found nothing wrong.
long CSingletonObfuscationMgr::SymmetricDecrypt(const ObfuscatedData* record, uint8_t* output,
                                                uint32_t& outputLength) {
    const zp::ScopedLock lock(m_lock);
    return CObfuscationMgr::SymmetricDecrypt(record, output, outputLength);
}
