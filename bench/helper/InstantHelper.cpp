// A browser helper that does as little as it can. Its time counts on both sides of a comparison, so any
// work here, even parsing the operation, would flatter the library.

#include "bench/helper/InstantHelper.h"

#include <exception>

#include "examples/Channel.h"

int main(int argc, char** argv) try {
    if (argc != 2)
        return 2;
    const std::string answer = example::EncodeFrame(
        example::kResult, example::ResultJson("success_with_cookie", zp::bench::kCookie));

    example::Channel plugin(static_cast<uint16_t>(std::stoul(argv[1])));
    plugin.SendResult(example::ResultJson("ready"));
    while (const auto frame = plugin.Receive()) {
        if (frame->payload.find("browse_for_cookie") == std::string::npos)
            break;
        plugin.SendBytes(answer);
    }
    return 0;
} catch (const std::exception&) {
    return 1;
}
