#include <thread>

#include <gtest/gtest.h>

#include "tests/CommonCrypt/Certificates/Keychain/Interposing.h"
#include "tests/support/LogCapture.h"
#include "vpn/CommonCrypt/Certificates/MacCertStore.h"
#include "vpn/CommonCrypt/Certificates/MacCertUtils.h"

using zp::test::Real;

namespace {
CSSM_RETURN g_attachFailure = CSSM_OK;
}

CSSM_RETURN CSSM_ModuleAttach(const CSSM_GUID* guid, const CSSM_VERSION* version,
                              const CSSM_API_MEMORY_FUNCS* memory, uint32_t subservice,
                              CSSM_SERVICE_TYPE service, uint32_t flags, CSSM_KEY_HIERARCHY hierarchy,
                              void* functionTable, uint32_t functionCount, const void* reserved,
                              CSSM_MODULE_HANDLE* handle) {
    if (g_attachFailure != CSSM_OK)
        return g_attachFailure;
    return Real(CSSM_ModuleAttach)(guid, version, memory, subservice, service, flags, hierarchy,
                                   functionTable, functionCount, reserved, handle);
}

namespace zp::test {
namespace {

// What is running, as the refusals of attachments to a service that no module has give it away.
std::string Running() {
    const auto probe = [](const CSSM_GUID& guid) {
        const CSSM_VERSION version{2, 0};
        const CSSM_API_MEMORY_FUNCS memory{};
        CSSM_MODULE_HANDLE handle = 0;
        return Real(CSSM_ModuleAttach)(&guid, &version, &memory, 0, 0, 0, 0, nullptr, 0, nullptr, &handle);
    };
    if (probe(gGuidAppleCSP) == CSSMERR_CSSM_NOT_INITIALIZED)
        return "";
    return std::string("CSSM") + (probe(gGuidAppleX509CL) != CSSMERR_CSSM_MODULE_NOT_LOADED ? " CL" : "") +
           (probe(gGuidAppleCSP) != CSSMERR_CSSM_MODULE_NOT_LOADED ? " CSP" : "");
}

TEST(MacCertUtils, TheLastHolderStopsAModuleAndTheLastModuleStopsCssm) {
    const std::pair<long (*)(), const char*> steps[] = {
        {CMacCertUtils::ShutdownAPI, ""},
        {CMacCertUtils::StartAPI, "CSSM CL"},
        {CMacCertUtils::ShutdownCrypto, "CSSM CL"},
        {CMacCertUtils::StartAPI, "CSSM CL"},
        {CMacCertUtils::StartCrypto, "CSSM CL CSP"},
        {CMacCertUtils::ShutdownAPI, "CSSM CL CSP"},
        {CMacCertUtils::ShutdownAPI, "CSSM CSP"},
        {CMacCertUtils::ShutdownAPI, "CSSM CSP"},
        {CMacCertUtils::StartAPI, "CSSM CL CSP"},
        {CMacCertUtils::ShutdownCrypto, "CSSM CL"},
        {CMacCertUtils::ShutdownAPI, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(&step - steps);
        EXPECT_EQ(step.first(), 0);
        EXPECT_EQ(Running(), step.second);
    }
}

TEST(MacCertUtils, ThreadsShareTheCounts) {
    const auto churn = [](long (*start)(), long (*stop)()) {
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(start(), 0);
            EXPECT_EQ(stop(), 0);
        }
    };
    std::thread first(churn, CMacCertUtils::StartAPI, CMacCertUtils::ShutdownAPI);
    std::thread second(churn, CMacCertUtils::StartCrypto, CMacCertUtils::ShutdownCrypto);
    churn(CMacCertUtils::StartAPI, CMacCertUtils::ShutdownAPI);
    first.join();
    second.join();
    EXPECT_EQ(Running(), "");
}

TEST(MacCertUtils, StoresLeaveNeitherAModuleNorTheirCallbackBehind) {
    long result = 0;
    auto first = std::make_unique<CMacCertStore>(result, "", CERT_STORE_MAC);
    auto second = std::make_unique<CMacCertStore>(result, "", CERT_STORE_MAC_SYSTEM);
    second.reset();
    EXPECT_EQ(Running(), "CSSM CL");
    EXPECT_EQ(SecKeychainAddCallback(CMacCertStore::KeyChainStatusChangeNoticeCB, 0, nullptr),
              errSecDuplicateCallback);
    first.reset();
    EXPECT_EQ(Running(), "");
    EXPECT_EQ(SecKeychainRemoveCallback(CMacCertStore::KeyChainStatusChangeNoticeCB), errSecInvalidCallback);
}

void FailToStartThenStart() {
    const LogCapture log;
    g_attachFailure = 0x80010001;
    EXPECT_EQ(CMacCertUtils::StartAPI(), 0x80010001);
    EXPECT_TRUE(log.Has('E', "CSSM_ModuleAttach(AppleCL)"));
    long result = 0;
    auto failed = std::make_unique<CMacCertStore>(result, "", CERT_STORE_MAC);
    EXPECT_EQ(result, 0xFE20000B);

    g_attachFailure = CSSM_OK;
    const CMacCertStore working(result, "", CERT_STORE_MAC);
    EXPECT_EQ(result, 0);
    failed.reset();
    // Handles count from 1, and the working store's is the newest.
    CSSM_SUBSERVICE_UID identifier{};
    bool attached = false;
    for (CSSM_MODULE_HANDLE handle = 1; handle < 1000; ++handle)
        attached = attached || CSSM_GetSubserviceUIDFromHandle(handle, &identifier) == CSSM_OK;
    EXPECT_TRUE(attached);
}

// In a child, because a failed start leaves CSSM running for good.
TEST(MacCertUtils, AStoreThatFailedToStartDoesNotStopAnothersModule) {
    EXPECT_EXIT((FailToStartThenStart(), _exit(HasFailure())), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zp::test
