// CWebHelperPluginImpl: launching the browser helper, and ending it.
#define ZP_LOG_SOURCE "vpn/WebHelper/Plugin/WebHelperPluginImpl.cpp"

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/sysutils.h"
#include "vpn/WebHelper/Plugin/WebHelperPluginImpl.h"

using Logging::DebugImportance;

namespace {

constexpr uint32_t kLaunchTimeoutMs = 45000;
constexpr uint32_t kExitTimeoutMs = 10000;

struct Helper {
    const char* path;  // below the binaries folder
    const char* signingIdentifier;
};

constexpr Helper kApplicationHelper = {
    "Pellandra Orvanta - Web Browser.app/Contents/MacOS/Pellandra Orvanta - Web Browser",
    zp::settings::kBrowserSigningId};
constexpr Helper kExternalHelper = {"zpextwebhelper", "zpextwebhelper"};

}  // namespace

long CWebHelperPluginImpl::createReadyEvent() {
    long result = 0;
    auto event = std::make_shared<CCEvent>(result, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    RETURN_IF_FAILED("CCEvent", result);
    m_readyEvent = std::move(event);
    return 0;
}

long CWebHelperPluginImpl::launchBrowser(bool runAsUser, const char* userName) {
    if (runAsUser && !userName)
        return FAIL_WITH(WEBHELPERPLUGIN_ERROR_BAD_PARAMETER, "Null parameter for name of logged on user.");
    const CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath)
        return LOG_FAILURE("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);

    const Helper& helper = m_externalBrowser ? kExternalHelper : kApplicationHelper;
    const std::string path = storagePath->GetBinariesPath(0) + helper.path;
    LOG_VERBOSE(CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_1, Information, "browserPath: %s", path.c_str());
    if (!fileExists(path))
        return FAIL_WITH(WEBHELPERPLUGIN_ERROR_MISSING_DEPENDENCY, "Browser helper not found: %s",
                         path.c_str());

    CProcessApi::ProcessAttributes attributes;
    attributes.verifySignature = true;
    attributes.firstSigner = zp::settings::kTeamId;
    attributes.signingIdentifier = helper.signingIdentifier;
    attributes.switchUser = runAsUser;
    attributes.userName = userName;

    // A reset of the previous helper that is still waiting must not take this one's "ready".
    if (m_readyEvent.use_count() > 1)
        PROPAGATE_FAILURE(createReadyEvent());
    if (const long result = m_readyEvent->ResetEvent())
        WARN_FAILURE("CCEvent::ResetEvent", result);
    IBrowserIpcServer& server = *m_ipcServer;
    CCEvent& readyEvent = *m_readyEvent;
    {
        const zp::ScopedUnlock unlock(m_lock);
        PROPAGATE_FAILURE(startProcess(server, path, attributes));
        PROPAGATE_FAILURE(waitUntilReady(server, attributes.processId, readyEvent));
    }
    m_browserPid = attributes.processId;
    return 0;
}

long CWebHelperPluginImpl::startProcess(IBrowserIpcServer& server, const std::string& path,
                                        CProcessApi::ProcessAttributes& attributes) {
    RETURN_IF_FAILED("CProcessApi::SetVerifyFileSignature", m_processApi.SetVerifyFileSignature(&m_verifier));

    const std::string port = std::to_string(server.GetPort());
    long result = 0;
    server.ServeHelper([&] {
        result = m_processApi.Launch(attributes, {path.c_str(), port.c_str()});
        return attributes.processId;
    });
    RETURN_IF_FAILED("CProcessApi::Launch", result);
    return 0;
}

// A helper that does not get ready leaves neither a process nor a connection behind.
long CWebHelperPluginImpl::waitUntilReady(IBrowserIpcServer& server, int pid, CCEvent& readyEvent) {
    uint32_t exitCode = 0;
    bool gone = false;
    const long result = m_processApi.WaitForProcess(pid, exitCode, &readyEvent, true, kLaunchTimeoutMs, gone,
                                                    CProcessApi::Reaping::Leave);
    if (result == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        LOG_NOTE("Browser process launched successfully [pid %d]", pid);
        return 0;
    }

    server.DismissHelper();
    if (!gone)
        endProcess(pid);
    if (result == 0) {
        LOG_FAILURE("ProcessApi::WaitForProcess", 0, "Browser with pid %d returned %d", pid,
                    static_cast<int>(exitCode));
        return WEBHELPERPLUGIN_ERROR_UNEXPECTED;
    }
    LOG_FAILURE("ProcessApi::WaitForProcess", result, "Failure in waiting for browser with pid %d", pid);
    return result;
}

long CWebHelperPluginImpl::terminateBrowser() {
    const long sendResult = sendCommand(WebHelperOperation::Terminate);
    if (sendResult != 0)
        WARN_FAILURE("IBrowserIpcServer::SendBrowserOperation", sendResult);

    const auto pid = static_cast<int>(m_browserPid);
    uint32_t exitCode = 0;
    bool gone = false;
    m_awaitingExit = true;
    const long waitResult = m_processApi.WaitForProcess(pid, exitCode, nullptr, true, kExitTimeoutMs, gone,
                                                        CProcessApi::Reaping::Leave);
    m_ipcServer->DismissHelper();
    if (waitResult == 0)
        LOG_NOTE("Browser with pid %d returned %d", pid, static_cast<int>(exitCode));
    else
        WARN_FAILURE("ProcessApi::WaitForProcess", waitResult, "Failure in waiting for browser with pid %d",
                     pid);
    if (!gone)
        endProcess(pid);
    m_awaitingExit = false;
    m_browserPid = 0;
    return sendResult != 0 ? sendResult : waitResult;
}

// Reaps a helper that has ended, and ends one that has not. Only for a child that has not been reaped:
// afterwards its id may be anybody's, so its connections must have been dismissed first.
void CWebHelperPluginImpl::endProcess(int pid) {
    if (const long result = CProcessApi::Terminate(pid))
        WARN_FAILURE("CProcessApi::Terminate", result);
}

// The one way from Idle or Busy to Started.
void CWebHelperPluginImpl::closeBrowser(DebugImportance ifItFails) {
    if (const long result = terminateBrowser())
        zp::FailureLine{ZP_LOG_PLACE, ifItFails}("CWebHelperPluginImpl::terminateBrowser", result);
    m_state = State::Started;
    ++m_browsersEnded;
    m_readyEvent->Signal();  // A reset need not wait any longer.
}
