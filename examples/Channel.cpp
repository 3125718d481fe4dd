#include "examples/Channel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <sstream>
#include <system_error>

#include <boost/endian/conversion.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <zp/SystemCalls.h>

namespace example {
namespace {

constexpr size_t kHeaderSize = 9;  // the id, then the payload's length in eight little-endian bytes

void Check(bool done, const char* call) {
    if (!done)
        throw std::system_error(errno, std::generic_category(), call);
}

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

zp::UniqueFd Connect(uint16_t port) {
    zp::UniqueFd connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = Loopback(port);
    Check(connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0,
          "connect");
    return connection;
}

}  // namespace

std::string EncodeFrame(uint8_t id, std::string_view payload) {
    uint8_t header[kHeaderSize] = {id};
    boost::endian::store_little_u64(&header[1], payload.size());
    return std::string(std::begin(header), std::end(header)).append(payload);
}

std::string ResultJson(const std::string& result, const std::string& cookie, const std::string& webMessage) {
    boost::property_tree::ptree members;
    members.put("result", result);
    if (!cookie.empty())
        members.put("cookie_value", cookie);
    if (!webMessage.empty())
        members.put("web_message", webMessage);
    std::ostringstream json;
    boost::property_tree::write_json(json, members, /*pretty=*/false);
    return json.str();
}

std::string Member(const std::string& json, const char* name) {
    boost::property_tree::ptree members;
    std::istringstream stream(json);
    boost::property_tree::read_json(stream, members);
    return members.get(name, "");
}

zp::UniqueFd Listen(uint16_t& port) {
    zp::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address = Loopback(0);
    socklen_t size = sizeof address;
    Check(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size) == 0, "bind");
    Check(listen(listener.get(), SOMAXCONN) == 0, "listen");
    Check(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size) == 0, "getsockname");
    port = ntohs(address.sin_port);
    return listener;
}

Channel::Channel(uint16_t port) : Channel(Connect(port)) {}

Channel::Channel(zp::UniqueFd socket) : m_socket(std::move(socket)) {
    const int on = 1;
    Check(setsockopt(m_socket.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0, "setsockopt");
}

bool Channel::SendBytes(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = zp::RetryOnInterrupt(
            [&] { return send(m_socket.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL); });
        if (sent < 0)
            return false;
        bytes.remove_prefix(sent);
    }
    return true;
}

std::optional<Frame> Channel::Receive() {
    std::string header;
    if (!receiveBytes(header, kHeaderSize))
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const uint8_t*>(header.data());
    Frame frame{bytes[0], {}};
    if (!receiveBytes(frame.payload, boost::endian::load_little_u64(&bytes[1])))
        return std::nullopt;
    return frame;
}

bool Channel::receiveBytes(std::string& bytes, size_t count) {
    bytes.resize(count);
    for (size_t done = 0; done < count;) {
        const ssize_t received =
            zp::RetryOnInterrupt([&] { return recv(m_socket.get(), &bytes[done], count - done, 0); });
        if (received <= 0)
            return false;
        done += received;
    }
    return true;
}

}  // namespace example
