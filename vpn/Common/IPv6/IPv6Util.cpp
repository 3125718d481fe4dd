#include "vpn/Common/IPv6/IPv6Util.h"

#include <cstring>

#include "vpn/Common/IPC/SocketSupport.h"
#include "vpn/Common/Logging/Log.h"

bool CIPv6Util::IPv6SameAddress(const in6_addr& first, const in6_addr& second) {
    return std::memcmp(first.s6_addr, second.s6_addr, sizeof first.s6_addr) == 0;
}

in6_addr CIPv6Util::IPv6AndAddress(const in6_addr& first, const in6_addr& second) {
    in6_addr result{};
    for (size_t index = 0; index < sizeof result.s6_addr; ++index)
        result.s6_addr[index] = first.s6_addr[index] & second.s6_addr[index];
    return result;
}

bool CIPv6Util::IPv6IsDefaultAddress(const in6_addr& address) {
    return IPv6SameAddress(address, in6addr_any);
}

in6_addr CIPv6Util::IPv6DeriveSolicitedNodeAddress(const in6_addr& address) {
    // ff02::1:ff00:0/104
    constexpr uint8_t kPrefix[] = {0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0xFF};
    in6_addr result = address;
    std::memcpy(result.s6_addr, kPrefix, sizeof kPrefix);
    return result;
}

bool CIPv6Util::IsIPv6FullCapabilitySupported() {
    const long result = CSocketSupport::ipv6Enabled();
    if (result != 0 && result != SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED &&
        result != SOCKETSUPPORT_ERROR_IPV6_DISABLED)
        LOG_FAILURE("CSocketSupport::ipv6Enabled", result);
    return result == 0;
}

bool CIPv6Util::IsIPv6VpnConnectionSupported() {
    return IsIPv6FullCapabilitySupported();
}

bool CIPv6Util::IsIPv6SplitTunnelingSupported() {
    return IsIPv6FullCapabilitySupported() && CSocketSupport::ipv6EnabledOnVA() == 0;
}

bool CIPv6Util::IsIPv6ClientDnsServerSupported() {
    return IsIPv6SplitTunnelingSupported();
}
