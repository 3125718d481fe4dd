// CIPAddr and netmasks.
#define ZP_LOG_SOURCE "vpn/Common/Utility/ipaddr.cpp"

#include <algorithm>
#include <climits>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/ipaddr.h"

namespace {

constexpr uint32_t kIPv4Bits = CIPAddr::kIPv4Size * CHAR_BIT;

template <typename Unsigned>
uint32_t LeadingOnes(Unsigned value) {
    uint32_t count = 0;
    for (Unsigned bit = Unsigned{1} << (sizeof value * CHAR_BIT - 1); (value & bit) != 0; bit >>= 1)
        ++count;
    return count;
}

}  // namespace

uint32_t CIPAddr::ConvertPrefixLengthToIPv4Mask(uint32_t prefixLength) {
    return prefixLength >= kIPv4Bits ? UINT32_MAX : htonl(~(UINT32_MAX >> prefixLength));
}

in6_addr CIPAddr::ConvertPrefixLengthToIPv6Mask(uint32_t prefixLength) {
    in6_addr mask{};
    for (uint8_t& byte : mask.s6_addr) {
        const uint32_t ones = std::min<uint32_t>(prefixLength, CHAR_BIT);
        byte = static_cast<uint8_t>(~(UINT8_MAX >> ones));
        prefixLength -= ones;
    }
    return mask;
}

uint32_t CIPAddr::ConvertIPv4MaskToPrefixLength(uint32_t mask) {
    return LeadingOnes<uint32_t>(ntohl(mask));
}

uint32_t CIPAddr::ConvertIPv6MaskToPrefixLength(const in6_addr& mask) {
    uint32_t length = 0;
    for (const uint8_t byte : mask.s6_addr)
        length += LeadingOnes(byte);
    return length;
}

uint32_t CIPAddr::getPrefixLength() const {
    return m_isIPv6 ? ConvertIPv6MaskToPrefixLength(getIPv6Address())
                    : ConvertIPv4MaskToPrefixLength(getWord(0));
}

in6_addr CIPAddr::getIPv6PrefixMask() const {
    return ConvertPrefixLengthToIPv6Mask(m_prefixLength);
}

long CIPAddr::getIPv6PrefixMask(CIPAddr& mask) const {
    const in6_addr bytes = getIPv6PrefixMask();
    return mask.setIPAddress(&bytes, sizeof bytes);
}

CIPAddr& CIPAddr::operator&(const CIPAddr& mask) {
    return *this &= mask;
}

CIPAddr& CIPAddr::operator&=(const CIPAddr& mask) {
    if (this == &mask || m_isIPv6 != mask.m_isIPv6)
        return *this;
    for (uint32_t index = 0; index < getSize(); ++index)
        m_bytes[index] &= mask.m_bytes[index];
    freeAddressString();
    return *this;
}

long CIPAddr::SanitizeInterfaceAddress(const CIPAddr& mask) {
    if (m_isIPv6 != mask.m_isIPv6)
        return IPADDR_ERROR_BAD_PARAMETER;
    const uint32_t prefixLength = mask.getPrefixLength();
    if (prefixLength >= getSize() * CHAR_BIT)
        return 0;

    // The first four bytes of an IPv6 mask are the IPv4 mask of the same length.
    const in6_addr networkBits = ConvertPrefixLengthToIPv6Mask(prefixLength);
    Bytes network = m_bytes;
    Bytes broadcast = m_bytes;
    for (uint32_t index = 0; index < getSize(); ++index) {
        network[index] &= networkBits.s6_addr[index];
        broadcast[index] |= static_cast<uint8_t>(~networkBits.s6_addr[index]);
    }
    if (m_bytes != network && m_bytes != broadcast)
        return 0;

    network[getSize() - 1] |= 1;
    RETURN_IF_FAILED("CIPAddr::setIPAddress", setIPAddress(network.data(), getSize()));
    return 0;
}
