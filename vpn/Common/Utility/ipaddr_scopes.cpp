// The classes that a CIPAddr can belong to.
#define ZP_LOG_SOURCE "vpn/Common/Utility/ipaddr.cpp"

#include <algorithm>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/ipaddr.h"

namespace {

// The addresses of one family whose first `length` bits are those of `start`.
struct Range {
    bool isIPv6;
    uint32_t start;
    uint32_t length;  // 1 to 32
};

constexpr Range kIPv4Loopback{false, 0x7F000000, 8};
constexpr Range kIPv4LinkLocal{false, 0xA9FE0000, 16};
constexpr Range kIPv4Multicast{false, 0xE0000000, 4};
constexpr Range kIPv6BelowGlobal{true, 0x00000000, 4};
constexpr Range kTeredo{true, 0x20010000, 32};
constexpr Range k6to4{true, 0x20020000, 16};
constexpr Range kIPv6AboveGlobal{true, 0xF0000000, 4};
constexpr Range kIPv6UniqueLocal{true, 0xFC000000, 7};
constexpr Range kIPv6LinkLocal{true, 0xFE800000, 10};
constexpr Range kIPv6SiteLocal{true, 0xFEC00000, 10};
constexpr Range kIPv6Multicast{true, 0xFF000000, 8};

constexpr CIPAddr::Bytes kIPv6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr CIPAddr::Bytes kLinkLocalLoopback{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// The third word of an ISATAP address, for a private and for a globally unique IPv4 address.
constexpr uint32_t kPrivateIsatap = 0x00005EFE;
constexpr uint32_t kGlobalIsatap = 0x02005EFE;
constexpr size_t kEmbeddedIPv4Offset = 12;
constexpr size_t k6to4GatewayOffset = 2;

bool IsIn(const CIPAddr& address, const Range& range) {
    const CIPAddr::Bytes& bytes = address.getBytes();
    const uint32_t start = uint32_t{bytes[0]} << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    return address.isIPv6() == range.isIPv6 && (start ^ range.start) >> (32 - range.length) == 0;
}

}  // namespace

bool CIPAddr::IsMulticastAddress() const {
    return IsIn(*this, kIPv4Multicast) || IsIn(*this, kIPv6Multicast);
}

bool CIPAddr::IsLinkLocalAddress() const {
    return IsIn(*this, kIPv4LinkLocal) || IsIn(*this, kIPv6LinkLocal);
}

bool CIPAddr::IsIPv6SiteLocalAddress() const {
    return IsIn(*this, kIPv6SiteLocal);
}

bool CIPAddr::IsIPv6UniqueLocalAddress() const {
    return IsIn(*this, kIPv6UniqueLocal);
}

bool CIPAddr::IsIPv6GlobalAddress() const {
    return m_isIPv6 && !IsIn(*this, kIPv6BelowGlobal) && !IsIn(*this, kIPv6AboveGlobal);
}

bool CIPAddr::IsLoopbackAddress() const {
    if (!m_isIPv6)
        return IsIn(*this, kIPv4Loopback);
    return m_prefixLength == kIPv6Bits && (m_bytes == kIPv6Loopback || m_bytes == kLinkLocalLoopback);
}

bool CIPAddr::HasSameScope(const CIPAddr& other) const {
    for (const auto isOfClass :
         {&CIPAddr::isIPv6, &CIPAddr::IsIPv6UniqueLocalAddress, &CIPAddr::IsIPv6SiteLocalAddress,
          &CIPAddr::IsIPv6GlobalAddress, &CIPAddr::IsLinkLocalAddress, &CIPAddr::IsMulticastAddress,
          &CIPAddr::IsLoopbackAddress}) {
        if ((this->*isOfClass)() != (other.*isOfClass)())
            return false;
    }
    return true;
}

bool CIPAddr::Is6in4IsatapAddress(CIPAddr& ipv4) const {
    const uint32_t marker = ntohl(getWord(2));
    const bool isIsatap = marker == kPrivateIsatap || marker == kGlobalIsatap;
    CIPAddr embedded;
    if (isIsatap)
        embedded.store(&m_bytes[kEmbeddedIPv4Offset], kIPv4Size);
    ipv4 = embedded;
    return isIsatap;
}

bool CIPAddr::Is6in4TunnelingAddress() const {
    CIPAddr embedded;
    if (m_isIPv6 && Is6in4IsatapAddress(embedded))
        return true;
    const bool endsInGateway = std::equal(m_bytes.begin() + kEmbeddedIPv4Offset, m_bytes.end(),
                                          m_bytes.begin() + k6to4GatewayOffset);
    return IsIn(*this, kTeredo) || (IsIn(*this, k6to4) && endsInGateway);
}

bool CIPAddr::IsKameMangledAddress() const {
    return canHoldScope() && getGroup(1) != 0;
}

long CIPAddr::FixKameMangledAddress() {
    const long result = canHoldScope() ? updateIPv6Address(withScope(0)) : 0;
    return result == 0 ? 0 : WARN_FAILURE("CIPAddr::updateIPv6Address", result);
}

long CIPAddr::MakeKameMangledAddress(uint8_t scope) {
    const long result = canHoldScope() ? updateIPv6Address(withScope(scope)) : 0;
    return result == 0 ? 0 : WARN_FAILURE("CIPAddr::updateIPv6Address", result);
}

bool CIPAddr::canHoldScope() const {
    return IsIn(*this, kIPv6LinkLocal) || IsIn(*this, kIPv6Multicast);
}

in6_addr CIPAddr::withScope(uint8_t scope) const {
    in6_addr address = getIPv6Address();
    address.s6_addr[2] = 0;
    address.s6_addr[3] = scope;
    return address;
}
