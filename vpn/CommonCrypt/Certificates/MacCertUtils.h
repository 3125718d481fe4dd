#pragma once

#include <cstdint>

#include <Security/cssm.h>
#include <zp/Export.h>

#include "vpn/Common/IPC/ManualLock.h"

// Starts and stops CSSM and the two modules that the keychain code needs, counting their holders. Any
// thread may call. A failure returns the CSSM status and leaves the module's count as it was; the steps
// that had succeeded are not undone. A stop without a start changes nothing and returns 0.
class ZP_EXPORT CMacCertUtils {
public:
    CMacCertUtils() = delete;

    // The X.509 certificate library.
    static long StartAPI();
    static long ShutdownAPI();

    // The cryptographic service provider.
    static long StartCrypto();
    static long ShutdownCrypto();

private:
    static long startCL();
    static long shutdownCL();
    static long startCSP();
    static long shutdownCSP();
    static long startCSSM();
    static long shutdownCSSM();

    static CSSM_RETURN attachModule(const CSSM_GUID& guid, CSSM_SERVICE_TYPE service,
                                    CSSM_MODULE_HANDLE& handle);
    static long shutdownModule(const CSSM_GUID& guid, uint32_t& count, CSSM_MODULE_HANDLE& handle)
        ZP_REQUIRES(getLock());

    static void* AppMalloc(uint32_t size, void* allocRef);
    static void AppFree(void* memory, void* allocRef);
    static void* AppRealloc(void* memory, uint32_t size, void* allocRef);
    static void* AppCalloc(uint32_t count, uint32_t size, void* allocRef);

    static CManualLock& getLock();
    // Never read. Made this early, the lock outlives a store among the host's own statics.
    static CManualLock& sm_lockMadeAtLoad;

    static constexpr CSSM_VERSION sm_cssmVers{2, 0};
    static constexpr CSSM_GUID sm_cssmGuid{0xFADE, 0, 0, {1, 2, 3, 4, 5, 6, 7, 0}};
    static constexpr CSSM_API_MEMORY_FUNCS sm_memFuncs{AppMalloc, AppFree, AppRealloc, AppCalloc, nullptr};

    static uint32_t sm_uiCSSMCount ZP_GUARDED_BY(getLock());
    static uint32_t sm_uiCLHandleCount ZP_GUARDED_BY(getLock());
    static uint32_t sm_uiCSPHandleCount ZP_GUARDED_BY(getLock());
    static CSSM_MODULE_HANDLE sm_hCL ZP_GUARDED_BY(getLock());
    static CSSM_MODULE_HANDLE sm_hCSP ZP_GUARDED_BY(getLock());
};
