/*
 * Keeps CSSM and two Apple modules loaded for as long as somebody has started them and not yet
 * stopped them. The first start of a module brings up CSSM, then loads and attaches the module;
 * later starts only count. The last stop goes the other way: detach, unload, then give back the
 * hold on CSSM. The counts and handles are statics shared by the whole process, and one lock
 * guards them.
 */
#include "vpn/CommonCrypt/Certificates/MacCertUtils.h"

#include <cstdlib>

#include "vpn/Common/IPC/ManualLock.h"
#include "vpn/Common/Logging/Log.h"

CManualLock& CMacCertUtils::sm_lockMadeAtLoad = getLock();
uint32_t CMacCertUtils::sm_uiCSSMCount = 0;
uint32_t CMacCertUtils::sm_uiCLHandleCount = 0;
uint32_t CMacCertUtils::sm_uiCSPHandleCount = 0;
CSSM_MODULE_HANDLE CMacCertUtils::sm_hCL = CSSM_INVALID_HANDLE;
CSSM_MODULE_HANDLE CMacCertUtils::sm_hCSP = CSSM_INVALID_HANDLE;

long CMacCertUtils::StartAPI() {
    return startCL();
}

long CMacCertUtils::ShutdownAPI() {
    return shutdownCL();
}

long CMacCertUtils::StartCrypto() {
    return startCSP();
}

long CMacCertUtils::ShutdownCrypto() {
    return shutdownCSP();
}

// Calls startCSSM with the lock held, and that takes the same lock again, so the lock has to admit
// its own holder. Two starts take the count from 0 to 2 and load once; of two stops, only the
// second, which finds 1, unloads.
long CMacCertUtils::startCL() {
    const zp::ScopedLock lock(getLock());
    if (sm_uiCLHandleCount == 0) {
        RETURN_IF_FAILED("startCSSM", startCSSM());
        RETURN_IF_FAILED("CSSM_ModuleLoad(AppleCL)",
                         CSSM_ModuleLoad(&gGuidAppleX509CL, CSSM_KEY_HIERARCHY_NONE, nullptr, nullptr));
        RETURN_IF_FAILED("CSSM_ModuleAttach(AppleCL)",
                         attachModule(gGuidAppleX509CL, CSSM_SERVICE_CL, sm_hCL));
        // Only the status of this call matters: a handle that CSSM does not recognise fails the
        // start before it is counted.
        CSSM_SUBSERVICE_UID unwanted{};
        RETURN_IF_FAILED("CSSM_GetSubserviceUIDFromHandle(AppleCL)",
                         CSSM_GetSubserviceUIDFromHandle(sm_hCL, &unwanted));
    }
    ++sm_uiCLHandleCount;
    return 0;
}

long CMacCertUtils::shutdownCL() {
    const zp::ScopedLock lock(getLock());
    return shutdownModule(gGuidAppleX509CL, sm_uiCLHandleCount, sm_hCL);
}

long CMacCertUtils::startCSP() {
    const zp::ScopedLock lock(getLock());
    if (sm_uiCSPHandleCount == 0) {
        RETURN_IF_FAILED("startCSSM", startCSSM());
        RETURN_IF_FAILED("CSSM_ModuleLoad",
                         CSSM_ModuleLoad(&gGuidAppleCSP, CSSM_KEY_HIERARCHY_NONE, nullptr, nullptr));
        RETURN_IF_FAILED("CSSM_ModuleAttach", attachModule(gGuidAppleCSP, CSSM_SERVICE_CSP, sm_hCSP));
    }
    ++sm_uiCSPHandleCount;
    return 0;
}

long CMacCertUtils::shutdownCSP() {
    const zp::ScopedLock lock(getLock());
    return shutdownModule(gGuidAppleCSP, sm_uiCSPHandleCount, sm_hCSP);
}

// Each module takes one hold on its first start, not one per caller, so with both modules up the
// count is 2 and stopping one leaves CSSM running for the other.
long CMacCertUtils::startCSSM() {
    const zp::ScopedLock lock(getLock());
    if (sm_uiCSSMCount == 0) {
        CSSM_PVC_MODE policy = CSSM_PVC_NONE;
        RETURN_IF_FAILED("CSSM_Init", CSSM_Init(&sm_cssmVers, CSSM_PRIVILEGE_SCOPE_PROCESS, &sm_cssmGuid,
                                                CSSM_KEY_HIERARCHY_NONE, &policy, nullptr));
    }
    ++sm_uiCSSMCount;
    return 0;
}

long CMacCertUtils::shutdownCSSM() {
    const zp::ScopedLock lock(getLock());
    if (sm_uiCSSMCount == 1)
        RETURN_IF_FAILED("CSSM_Terminate", CSSM_Terminate());
    // The count is unsigned: without this test a surplus stop would wrap it to 4294967295, and the
    // next start would skip CSSM_Init.
    if (sm_uiCSSMCount > 0)
        --sm_uiCSSMCount;
    return 0;
}

CSSM_RETURN CMacCertUtils::attachModule(const CSSM_GUID& guid, CSSM_SERVICE_TYPE service,
                                        CSSM_MODULE_HANDLE& handle) {
    return CSSM_ModuleAttach(&guid, &sm_cssmVers, &sm_memFuncs, /*subservice=*/0, service, /*flags=*/0,
                             CSSM_KEY_HIERARCHY_NONE, nullptr, 0, nullptr, &handle);
}

long CMacCertUtils::shutdownModule(const CSSM_GUID& guid, uint32_t& count, CSSM_MODULE_HANDLE& handle) {
    if (count == 1) {
        RETURN_IF_FAILED("CSSM_ModuleDetach", CSSM_ModuleDetach(handle));
        // Through the reference this clears the module's own static, so no detached handle stays
        // behind.
        handle = CSSM_INVALID_HANDLE;
        RETURN_IF_FAILED("CSSM_ModuleUnload", CSSM_ModuleUnload(&guid, nullptr, nullptr));
        RETURN_IF_FAILED("shutdownCSSM", shutdownCSSM());
    }
    if (count > 0)
        --count;
    return 0;
}

// The four callbacks must share one heap, since a block that came from one of them may be resized
// or released by another.
void* CMacCertUtils::AppMalloc(uint32_t size, void* /*allocRef*/) {
    return std::malloc(size);
}

void CMacCertUtils::AppFree(void* memory, void* /*allocRef*/) {
    std::free(memory);
}

void* CMacCertUtils::AppRealloc(void* memory, uint32_t size, void* /*allocRef*/) {
    return std::realloc(memory, size);
}

void* CMacCertUtils::AppCalloc(uint32_t count, uint32_t size, void* /*allocRef*/) {
    return std::calloc(count, size);
}

CManualLock& CMacCertUtils::getLock() {
    static CManualLock sm_staticDataLock;
    return sm_staticDataLock;
}
