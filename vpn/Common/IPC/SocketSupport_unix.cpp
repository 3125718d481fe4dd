// The Unix side of CSocketSupport.

#include <arpa/inet.h>
#include <unistd.h>

#include <zp/Files.h>
#include <zp/UniqueFd.h>

#include "vpn/Common/IPC/SocketSupport.h"
#include "vpn/Common/Logging/Log.h"

namespace {

// Not every kernel has these.
constexpr const char* kDisableSwitches[] = {
    "/proc/sys/net/ipv6/conf/all/disable_ipv6",
    "/proc/sys/net/ipv6/conf/default/disable_ipv6",
};

}  // namespace

long CSocketSupport::stringToAddress(const char* text, in6_addr& address) {
    if (!text)
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    RETURN_IF_FAILED("CSocketSupport::startSocketSupport", startSocketSupport());

    in6_addr converted{};
    errno = EINVAL;  // inet_pton sets none for a malformed text
    const bool isConverted = inet_pton(AF_INET6, text, &converted) == 1;
    const int error = errno;
    stopSocketSupport();

    if (!isConverted) {
        LOG_FAILURE("::inet_pton", error, "failed to convert '%s' to IPv6 address", text);
        RETURN_IF_FAILED("CSocketSupport::ipv6Installed", ipv6Installed());
        return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
    }
    address = converted;
    return 0;
}

long CSocketSupport::ipv6Installed() {
    const zp::UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    return probe ? 0 : SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
}

long CSocketSupport::ipv6Enabled() {
    for (const char* path : kDisableSwitches) {
        std::string setting;
        if (zp::ReadRegularFile(path, setting) == 0 && setting[0] == '1')
            return SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED;
    }
    return ipv6Installed();
}

long CSocketSupport::ipv6EnabledOnVA() {
    return ipv6Enabled();
}

long CSocketSupport::CloseSocket(int32_t descriptor) {
    if (descriptor == -1)
        return SOCKETSUPPORT_ERROR_BAD_HANDLE;
    if (::close(descriptor) != 0) {
        WARN_FAILURE("::close", errno);
        return SOCKETSUPPORT_ERROR_CLOSE_FAILURE;
    }
    return 0;
}
