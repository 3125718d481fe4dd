/*
 * Starts OpenSSL with the product's own configuration, turns its queued errors into text and makes
 * random keys in hexadecimal. InitOpenSSL does the start-up under a process-wide lock and loads
 * the configuration on the first call only. The error functions work on the calling thread's queue
 * and need no lock.
 */
#include "vpn/CommonCrypt/OpensslUtility.h"

#include <filesystem>
#include <utility>
#include <vector>

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <zp/Wipe.h>

#include "vpn/Common/Conversion/BinHex.h"
#include "vpn/Common/IPC/ManualLock.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/CommonCrypt/OpenSSLError.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace {

// OpenSSL is told not to load a configuration by itself, which leaves that to LoadConfigFile.
constexpr uint64_t kInitOptions =
    OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_LOAD_SSL_STRINGS;

bool LoadConfigFile() noexcept {
    CInstanceSmartPtr<CStoragePath> paths;
    std::filesystem::path modules;
    std::filesystem::path configuration;
    try {
        CStoragePath* instance = nullptr;
        if (const long result = CStoragePath::CreateSingletonInstance(instance)) {
            LOG_FAILURE("CStoragePath::CreateSingletonInstance", result);
            return false;
        }
        paths.reset(instance);

        // The folder's own name has its separator doubled.
        const std::filesystem::path libraries =
            std::filesystem::path(paths->GetLibrariesPath()).lexically_normal();
        modules = libraries / "ossl-modules";
        LOG_TRACE("Using modules path: %s", modules.c_str());
        configuration = libraries / "openssl.cnf";
        LOG_TRACE("Using config file: %s", configuration.c_str());
    } catch (const std::exception&) {
        return FAIL_WITH(false, "Unexpected exception while constructing configuration paths.");
    }

    // The search path has to be set before the configuration is loaded, because loading may
    // activate providers, and their modules are looked up there.
    if (OSSL_PROVIDER_set_default_search_path(nullptr, modules.c_str()) != 1)
        return FAIL_WITH(false, "OSSL_PROVIDER_set_default_search_path() failed: %s",
                         zp::TakeOpenSSLError().text);
    if (OSSL_LIB_CTX_load_config(nullptr, configuration.c_str()) != 1) {
        // The file is optional: without it OpenSSL keeps its built-in defaults, which is no failure.
        const unsigned long last = ERR_peek_last_error();
        // Only a missing file is excused. One that exists but cannot be parsed falls through to
        // the failure below.
        if (ERR_GET_LIB(last) == ERR_LIB_CONF && ERR_GET_REASON(last) == CONF_R_NO_SUCH_FILE) {
            ERR_clear_error();
            LOG_TRACE("No OpenSSL configuration file at %s; using OpenSSL's defaults", configuration.c_str());
            return true;
        }
        return FAIL_WITH(false, "OSSL_LIB_CTX_load_config() failed: %s", zp::TakeOpenSSLError().text);
    }

    // A load that succeeds may still have queued complaints, about a provider for one.
    ERR_clear_error();
    LOG_TRACE("Successfully loaded OpenSSL configuration from: %s", configuration.c_str());
    return true;
}

}  // namespace

uint64_t COpensslUtility::InitOpenSSL(bool cryptoOnly) {
    static CManualLock sm_OpenSSLLock;
    static bool LoadConfigFileFlag = false;

    // Without a guard, because the count is the result. Nothing in between throws.
    sm_OpenSSLLock.Lock();
    if (cryptoOnly)
        OPENSSL_init_crypto(kInitOptions, nullptr);
    else
        OPENSSL_init_ssl(kInitOptions, nullptr);

    // The flag is set before the attempt, so a failed load is not repeated. The failure is logged
    // but does not show in the return value.
    if (!std::exchange(LoadConfigFileFlag, true) && !LoadConfigFile())
        LOG_ERROR("Failed to load OpenSSL configuration");
    return sm_OpenSSLLock.Unlock();
}

long COpensslUtility::GetLastOpenSSLError(uint64_t& code, char* buffer, uint64_t size) {
    if (!buffer || size == 0)
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;

    // The placeholder leaves readable text in the buffer should OpenSSL write nothing.
    safe_strlcpyA(buffer, "unknown", size);
    code = ERR_get_error();
    ERR_error_string_n(code, buffer, size - 1);
    buffer[size - 1] = '\0';
    ERR_clear_error();
    return 0;
}

std::string COpensslUtility::GetLastOpenSSLError() {
    return zp::TakeOpenSSLError().text;
}

long COpensslUtility::GenerateKey(char* out, uint32_t outSize, uint32_t byteCount) {
    // Each byte takes two digits, and the terminator one more, so 16 bytes need 33. The sum is
    // made in 64 bits: in 32 bits, a byteCount of 0x80000000 would wrap round to a need of 1.
    if (!out || outSize < 2 * uint64_t{byteCount} + 1)
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;
    // A failure in RAND_bytes thus leaves an empty string, not old contents.
    out[0] = '\0';
    if (byteCount == 0)
        return 0;

    std::vector<uint8_t> key(byteCount);
    const zp::WipeOnExit wipeKey(key);
    // The cast cannot overflow: `outSize` has 32 bits, so the size check above has limited
    // byteCount to INT_MAX.
    if (RAND_bytes(key.data(), static_cast<int>(byteCount)) < 1)
        return LOG_OPENSSL_FAILURE("RAND_bytes", OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY);
    return CBinHex::bin2hex(key.data(), byteCount, out, outSize);
}
