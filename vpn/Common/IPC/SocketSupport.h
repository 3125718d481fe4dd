// Address text, name resolution and small socket jobs. Any thread may call these functions; those that
// resolve a name can block.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <list>
#include <string>

#include <zp/Export.h>

#include "vpn/Common/Utility/ipaddr.h"

// What every platform does alike. Unless noted, a failure leaves the out-argument alone.
class ZP_EXPORT CSocketSupportBase {
public:
    // Sockets need no start-up on this platform.
    static long startSocketSupport();
    static long startSocketSupport(unsigned short version);
    static long stopSocketSupport();

    // Takes every form that inet_addr takes, octal numbers included.
    static long stringToAddress(const char* text, in_addr& address);
    static long stringFromAddress(const sockaddr_storage& address, std::string& text);

    // The resolver's first answer. An IPv4-mapped address is no answer to a question for IPv6.
    static long getHostIPAddrByName(const char* host, CIPAddr& address, bool ipv6);
    // Not implemented on this platform.
    static long getHostIPAddrByName(const char* host, std::list<CIPAddr>& addresses, bool ipv6);
    // The resolver's first answer, with `port` filled in.
    static long resolveAddress(const char* host, uint16_t port, sockaddr_storage& address, int32_t family,
                               int32_t socketType, int32_t protocol);

    // This machine's name.
    static long getHostName(std::string& name);
    // The name that a reverse lookup gives.
    static long getHostName(const CIPAddr& address, uint16_t port, std::string& name);

    // The local address that traffic to `destination` would come from. Nothing is sent. A failure resets
    // `source`.
    static long DetermineSourceAddress(const CIPAddr& destination, CIPAddr& source);
};

// What is particular to Unix.
class ZP_EXPORT CSocketSupport : public CSocketSupportBase {
public:
    using CSocketSupportBase::stringToAddress;
    static long stringToAddress(const char* text, in6_addr& address);

    // These give 0 for yes and SOCKETSUPPORT_ERROR_IPV6_NOT_SUPPORTED for no.
    static long ipv6Installed();
    static long ipv6Enabled();
    static long ipv6EnabledOnVA();

    static long CloseSocket(int32_t descriptor);
};
