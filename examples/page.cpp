// A sign-on page that signs anybody on. It prints its address and serves until it is ended:
// /sign-on leads to /authenticate, which sets the cookie "session" and leads to /welcome.

#include <sys/socket.h>

#include <iostream>
#include <random>

#include "examples/Channel.h"

namespace {

// The path of "GET /path HTTP/1.1".
std::string RequestedPath(int client) {
    constexpr size_t kLongestRequest = 8192;
    std::string request;
    char next = 0;
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kLongestRequest &&
           recv(client, &next, 1, 0) == 1)
        request += next;
    const size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

std::string StatusAndHeaders(const std::string& path) {
    if (path == "/sign-on")
        return "302 Found\r\nLocation: /authenticate";
    if (path == "/authenticate")
        return "302 Found\r\nLocation: /welcome\r\nSet-Cookie: session=demo-" +
               std::to_string(std::random_device()()) + "; HttpOnly";
    return path == "/welcome" ? "200 OK" : "404 Not Found";
}

}  // namespace

int main() try {
    uint16_t port = 0;
    const zp::UniqueFd listener = example::Listen(port);
    std::cout << "http://127.0.0.1:" << port << "/sign-on" << std::endl;

    while (zp::UniqueFd client{accept(listener.get(), nullptr, nullptr)}) {
        const std::string response = "HTTP/1.1 " + StatusAndHeaders(RequestedPath(client.get())) +
                                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        example::Channel(std::move(client)).SendBytes(response);
    }
    return 1;
} catch (const std::exception& exception) {
    std::cerr << "page: " << exception.what() << '\n';
    return 1;
}
