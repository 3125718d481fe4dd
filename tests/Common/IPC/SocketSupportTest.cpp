/*
 * Checks the static helpers of CSocketSupport against the running system: its resolver, its routes
 * and its descriptors. The results therefore rest on a working loopback and on a localhost entry.
 * A failure is judged by the returned code and, where a log is captured, also by the line it
 * leaves. Output variables are reused from call to call, so the order of the calls decides what a
 * failed one is shown to keep or to clear.
 */
#include <sys/utsname.h>

#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "vpn/Common/IPC/SocketSupport.h"

namespace zp::test {
namespace {

TEST(SocketSupport, TellsABadTextFromTheBroadcastAddress) {
    const LogCapture log;
    in_addr ipv4{};
    EXPECT_EQ(CSocketSupport::stringToAddress("1.2.3.4:443", ipv4), 0xFE25000B);
    EXPECT_EQ(ipv4.s_addr, 0U);
    // The broadcast address converts to all ones, the value by which inet_addr also reports a bad
    // text, so only the return code can tell success from failure.
    EXPECT_EQ(CSocketSupport::stringToAddress("255.255.255.255", ipv4), 0);
    EXPECT_EQ(ipv4.s_addr, 0xFFFFFFFF);
    EXPECT_EQ(CSocketSupport::stringToAddress(nullptr, ipv4), 0xFE250002);

    in6_addr ipv6{};
    EXPECT_EQ(CSocketSupport::stringToAddress(nullptr, ipv6), 0xFE250002);
    EXPECT_EQ(CSocketSupport::stringToAddress("1::g", ipv6),
              CSocketSupport::ipv6Installed() == 0 ? 0xFE25000B : 0xFE25000D);
    EXPECT_TRUE(log.Has('E', "failed to convert '1::g' to IPv6 address"));
}

TEST(SocketSupport, ResolvesWithAPort) {
    for (const auto& [host, family] : {std::pair{"127.0.0.1", AF_INET}, {"2001:db8::1", AF_INET6}}) {
        sockaddr_storage address{};
        ASSERT_EQ(CSocketSupport::resolveAddress(host, 8080, address, family, SOCK_STREAM, 0), 0);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&address);
        // Both sockaddr_in and sockaddr_in6 keep the port in bytes 2 and 3, high byte first: 8080
        // is 0x1F90, so 0x1F << 8 | 0x90 gives it back for either family.
        EXPECT_EQ(bytes[2] << 8 | bytes[3], 8080);
        std::string text;
        EXPECT_EQ(CSocketSupport::stringFromAddress(address, text), 0);
        EXPECT_EQ(text, host);
    }
    sockaddr_storage address{};
    EXPECT_EQ(CSocketSupport::resolveAddress("", 1, address, AF_INET, 0, 0), 0xFE250002);
    EXPECT_EQ(CSocketSupport::resolveAddress("::1", 1, address, AF_INET, 0, 0), 0xFE25000C);
}

TEST(SocketSupport, LooksUpOnlyTheFamilyAskedFor) {
    const LogCapture log;
    CIPAddr address;
    EXPECT_EQ(CSocketSupport::getHostIPAddrByName("localhost", address, false), 0);
    EXPECT_STREQ(address.getIPAddrStr(), "127.0.0.1");

    EXPECT_EQ(CSocketSupport::getHostIPAddrByName("", address, false), 0xFE250002);
    EXPECT_EQ(CSocketSupport::getHostIPAddrByName("::1", address, false), 0xFE25000C);
    EXPECT_TRUE(log.Has('W', "::getaddrinfo"));
    EXPECT_EQ(CSocketSupport::getHostIPAddrByName("::ffff:192.0.2.1", address, true), 0xFE25000C);
    EXPECT_TRUE(log.Has('I', "unacceptable IPv4-mapped IPv6 address ::ffff:192.0.2.1"));
    // Still the result of the first lookup: none of the three failed calls has touched the
    // address.
    EXPECT_STREQ(address.getIPAddrStr(), "127.0.0.1");

    std::list<CIPAddr> addresses;
    EXPECT_EQ(CSocketSupport::getHostIPAddrByName("localhost", addresses, false), 0xFE250001);
}

TEST(SocketSupport, NamesHosts) {
    utsname system{};
    ASSERT_EQ(uname(&system), 0);
    std::string name;
    EXPECT_EQ(CSocketSupport::getHostName(name), 0);
    EXPECT_EQ(name, system.nodename);

    long result = 0;
    ASSERT_EQ(CSocketSupport::getHostName(CIPAddr(result, "127.0.0.1"), 443, name), 0);
    // The address's own text would not count as a name. What comes back must also lead to a
    // loopback address when looked up again.
    EXPECT_NE(name, "127.0.0.1");
    CIPAddr address;
    EXPECT_EQ(CSocketSupport::getHostIPAddrByName(name.c_str(), address, false), 0);
    EXPECT_TRUE(address.IsLoopbackAddress());
}

TEST(SocketSupport, FindsTheSourceAddress) {
    const LogCapture log;
    long result = 0;
    CIPAddr source;
    EXPECT_EQ(CSocketSupport::DetermineSourceAddress(CIPAddr(result, "127.0.0.9"), source), 0);
    EXPECT_STREQ(source.getIPAddrStr(), "127.0.0.1");

    // A socket may not broadcast unless it has asked to.
    EXPECT_EQ(CSocketSupport::DetermineSourceAddress(CIPAddr(result, "255.255.255.255"), source), 0xFE250012);
    EXPECT_TRUE(log.Has('W', "::connect"));
    EXPECT_TRUE(source.isZero());
}

TEST(SocketSupport, ClosesASocket) {
    const LogCapture log;
    EXPECT_EQ(CSocketSupport::CloseSocket(-1), 0xFE250003);
    EXPECT_EQ(log.Text(), "");

    const int descriptor = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(CSocketSupport::CloseSocket(descriptor), 0);
    // The number must still be unused for this to fail, so nothing may open a descriptor between
    // the two calls.
    EXPECT_EQ(CSocketSupport::CloseSocket(descriptor), 0xFE250015);
    EXPECT_TRUE(log.Has('W', "::close"));
}

}  // namespace
}  // namespace zp::test
