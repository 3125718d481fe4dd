/*
 * Runs a loopback listener and its clients on one io thread. start launches that thread, opens the
 * listener and sets off the accept chain, in which startAccept waits for a client and handleAccept
 * takes it in and calls startAccept again. Other threads reach the connections only through
 * handlers on the io context. A generation counter makes a dismissal count at once: messages carry
 * the generation they were queued in, and the io thread catches up before it admits a client or
 * sends.
 */
#include "vpn/Common/IPC-JSON/JSONIPCServer.h"

#include <map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread_only.hpp>

#include <zp/Loopback.h>

#include "vpn/Common/IPC-JSON/JSONIPCConn.h"
#include "vpn/Common/Logging/Log.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr int kBacklog = 1;
constexpr int kJoinSeconds = 3;
constexpr auto kPauseAfterAcceptError = std::chrono::milliseconds(100);
// What escapes the io thread's work, or its start or end, fails the thread.
constexpr char kThreadException[] = "Caught io service thread exception - %s";
constexpr long kThreadFailure = JSONIPCSERVER_ERROR_IOSERVICE_THREAD_FAILURE;

// Has to be called before anything else can change errno. The system category lets the result
// compare equal to asio::error::would_block.
error_code LastError() {
    return {errno, boost::system::system_category()};
}

// Hands a new TCP socket over to one of Asio's objects.
template <typename Socket>
error_code Adopt(Socket& socket, zp::UniqueFd descriptor) {
    if (!descriptor)
        return LastError();
    error_code error;
    socket.assign(tcp::v4(), descriptor.get(), error);
    if (!error)
        descriptor.release();
    return error;
}

}  // namespace

// Handlers point at the server without owning it: they run only on the io thread, which does own it,
// and those still pending are destroyed with the context.
struct CJsonIpcServer::Network {
    boost::thread thread;
    // Comes before all that is built on it, so that the sockets, timers and acceptor are destroyed
    // while the context still exists.
    asio::io_context context;
    // Keeps run from returning while there is nothing to do, as when the thread starts before
    // listen has been called.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(context);
    tcp::acceptor acceptor{context};
    asio::steady_timer acceptPause{context};

    boost::shared_ptr<CJsonIpcConnection> nextConnection;
    std::map<unsigned int, boost::shared_ptr<CJsonIpcConnection>> connections;
    unsigned int lastConnectionNumber = 0;
};

struct CJsonIpcServer::Message {
    JSON_IPC_TO_CLIENT_MSG id;
    boost::shared_array<uint8_t> payload;
    size_t size;
    uint64_t generation;
};

CJsonIpcServer::CJsonIpcServer(long& result) : m_network(std::make_unique<Network>()) {
    result = 0;
}

CJsonIpcServer::~CJsonIpcServer() {
    if (const long result = stop())
        WARN_FAILURE("CJsonIpcServer::stop", result);
}

long CJsonIpcServer::start() {
    PROPAGATE_FAILURE(startThread());
    PROPAGATE_FAILURE(listen());
    LOG_NOTE("Initializing IPC listener on %s:%u...", "127.0.0.1", m_port.load());
    RETURN_IF_FAILED("CJsonIpcServer::startAccept", startAccept());
    return 0;
}

long CJsonIpcServer::startThread() {
    const zp::LogOperation operation = ZP_LOG_OPERATION;
    return zp::Contain(operation, kThreadException, kThreadFailure, [&] {
        if (m_network->thread.joinable()) {
            LOG_WARN("Thread is already running");
            return 0L;
        }
        // The server owns the thread's function object, so the reference must leave it before the end.
        m_network->thread = boost::thread([owner = shared_from_this()]() mutable {
            // If this is the last reference, the server is destroyed here, on the io thread, which
            // is why stop must not join unconditionally.
            const boost::shared_ptr<CJsonIpcServer> server = std::move(owner);
            server->ioServiceThread();
        });
        return 0L;
    });
}

void CJsonIpcServer::ioServiceThread() {
    zp::Contain(zp::LogPlace{ZP_LOG_PLACE}, kThreadException, false, [&] {
        m_network->context.run();
        return true;
    });
}

long CJsonIpcServer::stop() {
    const zp::LogOperation operation = ZP_LOG_OPERATION;
    return zp::Contain(operation, kThreadException, kThreadFailure, [&] {
        LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, Information, "Stopping...");
        // Handlers that have not begun are not run after this, so messages still queued end
        // without a callback.
        m_network->context.stop();
        // The join would throw on a thread that its owner has asked, through Boost, to finish.
        const boost::this_thread::disable_interruption uninterrupted;
        // The io thread comes here itself when it was the last owner.
        boost::thread& thread = m_network->thread;
        // Without a thread, or after an earlier join, there is nothing to wait for and stop
        // succeeds. A callback that outlasts the three seconds makes it fail, and the thread stays
        // joinable for another call.
        if (thread.joinable() && thread.get_id() != boost::this_thread::get_id() &&
            !thread.timed_join(boost::posix_time::seconds(kJoinSeconds)))
            return FAIL_WITH(kThreadFailure, "Failed to stop io service thread");
        LOG_VERBOSE(CUST_LOG_VPN_SAML, CUST_LOG_LEVEL_1, Information, "Stopped...");
        return 0L;
    });
}

long CJsonIpcServer::listen() {
    tcp::acceptor& acceptor = m_network->acceptor;
    error_code error = Adopt(acceptor, zp::OpenTcpSocket());
    if (error)
        return FAIL_WITH(JSONIPCSERVER_ERROR_ACCEPTOR_OPEN_FAILURE, "TCP acceptor open failure [%d-%s]",
                         error.value(), error.message().c_str());

    // bind returns the error, so the port is read only after success. Port 0 lets the system
    // choose, and local_endpoint tells which it took; the check below covers both calls.
    if (!acceptor.bind({asio::ip::address_v4::loopback(), 0}, error))
        m_port = acceptor.local_endpoint(error).port();
    if (error)
        return FAIL_WITH(JSONIPCSERVER_ERROR_ACCEPTOR_BIND_FAILURE, "TCP acceptor bind failure [%d-%s]",
                         error.value(), error.message().c_str());

    if (acceptor.listen(kBacklog, error))
        return FAIL_WITH(JSONIPCSERVER_ERROR_ACCEPTOR_LISTEN_FAILURE, "TCP acceptor listen failure [%d-%s]",
                         error.value(), error.message().c_str());
    return 0;
}

uint16_t CJsonIpcServer::GetPort() const {
    return m_port;
}

long CJsonIpcServer::startAccept() {
    long result = 0;
    m_network->nextConnection = CJsonIpcConnection::Create(shared_from_this(), m_network->context,
                                                           ++m_network->lastConnectionNumber, result);
    RETURN_IF_FAILED("CJsonIpcConnection::Create", result);

    // Asio's own accept would leave the new socket open to inheritance.
    m_network->acceptor.async_wait(tcp::acceptor::wait_read, [this](const error_code&) { handleAccept(); });
    return 0;
}

void CJsonIpcServer::handleAccept() {
    const boost::shared_ptr<CJsonIpcConnection> connection = m_network->nextConnection;
    tcp::socket& socket = connection->GetSocket();
    sockaddr_in peer{};
    error_code error = Adopt(socket, zp::AcceptConnection(m_network->acceptor.native_handle(), peer));
    // would_block means that no client was there after all: the socket stays closed and the chain
    // simply starts over. After another error the same connection object is tried again 100 ms
    // later.
    if (error && error != asio::error::would_block) {
        LOG_ERROR("Accept error [%d-%s]", error.value(), error.message().c_str());
        // A shortage of descriptors lasts a while: do not spin on it.
        m_network->acceptPause.expires_after(kPauseAfterAcceptError);
        m_network->acceptPause.async_wait([this](const error_code&) { handleAccept(); });
        return;
    }

    // Catching up comes first, so that a client admitted just before a dismissal is dismissed too.
    dropDismissedClients();
    // A refused connection never enters the map; its socket closes when startAccept replaces
    // nextConnection and this function's reference goes.
    if (socket.is_open() && admitClient(socket.native_handle(), peer)) {
        socket.set_option(tcp::no_delay(true), error);
        m_network->connections[connection->GetNumber()] = connection;
        connection->Start();
    }
    if (const long result = startAccept())
        LOG_FAILURE("CJsonIpcServer::startAccept", result);
}

bool CJsonIpcServer::admitClient(int /*socket*/, const sockaddr_in& /*peer*/) {
    return true;
}

void CJsonIpcServer::OnConnectionClose(unsigned int connectionNumber) {
    if (m_network->connections.erase(connectionNumber) == 0) {
        LOG_WARN("IPC connection #%u not found, likely already cleared", connectionNumber);
        return;
    }
    LOG_NOTE("Client disconnected, clearing IPC connection #%u", connectionNumber);
    OnConnectionClose();
}

void CJsonIpcServer::SendMsg(JSON_IPC_TO_CLIENT_MSG id, const std::string& payload) {
    // The payload is copied and the generation noted on the caller's thread, so a dismissClients
    // that comes later also covers this message.
    Message message{id, boost::shared_array<uint8_t>(new uint8_t[payload.size()]), payload.size(),
                    m_generation};
    std::copy(payload.begin(), payload.end(), message.payload.get());
    asio::post(m_network->context, [this, message = std::move(message)] { broadcast(message); });
}

void CJsonIpcServer::broadcast(const Message& message) {
    dropDismissedClients();
    // A message queued in generation 0 is dropped without a callback once dismissClients has begun
    // generation 1.
    if (message.generation != m_servedGeneration)
        return;

    const char* name = CJsonIpcConnection::LogName(message.id);
    if (m_network->connections.empty()) {
        LOG_WARN("No IPC client connection is available for sending message '%s'", name);
        OnIpcSendError(message.id);
        return;
    }
    // A connection's SendMsg calls nothing back directly, so the map cannot change during the
    // loop. It returns false only for a bad id, which every client would refuse alike, so the
    // first failure ends the loop with a single report.
    for (const auto& [number, connection] : m_network->connections) {
        if (!connection->SendMsg(message.id, message.payload, message.size)) {
            LOG_WARN("Failed to send message '%s'", name);
            OnIpcSendError(message.id);
            return;
        }
    }
}

void CJsonIpcServer::dismissClients() {
    // Raised before the post, so that isAboutDismissedClients is true at once for a callback in
    // progress on the io thread.
    ++m_generation;
    asio::post(m_network->context, [this] { dropDismissedClients(); });
}

bool CJsonIpcServer::isAboutDismissedClients() const {
    return m_servedGeneration != m_generation;
}

void CJsonIpcServer::dropDismissedClients() {
    // Read once, so that the value compared is the value stored; a dismissal that comes in between
    // is left to a later pass. Two dismissals in a row, say from 3 to 5, can be served by one
    // pass.
    const uint64_t generation = m_generation;
    if (std::exchange(m_servedGeneration, generation) == generation)
        return;
    for (const auto& [number, connection] : std::exchange(m_network->connections, {}))
        connection->Dismiss();
}

void CJsonIpcServer::endClientsOn(zp::UniqueFd trigger) {
    // The stream descriptor owns the trigger only once its construction has succeeded, hence the
    // release afterwards. The handler's copy of `watch` keeps it open until the wait ends.
    const auto watch = boost::make_shared<asio::posix::stream_descriptor>(m_network->context, trigger.get());
    trigger.release();
    watch->async_wait(asio::posix::stream_descriptor::wait_read,
                      [this, watch, generation = m_generation.load()](const error_code& error) {
                          // Clients of a later generation are not the ones that were present when
                          // this trigger was registered.
                          if (error || generation != m_servedGeneration)
                              return;
                          for (const auto& [number, connection] : m_network->connections)
                              connection->EndReceiving();
                      });
}
