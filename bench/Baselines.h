// What a program would do without the library: the plainest calls that get the job done. A failure throws.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "examples/Channel.h"

namespace zp::bench {

// In lower-case hex.
std::string Sha256OfFile(const std::string& path);

// Checks that the signature beside `path` is this file's, and that the product's team made it for the
// browser helper, after the kill date and under one of `anchorsPath`'s certificates.
void CheckCodeSignature(const std::string& path, const std::string& anchorsPath);

// A helper at the other end of a bare, blocking socket.
class BareHelper {
public:
    // `farewell` is the frame that asks the helper to end.
    BareHelper(std::string path, std::string farewell);
    ~BareHelper() { Close(); }

    // Returns when the helper has said that it is ready.
    void Spawn();
    // Sends a whole frame, and returns the payload of the answer.
    std::string Exchange(const std::string& frame);
    // Sends the farewell and waits for the helper's exit, or ends it with SIGTERM if it never connected.
    void Close();

private:
    std::string receive();

    std::string m_path;
    std::string m_farewell;
    uint16_t m_port = 0;
    UniqueFd m_listener;
    pid_t m_pid = 0;
    std::optional<example::Channel> m_channel;
};

}  // namespace zp::bench
