// CWebHelperPluginImpl: the host's calls and the IPC server's, and the browser helper's process.
#include "vpn/WebHelper/Plugin/WebHelperPluginImpl.h"

#include <cstring>
#include <thread>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/sysutils.h"

using Logging::DebugImportance;

namespace {

constexpr unsigned int kNewestInterfaceVersion = 3;
constexpr uint32_t kResetTimeoutMs = 5000;
// The pause between two tries for the lock in lockForEvent. It bounds how late a callback notices
// that the lock is free or that a helper's end is being awaited.
constexpr std::chrono::microseconds kPauseForTheLock{100};

// How the log describes a launch that the verifier refused, whose code may say little, such as that of a
// helper that is no signed script, which the last verifier reports.
constexpr char kSignatureRefused[] = "The browser helper's signature is not valid";

// CProcessApi::Launch passes the verifier's code on as it is, and all of its own are of its module.
bool IsSignatureRefusal(long code) {
    // The upper 16 bits of a code name its module and the lower 16 the error within it. A code
    // with PROCESS_API_BASE above is thus a failure of the launch itself, and any other non-zero
    // code is the verifier's. The cast drops the sign bits that a negative code has in a 64-bit
    // long, which would otherwise spoil the comparison.
    return code != 0 && (static_cast<uint32_t>(code) & 0xFFFF0000) != zp::codes::PROCESS_API_BASE;
}

// Building a std::string from a null pointer is undefined, so a getter that returns null yields an
// empty string instead.
std::string TextOrEmpty(const char* text) {
    return text ? text : "";
}

// Asks each of the host's getters once: what is checked afterwards is what is sent.
CBrowserOperation Copy(const IBrowserOperation& from, const std::string& options) {
    // The order must be that of CBrowserOperation's constructor, because neighbouring arguments
    // share a type and a swap would still compile. The options come as a parameter because
    // IBrowserOperation has no getter for them.
    return {from.GetOperation(),
            from.GetVisibility(),
            from.GetTimeout(),
            TextOrEmpty(from.GetURL()),
            TextOrEmpty(from.GetFinalURL()),
            TextOrEmpty(from.GetCookieName()),
            TextOrEmpty(from.GetErrorCookieName()),
            TextOrEmpty(from.GetUserAgent()),
            TextOrEmpty(from.GetTitle()),
            from.IsExternalBrowser(),
            options};
}

void LogOperation(const CBrowserOperation& operation) {
    // at() throws for a value that is not in the map, so the caller must have checked the
    // operation and the visibility against both maps before it logs.
    LOG_VERBOSE(
        CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_1, Information,
        "About to perform IPC browser operation:\n\tOperation: '%s'\n\tVisibility: '%s'\n\tTitle: '%s'\n"
        "\tUserAgent: '%s'\n\tStartURL: '%s'\n\tFinalURL: '%s'\n\tCookieName: '%s'\n"
        "\tCookieErrorName: '%s'\n\tIsExternalBrowser: '%s'\n\tOptions:\n'%s'\n",
        g_WebHelperOperationNamesMap.at(operation.GetOperation()).c_str(),
        g_WebHelperVisibilityNamesMap.at(operation.GetVisibility()).c_str(), operation.GetTitle(),
        operation.GetUserAgent(), operation.GetURL(), operation.GetFinalURL(), operation.GetCookieName(),
        operation.GetErrorCookieName(), operation.IsExternalBrowser() ? "TRUE" : "FALSE",
        operation.GetOptions());
}

}  // namespace

// The host's calls and the io thread's callbacks run their bodies in lambdas, under one guard. A line
// names the call through the guard's zp::LogOperation, not through __func__.
// NOLINTBEGIN(bugprone-lambda-function-name)

CWebHelperPluginImpl::Phase CWebHelperPluginImpl::phase() const {
    switch (m_state) {
    case State::Created:
        return kCreated;
    case State::Registered:
        return kRegistered;
    case State::Started:
        // A launch in which the connection was lost still counts as launching, until
        // provideBrowser sets m_launch back to None.
        return m_launch == Launch::None ? kStarted : kLaunching;
    case State::Idle:
        return kIdle;
    case State::Busy:
        return kBusy;
    }
    return kCreated;
}

template <typename Body>
int32_t CWebHelperPluginImpl::hostCall(const zp::LogOperation& operation, Admission admission, Body&& body) {
    // The guard lies outside the lock: an exception from the body first leaves the lambda, which
    // releases the lock, and is turned into a line and PLUGIN_FAILURE after that.
    return zp::Contain(operation, zp::kCaughtException, int32_t{PLUGIN_FAILURE}, [&]() -> int32_t {
        const zp::ScopedLock lock(m_lock);
        // The phases are single bits, so one test covers a set of them. With kStarted | kIdle,
        // which is 20, a call in Busy gives 20 & 32 = 0 and is refused, and so does one during a
        // launch with 20 & 8 = 0.
        if ((admission.phases & phase()) != 0)
            return body();
        // A call whose refusal is success has nothing to do in this state, such as closing a
        // browser that is not there, so it leaves no line.
        if (admission.refusal == PLUGIN_SUCCESS)
            return PLUGIN_SUCCESS;
        return FAIL_WITH(admission.refusal, "Invalid state %d for event", static_cast<int>(m_state));
    });
}

template <typename Body>
void CWebHelperPluginImpl::ioCallback(const zp::LogOperation& operation, Body&& body) {
    zp::Contain(operation, zp::kCaughtException, false, [&] {
        // Without the lock nothing of the object may be touched, so the event is dropped and the
        // body does not run.
        if (!lockForEvent())
            return true;
        // lockForEvent has already taken the lock. The guard only adopts it, so that it is
        // released on each way out, an exception included.
        const zp::ScopedLock lock(m_lock, std::adopt_lock);
        // Obsolete: its helper is ended, or its server taken away.
        if (m_ipcServer && !m_ipcServer->IsAboutDismissedHelper())
            body();
        return true;
    });
}

CWebHelperPluginImpl::CWebHelperPluginImpl(long& result)
    : m_log(std::make_unique<CAppLog>(result, "qro_webhelperplugin")) {
    const zp::LogOperation operation = ZP_LOG_OPERATION;
    if (result != 0)
        m_log.reset();

    result = createReadyEvent();
    if (result != 0)
        return;

    CStoragePath* storagePath = nullptr;
    result = CStoragePath::CreateSingletonInstance(storagePath);
    // The pointer is handed to its owner before the result is looked at, so that an instance that
    // came with a failure is held too.
    m_storagePath.reset(storagePath);
    if (result != 0)
        LOG_FAILURE("CStoragePath::CreateSingletonInstance", result);
}

CWebHelperPluginImpl::~CWebHelperPluginImpl() {
    const zp::LogOperation operation = ZP_LOG_OPERATION;
    const zp::ScopedLock lock(m_lock);
    // The host is expected to have called Stop and then Unregister, which lead back to Created.
    // Another state is logged, and the destruction goes on.
    if (m_state != State::Created)
        LOG_ERROR("Invalid state %d for event", static_cast<int>(m_state));
    destroyIpcServer();
}

bool CWebHelperPluginImpl::SupportsInterface(const char* name, unsigned int version) {
    // The name is tested for null before strcmp reads it. Versions 1 to 3 are accepted, so 0 and 4
    // are refused.
    return name && std::strcmp(name, zp::settings::kPluginInterfaceId) == 0 && version >= 1 &&
           version <= kNewestInterfaceVersion;
}

int32_t CWebHelperPluginImpl::Register(IWebHelperPluginCB* callback) {
    return hostCall(ZP_LOG_OPERATION, {kCreated, PLUGIN_INVALID_STATE}, [&]() ZP_REQUIRES(m_lock) -> int32_t {
        if (!callback)
            return FAIL_WITH(PLUGIN_BAD_ARGUMENT, "Invalid callback provided");
        // The pointer is kept without ownership, so the host's object must live until Unregister
        // has returned.
        m_callback = callback;
        m_state = State::Registered;
        return PLUGIN_SUCCESS;
    });
}

int32_t CWebHelperPluginImpl::Unregister(IWebHelperPluginCB* callback) {
    return hostCall(ZP_LOG_OPERATION, {kRegistered, PLUGIN_INVALID_STATE},
                    [&]() ZP_REQUIRES(m_lock) -> int32_t {
                        // The host must hand back the pointer it registered. Null is refused here
                        // too, since m_callback is set whenever the state is Registered.
                        if (callback != m_callback)
                            return FAIL_WITH(PLUGIN_BAD_ARGUMENT, "Invalid callback provided");
                        m_callback = nullptr;
                        m_state = State::Created;
                        return PLUGIN_SUCCESS;
                    });
}

int32_t CWebHelperPluginImpl::Start() {
    return hostCall(ZP_LOG_OPERATION, {kRegistered, PLUGIN_INVALID_STATE},
                    [&]() ZP_REQUIRES(m_lock) -> int32_t {
                        // The state changes only once the server is there. A failure therefore
                        // leaves Registered, and the host may call Start again.
                        IBrowserIpcServer* server = nullptr;
                        if (!RegisterBrowserIpcServer(*this, server))
                            return FAIL_WITH(PLUGIN_FAILURE, "Failed to register Browser IPC server");
                        m_ipcServer.reset(server);
                        m_state = State::Started;
                        return PLUGIN_SUCCESS;
                    });
}

int32_t CWebHelperPluginImpl::Stop() {
    // A launch under way is not admitted, because its thread uses the server by reference without
    // holding the lock, and Stop would destroy it meanwhile.
    return hostCall(ZP_LOG_OPERATION, {kStarted | kIdle | kBusy, PLUGIN_INVALID_STATE},
                    [&]() ZP_REQUIRES(m_lock) -> int32_t {
                        // The helper goes first, because ending it sends a command through the
                        // server that is destroyed below.
                        if (hasBrowser())
                            closeBrowser();
                        // This comes before destroyIpcServer, which releases the lock. A host's
                        // call that gets in meanwhile finds Registered, and not a state whose
                        // calls use m_ipcServer, which is already taken away.
                        m_state = State::Registered;
                        destroyIpcServer();
                        return PLUGIN_SUCCESS;
                    });
}

void CWebHelperPluginImpl::destroyIpcServer() {
    // The member is emptied while the lock is still held, so a callback that gets the lock during
    // the destruction finds no server and does nothing.
    auto server = std::move(m_ipcServer);
    const zp::ScopedUnlock unlock(m_lock);
    // The explicit reset matters. Locals are destroyed in reverse order, so without it `unlock`
    // would take the lock back first and the server would be destroyed with the lock held.
    server.reset();
}

// The lock is not taken here: the call below releases it while it launches, which it could not do if it
// were held twice.
int32_t CWebHelperPluginImpl::PerformBrowserOperation(const IBrowserOperation* operation, bool runAsUser,
                                                      const void* unused, const char* userName) {
    const zp::LogOperation naming = ZP_LOG_OPERATION;
    return zp::Contain(naming, zp::kCaughtException, int32_t{PLUGIN_FAILURE}, [&]() -> int32_t {
        if (!operation)
            return PLUGIN_BAD_ARGUMENT;
        // The copy with empty options serves as the newer interface's operation. It is a local
        // that lives until the call below returns.
        const CBrowserOperation withoutOptions = Copy(*operation, {});
        return PerformBrowserOperationV2(&withoutOptions, runAsUser, unused, userName);
    });
}

int32_t CWebHelperPluginImpl::PerformBrowserOperationV2(const IBrowserOperationV2* hostsOperation,
                                                        bool runAsUser, const void* /*unused*/,
                                                        const char* userName) {
    return hostCall(
        ZP_LOG_OPERATION, {kStarted | kIdle, PLUGIN_INVALID_STATE}, [&]() ZP_REQUIRES(m_lock) -> int32_t {
            if (!hostsOperation)
                return PLUGIN_BAD_ARGUMENT;

            // The copy is made before any check. The launch releases the lock for a long while,
            // and what is sent afterwards must not depend on the host's object.
            const CBrowserOperation operation =
                Copy(*hostsOperation, TextOrEmpty(hostsOperation->GetOptions()));
            if (g_WebHelperOperationNamesMap.count(operation.GetOperation()) == 0)
                return FAIL_WITH(PLUGIN_INVALID_STATE, "Undefined operation attribute of %d",
                                 static_cast<int>(operation.GetOperation()));
            // launchBrowser chooses between the two helpers by this member.
            m_externalBrowser = operation.IsExternalBrowser();
            if (g_WebHelperVisibilityNamesMap.count(operation.GetVisibility()) == 0)
                return FAIL_WITH(PLUGIN_INVALID_STATE, "Undefined visibility attribute parameter of %d",
                                 static_cast<int>(operation.GetVisibility()));
            LogOperation(operation);

            // In Idle the running helper is used again. A failure from provideBrowser has already
            // been reported to the host, so it is only passed on here.
            if (!hasBrowser()) {
                if (const int32_t failure = provideBrowser(runAsUser, userName))
                    return failure;
            }
            if (const long result = m_ipcServer->SendBrowserOperation(operation)) {
                LOG_FAILURE("IBrowserIpcServer::SendBrowserOperation", result);
                // The state is still Idle, so the helper is kept and the host may try another
                // operation.
                return failOperation(WebHelperResult::ErrorUnknown);
            }
            // The lock has been held since the sending, so the callback with the answer cannot run
            // before this line. Otherwise a quick answer would set Idle first and the state would
            // then stay Busy.
            m_state = State::Busy;
            return PLUGIN_SUCCESS;
        });
}

// Leads from Started to Idle, or answers the operation with the reason why not.
int32_t CWebHelperPluginImpl::provideBrowser(bool runAsUser, const char* userName) {
    // From here on phase() gives kLaunching, which keeps out the calls that must not run while
    // launchBrowser has released the lock.
    m_launch = Launch::UnderWay;
    // Whatever goes wrong is a failed launch, which the host hears of. The lambda runs before Contain
    // returns, under this function's hold of the lock.
    const long result =
        zp::Contain(zp::LogPlace{ZP_LOG_PLACE}, zp::kCaughtException, long{WEBHELPERPLUGIN_ERROR_UNEXPECTED},
                    [&]() ZP_NO_THREAD_SAFETY_ANALYSIS { return launchBrowser(runAsUser, userName); });
    // The launch is over whether it succeeded or not, so m_launch is set back before either
    // outcome is handled.
    const bool connectionLost = std::exchange(m_launch, Launch::None) == Launch::ConnectionLost;
    if (result != 0) {
        // The flag is cleared as it is read, so that a later failure of another kind is not
        // described as a refused signature.
        LOG_DESCRIBED_FAILURE(std::exchange(m_signatureRefused, false) ? kSignatureRefused : nullptr,
                              "CWebHelperPluginImpl::launchBrowser", result);
        return result == WEBHELPERPLUGIN_ERROR_MISSING_DEPENDENCY
                   ? failOperation(WebHelperResult::ErrorMissingDependency, PLUGIN_MISSING_DEPENDENCY)
                   : failOperation(WebHelperResult::ErrorUnknown);
    }

    // Idle comes before the test below, because closeBrowser starts from a state with a browser.
    m_state = State::Idle;
    // The helper became ready, but its connection closed before this thread had the lock again.
    // OnConnectionClose could only make a note of it, since the state was still Started, so the
    // helper is ended here.
    if (connectionLost) {
        LOG_NOTE("Notified of IPC connection close");
        closeBrowser(DebugImportance::Information);
        return failOperation(WebHelperResult::ErrorClientTerminated);
    }
    return PLUGIN_SUCCESS;
}

long CWebHelperPluginImpl::sendCommand(WebHelperOperation operation, WebHelperVisibility visibility) {
    // A command needs no more than the operation and the visibility, so the rest is zero or empty.
    // The result tells only whether the sending failed, not what the helper made of it.
    return m_ipcServer->SendBrowserOperation(
        CBrowserOperation(operation, visibility, 0, {}, {}, {}, {}, {}, {}, false, {}));
}

int32_t CWebHelperPluginImpl::SetVisibility(WebHelperVisibility visibility) {
    return hostCall(ZP_LOG_OPERATION, {kIdle | kBusy, PLUGIN_SUCCESS}, [&]() ZP_REQUIRES(m_lock) -> int32_t {
        if (const long result = sendCommand(WebHelperOperation::SetVisibility, visibility)) {
            LOG_FAILURE("IBrowserIpcServer::SendBrowserOperation", result);
            return PLUGIN_FAILURE;
        }
        return PLUGIN_SUCCESS;
    });
}

int32_t CWebHelperPluginImpl::ResetBrowser() {
    return hostCall(ZP_LOG_OPERATION, {kIdle | kBusy, PLUGIN_SUCCESS}, [&]() ZP_REQUIRES(m_lock) -> int32_t {
        // This copy keeps the event alive during the wait. It also raises the use count, by which
        // launchBrowser sees that a reset is still waiting and makes itself a new event.
        const std::shared_ptr<CCEvent> readyEvent = m_readyEvent;
        // A signal left over from before, such as the one of closeBrowser, would end the wait
        // below before the helper had answered.
        if (const long result = readyEvent->ResetEvent())
            WARN_FAILURE("CCEvent::ResetEvent", result);
        if (const long result = sendCommand(WebHelperOperation::Reset)) {
            LOG_FAILURE("IBrowserIpcServer::SendBrowserOperation", result);
            closeBrowser();
            return PLUGIN_FAILURE;
        }

        // The count tells whether the helper was ended during the wait. If it is 2 here and
        // CloseBrowser makes it 3, that call's signal ends the wait with success, but 3 differs
        // from 2 and the reset fails.
        const uint64_t browsersEnded = m_browsersEnded;
        long result = 0;
        {
            // The answer arrives through OnReceivedBrowserResult, which needs the lock to set the
            // event.
            const zp::ScopedUnlock unlock(m_lock);
            result = readyEvent->WaitEvent(kResetTimeoutMs, true, false);
        }
        // Whatever helper runs now is not the one that was asked.
        if (m_browsersEnded != browsersEnded)
            return FAIL_WITH(PLUGIN_FAILURE, "Browser ended while it was being reset");
        // A helper that has not answered within five seconds is ended. The count was compared
        // first, so this cannot hit a helper that was launched during the wait.
        if (result != 0) {
            LOG_FAILURE("CCEvent::WaitEvent", result);
            closeBrowser();
            return PLUGIN_FAILURE;
        }
        return PLUGIN_SUCCESS;
    });
}

int32_t CWebHelperPluginImpl::CloseBrowser() {
    return hostCall(ZP_LOG_OPERATION, {kIdle | kBusy, PLUGIN_SUCCESS}, [&]() ZP_REQUIRES(m_lock) -> int32_t {
        // An operation that is under way in Busy is cut short, and closeBrowser itself reports
        // nothing about it to the host.
        closeBrowser();
        return PLUGIN_SUCCESS;
    });
}

int32_t CWebHelperPluginImpl::ClearBrowserCache() {
    return hostCall(ZP_LOG_OPERATION, {~0U, PLUGIN_FAILURE}, []() -> int32_t { return PLUGIN_FAILURE; });
}

int32_t CWebHelperPluginImpl::PostWebMessageAsJson(const std::string& json) {
    // What these calls need is a server, not a browser. m_ipcServer is there from Start to Stop,
    // hence the launch among the admitted states.
    return hostCall(ZP_LOG_OPERATION, {kStarted | kLaunching | kIdle | kBusy, PLUGIN_FAILURE},
                    [&]() ZP_REQUIRES(m_lock) -> int32_t {
                        if (const long result = m_ipcServer->PostWebMessage(json)) {
                            LOG_FAILURE("Error post web message to browser: ", result);
                            return PLUGIN_FAILURE;
                        }
                        return PLUGIN_SUCCESS;
                    });
}

int32_t CWebHelperPluginImpl::InjectEventHandlingJavaScript(const std::string& script,
                                                            const std::string& handlerName) {
    return hostCall(
        ZP_LOG_OPERATION, {kStarted | kLaunching | kIdle | kBusy, PLUGIN_FAILURE},
        [&]() ZP_REQUIRES(m_lock) -> int32_t {
            if (const long result = m_ipcServer->InjectEventHandlingJavaScript(script, handlerName)) {
                LOG_FAILURE("ERror injecting event handler: ", result);
                return PLUGIN_FAILURE;
            }
            return PLUGIN_SUCCESS;
        });
}

// False, without the lock, if the event is obsolete because a thread that holds the lock is ending the
// helper. It must not simply block, because that thread needs the io thread to send "terminate".
bool CWebHelperPluginImpl::lockForEvent() {
    while (!m_lock.TryLock()) {
        // This is read without the lock, which is why the member is atomic. terminateBrowser holds
        // the lock for up to ten seconds while it waits for the helper to exit.
        if (m_awaitingExit)
            return false;
        std::this_thread::sleep_for(kPauseForTheLock);
    }
    return true;
}

void CWebHelperPluginImpl::OnReceivedBrowserResult(const IBrowserResult& result) {
    ioCallback(ZP_LOG_OPERATION, [&]() ZP_REQUIRES(m_lock) {
        // An answer ends the operation under way. During a launch there is no browser yet, and the
        // state must stay Started until provideBrowser changes it.
        if (hasBrowser())
            m_state = State::Idle;
        // Ready is not passed to the host: it is only the sign for which a launch or a reset
        // waits. Other results go to the host and wake nobody.
        if (result.GetResult() != WebHelperResult::Ready) {
            reportToHost(result, DebugImportance::Warning);
            return;
        }

        if (m_launch == Launch::ConnectionLost)  // It has connected again.
            m_launch = Launch::UnderWay;
        // This wakes waitUntilReady or ResetBrowser, which both wait without the lock.
        if (const long failure = m_readyEvent->SetEvent(true))
            LOG_FAILURE("CCEvent::SetEvent", failure);
    });
}

void CWebHelperPluginImpl::OnReceivedInvalidBrowserResult() {
    ioCallback(ZP_LOG_OPERATION, [&]() ZP_REQUIRES(m_lock) {
        if (hasBrowser())
            m_state = State::Idle;
        LOG_WARN("Notified of invalid browser result");
        // The host is told of an unknown error, so that it does not go on waiting for an answer
        // that could not be read.
        reportToHost(CBrowserResult(WebHelperResult::ErrorUnknown), DebugImportance::Warning);
    });
}

void CWebHelperPluginImpl::OnBrowserOperationSendError() {
    ioCallback(ZP_LOG_OPERATION, [&]() ZP_REQUIRES(m_lock) {
        // Outside Busy what failed to go out was no operation that the host awaits an answer to,
        // but a command such as a reset.
        if (m_state != State::Busy)
            return;
        LOG_WARN("Notified of browser operation send error");
        m_state = State::Idle;
        reportToHost(CBrowserResult(WebHelperResult::ErrorUnknown), DebugImportance::Warning);
    });
}

void CWebHelperPluginImpl::OnConnectionClose() {
    ioCallback(ZP_LOG_OPERATION, [&]() ZP_REQUIRES(m_lock) {
        // During a launch the process still belongs to the launching thread, so the loss is only
        // noted. The state is Started then, so the test below returns, and provideBrowser acts on
        // the note.
        if (m_launch != Launch::None)
            m_launch = Launch::ConnectionLost;
        if (!hasBrowser())
            return;
        LOG_NOTE("Notified of IPC connection close");
        closeBrowser(DebugImportance::Information);
        // The report follows the closing, so the state is already Started when the host hears of
        // it.
        reportToHost(CBrowserResult(WebHelperResult::ErrorClientTerminated), DebugImportance::Warning);
    });
}

// What the host throws is a failure of its callback, and the plug-in goes on.
void CWebHelperPluginImpl::reportToHost(const IBrowserResult& result, DebugImportance ifNoCallback) {
    constexpr char kThrown[] = "Caught exception from IWebHelperPluginCB::ProcessBrowserResult - %s";
    // The lambda runs before Contain returns, under this function's hold of the lock.
    zp::Contain(zp::LogPlace{ZP_LOG_PLACE}, kThrown, false, [&]() ZP_NO_THREAD_SAFETY_ANALYSIS {
        if (!m_callback)
            CAppLog::LogDebugMessage(ZP_LOG_PLACE, ifNoCallback,
                                     "ProcessBrowserResult skipped: callback is null");
        else if (const long failure = m_callback->ProcessBrowserResult(result))
            LOG_FAILURE("IWebHelperPluginCB::ProcessBrowserResult", failure);
        return true;
    });
}

// The host hears of an operation that failed at once in both ways.
int32_t CWebHelperPluginImpl::failOperation(WebHelperResult result, int32_t returned) {
    reportToHost(CBrowserResult(result), DebugImportance::Error);
    return returned;
}

// NOLINTEND(bugprone-lambda-function-name)

// Launching the browser helper, and ending it.

namespace {

// The time a helper has, from its launch, to report that it is ready.
constexpr uint32_t kLaunchTimeoutMs = 45000;
// The time a helper has to exit by itself after "terminate", before endProcess ends it.
constexpr uint32_t kExitTimeoutMs = 10000;

// A helper's file and the identifier its signature must carry belong together: launchBrowser hands
// both to the process object, and a mismatch would make the launch fail.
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
    // The new event is complete before it replaces the old one, so a failure leaves the old one in
    // place. A reset that waits on the old one holds its own reference to it.
    auto event = std::make_shared<CCEvent>(result, 0, CCEvent::EVENT_HANDLE_NONE, nullptr);
    RETURN_IF_FAILED("CCEvent", result);
    m_readyEvent = std::move(event);
    return 0;
}

long CWebHelperPluginImpl::launchBrowser(bool runAsUser, const char* userName) {
    // The name is needed only to switch the user, so null is accepted when runAsUser is false.
    if (runAsUser && !userName)
        return FAIL_WITH(WEBHELPERPLUGIN_ERROR_BAD_PARAMETER, "Null parameter for name of logged on user.");
    const CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath)
        return LOG_FAILURE("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);

    const Helper& helper = m_externalBrowser ? kExternalHelper : kApplicationHelper;
    const std::string path = storagePath->GetBinariesPath(0) + helper.path;
    LOG_VERBOSE(CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_1, Information, "browserPath: %s", path.c_str());
    // A missing file has a code of its own, which provideBrowser turns into
    // PLUGIN_MISSING_DEPENDENCY for the host.
    if (!fileExists(path))
        return FAIL_WITH(WEBHELPERPLUGIN_ERROR_MISSING_DEPENDENCY, "Browser helper not found: %s",
                         path.c_str());

    CProcessApi::ProcessAttributes attributes;
    // The check covers both the signer and the helper's own identifier, so another program of the
    // same signer does not pass for the helper.
    attributes.verifySignature = true;
    attributes.firstSigner = zp::settings::kTeamId;
    attributes.signingIdentifier = helper.signingIdentifier;
    attributes.switchUser = runAsUser;
    attributes.userName = userName;

    // A reset of the previous helper that is still waiting must not take this one's "ready".
    if (m_readyEvent.use_count() > 1)
        PROPAGATE_FAILURE(createReadyEvent());
    // closeBrowser signals the event each time it ends a helper. If that signal were still set,
    // the new helper would count as ready at once.
    if (const long result = m_readyEvent->ResetEvent())
        WARN_FAILURE("CCEvent::ResetEvent", result);
    // Both members are guarded by the lock, so references are taken while it is held. They stay
    // valid without it, because Stop and a second launch are refused during a launch.
    IBrowserIpcServer& server = *m_ipcServer;
    CCEvent& readyEvent = *m_readyEvent;
    zp::ProcessHandle browser;
    long started = 0;
    long ready = 0;
    {
        // The lock is released so that the io thread's callbacks can run; the helper's "ready"
        // sets the event only under the lock.
        const zp::ScopedUnlock unlock(m_lock);
        started = startProcess(server, path, attributes, browser);
        if (started == 0)
            ready = waitUntilReady(server, browser, readyEvent);
    }
    m_signatureRefused = IsSignatureRefusal(started);
    PROPAGATE_FAILURE(started);
    PROPAGATE_FAILURE(ready);
    // The members are set only after success and with the lock held again. Until then `browser`
    // owns the process, and GetBrowserPid returns 0.
    m_browser = std::move(browser);
    m_browserPid = attributes.processId;
    return 0;
}

long CWebHelperPluginImpl::startProcess(IBrowserIpcServer& server, const std::string& path,
                                        CProcessApi::ProcessAttributes& attributes,
                                        zp::ProcessHandle& browser) {
    // The verifier must be in place before Launch, so a failure here means that no process is
    // started.
    RETURN_IF_FAILED("CProcessApi::SetVerifyFileSignature", m_processApi.SetVerifyFileSignature(&m_verifier));

    const std::string port = std::to_string(server.GetPort());
    long result = 0;
    // The launch runs inside the server's call, which receives a handle of the process whose
    // connections it is to serve. `result` is filled in by the lambda and read after the call.
    server.ServeHelper([&] {
        result = m_processApi.Launch(attributes, {path.c_str(), port.c_str()}, browser);
        // The server gets a duplicate, so that its handle and the one the launch keeps can be
        // closed independently.
        zp::ProcessHandle served = browser ? browser.Copy() : zp::ProcessHandle();
        if (browser && !served)
            LOG_FAILURE("fcntl(F_DUPFD_CLOEXEC)", errno);  // Its connections will be refused.
        return served;
    });
    // The refusal gets a description in the log, but its code is returned unchanged, because
    // launchBrowser applies the same test to it.
    if (IsSignatureRefusal(result))
        return LOG_DESCRIBED_FAILURE(kSignatureRefused, "CProcessApi::Launch", result, "%s", path.c_str());
    RETURN_IF_FAILED("CProcessApi::Launch", result);
    return 0;
}

// A helper that does not get ready leaves neither a process nor a connection behind.
long CWebHelperPluginImpl::waitUntilReady(IBrowserIpcServer& server, const zp::ProcessHandle& browser,
                                          CCEvent& readyEvent) {
    const int pid = browser.Id();
    uint32_t exitCode = 0;
    // The wait has three ends: interrupted by the event means that the helper is ready, 0 means
    // that it exited before that, and anything else is a timeout or a failure of the wait.
    const long result = m_processApi.WaitForProcess(browser, exitCode, &readyEvent, kLaunchTimeoutMs);
    if (result == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        LOG_NOTE("Browser process launched successfully [pid %d]", pid);
        return 0;
    }

    // The server lets go of the helper before the process is ended, so that callbacks still to
    // come about it are dropped as obsolete.
    server.DismissHelper();
    endProcess(browser);
    if (result == 0) {
        LOG_FAILURE("ProcessApi::WaitForProcess", 0, "Browser with pid %d returned %d", pid,
                    static_cast<int>(exitCode));
        // The wait itself succeeded with 0, which the caller would take for a successful launch,
        // so an error is returned in its place.
        return WEBHELPERPLUGIN_ERROR_UNEXPECTED;
    }
    LOG_FAILURE("ProcessApi::WaitForProcess", result, "Failure in waiting for browser with pid %d", pid);
    return result;
}

long CWebHelperPluginImpl::terminateBrowser() {
    // A failure to send is not the end of it: the steps below still wait for the helper and end
    // it.
    const long sendResult = sendCommand(WebHelperOperation::Terminate);
    if (sendResult != 0)
        WARN_FAILURE("IBrowserIpcServer::SendBrowserOperation", sendResult);

    const auto pid = static_cast<int>(m_browserPid);
    uint32_t exitCode = 0;
    // This must be set before the wait. The lock stays held throughout, and an io thread stuck in
    // a callback could not send the command for which the helper is waiting.
    m_awaitingExit = true;
    const long waitResult = m_processApi.WaitForProcess(m_browser, exitCode, nullptr, kExitTimeoutMs);
    // This comes before m_awaitingExit is cleared. A callback that gets the lock afterwards is
    // then recognised as obsolete.
    m_ipcServer->DismissHelper();
    if (waitResult == 0)
        LOG_NOTE("Browser with pid %d returned %d", pid, static_cast<int>(exitCode));
    else
        WARN_FAILURE("ProcessApi::WaitForProcess", waitResult, "Failure in waiting for browser with pid %d",
                     pid);
    // This is done even if the helper has exited, since its process group and its exit status may
    // remain.
    endProcess(m_browser);
    m_browser = {};
    m_awaitingExit = false;
    m_browserPid = 0;
    // The earlier failure wins. If the sending failed and the helper still exited in time, the
    // caller gets the send error and not 0.
    return sendResult != 0 ? sendResult : waitResult;
}

// Ends a helper that has not ended, and what it has left of its process group, and reaps it.
void CWebHelperPluginImpl::endProcess(const zp::ProcessHandle& browser) {
    if (const long result = CProcessApi::Terminate(browser))
        WARN_FAILURE("CProcessApi::Terminate", result);
}

// The one way from Idle or Busy to Started.
void CWebHelperPluginImpl::closeBrowser(DebugImportance ifItFails) {
    // A failure is logged at the level the caller chose and does not stop the change of state,
    // since terminateBrowser has given up the process in either case.
    if (const long result = terminateBrowser())
        zp::FailureLine{ZP_LOG_PLACE, ifItFails}("CWebHelperPluginImpl::terminateBrowser", result);
    m_state = State::Started;
    // A waiting reset reads the count only after it has the lock again, so it sees the new value
    // once the signal below has woken it.
    ++m_browsersEnded;
    m_readyEvent->Signal();  // A reset need not wait any longer.
}
