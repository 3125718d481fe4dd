// A browser helper's end of the channel to the plug-in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <zp/UniqueFd.h>

namespace example {

// Message ids. The helper sends only results.
inline constexpr uint8_t kOperation = 0;
inline constexpr uint8_t kWebMessage = 1;
inline constexpr uint8_t kInjection = 2;
inline constexpr uint8_t kResult = 0;

inline constexpr size_t kLargestResult = 2048;

struct Frame {
    uint8_t id;
    std::string payload;
};

std::string EncodeFrame(uint8_t id, std::string_view payload);
std::string ResultJson(const std::string& result, const std::string& cookie = {},
                       const std::string& webMessage = {});

// A member of a JSON object; empty if it is missing. Throws if `json` is malformed.
std::string Member(const std::string& json, const char* name);

// Listens on 127.0.0.1, on a port that the system chooses.
zp::UniqueFd Listen(uint16_t& port);

// Blocking. The constructors throw when they fail.
class Channel {
public:
    explicit Channel(uint16_t port);
    explicit Channel(zp::UniqueFd socket);

    bool SendBytes(std::string_view bytes);
    bool SendResult(const std::string& json) { return SendBytes(EncodeFrame(kResult, json)); }

    // Nothing once the other side has hung up.
    std::optional<Frame> Receive();

private:
    bool receiveBytes(std::string& bytes, size_t count);

    zp::UniqueFd m_socket;
};

}  // namespace example
