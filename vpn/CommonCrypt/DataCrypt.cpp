#include "vpn/CommonCrypt/DataCrypt.h"

#include <cstring>
#include <memory>
#include <string>

#include <zp/Owner.h>
#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/include/SizeQuery.h"

namespace {

using RecordPtr = zp::Owner<ObfuscatedData, CObfuscationMgr::FreeObfuscatedData>;

// An Alloc buffer has its length in front of it, so that CryptMemFree knows how much to wipe.
constexpr size_t kPrefixSize = sizeof(uint32_t);

// `payload` must come from NewPayload, since the bytes in front of it are written.
void SetPrefix(uint8_t* payload, uint32_t length) {
    std::memcpy(payload - kPrefixSize, &length, kPrefixSize);
}

uint32_t GetPrefix(const uint8_t* payload) {
    uint32_t length = 0;
    std::memcpy(&length, payload - kPrefixSize, kPrefixSize);
    return length;
}

// delete[] needs the address that new[] returned, which lies one prefix before the payload.
void FreePayload(uint8_t* payload) {
    delete[](payload - kPrefixSize);
}

using PayloadPtr = zp::Owner<uint8_t, FreePayload>;

PayloadPtr NewPayload(uint32_t length) {
    auto* allocation = new uint8_t[kPrefixSize + length]();
    PayloadPtr payload(allocation + kPrefixSize);
    SetPrefix(payload.get(), length);
    return payload;
}

// A text's size in bytes with its terminator. 0, which every operation refuses, for null and for a
// text whose size does not fit.
template <typename Char>
uint32_t SizeOf(const Char* text) {
    // "abc" gives 4 bytes, and L"abc" gives 16 where wchar_t has four. An empty text still has its
    // terminator, so its size is not 0 and it can be encrypted.
    const size_t size = text ? (std::char_traits<Char>::length(text) + 1) * sizeof(Char) : 0;
    return size <= UINT32_MAX ? static_cast<uint32_t>(size) : 0;
}

template <typename Char>
long DecryptTextAlloc(IDataCrypt& dataCrypt, const uint8_t* data, uint32_t length, Char*& out,
                      uint32_t& outLength) {
    uint8_t* bytes = nullptr;
    PROPAGATE_FAILURE(dataCrypt.DecryptDataAlloc(data, length, bytes, outLength));
    // The address is unchanged, so CryptMemFree still finds the prefix. `outLength` counts bytes,
    // not characters, for wide text too.
    out = reinterpret_cast<Char*>(bytes);
    return 0;
}

}  // namespace

CDataCrypt::CDataCrypt(long& result) : m_manager(CSingletonObfuscationMgr::acquireInstance()) {
    // The object exists even when no manager was obtained, so the methods that use the manager
    // test for it again.
    result = 0;
    if (!m_manager)
        result = FAIL_WITH(OBFUSCATIONMGR_ERROR_NULL_POINTER,
                           "CSingletonObfuscationMgr::acquireInstance returned NULL");
}

long CDataCrypt::CreateDataCrypt(IDataCrypt*& dataCrypt) {
    dataCrypt = nullptr;
    long result = 0;
    auto made = std::make_unique<CDataCrypt>(result);
    RETURN_IF_FAILED("CDataCrypt", result);
    dataCrypt = made.release();
    return 0;
}

long CDataCrypt::DestroyDataCrypt() {
    // The object must have come from new, as in CreateDataCrypt, and must not be used after this
    // call.
    delete this;
    return 0;
}

long CDataCrypt::EncryptData(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outLength) {
    if (!data || length == 0)
        return DATACRYPT_ERROR_BAD_PARAMETER;

    uint8_t* serialised = nullptr;
    uint32_t size = 0;
    // The whole encryption runs before the caller's buffer is looked at, so a call with too small
    // a buffer costs as much as a successful one.
    if (const long result = EncryptDataAlloc(data, length, serialised, size)) {
        outLength = 0;
        return result;
    }
    const long result =
        zp::CopyToCaller(serialised, size, out, outLength, DATACRYPT_ERROR_INSUFFICIENT_BUFFER);
    // Freed without wiping, since it holds the encrypted record and not the plain data. A failure
    // here is logged but does not change the result.
    if (const long freed = CryptMemFree(serialised, false))
        LOG_FAILURE("CryptMemFree", freed);
    return result;
}

long CDataCrypt::EncryptDataAlloc(const uint8_t* data, uint32_t length, uint8_t*& out, uint32_t& outLength) {
    // Cleared before any check, so that every failure leaves a null pointer and a length of 0.
    out = nullptr;
    outLength = 0;
    if (!data || length == 0)
        return DATACRYPT_ERROR_BAD_PARAMETER;
    if (!m_manager)
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;

    ObfuscatedData* made = nullptr;
    const long result = m_manager->SymmetricEncrypt(data, length, made);
    // Takes ownership before the result is checked, so that a record left by a failed call is
    // freed too.
    const RecordPtr record(made);
    RETURN_IF_FAILED("CSingletonObfuscationMgr::SymmetricEncrypt", result);

    auto size = static_cast<uint32_t>(record->Size());
    PayloadPtr payload = NewPayload(size);
    RETURN_IF_FAILED("CSingletonObfuscationMgr::SerializeObfuscatedData",
                     CSingletonObfuscationMgr::SerializeObfuscatedData(record.get(), size, payload.get()));
    out = payload.release();
    outLength = size;
    return 0;
}

long CDataCrypt::EncryptString(const char* text, uint8_t* out, uint32_t& outLength) {
    return EncryptData(reinterpret_cast<const uint8_t*>(text), SizeOf(text), out, outLength);
}

long CDataCrypt::EncryptString(const wchar_t* text, uint8_t* out, uint32_t& outLength) {
    return EncryptData(reinterpret_cast<const uint8_t*>(text), SizeOf(text), out, outLength);
}

long CDataCrypt::EncryptStringAlloc(const char* text, uint8_t*& out, uint32_t& outLength) {
    return EncryptDataAlloc(reinterpret_cast<const uint8_t*>(text), SizeOf(text), out, outLength);
}

long CDataCrypt::EncryptStringAlloc(const wchar_t* text, uint8_t*& out, uint32_t& outLength) {
    return EncryptDataAlloc(reinterpret_cast<const uint8_t*>(text), SizeOf(text), out, outLength);
}

long CDataCrypt::DecryptData(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outLength) {
    if (!data || length == 0)
        return DATACRYPT_ERROR_BAD_PARAMETER;
    if (!m_manager)
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;

    // A rejected input leaves no record, which the decryption refuses. The rejection's own code would
    // read as a request for a larger buffer.
    ObfuscatedData* read = nullptr;
    CSingletonObfuscationMgr::DeserializeToObfuscatedData(data, length, read);
    const RecordPtr record(read);

    const long result = m_manager->SymmetricDecrypt(record.get(), out, outLength);
    // DecryptDataAlloc waits for exactly this code to learn the size, so the manager's own code
    // must be translated.
    if (result == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER)
        return DATACRYPT_ERROR_INSUFFICIENT_BUFFER;
    RETURN_IF_FAILED("CSingletonObfuscationMgr::SymmetricDecrypt", result);
    return 0;
}

long CDataCrypt::DecryptDataAlloc(const uint8_t* data, uint32_t length, uint8_t*& out, uint32_t& outLength) {
    // Without an output buffer this call only asks for the size, which arrives in `outLength`
    // along with the insufficient-buffer code.
    const long result = DecryptData(data, length, nullptr, outLength);
    if (result != DATACRYPT_ERROR_INSUFFICIENT_BUFFER)
        return LOG_FAILURE("CDataCrypt::DecryptData", result);

    PayloadPtr payload = NewPayload(outLength);
    // `outLength` goes in as the capacity and comes back as the length that was written.
    RETURN_IF_FAILED("CDataCrypt::DecryptData", DecryptData(data, length, payload.get(), outLength));
    // The second length may differ from the first: if 32 bytes were asked for and 20 written, the
    // prefix changes from 32 to 20 and agrees with what the caller is told.
    SetPrefix(payload.get(), outLength);
    out = payload.release();
    return 0;
}

long CDataCrypt::DecryptString(const uint8_t* data, uint32_t length, char* out, uint32_t& outLength) {
    return DecryptData(data, length, reinterpret_cast<uint8_t*>(out), outLength);
}

long CDataCrypt::DecryptString(const uint8_t* data, uint32_t length, wchar_t* out, uint32_t& outLength) {
    return DecryptData(data, length, reinterpret_cast<uint8_t*>(out), outLength);
}

long CDataCrypt::DecryptStringAlloc(const uint8_t* data, uint32_t length, char*& out, uint32_t& outLength) {
    return DecryptTextAlloc(*this, data, length, out, outLength);
}

long CDataCrypt::DecryptStringAlloc(const uint8_t* data, uint32_t length, wchar_t*& out,
                                    uint32_t& outLength) {
    return DecryptTextAlloc(*this, data, length, out, outLength);
}

long CDataCrypt::CryptMemFree(void* memory, bool wipe) {
    // `memory` must be a pointer from an Alloc method. The owner frees it on return, after any
    // wiping.
    const PayloadPtr payload(static_cast<uint8_t*>(memory));
    // The null test comes first because GetPrefix reads the bytes in front of the pointer.
    if (payload && wipe)
        zp::Wipe(payload.get(), GetPrefix(payload.get()));
    return 0;
}
