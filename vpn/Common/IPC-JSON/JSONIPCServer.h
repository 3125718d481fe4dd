#pragma once

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <string>

#include <boost/enable_shared_from_this.hpp>

#include <zp/UniqueFd.h>

#include "vpn/Common/IPC-JSON/JSONIPCTypes.h"

// A TCP server on 127.0.0.1 that exchanges framed messages with its clients on an io thread of its own.
// A derived class gives the messages their meaning. A client that breaks the framing, or sends a payload
// of more than 2,048 bytes, is disconnected.
//
// It must be owned by a boost::shared_ptr, and is started once. The io thread is one of its owners, so
// it lives on until stop is called. Unless admitClient is overridden, any local process is served.
class ZP_EXPORT CJsonIpcServer : public IJsonIpcConCB, public boost::enable_shared_from_this<CJsonIpcServer> {
public:
    explicit CJsonIpcServer(long& result);
    ~CJsonIpcServer() override;

    // After a failure the io thread may be running all the same: call stop.
    long start();
    // Waits up to 3 seconds for a callback in progress. Calling it again does no harm.
    long stop();

    void OnConnectionClose(unsigned int connectionNumber) override;

    // The port that the system chose; 0 before start.
    virtual uint16_t GetPort() const;

    // Queues a message for every client and returns at once; any thread may call it. Messages go out
    // whole and in order. A client that takes nothing of one for a second is disconnected, and with no
    // client at all the message fails.
    virtual void SendMsg(JSON_IPC_TO_CLIENT_MSG id, const std::string& payload);

    // A client is gone. Called on the io thread.
    virtual void OnConnectionClose() = 0;

protected:
    // Asked on the io thread before anything is read from or written to a new connection, with the address
    // of its other end. One that is refused is closed and causes no callback.
    virtual bool admitClient(int socket, const sockaddr_in& peer);

    // Parts with the present clients: their connections are closed without a callback, and what is
    // queued for them is dropped. Any thread may call it.
    void dismissClients();

    // For use inside a callback: true if the callback concerns clients that have been dismissed since.
    bool isAboutDismissedClients() const;

    // Once `trigger` is readable the present clients count as having hung up, after what they have
    // sent. Any thread may call it.
    void endClientsOn(zp::UniqueFd trigger);

private:
    struct Network;
    struct Message;

    long startThread();
    void ioServiceThread();
    long listen();
    long startAccept();
    void handleAccept();
    void broadcast(const Message& message);
    void dropDismissedClients();

    const std::unique_ptr<Network> m_network;
    std::atomic<uint16_t> m_port{0};

    // dismissClients begins a new generation; the connections belong to the served one.
    std::atomic<uint64_t> m_generation{0};
    uint64_t m_servedGeneration = 0;  // io thread only
};
