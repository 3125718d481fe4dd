#pragma once

#include <cstdint>

#include <zp/Export.h>

#include "vpn/Common/Utility/ipaddr.h"

enum ADDR_FAMILY : uint32_t {
    ADDR_FAMILY_IPV4 = 1,
    ADDR_FAMILY_IPV6 = 2,
};

struct NETWORK {
    CIPAddr address;
    CIPAddr mask;
};

class ZP_EXPORT CIPAddrUtil {
public:
    // These use the C library's rand, which randInit and GenerateRandomAddress seed from the clock. The
    // whole process shares it, and its numbers are easy to guess: never use them for a secret.
    static long randInit();
    // A number from `low` up to, but not including, `high`.
    static long randGenerate(uint16_t low, uint16_t high, uint16_t& number);
    static long randCleanup();
    // An address that begins with the first `prefixLength` bits of `base`: whole bytes for IPv4, whole
    // groups for IPv6. A failure resets `address`.
    static long GenerateRandomAddress(const CIPAddr& base, uint32_t prefixLength, CIPAddr& address);

    // Any family but IPv6 counts as IPv4.
    static long ConvertPrefixLengthToMask(ADDR_FAMILY family, uint32_t prefixLength, CIPAddr& mask);

    // The mask comes from an IPv6 address's prefix length, and is all ones for IPv4.
    static long ConvertAddressToNetwork(const CIPAddr& address, NETWORK& network);
    // `text` is like "10.0.0.0/8"; without a length the mask is all ones. A failure changes nothing.
    static long ConvertAddressToNetwork(const char* text, NETWORK& network);
    // An IPv4 address is masked; an IPv6 address gets the mask's prefix length. A failure resets `address`.
    static long ConvertNetworkToAddress(const NETWORK& network, CIPAddr& address);
};
