#include <sys/socket.h>

#include <boost/make_shared.hpp>
#include <boost/thread/thread_only.hpp>
#include <gmock/gmock.h>

#include "examples/Channel.h"
#include "tests/support/LogCapture.h"
#include "tests/support/Mailbox.h"
#include "vpn/Common/IPC-JSON/JSONIPCServer.h"

namespace zp::test {
namespace {

using example::Channel;
using example::EncodeFrame;
using ToClient = JSON_IPC_TO_CLIENT_MSG;

struct RecordingServer : CJsonIpcServer {
    using CJsonIpcServer::CJsonIpcServer;

    // With a small buffer, a frame need not be so large that a busy machine misses the time limit.
    bool admitClient(int socket, const sockaddr_in& /*peer*/) override {
        const int size = 64 << 10;
        return setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) == 0;
    }

    void OnReceiveMsg(JSON_IPC_FROM_CLIENT_MSG, const unsigned char* payload, unsigned long size) override {
        events.Put(payload ? "received " + std::string(payload, payload + size) : "received null");
    }
    void OnIpcSendComplete(ToClient id) override { events.Put("sent " + std::to_string(unsigned(id))); }
    void OnIpcSendError(ToClient id) override { events.Put("failed " + std::to_string(unsigned(id))); }
    void OnConnectionClose() override { events.Put("closed"); }

    Mailbox events;
};

class JsonIpcServer : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(m_server->start(), 0); }
    void TearDown() override {
        if (m_server)
            m_server->stop();
    }

    std::string Next() { return m_server->events.Next(); }

    // A client that the server is known to have accepted.
    Channel Connect() {
        Channel client(m_server->GetPort());
        client.SendResult("");
        EXPECT_EQ(Next(), "received null");
        return client;
    }

    LogCapture m_log;
    long m_result = 0;
    boost::shared_ptr<RecordingServer> m_server = boost::make_shared<RecordingServer>(m_result);
};

TEST_F(JsonIpcServer, ReassemblesFramesHoweverTheyAreCut) {
    Channel client = Connect();
    for (const char byte : std::string("\0\2\0\0\0\0\0\0\0hi", 11))
        client.SendBytes({&byte, 1});
    const std::string largest(2048, 'x');
    client.SendBytes(EncodeFrame(0, largest) + EncodeFrame(0, "more"));

    EXPECT_EQ(Next(), "received hi");
    EXPECT_EQ(Next(), "received " + largest);
    EXPECT_EQ(Next(), "received more");
}

TEST_F(JsonIpcServer, ABadHeaderEndsThatConnectionOnly) {
    Channel bystander = Connect();
    const std::pair<std::string, const char*> cases[] = {
        {EncodeFrame(1, ""), "Received invalid message ID 1, expected within range 0-0"},
        {EncodeFrame(0, std::string(2049, 'x')), "Size of additional data (2049) exceeds"},
        {std::string("\0\1\0\0\0\1\0\0\0x", 10), "Size of additional data (4294967295) exceeds"},
    };
    for (const auto& [bytes, complaint] : cases) {
        Channel client = Connect();
        client.SendBytes(bytes);
        EXPECT_EQ(Next(), "closed");
        EXPECT_FALSE(client.Receive());
        EXPECT_TRUE(m_log.Has('E', complaint)) << complaint;
    }
    bystander.SendResult("still here");
    EXPECT_EQ(Next(), "received still here");
}

TEST_F(JsonIpcServer, EveryClientGetsEveryFrameWholeAndInOrder) {
    Channel clients[] = {Connect(), Connect()};
    const std::string payloads[] = {"first", std::string(size_t{1} << 20, 'x'), ""};
    for (uint32_t id = 0; id < 3; ++id)
        m_server->SendMsg(ToClient{id}, payloads[id]);

    for (uint32_t id = 0; id < 3; ++id) {
        for (Channel& client : clients) {
            const auto frame = client.Receive();
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->id, id);
            EXPECT_TRUE(frame->payload == payloads[id]);
            EXPECT_THAT(Next(), testing::StartsWith("sent "));
        }
    }
}

TEST_F(JsonIpcServer, AMessageFailsWithoutAClientOrWithoutAValidId) {
    m_server->SendMsg(ToClient::WebMessage, "lost");
    EXPECT_EQ(Next(), "failed 1");

    Channel client = Connect();
    m_server->SendMsg(ToClient{3}, "invalid");
    m_server->SendMsg(ToClient::BrowserOperation, "valid");
    EXPECT_EQ(Next(), "failed 3");
    EXPECT_EQ(client.Receive().value().payload, "valid");
}

TEST_F(JsonIpcServer, AClientThatDoesNotReadIsDroppedWithItsQueue) {
    const Channel client = Connect();
    m_server->SendMsg(ToClient::BrowserOperation, std::string(size_t{48} << 20, 'x'));
    m_server->SendMsg(ToClient::WebMessage, "behind it");

    EXPECT_EQ(Next(), "failed 0");
    EXPECT_THAT((std::vector{Next(), Next(), Next()}),
                testing::UnorderedElementsAre("failed 0", "failed 1", "closed"));
    EXPECT_TRUE(m_log.Has('E', "Timed out sending message 'BROWSER_OPERATION'"));
}

TEST_F(JsonIpcServer, AThreadThatHasBeenInterruptedCanStillStopIt) {
    long result = -1;
    boost::thread stopper([&] {
        while (!boost::this_thread::interruption_requested())
            boost::this_thread::yield();
        result = m_server->stop();
    });
    stopper.interrupt();
    stopper.join();
    EXPECT_EQ(result, 0);
}

TEST_F(JsonIpcServer, NothingPendingKeepsAStoppedServerAlive) {
    Channel client = Connect();
    const uint16_t port = m_server->GetPort();
    EXPECT_EQ(m_server->start(), 0xFEDA000C);
    EXPECT_EQ(m_server->stop(), 0);

    const boost::weak_ptr<RecordingServer> released = std::exchange(m_server, nullptr);
    EXPECT_TRUE(released.expired());
    EXPECT_FALSE(client.Receive());
    EXPECT_THROW(Channel{port}, std::system_error);
}

}  // namespace
}  // namespace zp::test
