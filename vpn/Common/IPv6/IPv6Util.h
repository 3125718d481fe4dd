#pragma once

#include <netinet/in.h>

#include <zp/Export.h>

// Small operations on IPv6 addresses, and what the client can do over IPv6 on this machine.
class ZP_EXPORT CIPv6Util {
public:
    static bool IPv6SameAddress(const in6_addr& first, const in6_addr& second);
    static in6_addr IPv6AndAddress(const in6_addr& first, const in6_addr& second);
    // Whether it is "::".
    static bool IPv6IsDefaultAddress(const in6_addr& address);
    // The multicast address at which neighbour discovery asks for `address` (RFC 4291).
    static in6_addr IPv6DeriveSolicitedNodeAddress(const in6_addr& address);

    // These ask the system at every call.
    static bool IsIPv6FullCapabilitySupported();
    static bool IsIPv6VpnConnectionSupported();
    static bool IsIPv6SplitTunnelingSupported();
    static bool IsIPv6ClientDnsServerSupported();
};
