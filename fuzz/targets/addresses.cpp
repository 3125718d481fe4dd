// Addresses and networks, as texts and as bytes.
#include <arpa/inet.h>

#include "fuzz/Harness.h"
#include "vpn/Common/Utility/ipaddr_util.h"

namespace zp::fuzz {
namespace {

// Built on the ordering alone, so it can hold where operator== might tell two values apart.
bool SameAddress(const CIPAddr& a, const CIPAddr& b) {
    return !(a < b) && !(a > b);
}

void Examine(const CIPAddr& address) {
    long result = 0;
    // Built from the bytes alone, so whatever else `address` holds stays out. That is why `reread`
    // is compared with `plain` by == below, but with `address` only by SameAddress.
    const CIPAddr plain(result, address.getBytes().data(), address.getSize());
    const CIPAddr reread(result, plain.getIPAddrStr());
    Expect(result == 0 && SameAddress(reread, address), "an address survives writing and reading");
    Expect(reread == plain && reread.GetHashCode() == plain.GetHashCode() && reread.HasSameScope(plain),
           "equal addresses have the same hash code and scope");

    CIPAddr changed = address;
    Expect(changed.FixKameMangledAddress() == 0 && !changed.IsKameMangledAddress(), "a scope can be removed");

    std::string hardwareAddress;
    // What these calls find depends on the input, so their results are dropped; they are run for
    // the reading itself.
    address.ExtractMacAddress(hardwareAddress);
    address.Is6in4TunnelingAddress();
    address.Is6in4IsatapAddress(changed);
}

void FeedText(std::string_view input) {
    const std::string text = TakeField(input);
    CIPAddr::IsIPv4Address(text.c_str());
    CIPAddr::IsIPv6Address(text.c_str());

    CIPAddr address;
    if (address.setIPAddress(text.c_str()) != 0) {
        Expect(address == CIPAddr(), "a failure resets the value");
        return;
    }
    CIPAddr::Bytes bytes{};
    if (inet_pton(address.isIPv6() ? AF_INET6 : AF_INET, text.c_str(), bytes.data()) == 1)
        Expect(bytes == address.getBytes(), "the C library reads the same address");
    Examine(address);
}

Seeds Texts() {
    return {
        "192.168.0.1",  "127.0.0.1:443",        "::",      "::ffff:10.0.0.1", "fe80:4::21a:3bff:fe4c:5d6e",
        "2002:a00:1::", "2001:db8:0:1:2:3:4:5", "ff02::1", "2001:db8::/32",   "10.0.0.0/8"};
}

void FeedNetwork(std::string_view input) {
    NETWORK network;
    if (CIPAddrUtil::ConvertAddressToNetwork(TakeField(input).c_str(), network) != 0)
        return;
    Expect(network.address.isIPv6() == network.mask.isIPv6(), "the mask is of the address's family");

    CIPAddr host;
    Expect(CIPAddrUtil::ConvertNetworkToAddress(network, host) == 0, "a network has an address");
    // This may change the host part of `host`, so the next check masks both sides before it
    // compares them.
    Expect(host.SanitizeInterfaceAddress(network.mask) == 0, "a network has a host address");
    Expect(SameAddress(host & network.mask, network.address & network.mask), "the host is in the network");
}

void FeedBytes(std::string_view bytes) {
    CIPAddr address;
    if (address.setIPAddress(bytes.data(), bytes.size()) == 0)
        Examine(address);
}

Seeds RawAddresses() {
    return {std::string(CIPAddr::kIPv4Size, '\x7F'), std::string(CIPAddr::kIPv6Size, '\xFE')};
}

}  // namespace

std::vector<Entrance> Entrances() {
    // The position is the byte that leads an input: 0 for text, 1 for a network, 2 for raw bytes.
    // Reordering would send stored inputs to another entrance.
    return {{FeedText, Texts}, {FeedNetwork, Texts}, {FeedBytes, RawAddresses}};
}

}  // namespace zp::fuzz
