// What a browser helper sends, and the JSON of both directions.
#include <sys/socket.h>

#include <boost/endian/conversion.hpp>
#include <boost/make_shared.hpp>

#include <zp/UniqueFd.h>

#include "fuzz/Harness.h"
#include "vpn/Common/IPC-JSON/BrowserDataModel.h"
#include "vpn/Common/IPC-JSON/JSONIPCConn.h"

namespace zp::fuzz {
namespace {

using Payloads = std::vector<std::string>;

constexpr size_t kHeaderSize = CJsonIpcConnection::kHeaderSize;

template <typename Message>
void FeedMessage(std::string_view json) {
    Message message;
    if (!message.Deserialize(std::string(json)))
        return;

    Message copy;
    std::string written;
    std::string rewritten;
    Expect(message.Serialize(written), "a message that was read can be written");
    Expect(copy.Deserialize(written), "a message that was written can be read");
    Expect(copy.Serialize(rewritten) && rewritten == written, "a message survives writing and reading");
}

std::string Repeated(const std::string& text, size_t count) {
    std::string repeated;
    while (count-- > 0)
        repeated += text;
    return repeated;
}

Seeds Results() {
    return {
        R"({"result":"ready"})",
        R"({"result":"success_with_cookie","cookie_value":"a\"b\\c\/\u00e9\ud83d\ude00"})",
        R"({"result":"event","web_message":"{\"k\":1}","more":[true,null,-1.5e3,{}]})",
        // Parsing such a list took time and memory far beyond its length.
        R"({"result":"ready","more":[1)" + Repeated(",1", 30000) + "]}",
    };
}

Seeds Operations() {
    return {
        R"({"operation":"browse","show":"show_topmost","timeout":"4294967295","title":"Sign\ton"})",
        R"({"operation":"browse_for_cookie","url":"https:\/\/vpn.example\/","final_url":"f",)"
        R"("cookie_name":"c","error_cookie_name":"e","user_agent":"u","options":"{}"})",
    };
}

struct Listener : IJsonIpcConCB {
    void OnReceiveMsg(JSON_IPC_FROM_CLIENT_MSG /*id*/, const unsigned char* payload,
                      unsigned long size) override {
        Expect(closings == 0, "nothing comes after the closing");
        FeedMessage<CBrowserResult>(payloads.emplace_back(payload, payload + size));
    }
    void OnConnectionClose(unsigned int /*connectionNumber*/) override { ++closings; }
    void OnIpcSendComplete(JSON_IPC_TO_CLIENT_MSG /*id*/) override {}
    void OnIpcSendError(JSON_IPC_TO_CLIENT_MSG /*id*/) override {}

    Payloads payloads;
    int closings = 0;
};

// The payloads of the frames before the first that is malformed or incomplete.
Payloads SoundPayloads(std::string_view stream) {
    Payloads payloads;
    while (stream.size() >= kHeaderSize && stream.front() == 0) {
        const uint64_t length = boost::endian::load_little_u64(BytesOf(stream) + 1);
        stream.remove_prefix(kHeaderSize);
        if (length > std::min(stream.size(), CJsonIpcConnection::kLargestReceivedPayload))
            break;
        payloads.emplace_back(stream.substr(0, length));
        stream.remove_prefix(length);
    }
    return payloads;
}

// A socket whose peer has sent `stream` and hung up. Unlike a TCP connection, it uses up no port.
UniqueFd SocketHolding(std::string_view stream) {
    int ends[2] = {};
    Expect(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0, "there is a socket pair");
    UniqueFd receiver(ends[0]);
    const UniqueFd sender(ends[1]);
    const ssize_t sent = send(sender.get(), stream.data(), stream.size(), MSG_DONTWAIT);
    Expect(sent == static_cast<ssize_t>(stream.size()), "the socket holds the whole input");
    return receiver;
}

void FeedStream(std::string_view stream) {
    static boost::asio::io_context ioContext;
    const auto listener = boost::make_shared<Listener>();
    long result = 0;
    const auto connection = CJsonIpcConnection::Create(listener, ioContext, 1, result);
    connection->GetSocket().assign(boost::asio::ip::tcp::v4(), SocketHolding(stream).release());
    connection->Start();
    ioContext.restart();
    ioContext.run();

    Expect(listener->payloads == SoundPayloads(stream), "just the sound frames are delivered");
    Expect(listener->closings == 1, "the closing is reported once");
}

std::string Frame(const std::string& payload) {
    uint8_t header[kHeaderSize] = {};
    boost::endian::store_little_u64(header + 1, payload.size());
    return std::string(header, header + kHeaderSize) + payload;
}

Seeds Streams() {
    std::string conversation = Frame("");
    for (const std::string& result : Results())
        conversation += Frame(result);
    return {conversation, Frame(std::string(CJsonIpcConnection::kLargestReceivedPayload, ' '))};
}

}  // namespace

std::vector<Entrance> Entrances() {
    return {
        {FeedStream, Streams},
        {FeedMessage<CBrowserResult>, Results},
        {FeedMessage<CBrowserOperation>, Operations},
    };
}

}  // namespace zp::fuzz
