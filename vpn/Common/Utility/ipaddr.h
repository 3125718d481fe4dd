#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <zp/Export.h>

// An IPv4 or IPv6 address with a prefix length, and the text that it was made from. A new or reset
// value is the IPv4 address 0.0.0.0 with prefix length 128.
//
// One thread at a time may use a value, even a constant one: getIPAddrStr fills in the text.
class ZP_EXPORT CIPAddr {
public:
    static constexpr uint32_t kIPv4Size = 4;
    static constexpr uint32_t kIPv6Size = 16;
    static constexpr uint32_t kIPv6Bits = 128;

    // In network order. An IPv4 address is the first four.
    using Bytes = std::array<uint8_t, kIPv6Size>;

    // "0.0.0.0", which stands in for a text that cannot be made.
    static const char* const sm_pNullAddrStr;

    CIPAddr();
    CIPAddr(long& result, const char* text);
    CIPAddr(long& result, const void* bytes, uint32_t length);
    CIPAddr(long& result, const sockaddr& socketAddress);
    CIPAddr(const CIPAddr& other);
    CIPAddr& operator=(const CIPAddr& other);
    virtual ~CIPAddr();

    // Keeps the text, in upper case. Only an IPv6 text that ends in "/N" changes the prefix length. A
    // failure resets the value.
    long setIPAddress(const char* text);
    // `length` is 4 or 16. The prefix length stays. A failure resets the value.
    long setIPAddress(const void* bytes, uint32_t length);
    // `socketAddress` must be as long as its family says. The prefix length stays. A failure changes nothing.
    long setIPAddress(const sockaddr& socketAddress);
    void setDefaultValues();
    void clearIPAddress();

    // The kept text or, if there is none, a generated one. It lasts until the value changes.
    const char* getIPAddrStr() const;
    // Replaces the kept text by dotted decimal, or by all eight groups in upper case and no prefix length.
    long updateAddressString() const;
    void freeAddressString();

    bool isIPv6() const { return m_isIPv6; }
    const Bytes& getBytes() const { return m_bytes; }
    // How many of the bytes belong to the address.
    uint32_t getSize() const { return m_isIPv6 ? kIPv6Size : kIPv4Size; }

    // Fills in the address with port 443, and returns the length of the socket address.
    socklen_t getSocketStorageAddr(sockaddr_storage& storage) const;

    // IPv6 values must agree in their prefix lengths too.
    bool operator==(const CIPAddr& other) const;
    // `address` is in network order. 0 equals the zero address of either family.
    bool operator==(unsigned int address) const;
    bool isZero() const;
    // IPv4 comes before IPv6. The prefix length plays no part.
    bool operator<(const CIPAddr& other) const;
    bool operator>(const CIPAddr& other) const;
    size_t GetHashCode() const;

    // Both change this value. A mask of the other family changes nothing.
    CIPAddr& operator&(const CIPAddr& mask);
    CIPAddr& operator&=(const CIPAddr& mask);

    // Reads the address itself as a netmask. This is not the value's own prefix length.
    uint32_t getPrefixLength() const;
    // The value's own prefix length, as a mask.
    in6_addr getIPv6PrefixMask() const;
    long getIPv6PrefixMask(CIPAddr& mask) const;

    bool IsMulticastAddress() const;
    bool IsLinkLocalAddress() const;
    bool IsIPv6SiteLocalAddress() const;
    bool IsIPv6UniqueLocalAddress() const;
    bool IsIPv6GlobalAddress() const;
    bool IsLoopbackAddress() const;
    bool HasSameScope(const CIPAddr& other) const;
    // `ipv4` becomes the embedded address, or is reset if there is none.
    bool Is6in4IsatapAddress(CIPAddr& ipv4) const;
    bool Is6in4TunnelingAddress() const;

    // The kernel keeps the scope of a link-local or multicast address in its second group. These test
    // for that, take it out and put it in; any other address is left alone.
    bool IsKameMangledAddress() const;
    long FixKameMangledAddress();
    long MakeKameMangledAddress(uint8_t scope);

    // Replaces the address of an IPv6 value and keeps its prefix length.
    long updateIPv6Address(const in6_addr& address);
    // Turns a network or broadcast address into the first host address of its subnet.
    long SanitizeInterfaceAddress(const CIPAddr& mask);
    // The hardware address in a modified EUI-64 interface identifier, as "00:1A:3B:4C:5D:6E".
    long ExtractMacAddress(std::string& mac) const;

    // These look at the form only, and setIPAddress may still refuse the text. An IPv6 text may have a
    // prefix length but no dotted tail; an IPv4 text may be followed by a colon and anything.
    static bool IsIPv6Address(const char* text);
    static bool IsIPv4Address(const char* text);

    // Masks are in network order. A length beyond the width gives all ones.
    static uint32_t ConvertPrefixLengthToIPv4Mask(uint32_t prefixLength);
    static in6_addr ConvertPrefixLengthToIPv6Mask(uint32_t prefixLength);
    // Stops at the first zero bit.
    static uint32_t ConvertIPv4MaskToPrefixLength(uint32_t mask);
    // Adds up the leading ones of every byte, even after a hole.
    static uint32_t ConvertIPv6MaskToPrefixLength(const in6_addr& mask);

private:
    void store(const void* bytes, uint32_t size);
    in6_addr getIPv6Address() const;
    uint32_t getWord(size_t index) const;
    uint16_t getGroup(size_t index) const;
    bool canHoldScope() const;
    in6_addr withScope(uint8_t scope) const;

    bool m_isIPv6 = false;
    uint32_t m_prefixLength = kIPv6Bits;
    mutable std::string m_text;  // empty while none is kept
    Bytes m_bytes{};
};
