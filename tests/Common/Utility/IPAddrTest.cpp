#include <cstring>
#include <set>

#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "vpn/Common/IPC/SocketSupport.h"
#include "vpn/Common/Utility/ipaddr_util.h"

namespace zp::test {
namespace {

using testing::MatchesRegex;

CIPAddr Address(const char* text) {
    long result = -1;
    const CIPAddr address(result, text);
    EXPECT_EQ(result, 0) << text;
    return address;
}

// Made from the bytes, whatever text was kept.
std::string FullText(CIPAddr address) {
    address.freeAddressString();
    return address.getIPAddrStr();
}

uint32_t OwnPrefixLength(const CIPAddr& address) {
    return CIPAddr::ConvertIPv6MaskToPrefixLength(address.getIPv6PrefixMask());
}

void ExpectReset(const CIPAddr& address) {
    EXPECT_STREQ(address.getIPAddrStr(), "0.0.0.0");
    EXPECT_EQ(address.getBytes(), CIPAddr::Bytes{});
    EXPECT_EQ(OwnPrefixLength(address), 128U);
}

TEST(IPAddr, ParsesTextAndKeepsItInUpperCase) {
    const struct {
        const char *text, *kept, *full;
        uint32_t prefixLength;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4", "1.2.3.4", 128},
        {"01.2.3.4", "01.2.3.4", "1.2.3.4", 128},
        {"1.2.3.4 ", "1.2.3.4 ", "1.2.3.4", 128},
        {"255.255.255.255", "255.255.255.255", "255.255.255.255", 128},
        {"::", "::", "0:0:0:0:0:0:0:0", 128},
        {"fe80::1/64", "FE80::1/64", "FE80:0:0:0:0:0:0:1", 64},
        {"1::/0", "1::/0", "1:0:0:0:0:0:0:0", 0},
        {"0001:0002:0003:0004:0005:0006:0007:abcd/128", "0001:0002:0003:0004:0005:0006:0007:ABCD/128",
         "1:2:3:4:5:6:7:ABCD", 128},
    };
    for (const auto& each : cases) {
        const CIPAddr address = Address(each.text);
        EXPECT_STREQ(address.getIPAddrStr(), each.kept);
        EXPECT_EQ(FullText(address), each.full);
        EXPECT_EQ(OwnPrefixLength(address), each.prefixLength) << each.text;
    }
}

TEST(IPAddr, ABadTextResetsTheValue) {
    const std::pair<long, std::vector<const char*>> cases[] = {
        {0xFE230002, {nullptr, ""}},
        {0xFE23000A,
         {"256.1.1.1", "1.2.3", "1.2.3.", "1.2.3.4.5", "1,2,3,4", " 1.2.3.4", "1.2.3.4/8", "host"}},
        {0xFE23000A, {"001.002.003.0004", "::ffff:1.2.3.4", "1:2:3:4:5:6:7", "1:2:3:4:5:6:7:", "1::2:"}},
        {0xFE23000A, {"1:::8", "1::2::3", "12345::1", "1:2:3:4:5:6:7::", "fe80::1/129", "::1/1/2", "/::"}},
        {0xFE23000A, {"0001:0002:0003:0004:0005:0006:0007:0008/0128", "fe80::1%lo", "::\xE9"}},
        // The form is right, but the conversion fails.
        {0xFE25000B, {"1.2.3.4:443", "1.2.3.09", "1. 2.3.4", "1.2 .3.4", "1.2.3\t.4"}},
        {CSocketSupport::ipv6Installed() == 0 ? 0xFE25000B : 0xFE25000D, {":1:2:3:4:5:6:7"}},
    };
    for (const auto& [code, texts] : cases) {
        for (const char* text : texts) {
            SCOPED_TRACE(text ? text : "null");
            CIPAddr address = Address("2001:db8::1/64");
            EXPECT_EQ(address.setIPAddress(text), code);
            ExpectReset(address);
        }
    }
}

TEST(IPAddr, TakesItsOwnTextAndACopyOutlivesIt) {
    auto address = std::make_unique<CIPAddr>(Address("2001:db8:aaaa:bbbb::1/48"));
    EXPECT_EQ(address->setIPAddress(address->getIPAddrStr()), 0);
    const CIPAddr copy = *address;
    address.reset();
    EXPECT_STREQ(copy.getIPAddrStr(), "2001:DB8:AAAA:BBBB::1/48");
}

TEST(IPAddr, TakesBytesAndKeepsThePrefixLength) {
    const uint8_t bytes[16] = {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    CIPAddr address = Address("::2/64");
    EXPECT_EQ(address.setIPAddress(bytes, 16), 0);
    EXPECT_STREQ(address.getIPAddrStr(), "2001:DB8:0:0:0:0:0:1");
    EXPECT_EQ(OwnPrefixLength(address), 64U);
    EXPECT_EQ(address.setIPAddress(bytes, 4), 0);
    EXPECT_STREQ(address.getIPAddrStr(), "32.1.13.184");

    EXPECT_EQ(address.setIPAddress(bytes, 8), 0xFE23000A);
    ExpectReset(address);
    EXPECT_EQ(address.setIPAddress(nullptr, 4), 0xFE230002);
    EXPECT_EQ(address.setIPAddress(bytes, 0), 0xFE230002);
}

TEST(IPAddr, GoesToASocketAddressAndBack) {
    for (const auto& [text, length] : {std::pair{"10.0.0.1", 16U}, {"2001:db8::1", 28U}}) {
        sockaddr_storage storage;
        std::memset(&storage, 0xAA, sizeof storage);
        EXPECT_EQ(Address(text).getSocketStorageAddr(storage), length);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&storage);
        EXPECT_EQ(bytes[2] << 8 | bytes[3], 443);
        EXPECT_EQ(bytes[sizeof storage - 1], 0);

        long result = -1;
        CIPAddr address(result, reinterpret_cast<const sockaddr&>(storage));
        EXPECT_EQ(result, 0);
        storage.ss_family = AF_UNIX;
        EXPECT_EQ(address.setIPAddress(reinterpret_cast<const sockaddr&>(storage)), 0xFE230002);
        EXPECT_TRUE(address == Address(text));
    }
}

TEST(IPAddr, ComparesAndHashes) {
    const char* ascending[] = {"0.0.0.0", "10.0.0.2", "10.0.0.10", "200.0.0.0", "::", "::1", "ff00::"};
    for (size_t a = 0; a < std::size(ascending); ++a) {
        for (size_t b = 0; b < std::size(ascending); ++b) {
            const CIPAddr first = Address(ascending[a]);
            const CIPAddr second = Address(ascending[b]);
            EXPECT_EQ(first < second, a < b);
            EXPECT_EQ(first > second, a > b);
            EXPECT_EQ(first == second, a == b);
            EXPECT_EQ(first.GetHashCode() == second.GetHashCode(), a == b);
        }
    }
    EXPECT_FALSE(Address("::1/64") == Address("::1"));
    EXPECT_TRUE(Address("::") == 0U);
    EXPECT_TRUE(Address("1.2.3.4") == htonl(0x01020304));
    EXPECT_FALSE(Address("102:304::") == htonl(0x01020304));
    EXPECT_EQ(Address("1.2.3.4").GetHashCode(), 0x6DF0D368F67A2E1FU);
    EXPECT_EQ(Address("fe80::1/64").GetHashCode(), 0x143825A0835C02B3U);

    // What an IPv6 address left behind in the other twelve bytes does not count.
    CIPAddr reused = Address("ffff::ffff/64");
    ASSERT_EQ(reused.setIPAddress("0.0.0.0"), 0);
    EXPECT_TRUE(reused.isZero());
    EXPECT_TRUE(reused == CIPAddr());
    EXPECT_EQ(reused.GetHashCode(), CIPAddr().GetHashCode());
}

TEST(IPAddr, ConvertsBetweenMasksAndLengths) {
    for (uint32_t length = 0; length <= 130; ++length) {
        CIPAddr mask;
        CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_IPV6, length, mask);
        EXPECT_EQ(mask.getPrefixLength(), std::min(length, 128U));
        CIPAddrUtil::ConvertPrefixLengthToMask(ADDR_FAMILY_IPV4, length, mask);
        EXPECT_EQ(mask.getPrefixLength(), std::min(length, 32U));
        EXPECT_TRUE(mask == CIPAddr::ConvertPrefixLengthToIPv4Mask(length));
    }
    EXPECT_EQ(Address("255.255.240.0").getPrefixLength(), 20U);
    EXPECT_EQ(Address("255.0.255.0").getPrefixLength(), 8U);
    EXPECT_EQ(Address("ffff:0:ffff::").getPrefixLength(), 32U);

    CIPAddr address = Address("10.1.2.3");
    EXPECT_STREQ((address & Address("ff00::")).getIPAddrStr(), "10.1.2.3");
    address& Address("255.255.0.0");
    EXPECT_STREQ(address.getIPAddrStr(), "10.1.0.0");
}

TEST(IPAddr, KnowsItsClasses) {
    const std::pair<char, bool (CIPAddr::*)() const> classes[] = {
        {'M', &CIPAddr::IsMulticastAddress},     {'L', &CIPAddr::IsLinkLocalAddress},
        {'S', &CIPAddr::IsIPv6SiteLocalAddress}, {'U', &CIPAddr::IsIPv6UniqueLocalAddress},
        {'G', &CIPAddr::IsIPv6GlobalAddress},    {'O', &CIPAddr::IsLoopbackAddress},
        {'K', &CIPAddr::IsKameMangledAddress},   {'T', &CIPAddr::Is6in4TunnelingAddress},
    };
    const std::pair<const char*, const char*> cases[] = {
        {"223.0.0.1", ""},
        {"224.0.0.1", "M"},
        {"239.9.9.9", "M"},
        {"240.0.0.0", ""},
        {"127.9.0.1", "O"},
        {"169.254.1.1", "L"},
        {"254.128.0.1", ""},
        {"32.1.0.0", ""},
        {"::1", "O"},
        {"::1/64", ""},
        {"fe80::1", "LO"},
        {"febf:4::2", "LK"},
        {"fec0:4::", "S"},
        {"fd00::", "U"},
        {"ff02:1::", "MK"},
        {"e000::", "G"},
        {"fff::", ""},
        {"2001::9", "GT"},
        {"2001:1::9", "G"},
        {"fe80::200:5efe:a00:1", "LT"},
        {"2002:a00:1::a00:1", "GT"},
        {"2002:a00:1::a00:2", "G"},
    };
    for (const auto& [text, expected] : cases) {
        std::string letters;
        for (const auto& [letter, isOfClass] : classes)
            letters.append((Address(text).*isOfClass)() ? 1 : 0, letter);
        EXPECT_EQ(letters, expected) << text;
    }
    EXPECT_TRUE(Address("2001:db8::1").HasSameScope(Address("2a00::2")));
    EXPECT_FALSE(Address("2001:db8::1").HasSameScope(Address("fd00::1")));
    EXPECT_FALSE(Address("::1").HasSameScope(Address("127.0.0.1")));
}

TEST(IPAddr, FindsWhatAnInterfaceIdentifierHolds) {
    CIPAddr ipv4;
    EXPECT_TRUE(Address("fe80::5efe:a00:1").Is6in4IsatapAddress(ipv4));
    EXPECT_STREQ(ipv4.getIPAddrStr(), "10.0.0.1");
    EXPECT_FALSE(Address("fe80::1:5efe:a00:1").Is6in4IsatapAddress(ipv4));
    ExpectReset(ipv4);

    std::string mac;
    EXPECT_EQ(Address("fe80::21a:3bff:fe4c:5d6e").ExtractMacAddress(mac), 0);
    EXPECT_EQ(mac, "00:1A:3B:4C:5D:6E");
    EXPECT_EQ(Address("fe80::21a:fffe:3b4c:5d6e").ExtractMacAddress(mac), 0xFE230009);
    EXPECT_EQ(mac, "");
}

TEST(IPAddr, PutsAScopeInAndTakesItOut) {
    CIPAddr address = Address("fe80::2/64");
    EXPECT_EQ(address.MakeKameMangledAddress(11), 0);
    EXPECT_STREQ(address.getIPAddrStr(), "FE80:B:0:0:0:0:0:2/64");
    EXPECT_EQ(address.FixKameMangledAddress(), 0);
    EXPECT_TRUE(address == Address("fe80::2/64"));

    for (const char* text : {"2001:DB8::1", "169.254.3.4"}) {
        address = Address(text);
        EXPECT_EQ(address.FixKameMangledAddress(), 0);
        EXPECT_STREQ(address.getIPAddrStr(), text);
    }
    EXPECT_EQ(address.updateIPv6Address(in6addr_loopback), 0xFE230009);
}

TEST(IPAddr, ReplacesANetworkOrBroadcastAddress) {
    const std::array<const char*, 3> cases[] = {
        {"10.1.2.0", "255.255.255.0", "10.1.2.1"},   {"10.1.2.255", "255.255.255.0", "10.1.2.1"},
        {"10.1.2.7", "255.255.255.0", "10.1.2.7"},   {"10.1.31.255", "255.255.240.0", "10.1.16.1"},
        {"10.1.2.0", "255.255.255.255", "10.1.2.0"}, {"1:2::", "ffff:ffff::", "1:2:0:0:0:0:0:1"},
    };
    for (const auto& [text, mask, expected] : cases) {
        CIPAddr address = Address(text);
        EXPECT_EQ(address.SanitizeInterfaceAddress(Address(mask)), 0);
        EXPECT_STREQ(address.getIPAddrStr(), expected);
    }
    EXPECT_EQ(Address("1::").SanitizeInterfaceAddress(Address("255.0.0.0")), 0xFE230002);
}

TEST(IPAddrUtil, DrawsInsideThePrefix) {
    CIPAddr address;
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(Address("10.1.2.3"), 24, address), 0);
    EXPECT_THAT(address.getIPAddrStr(), testing::StartsWith("10.1.2."));
    EXPECT_THAT(address.getBytes()[3], testing::AllOf(testing::Ge(31), testing::Le(223)));
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(Address("2001:db8::/32"), 32, address), 0);
    EXPECT_THAT(address.getIPAddrStr(), MatchesRegex("2001:0DB8(:[1-9A-D][0-9A-F]{3}){6}"));
    EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(Address("1::ab"), 128, address), 0);
    EXPECT_STREQ(address.getIPAddrStr(), "0001:0000:0000:0000:0000:0000:0000:00AB");

    for (const auto& [base, length] : {std::pair{"1.2.3.4", 20}, {"1.2.3.4", 40}, {"1::", 8}, {"1::", 144}}) {
        EXPECT_EQ(CIPAddrUtil::GenerateRandomAddress(Address(base), length, address), 0xFE230002);
        ExpectReset(address);
    }

    std::set<uint16_t> drawn;
    uint16_t number = 0;
    for (int round = 0; round < 200 && CIPAddrUtil::randGenerate(5, 8, number) == 0; ++round)
        drawn.insert(number);
    EXPECT_THAT(drawn, testing::ElementsAre(5, 6, 7));
    EXPECT_EQ(CIPAddrUtil::randGenerate(8, 8, number), 0xFE230002);
    EXPECT_EQ(number, 0);
}

TEST(IPAddrUtil, ConvertsNetworks) {
    const std::array<const char*, 3> cases[] = {
        {"10.1.2.3/8", "255.0.0.0", "10.0.0.0"},
        {"10.1.2.3", "255.255.255.255", "10.1.2.3"},
        {"fd00::5/20", "FFFF:F000:0:0:0:0:0:0", "FD00::5/20"},
    };
    NETWORK network;
    CIPAddr address;
    for (const auto& [text, mask, back] : cases) {
        EXPECT_EQ(CIPAddrUtil::ConvertAddressToNetwork(text, network), 0);
        EXPECT_STREQ(network.mask.getIPAddrStr(), mask);
        EXPECT_EQ(CIPAddrUtil::ConvertNetworkToAddress(network, address), 0);
        EXPECT_STREQ(address.getIPAddrStr(), back);
    }

    EXPECT_EQ(CIPAddrUtil::ConvertAddressToNetwork(Address("fd00::7/48"), network), 0);
    EXPECT_EQ(CIPAddrUtil::ConvertNetworkToAddress(network, address), 0);
    EXPECT_STREQ(address.getIPAddrStr(), "FD00:0:0:0:0:0:0:7/48");
    network.address = Address("10.0.0.1");
    EXPECT_EQ(CIPAddrUtil::ConvertNetworkToAddress(network, address), 0xFE230002);
    ExpectReset(address);
    EXPECT_EQ(CIPAddrUtil::ConvertAddressToNetwork(Address("10.0.0.9"), network), 0);
    EXPECT_STREQ(network.mask.getIPAddrStr(), "255.255.255.255");
}

TEST(IPAddrUtil, RefusesABadNetwork) {
    const LogCapture log;
    NETWORK network;
    for (const char* text : {"10.0.0.0/33", "10.0.0.0/-1", "10.0.0.0/4294967304", "10.0.0.0/8/1", "::/129"})
        EXPECT_EQ(CIPAddrUtil::ConvertAddressToNetwork(text, network), 0xFE230002) << text;
    EXPECT_EQ(CIPAddrUtil::ConvertAddressToNetwork(nullptr, network), 0xFE230002);
    EXPECT_EQ(CIPAddrUtil::ConvertAddressToNetwork("10.0/8", network), 0xFE23000A);
    EXPECT_TRUE(log.Has('E', "Description: 10.0/8"));
    ExpectReset(network.address);
}

}  // namespace
}  // namespace zp::test
