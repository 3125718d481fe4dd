#pragma once

#include <cstdint>

#include <zp/Export.h>

// Keeps data enciphered while it sits in memory. Every length counts bytes, also that of a wide text.
class ZP_EXPORT IDataCrypt {
public:
    // A factory. After a failure `dataCrypt` is null.
    using PFDataCryptCreate = long (*)(IDataCrypt*& dataCrypt);

    virtual ~IDataCrypt() = default;

    // `outLength` comes in as the size of `out` and goes out as what was written. A missing or short
    // buffer gives DATACRYPT_ERROR_INSUFFICIENT_BUFFER and the size needed. What an Alloc operation
    // returns is released with CryptMemFree only.
    virtual long EncryptData(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outLength) = 0;
    virtual long EncryptDataAlloc(const uint8_t* data, uint32_t length, uint8_t*& out,
                                  uint32_t& outLength) = 0;

    // The terminator is protected with the text.
    virtual long EncryptString(const char* text, uint8_t* out, uint32_t& outLength) = 0;
    virtual long EncryptString(const wchar_t* text, uint8_t* out, uint32_t& outLength) = 0;
    virtual long EncryptStringAlloc(const char* text, uint8_t*& out, uint32_t& outLength) = 0;
    virtual long EncryptStringAlloc(const wchar_t* text, uint8_t*& out, uint32_t& outLength) = 0;

    // Decrypting needs more room than the plaintext takes in the end, so ask for the size.
    virtual long DecryptData(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outLength) = 0;
    virtual long DecryptDataAlloc(const uint8_t* data, uint32_t length, uint8_t*& out,
                                  uint32_t& outLength) = 0;
    virtual long DecryptString(const uint8_t* data, uint32_t length, char* out, uint32_t& outLength) = 0;
    virtual long DecryptString(const uint8_t* data, uint32_t length, wchar_t* out, uint32_t& outLength) = 0;
    virtual long DecryptStringAlloc(const uint8_t* data, uint32_t length, char*& out,
                                    uint32_t& outLength) = 0;
    virtual long DecryptStringAlloc(const uint8_t* data, uint32_t length, wchar_t*& out,
                                    uint32_t& outLength) = 0;

    // `memory` may be null. Plaintext should be wiped.
    virtual long CryptMemFree(void* memory, bool wipe) = 0;
    // Deletes the object.
    virtual long DestroyDataCrypt() = 0;
};
