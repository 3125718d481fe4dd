#pragma once

#include <atomic>
#include <memory>

#include <zp/Owner.h>

#include "vpn/Common/IPC/Event.h"
#include "vpn/Common/IPC/ManualLock.h"
#include "vpn/Common/IPC/ProcessApi.h"
#include "vpn/Common/Logging/AppLog.h"
#include "vpn/Common/Logging/LogOperation.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/CommonCrypt/VerifyFileSignatureCollective.h"
#include "vpn/WebHelper/IPC/BrowserIPCServer.h"
#include "vpn/WebHelper/Plugin/WebHelperPlugin.h"
#include "vpn/include/InstanceSmartPtr.h"

// The plug-in. One lock serialises the host's calls and the IPC server's callbacks. It is released only
// where the io thread must get on: during a launch, the wait after a reset and the server's destruction.
class CWebHelperPluginImpl : public IWebHelperPluginV3, public IBrowserIpcServerCB {
public:
    explicit CWebHelperPluginImpl(long& result);
    ~CWebHelperPluginImpl() override;

    bool SupportsInterface(const char* name, unsigned int version) override;
    int32_t Register(IWebHelperPluginCB* callback) override;
    int32_t Unregister(IWebHelperPluginCB* callback) override;
    int32_t Start() override;
    int32_t Stop() override;
    int32_t PerformBrowserOperation(const IBrowserOperation* operation, bool runAsUser, const void* unused,
                                    const char* userName) override;
    int32_t SetVisibility(WebHelperVisibility visibility) override;
    int32_t ResetBrowser() override;
    int32_t CloseBrowser() override;
    uint32_t GetBrowserPid() const override { return m_browserPid; }
    int32_t ClearBrowserCache() override;
    int32_t PerformBrowserOperationV2(const IBrowserOperationV2* operation, bool runAsUser,
                                      const void* unused, const char* userName) override;
    int32_t PostWebMessageAsJson(const std::string& json) override;
    int32_t InjectEventHandlingJavaScript(const std::string& script, const std::string& handlerName) override;

    void OnReceivedBrowserResult(const IBrowserResult& result) override;
    void OnReceivedInvalidBrowserResult() override;
    void OnBrowserOperationSendComplete() override {}
    void OnBrowserOperationSendError() override;
    void OnConnectionClose() override;

private:
    // The log shows these numbers. There is a browser pid in Idle and Busy, and only then.
    enum class State { Created, Registered, Started, Idle, Busy };

    // A launch runs without the lock, in the state Started. What the callbacks learn meanwhile is kept here.
    enum class Launch { None, UnderWay, ConnectionLost };

    // The states in which a host's call does its work, one bit each; a launch under way counts as a state
    // of its own. In the others the call returns `refusal`, with a line unless that is success.
    enum Phase : unsigned {
        kCreated = 1,
        kRegistered = 2,
        kStarted = 4,
        kLaunching = 8,
        kIdle = 16,
        kBusy = 32
    };
    struct Admission {
        unsigned phases;
        int32_t refusal;
    };

    bool hasBrowser() const ZP_REQUIRES(m_lock) { return m_state == State::Idle || m_state == State::Busy; }
    Phase phase() const ZP_REQUIRES(m_lock);

    // How a call of the host's runs: under the lock, if admitted, and with its lines naming `operation`.
    // What it throws becomes a line and PLUGIN_FAILURE.
    template <typename Body>
    int32_t hostCall(const zp::LogOperation& operation, Admission admission, Body&& body);
    // How a callback of the io thread runs: under the lock, unless it is obsolete, and with its lines
    // naming `operation`. What it throws becomes a line.
    template <typename Body>
    void ioCallback(const zp::LogOperation& operation, Body&& body);
    bool lockForEvent() ZP_TRY_ACQUIRE(true, m_lock);
    void destroyIpcServer() ZP_REQUIRES(m_lock);
    int32_t provideBrowser(bool runAsUser, const char* userName) ZP_REQUIRES(m_lock);
    long sendCommand(WebHelperOperation operation, WebHelperVisibility visibility = WebHelperVisibility::Hide)
        ZP_REQUIRES(m_lock);
    void reportToHost(const IBrowserResult& result, Logging::DebugImportance ifNoCallback)
        ZP_REQUIRES(m_lock);
    int32_t failOperation(WebHelperResult result, int32_t returned = PLUGIN_FAILURE) ZP_REQUIRES(m_lock);

    // The browser helper's process. All of these are called with the lock held, or from the constructor.
    long createReadyEvent() ZP_REQUIRES(m_lock);
    long launchBrowser(bool runAsUser, const char* userName) ZP_REQUIRES(m_lock);
    long terminateBrowser() ZP_REQUIRES(m_lock);
    void closeBrowser(Logging::DebugImportance ifItFails = Logging::DebugImportance::Warning)
        ZP_REQUIRES(m_lock);

    // These two run in a launch, without it. No host's call that is admitted meanwhile replaces the server.
    long startProcess(IBrowserIpcServer& server, const std::string& path,
                      CProcessApi::ProcessAttributes& attributes, zp::ProcessHandle& browser);
    long waitUntilReady(IBrowserIpcServer& server, const zp::ProcessHandle& browser, CCEvent& readyEvent);

    static void endProcess(const zp::ProcessHandle& browser);

    std::unique_ptr<CAppLog> m_log;  // first, so that it is there for the other members' last lines
    CManualLock m_lock;
    State m_state ZP_GUARDED_BY(m_lock) = State::Created;
    Launch m_launch ZP_GUARDED_BY(m_lock) = Launch::None;
    IWebHelperPluginCB* m_callback ZP_GUARDED_BY(m_lock) = nullptr;
    CInstanceSmartPtr<CStoragePath> m_storagePath;
    CVerifyFileSignatureCollective m_verifier;  // before the process object, which keeps a pointer to it
    CProcessApi m_processApi;
    zp::Owner<IBrowserIpcServer, UnregisterBrowserIpcServer> m_ipcServer ZP_GUARDED_BY(m_lock);

    std::shared_ptr<CCEvent> m_readyEvent ZP_GUARDED_BY(m_lock);  // shared with a thread while it waits
    zp::ProcessHandle m_browser ZP_GUARDED_BY(m_lock);            // in Idle and Busy
    std::atomic<uint32_t> m_browserPid{0};
    std::atomic<bool> m_awaitingExit{false};  // by the thread that holds the lock
    uint64_t m_browsersEnded ZP_GUARDED_BY(m_lock) = 0;
    bool m_externalBrowser ZP_GUARDED_BY(m_lock) = false;
    bool m_signatureRefused ZP_GUARDED_BY(m_lock) = false;  // by the launch that has just failed
};
