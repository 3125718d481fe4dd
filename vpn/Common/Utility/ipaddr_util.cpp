// CIPAddrUtil works only on CIPAddr values, and its lines are filed with theirs.
#define ZP_LOG_SOURCE "vpn/Common/Utility/ipaddr.cpp"

#include "vpn/Common/Utility/ipaddr_util.h"

#include <climits>
#include <cstdlib>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/PrefixLength.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Utility/sysutils.h"

namespace {

constexpr uint32_t kSeedMask = 0xBB40E64E;

// The numbers that an address is written in, and the range that random ones come from.
struct Notation {
    uint32_t bytesPerNumber;
    uint16_t lowest;
    uint16_t highest;
    const char* separator;
    const char* format;
};

constexpr Notation kIPv4Notation{1, 31, 223, ".", "%u"};
constexpr Notation kIPv6Notation{2, 0x1FFF, 0xDFFF, ":", "%04X"};

uint16_t Draw(uint32_t lowest, uint32_t count) {
    // NOLINTNEXTLINE(cert-msc30-c, cert-msc50-cpp): the numbers only spread addresses, and protect nothing.
    return static_cast<uint16_t>(lowest + (std::rand() & UINT16_MAX) % count);
}

std::string RandomAddressText(const CIPAddr& base, uint32_t keptBytes, const Notation& notation) {
    std::string text;
    for (uint32_t offset = 0; offset < base.getSize(); offset += notation.bytesPerNumber) {
        unsigned int number = 0;
        if (offset < keptBytes) {
            for (uint32_t index = 0; index < notation.bytesPerNumber; ++index)
                number = number << CHAR_BIT | base.getBytes()[offset + index];
        } else {
            number = Draw(notation.lowest, notation.highest - notation.lowest + 1);
        }
        text += (offset > 0 ? notation.separator : "") + CStringUtils::formatString(notation.format, number);
    }
    return text;
}

}  // namespace

long CIPAddrUtil::randInit() {
    std::srand(GetCurrentTimeMillis() ^ kSeedMask);
    return 0;
}

long CIPAddrUtil::randGenerate(uint16_t low, uint16_t high, uint16_t& number) {
    number = 0;
    if (high <= low)
        return IPADDR_ERROR_BAD_PARAMETER;
    number = Draw(low, high - low);
    return 0;
}

long CIPAddrUtil::randCleanup() {
    return 0;
}

long CIPAddrUtil::GenerateRandomAddress(const CIPAddr& base, uint32_t prefixLength, CIPAddr& address) {
    randInit();
    const Notation& notation = base.isIPv6() ? kIPv6Notation : kIPv4Notation;
    if (prefixLength % (notation.bytesPerNumber * CHAR_BIT) != 0 ||
        prefixLength > base.getSize() * CHAR_BIT) {
        address.clearIPAddress();
        return IPADDR_ERROR_BAD_PARAMETER;
    }

    // `address` may be `base`.
    const std::string text = RandomAddressText(base, prefixLength / CHAR_BIT, notation);
    address.clearIPAddress();
    const long result = address.setIPAddress(text.c_str());
    return result == 0 ? 0 : WARN_FAILURE("CIPAddr::setIPAddress", result);
}

long CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY family, uint32_t prefixLength, CIPAddr& mask) {
    // The first four bytes of an IPv6 mask are the IPv4 mask of the same length.
    const in6_addr bytes = CIPAddr::ConvertPrefixLengthToIPv6Mask(prefixLength);
    return mask.setIPAddress(&bytes, family == ADDR_FAMILY_IPV6 ? CIPAddr::kIPv6Size : CIPAddr::kIPv4Size);
}

long CIPAddrUtil::ConvertAddressToNetwork(const CIPAddr& address, NETWORK& network) {
    if (address.isIPv6()) {
        PROPAGATE_FAILURE(network.address.setIPAddress(address.getBytes().data(), address.getSize()));
        return address.getIPv6PrefixMask(network.mask);
    }
    network.address = address;
    return ConvertPrefixLengthToMask(ADDR_FAMILY_IPV4, CIPAddr::kIPv4Size * CHAR_BIT, network.mask);
}

long CIPAddrUtil::ConvertAddressToNetwork(const char* text, NETWORK& network) {
    if (!text)
        return IPADDR_ERROR_BAD_PARAMETER;
    const std::vector<std::string> pieces = CStringUtils::tokenize(text, '/');
    long result = 0;
    const CIPAddr address(result, pieces.front().c_str());
    if (result != 0)
        return LOG_DESCRIBED_FAILURE(text, "CIPAddr", result);

    const uint32_t addressBits = address.getSize() * CHAR_BIT;
    const std::optional<uint32_t> prefixLength =
        pieces.size() == 1 ? addressBits : zp::ReadPrefixLength(pieces[1].c_str(), addressBits);
    if (!prefixLength || pieces.size() > 2)
        return IPADDR_ERROR_BAD_PARAMETER;

    network.address = address;
    network.mask.clearIPAddress();
    return ConvertPrefixLengthToMask(address.isIPv6() ? ADDR_FAMILY_IPV6 : ADDR_FAMILY_IPV4, *prefixLength,
                                     network.mask);
}

long CIPAddrUtil::ConvertNetworkToAddress(const NETWORK& network, CIPAddr& address) {
    // A copy, because `address` may be part of `network`.
    auto [base, mask] = network;
    address.clearIPAddress();
    if (base.isIPv6() != mask.isIPv6())
        return IPADDR_ERROR_BAD_PARAMETER;
    if (!base.isIPv6())
        return address.setIPAddress((base &= mask).getBytes().data(), CIPAddr::kIPv4Size);

    const std::string text = base.getIPAddrStr() + ('/' + std::to_string(mask.getPrefixLength()));
    RETURN_IF_FAILED("CIPAddr::setIPAddress", address.setIPAddress(text.c_str()));
    return 0;
}
