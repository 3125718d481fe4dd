/*
 * Moves frames over one client's socket in two asynchronous chains that share the socket, the
 * callback and the close flag. The reading chain alternates between a nine-byte header and the
 * payload that it announced, each handler starting the next read. The writing chain works through
 * a queue of frames with a timer beside each write. Either chain ends the other by closing the
 * socket, which makes the pending operation's handler run with an error.
 */
#include "vpn/Common/IPC-JSON/JSONIPCConn.h"

#include <boost/asio/read.hpp>
#include <boost/endian/conversion.hpp>

#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"

using boost::system::error_code;

namespace {

constexpr auto kSendTimeout = std::chrono::seconds(1);
constexpr size_t kLengthOffset = 1;
// These bounds follow the last enumerators, so an id added after them is refused until its bound
// moves too.
constexpr auto kLastIdToClient = static_cast<unsigned int>(JSON_IPC_TO_CLIENT_MSG::InjectEventHandler);
constexpr auto kLastIdFromClient = static_cast<unsigned int>(JSON_IPC_FROM_CLIENT_MSG::BrowserResult);

}  // namespace

boost::shared_ptr<CJsonIpcConnection> CJsonIpcConnection::Create(
    const boost::shared_ptr<IJsonIpcConCB>& callback, boost::asio::io_context& ioContext, unsigned int number,
    long& result) {
    return boost::shared_ptr<CJsonIpcConnection>(new CJsonIpcConnection(callback, ioContext, number, result));
}

CJsonIpcConnection::CJsonIpcConnection(const boost::shared_ptr<IJsonIpcConCB>& callback,
                                       boost::asio::io_context& ioContext, unsigned int number, long& result)
    : m_callback(callback), m_number(number), m_socket(ioContext), m_sendTimer(ioContext) {
    result = callback ? 0 : JSONIPCSERVER_ERROR_NULL_POINTER;
}

const char* CJsonIpcConnection::LogName(JSON_IPC_TO_CLIENT_MSG id) {
    return id == JSON_IPC_TO_CLIENT_MSG::BrowserOperation ? "BROWSER_OPERATION" : "UNKNOWN";
}

void CJsonIpcConnection::Start() {
    LOG_NOTE("Accepted IPC connection #%u from client", m_number);
    receiveNext();
}

void CJsonIpcConnection::receiveNext() {
    // async_read finishes only with the whole amount or an error, so a frame split across TCP
    // segments needs no reassembly here. The amount fits m_received because processHeader refuses
    // longer payloads.
    boost::asio::async_read(m_socket, boost::asio::buffer(m_received, expectedSize()),
                            [self = shared_from_this()](const error_code& error, size_t size) {
                                self->handleReceive(error, size);
                            });
}

void CJsonIpcConnection::handleReceive(const error_code& error, size_t size) {
    const auto callback = lockCallback();
    if (!callback)
        return;
    // A read may have succeeded just before the writing chain closed the connection; its data is
    // dropped, so no message is delivered after the close report.
    if (error || m_closeReported) {
        closeAndReport(*callback);
    } else if (processReceivedData(*callback, size)) {
        receiveNext();
    } else {
        LOG_ERROR("processReceivedData failed");
        closeAndReport(*callback);
    }
}

bool CJsonIpcConnection::processReceivedData(IJsonIpcConCB& callback, size_t size) {
    if (size != expectedSize())
        return FAIL_WITH(false, "Received data size is %u, expected %u", static_cast<unsigned int>(size),
                         static_cast<unsigned int>(expectedSize()));
    if (m_expectedPayload == 0)
        return processHeader(callback);

    m_expectedPayload = 0;
    callback.OnReceiveMsg(JSON_IPC_FROM_CLIENT_MSG::BrowserResult, m_received.data(), size);
    zp::Wipe(m_received.data(), size);  // It may have held a session cookie.
    return true;
}

bool CJsonIpcConnection::processHeader(IJsonIpcConCB& callback) {
    const unsigned int id = m_received[0];
    if (id > kLastIdFromClient)
        return FAIL_WITH(false, "Received invalid message ID %u, expected within range 0-%u", id,
                         kLastIdFromClient);

    // The eight bytes start at offset 1 and so are unaligned. For example, 00 05 00 00 00 00 00 00
    // 00 announces five bytes, and the next read asks for exactly five.
    const uint64_t length = boost::endian::load_little_u64(&m_received[kLengthOffset]);
    // Has to precede the assignment, as the buffer holds no more: 2048 passes, 2049 fails. The log
    // clamps the number, since 2^32 would otherwise print as 0.
    if (length > kLargestReceivedPayload)
        return FAIL_WITH(false, "Size of additional data (%u) exceeds maximum buffer length (%u)",
                         static_cast<unsigned int>(std::min<uint64_t>(length, UINT_MAX)),
                         static_cast<unsigned int>(kLargestReceivedPayload));

    m_expectedPayload = length;
    if (length == 0)
        callback.OnReceiveMsg(JSON_IPC_FROM_CLIENT_MSG::BrowserResult, nullptr, 0);
    return true;
}

bool CJsonIpcConnection::SendMsg(JSON_IPC_TO_CLIENT_MSG id, const boost::shared_array<uint8_t>& payload,
                                 uint64_t size) {
    const auto idNumber = static_cast<unsigned int>(id);
    if (idNumber > kLastIdToClient)
        return FAIL_WITH(false, "Invalid message ID %u, expected within range 0-%u", idNumber,
                         kLastIdToClient);

    const uint64_t length = payload ? size : 0;
    std::vector<uint8_t> bytes(kHeaderSize + length);
    bytes[0] = static_cast<uint8_t>(idNumber);
    boost::endian::store_little_u64(&bytes[kLengthOffset], length);
    std::copy_n(payload.get(), length, bytes.begin() + kHeaderSize);

    // Appending to a deque leaves its elements where they are, so the buffer of a write in
    // progress stays valid.
    m_frames.push_back({id, std::move(bytes)});
    // With more than one frame queued a write is already in flight, and handleSend goes on to the
    // new frame by itself.
    if (m_frames.size() == 1)
        sendNext();
    return true;
}

// Each write has the time limit to itself, so a frame of any size gets through to a client that reads.
void CJsonIpcConnection::sendNext() {
    // async_send may take only part of the frame: if 3000 of 5000 bytes went out, the next call
    // starts at offset 3000.
    const Frame& frame = m_frames.front();
    m_socket.async_send(
        boost::asio::buffer(frame.bytes) + frame.sent,
        [self = shared_from_this()](const error_code& error, size_t size) { self->handleSend(error, size); });

    m_sendTimer.expires_after(kSendTimeout);
    m_sendTimer.async_wait([self = shared_from_this(), finished = m_writesFinished](const error_code& error) {
        if (!error)
            self->handleTimeout(finished);
    });
}

void CJsonIpcConnection::handleSend(const error_code& error, size_t size) {
    m_sendTimer.cancel();
    ++m_writesFinished;
    const auto callback = lockCallback();
    if (!callback)
        return;
    if (error) {
        failQueuedFrames(*callback, error);
        return;
    }

    Frame& frame = m_frames.front();
    frame.sent += size;
    if (frame.sent == frame.bytes.size()) {
        const JSON_IPC_TO_CLIENT_MSG id = frame.id;
        m_frames.pop_front();
        callback->OnIpcSendComplete(id);
    }
    // The time-out or the reading chain may have closed the socket although this write succeeded;
    // the frames left must still be reported.
    if (!m_socket.is_open())
        failQueuedFrames(*callback, boost::asio::error::operation_aborted);
    else if (!m_frames.empty())
        sendNext();
}

// The count tells whether the write is still the same: a timer set at count 4 is ignored once
// handleSend has raised it to 5.
void CJsonIpcConnection::handleTimeout(uint64_t writesFinished) {
    // A timer that has expired can no longer be cancelled, though its write may have finished since.
    if (writesFinished != m_writesFinished || m_dismissed)
        return;
    const JSON_IPC_TO_CLIENT_MSG id = m_frames.front().id;
    LOG_ERROR("Timed out sending message '%s'\n", LogName(id));
    if (const auto callback = m_callback.lock())
        callback->OnIpcSendError(id);
    // Aborts the write, and handleSend then fails the whole queue, this frame included.
    closeSocket();
}

void CJsonIpcConnection::failQueuedFrames(IJsonIpcConCB& callback, const error_code& error) {
    closeSocket();
    for (const Frame& frame : std::exchange(m_frames, {})) {
        LOG_ERROR("Failed to sent '%s' message to client [%d-%s]", LogName(frame.id), error.value(),
                  error.message().c_str());
        callback.OnIpcSendError(frame.id);
    }
    closeAndReport(callback);
}

void CJsonIpcConnection::EndReceiving() {
    error_code alreadyClosed;
    // Only the receiving side is shut down: reads first drain what has arrived and then meet the
    // end of the stream, which handleReceive treats as a close.
    m_socket.shutdown(boost::asio::socket_base::shutdown_receive, alreadyClosed);
}

void CJsonIpcConnection::Dismiss() {
    m_dismissed = true;
    closeSocket();
}

// Null when nobody is listening any more; the socket is closed then.
boost::shared_ptr<IJsonIpcConCB> CJsonIpcConnection::lockCallback() {
    if (m_dismissed)
        return nullptr;
    // A weak reference avoids a cycle, as the server holds its connections; the locked one keeps
    // the callback alive while a handler uses it.
    auto callback = m_callback.lock();
    if (!callback) {
        LOG_WARN("null callback");
        closeSocket();
    }
    return callback;
}

// The pending read and write, if any, then finish with an error.
void CJsonIpcConnection::closeSocket() {
    error_code closedAnyway;
    m_socket.close(closedAnyway);
}

void CJsonIpcConnection::closeAndReport(IJsonIpcConCB& callback) {
    closeSocket();
    // The flag is set before the call and shared by both chains, so the close is reported once
    // even if the read and the write both fail.
    if (!std::exchange(m_closeReported, true))
        callback.OnConnectionClose(m_number);
}
