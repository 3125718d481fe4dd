#pragma once

#include <array>
#include <deque>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_array.hpp>
#include <boost/weak_ptr.hpp>

#include "vpn/Common/IPC-JSON/JSONIPCTypes.h"

// Frames and unframes the messages of one client. It has one read and at most one write in flight,
// whose handlers keep it alive, and after its creation it is used on the io thread only.
class CJsonIpcConnection : public boost::enable_shared_from_this<CJsonIpcConnection> {
public:
    static constexpr size_t kHeaderSize = 9;
    static constexpr size_t kLargestReceivedPayload = 2048;

    static boost::shared_ptr<CJsonIpcConnection> Create(const boost::shared_ptr<IJsonIpcConCB>& callback,
                                                        boost::asio::io_context& ioContext,
                                                        unsigned int number, long& result);

    // What the log calls a message.
    static const char* LogName(JSON_IPC_TO_CLIENT_MSG id);

    unsigned int GetNumber() const { return m_number; }
    boost::asio::ip::tcp::socket& GetSocket() { return m_socket; }

    // Begins to read from the connected socket.
    void Start();

    // Queues a frame; the callback hears how it went. False for an id that the protocol lacks.
    bool SendMsg(JSON_IPC_TO_CLIENT_MSG id, const boost::shared_array<uint8_t>& payload, uint64_t size);

    // Acts as if the client hung up after what it has sent so far.
    void EndReceiving();

    // Closes the connection without a word to the callback, now or later.
    void Dismiss();

private:
    struct Frame {
        JSON_IPC_TO_CLIENT_MSG id;
        std::vector<uint8_t> bytes;
        size_t sent = 0;
    };

    CJsonIpcConnection(const boost::shared_ptr<IJsonIpcConCB>& callback, boost::asio::io_context& ioContext,
                       unsigned int number, long& result);

    void receiveNext();
    void handleReceive(const boost::system::error_code& error, size_t size);
    bool processReceivedData(IJsonIpcConCB& callback, size_t size);
    bool processHeader(IJsonIpcConCB& callback);
    size_t expectedSize() const { return m_expectedPayload > 0 ? m_expectedPayload : kHeaderSize; }

    void sendNext();
    void handleSend(const boost::system::error_code& error, size_t size);
    void handleTimeout(uint64_t writesFinished);
    void failQueuedFrames(IJsonIpcConCB& callback, const boost::system::error_code& error);

    boost::shared_ptr<IJsonIpcConCB> lockCallback();
    void closeSocket();
    void closeAndReport(IJsonIpcConCB& callback);

    const boost::weak_ptr<IJsonIpcConCB> m_callback;
    const unsigned int m_number;
    boost::asio::ip::tcp::socket m_socket;
    bool m_closeReported = false;
    bool m_dismissed = false;

    std::array<uint8_t, kLargestReceivedPayload> m_received{};
    size_t m_expectedPayload = 0;  // 0 while a header is expected

    std::deque<Frame> m_frames;  // the first is being written
    uint64_t m_writesFinished = 0;
    boost::asio::steady_timer m_sendTimer;
};
