/*
 * Carries JSON messages between the plug-in and its browser helper, and admits only connections
 * that belong to that helper. Outgoing calls pass from the owner's handle to an inner server,
 * which queues them; incoming messages and send results come back through the inner server's
 * overrides to the owner's callback. The helper's process handle is the state that ties this
 * together: ServeHelper sets it, DismissHelper empties it and admitClient checks each peer against
 * it, all under one lock. Registering starts the server, and unregistering stops and deletes it.
 */
#include "vpn/WebHelper/IPC/BrowserIPCServer.h"

#include <boost/make_shared.hpp>

#include <zp/Loopback.h>
#include <zp/ProcessHandle.h>

#include "vpn/Common/IPC-JSON/JSONIPCServer.h"
#include "vpn/Common/IPC-JSON/JsonObject.h"
#include "vpn/Common/IPC/ManualLock.h"
#include "vpn/Common/Logging/Log.h"

namespace {

// Turns the events of the general JSON server into calls on the owner, and decides who may
// connect.
class CBrowserIpcServerImpl : public CJsonIpcServer {
public:
    CBrowserIpcServerImpl(IBrowserIpcServerCB& owner, long& result)
        : CJsonIpcServer(result), m_owner(owner) {}

    void ServeHelper(const std::function<zp::ProcessHandle()>& launch);
    void DismissHelper();
    using CJsonIpcServer::isAboutDismissedClients;

private:
    bool admitClient(int socket, const sockaddr_in& peer) override;
    void OnReceiveMsg(JSON_IPC_FROM_CLIENT_MSG id, const unsigned char* payload, unsigned long size) override;
    void OnIpcSendComplete(JSON_IPC_TO_CLIENT_MSG id) override;
    void OnIpcSendError(JSON_IPC_TO_CLIENT_MSG id) override;
    void OnConnectionClose() override { m_owner.OnConnectionClose(); }

    // Callbacks go through this reference until the server has stopped, so the owner must outlive
    // it.
    IBrowserIpcServerCB& m_owner;
    CManualLock m_helperLock;  // never held during a callback
    // Empty before the first launch, after a failed one and after DismissHelper. There is then no
    // process that a peer could belong to.
    zp::ProcessHandle m_helper ZP_GUARDED_BY(m_helperLock);
    zp::PeerCheck m_peerCheck ZP_GUARDED_BY(m_helperLock);
};

// The lock is held while `launch` runs, because the new helper may connect before its handle is
// stored. admitClient then waits and checks against the new handle, where it would otherwise
// refuse the helper. `launch` must therefore not wait for a connection to be admitted. The exit
// watch gets a descriptor of its own, so it does not depend on how long `m_helper` is kept. If
// that copy fails, the helper is served all the same.
void CBrowserIpcServerImpl::ServeHelper(const std::function<zp::ProcessHandle()>& launch) {
    const zp::ScopedLock lock(m_helperLock);
    m_helper = launch();
    if (!m_helper)
        return;
    // Its connection can outlive the helper, in the hands of one of its children.
    if (zp::UniqueFd exit = m_helper.Duplicate())
        endClientsOn(std::move(exit));
    else
        WARN_FAILURE("fcntl(F_DUPFD_CLOEXEC)", errno);
}

// Both steps happen under one hold of the lock. Were it released between them, or not taken,
// admitClient could let in a connection of the old helper just as its clients are being dismissed.
void CBrowserIpcServerImpl::DismissHelper() {
    const zp::ScopedLock lock(m_helperLock);
    m_helper = {};
    dismissClients();
}

// Takes the lock that ServeHelper holds during a launch, so a check made meanwhile is put off and
// not answered from the old handle.
bool CBrowserIpcServerImpl::admitClient(int socket, const sockaddr_in& peer) {
    const zp::ScopedLock lock(m_helperLock);
    if (m_peerCheck.BelongsTo(socket, peer, m_helper))
        return true;
    return FAIL_WITH(false, "Refused an IPC connection that does not belong to the browser helper");
}

void CBrowserIpcServerImpl::OnReceiveMsg(JSON_IPC_FROM_CLIENT_MSG id, const unsigned char* payload,
                                         unsigned long size) {
    // Another kind of message is logged and dropped without telling the owner, as it says nothing
    // about the operation under way.
    if (id != JSON_IPC_FROM_CLIENT_MSG::BrowserResult) {
        LOG_ERROR("Unexpected message [id %u]", static_cast<unsigned int>(id));
        return;
    }

    CBrowserResult result;
    // Empty and unreadable payloads are both reported to the owner, which might otherwise go on
    // waiting for a result. The null test must precede the copy, which takes exactly `size` bytes
    // and needs no terminator.
    if (!payload || size == 0) {
        LOG_ERROR("Invalid browser result message");
        m_owner.OnReceivedInvalidBrowserResult();
    } else if (!result.Deserialize(std::string(payload, payload + size))) {
        LOG_ERROR("Failed to deserialize browser result message");
        m_owner.OnReceivedInvalidBrowserResult();
    } else {
        m_owner.OnReceivedBrowserResult(result);
    }
}

void CBrowserIpcServerImpl::OnIpcSendComplete(JSON_IPC_TO_CLIENT_MSG id) {
    if (id == JSON_IPC_TO_CLIENT_MSG::BrowserOperation)
        m_owner.OnBrowserOperationSendComplete();
    else
        LOG_ERROR("Unexpected message ID %u", static_cast<unsigned int>(id));
}

// Only a failed browser operation reaches the owner. For a web message or an event handler the
// failure ends in the log, since the call that queued it has already returned 0.
void CBrowserIpcServerImpl::OnIpcSendError(JSON_IPC_TO_CLIENT_MSG id) {
    if (id == JSON_IPC_TO_CLIENT_MSG::BrowserOperation)
        m_owner.OnBrowserOperationSendError();
    else
        LOG_ERROR("Unexpected message ID %u", static_cast<unsigned int>(id));
}

// The owner's handle on the server, which its io thread shares.
class CBrowserIpcServer : public IBrowserIpcServer {
public:
    CBrowserIpcServer(IBrowserIpcServerCB& owner, long& result);
    ~CBrowserIpcServer() override;

    long SendBrowserOperation(const IJSONIpcMessage& message) override;
    uint16_t GetPort() override { return m_server->GetPort(); }
    long PostWebMessage(const std::string& json) override;
    long InjectEventHandlingJavaScript(const std::string& script, const std::string& handlerName) override;

    void ServeHelper(const std::function<zp::ProcessHandle()>& launch) override {
        m_server->ServeHelper(launch);
    }
    void DismissHelper() override { m_server->DismissHelper(); }
    bool IsAboutDismissedHelper() const override { return m_server->isAboutDismissedClients(); }

private:
    const boost::shared_ptr<CBrowserIpcServerImpl> m_server;  // never null
};

// `result` serves both stages: a server that could not be constructed is not started. After either
// failure the object still exists, and the creator has to look at `result` and destroy it.
CBrowserIpcServer::CBrowserIpcServer(IBrowserIpcServerCB& owner, long& result)
    : m_server(boost::make_shared<CBrowserIpcServerImpl>(owner, result)) {
    if (result != 0) {
        LOG_FAILURE("CBrowserIpcServerImpl::CBrowserIpcServerImpl", result);
        return;
    }
    result = m_server->start();
    if (result != 0)
        LOG_FAILURE("CBrowserIpcServerImpl::start", result);
}

CBrowserIpcServer::~CBrowserIpcServer() {
    LOG_VERBOSE(CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_1, Information, "Stopping server");
    // Stopping is explicit because the io thread shares the server, so letting go of this pointer
    // alone need not end it. This also runs after a failed start.
    if (const long result = m_server->stop())
        LOG_FAILURE("CBrowserIpcServerImpl::stop", result);
}

// Nothing is queued if the message cannot be serialized, and then no send callback follows. A
// return of 0 promises only that it was queued; the outcome comes through
// OnBrowserOperationSendComplete or OnBrowserOperationSendError.
long CBrowserIpcServer::SendBrowserOperation(const IJSONIpcMessage& message) {
    std::string json;
    if (!message.Serialize(json))
        return BROWSERIPCSERVER_ERROR_SERIALIZE_FAILURE;
    LOG_VERBOSE(CUST_LOG_WEB_HELPER, CUST_LOG_LEVEL_1, Information, "Sending browser operation message:\n%s",
                json.c_str());
    m_server->SendMsg(JSON_IPC_TO_CLIENT_MSG::BrowserOperation, json);
    return 0;
}

long CBrowserIpcServer::PostWebMessage(const std::string& json) {
    m_server->SendMsg(JSON_IPC_TO_CLIENT_MSG::WebMessage, json);
    return 0;
}

long CBrowserIpcServer::InjectEventHandlingJavaScript(const std::string& script,
                                                      const std::string& handlerName) {
    zp::JsonObject json;
    json.Add("injectionScript", script);
    json.Add("eventHandlerName", handlerName);
    m_server->SendMsg(JSON_IPC_TO_CLIENT_MSG::InjectEventHandler, json.ToString());
    return 0;
}

}  // namespace

bool RegisterBrowserIpcServer(IBrowserIpcServerCB& callback, IBrowserIpcServer*& server) {
    server = nullptr;
    long result = 0;
    // Until `release` below, the unique_ptr owns the server, so the early return also stops and
    // deletes it. Afterwards the caller owns it and must hand it to UnregisterBrowserIpcServer.
    auto created = std::make_unique<CBrowserIpcServer>(callback, result);
    if (result != 0) {
        LOG_FAILURE("CBrowserIpcServer::CBrowserIpcServer", result);
        return false;
    }
    server = created.release();
    return true;
}

void UnregisterBrowserIpcServer(IBrowserIpcServer* server) {
    if (!server)
        LOG_ERROR("Invalid parameter");
    // Deleting null does nothing, so the logged case needs no return.
    delete server;
}
