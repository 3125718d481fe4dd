/*
 * Walks CSSM through its life cycle of initializing, loading, attaching, detaching, unloading and
 * terminating, and tries calls out of turn at each stage. It is a single test because every step
 * relies on the state that the calls before it left in the process.
 */
#include <gtest/gtest.h>

#include <Security/cssm.h>

namespace zp::test {
namespace {

constexpr CSSM_VERSION kVersion{2, 0};

// Attaches with an empty table of memory functions; `handle` is for use only after CSSM_OK.
CSSM_RETURN Attach(const CSSM_GUID& guid, CSSM_SERVICE_TYPE service, CSSM_MODULE_HANDLE& handle) {
    const CSSM_API_MEMORY_FUNCS memory{};
    return CSSM_ModuleAttach(&guid, &kVersion, &memory, 0, service, 0, 0, nullptr, 0, nullptr, &handle);
}

TEST(Cssm, RefusesEveryCallThatComesOutOfOrder) {
    const CSSM_GUID caller{};
    const CSSM_GUID& library = gGuidAppleX509CL;
    CSSM_PVC_MODE policy = CSSM_PVC_NONE;
    CSSM_MODULE_HANDLE handle = CSSM_INVALID_HANDLE;
    CSSM_SUBSERVICE_UID identifier{};

    EXPECT_EQ(CSSM_Terminate(), CSSMERR_CSSM_NOT_INITIALIZED);
    EXPECT_EQ(CSSM_ModuleLoad(&library, 0, nullptr, nullptr), CSSMERR_CSSM_NOT_INITIALIZED);
    ASSERT_EQ(CSSM_Init(&kVersion, CSSM_PRIVILEGE_SCOPE_PROCESS, &caller, 0, &policy, nullptr), CSSM_OK);

    EXPECT_EQ(Attach(library, CSSM_SERVICE_CL, handle), CSSMERR_CSSM_MODULE_NOT_LOADED);
    EXPECT_EQ(CSSM_ModuleLoad(&caller, 0, nullptr, nullptr), CSSMERR_CSSM_INVALID_GUID);
    ASSERT_EQ(CSSM_ModuleLoad(&library, 0, nullptr, nullptr), CSSM_OK);
    // Loading one module doesn't make another available.
    EXPECT_EQ(Attach(gGuidAppleCSP, CSSM_SERVICE_CSP, handle), CSSMERR_CSSM_MODULE_NOT_LOADED);
    // The module is loaded now, but doesn't offer this service.
    EXPECT_EQ(Attach(library, CSSM_SERVICE_CSP, handle), CSSMERR_CSSM_INVALID_SERVICE_MASK);
    ASSERT_EQ(Attach(library, CSSM_SERVICE_CL, handle), CSSM_OK);
    EXPECT_EQ(CSSM_GetSubserviceUIDFromHandle(handle, &identifier), CSSM_OK);
    EXPECT_EQ(identifier.SubserviceType, CSSM_SERVICE_CL);

    // The attachment keeps the module loaded.
    EXPECT_EQ(CSSM_ModuleUnload(&library, nullptr, nullptr), CSSMERR_CSSM_IN_USE);
    EXPECT_EQ(CSSM_ModuleDetach(handle), CSSM_OK);
    EXPECT_EQ(CSSM_ModuleDetach(handle), CSSMERR_CSSM_INVALID_ADDIN_HANDLE);
    // A loaded module blocks the end even with nothing attached, so it has to be unloaded first.
    EXPECT_EQ(CSSM_Terminate(), CSSMERR_CSSM_IN_USE);
    EXPECT_EQ(CSSM_ModuleUnload(&library, nullptr, nullptr), CSSM_OK);
    EXPECT_EQ(CSSM_ModuleUnload(&library, nullptr, nullptr), CSSMERR_CSSM_MODULE_NOT_LOADED);
    EXPECT_EQ(CSSM_Terminate(), CSSM_OK);
}

}  // namespace
}  // namespace zp::test
