#pragma once

#include <cstdint>

#include <zp/Export.h>

#include "vpn/CommonCrypt/IDataCrypt.h"
#include "vpn/CommonCrypt/SingletonObfuscationMgr.h"
#include "vpn/include/InstanceSmartPtr.h"

// Data protection through the process's obfuscation manager, which an object holds for as long as it
// lives. Protected data is a serialised ObfuscatedData, and can be read while the manager keeps its key.
// Any thread may call the operations.
class ZP_EXPORT CDataCrypt : public IDataCrypt {
public:
    // Without a manager both give OBFUSCATIONMGR_ERROR_NULL_POINTER, and so does the use of an object
    // whose construction failed.
    explicit CDataCrypt(long& result);
    static long CreateDataCrypt(IDataCrypt*& dataCrypt);

    long EncryptData(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outLength) override;
    long EncryptDataAlloc(const uint8_t* data, uint32_t length, uint8_t*& out, uint32_t& outLength) override;

    long EncryptString(const char* text, uint8_t* out, uint32_t& outLength) override;
    long EncryptString(const wchar_t* text, uint8_t* out, uint32_t& outLength) override;
    long EncryptStringAlloc(const char* text, uint8_t*& out, uint32_t& outLength) override;
    long EncryptStringAlloc(const wchar_t* text, uint8_t*& out, uint32_t& outLength) override;

    long DecryptData(const uint8_t* data, uint32_t length, uint8_t* out, uint32_t& outLength) override;
    long DecryptDataAlloc(const uint8_t* data, uint32_t length, uint8_t*& out, uint32_t& outLength) override;
    long DecryptString(const uint8_t* data, uint32_t length, char* out, uint32_t& outLength) override;
    long DecryptString(const uint8_t* data, uint32_t length, wchar_t* out, uint32_t& outLength) override;
    long DecryptStringAlloc(const uint8_t* data, uint32_t length, char*& out, uint32_t& outLength) override;
    long DecryptStringAlloc(const uint8_t* data, uint32_t length, wchar_t*& out,
                            uint32_t& outLength) override;

    long CryptMemFree(void* memory, bool wipe) override;
    long DestroyDataCrypt() override;

private:
    CInstanceSmartPtr<CSingletonObfuscationMgr> m_manager;
};
