/*
 * Checks the address arithmetic of CIPv6Util by comparing texts, and its capability queries
 * against what CSocketSupport reports for the same machine, so the tests hold with IPv6 on or off.
 */
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include "vpn/Common/IPC/SocketSupport.h"
#include "vpn/Common/IPv6/IPv6Util.h"

namespace zp::test {
namespace {

in6_addr Address(const char* text) {
    in6_addr address{};
    EXPECT_EQ(inet_pton(AF_INET6, text, &address), 1);
    return address;
}

std::string Text(const in6_addr& address) {
    char text[INET6_ADDRSTRLEN];
    return inet_ntop(AF_INET6, &address, text, sizeof text);
}

TEST(IPv6Util, WorksOnAllSixteenBytes) {
    const in6_addr address = Address("2001:db8::1:2:3456:789a");
    // The last 24 bits of the address go behind the prefix ff02::1:ff00:0, so 3456:789a
    // contributes only 56:789a.
    EXPECT_EQ(Text(CIPv6Util::IPv6DeriveSolicitedNodeAddress(address)), "ff02::1:ff56:789a");
    // Group by group, 2001 & ff00 is 2000 and 789a & 000f is 000a; the groups between meet zeros
    // in the mask.
    EXPECT_EQ(Text(CIPv6Util::IPv6AndAddress(address, Address("ff00::f"))), "2000::a");
    EXPECT_TRUE(CIPv6Util::IPv6SameAddress(address, Address("2001:db8::1:2:3456:789a")));
    EXPECT_FALSE(CIPv6Util::IPv6SameAddress(address, Address("2001:db8::1:2:3456:789b")));
    EXPECT_TRUE(CIPv6Util::IPv6IsDefaultAddress(Address("::")));
    EXPECT_FALSE(CIPv6Util::IPv6IsDefaultAddress(Address("::1")));
}

TEST(IPv6Util, EveryCapabilityFollowsTheSystem) {
    const bool isEnabled = CSocketSupport::ipv6Enabled() == 0;
    EXPECT_EQ(CIPv6Util::IsIPv6VpnConnectionSupported(), isEnabled);
    EXPECT_EQ(CIPv6Util::IsIPv6ClientDnsServerSupported(), isEnabled);
}

}  // namespace
}  // namespace zp::test
