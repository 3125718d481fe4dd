// CIPAddr, and CIPAddrUtil over it.

// CIPAddr as a value: setting, copying and comparing.
#include "vpn/Common/Utility/ipaddr.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string_view>

#include "vpn/Common/IPC/SocketSupport.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/AsciiCase.h"
#include "vpn/Common/Utility/PrefixLength.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Utility/ipaddr_util.h"
#include "vpn/Common/Utility/sysutils.h"

namespace {

constexpr uint16_t kHttpsPort = 443;

// The 64-bit hash_combine of Boost 1.81, written out so that hash codes do not depend on Boost's version.
uint64_t CombineHash(uint64_t seed, uint32_t value) {
    constexpr uint64_t kGoldenRatio = 0x9E3779B9;
    constexpr uint64_t kMultiplier = 0x0E9846AF9B1A615D;
    uint64_t mixed = seed + kGoldenRatio + value;
    mixed = (mixed ^ (mixed >> 32)) * kMultiplier;
    mixed = (mixed ^ (mixed >> 32)) * kMultiplier;
    return mixed ^ (mixed >> 28);
}

template <typename SocketAddress>
socklen_t CopyToStorage(const SocketAddress& address, sockaddr_storage& storage) {
    // The storage is larger than either address, so it is zeroed first. The returned length is
    // that of the address alone, as connect and bind expect it.
    std::memset(&storage, 0, sizeof storage);
    std::memcpy(&storage, &address, sizeof address);
    return sizeof address;
}

}  // namespace

CIPAddr::CIPAddr() = default;
CIPAddr::CIPAddr(const CIPAddr& other) = default;
CIPAddr& CIPAddr::operator=(const CIPAddr& other) = default;
CIPAddr::~CIPAddr() = default;

CIPAddr::CIPAddr(long& result, const char* text) {
    result = setIPAddress(text);
}

CIPAddr::CIPAddr(long& result, const void* bytes, uint32_t length) {
    result = setIPAddress(bytes, length);
    if (result != 0 && result != IPADDR_ERROR_BAD_PARAMETER)
        WARN_FAILURE("CIPAddr::setIPAddress", result);
}

CIPAddr::CIPAddr(long& result, const sockaddr& socketAddress) {
    result = setIPAddress(socketAddress);
    if (result != 0)
        WARN_FAILURE("CIPAddr::setIPAddress", result);
}

// Takes 4 or 16 bytes in network order. After a failure the value is back at its defaults, whereas
// the overload for a sockaddr leaves it untouched.
long CIPAddr::setIPAddress(const void* bytes, uint32_t length) {
    if (!bytes || (length != kIPv4Size && length != kIPv6Size)) {
        setDefaultValues();
        return !bytes || length == 0 ? IPADDR_ERROR_BAD_PARAMETER : IPADDR_ERROR_INVALID_IP_ADDRESS;
    }
    store(bytes, length);
    return 0;
}

long CIPAddr::setIPAddress(const sockaddr& socketAddress) {
    if (socketAddress.sa_family == AF_INET6)
        store(&reinterpret_cast<const sockaddr_in6&>(socketAddress).sin6_addr, kIPv6Size);
    else if (socketAddress.sa_family == AF_INET)
        store(&reinterpret_cast<const sockaddr_in&>(socketAddress).sin_addr, kIPv4Size);
    else
        return IPADDR_ERROR_BAD_PARAMETER;
    return 0;
}

void CIPAddr::setDefaultValues() {
    *this = CIPAddr();
}

void CIPAddr::clearIPAddress() {
    setDefaultValues();
}

socklen_t CIPAddr::getSocketStorageAddr(sockaddr_storage& storage) const {
    if (m_isIPv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(kHttpsPort);
        address.sin6_addr = getIPv6Address();
        return CopyToStorage(address, storage);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kHttpsPort);
    address.sin_addr.s_addr = getWord(0);
    return CopyToStorage(address, storage);
}

bool CIPAddr::operator==(const CIPAddr& other) const {
    if (m_isIPv6 != other.m_isIPv6)
        return false;
    // For IPv6 the prefix length counts: 2001:DB8::1/64 differs from 2001:DB8::1/128. IPv4
    // compares four bytes, because the twelve behind them may be left over from an earlier IPv6
    // value.
    if (m_isIPv6)
        return m_bytes == other.m_bytes && m_prefixLength == other.m_prefixLength;
    return getWord(0) == other.getWord(0);
}

bool CIPAddr::operator==(unsigned int address) const {
    // `address` is in network byte order. Zero matches the all-zero address of both families, any
    // other number just IPv4.
    return address == 0 ? isZero() : !m_isIPv6 && getWord(0) == address;
}

bool CIPAddr::isZero() const {
    return std::all_of(m_bytes.begin(), m_bytes.begin() + getSize(), [](uint8_t byte) { return byte == 0; });
}

bool CIPAddr::operator<(const CIPAddr& other) const {
    if (m_isIPv6 != other.m_isIPv6)
        return other.m_isIPv6;
    return std::memcmp(m_bytes.data(), other.m_bytes.data(), getSize()) < 0;
}

bool CIPAddr::operator>(const CIPAddr& other) const {
    return other < *this;
}

size_t CIPAddr::GetHashCode() const {
    uint64_t seed = 0;
    // Hashes what operator== compares, the prefix length of IPv6 included, so equal values get
    // equal codes. The two have to change together.
    for (size_t word = 0; word < getSize() / sizeof(uint32_t); ++word)
        seed = CombineHash(seed, getWord(word));
    return m_isIPv6 ? CombineHash(seed, m_prefixLength) : seed;
}

// `bytes` may lie inside this value.
void CIPAddr::store(const void* bytes, uint32_t size) {
    // An IPv4 address overwrites the first four bytes and leaves the rest. The prefix length stays
    // too. The cached text no longer fits and is dropped, to be rebuilt by getIPAddrStr.
    std::memmove(m_bytes.data(), bytes, size);
    m_isIPv6 = size == kIPv6Size;
    freeAddressString();
}

in6_addr CIPAddr::getIPv6Address() const {
    in6_addr address{};
    std::memcpy(&address, m_bytes.data(), sizeof address);
    return address;
}

// Four bytes as they lie in memory.
uint32_t CIPAddr::getWord(size_t index) const {
    uint32_t word = 0;
    std::memcpy(&word, &m_bytes[index * sizeof word], sizeof word);
    return word;
}

// The number that an IPv6 text shows between two colons.
uint16_t CIPAddr::getGroup(size_t index) const {
    return static_cast<uint16_t>(m_bytes[2 * index] << 8 | m_bytes[2 * index + 1]);
}

// CIPAddr from and to text.

namespace {

constexpr size_t kLongestIPv4Text = 15;
constexpr size_t kLongestIPv6Text = 39;
constexpr size_t kLongestIPv6TextWithPrefix = 43;
constexpr size_t kMostDigitsInGroup = 4;
constexpr ptrdiff_t kColonsInFullForm = 7;
constexpr ptrdiff_t kDotsInIPv4Text = 3;
constexpr size_t kTextBufferSize = 256;
constexpr size_t kNowhere = std::string_view::npos;

// Allows runs of up to four hex digits between colons and slashes. A dot fails, and with it the
// mixed form ::FFFF:10.0.0.1. The digits after a slash pass as a group here; setIPAddress looks at
// their value.
bool HasOnlyHexGroups(std::string_view text) {
    size_t digits = 0;
    for (const unsigned char character : text) {
        if (character == ':' || character == '/')
            digits = 0;
        else if (!std::isxdigit(character) || ++digits > kMostDigitsInGroup)
            return false;
    }
    return true;
}

// 39 is eight groups of four digits with seven colons, and 43 adds "/128". There may be one slash,
// and not at the start.
bool HasIPv6Length(std::string_view text) {
    const size_t slash = text.find('/');
    if (slash == kNowhere)
        return text.size() <= kLongestIPv6Text;
    return slash > 0 && slash == text.rfind('/') && slash <= kLongestIPv6Text &&
           text.size() <= kLongestIPv6TextWithPrefix;
}

bool HasIPv6Colons(std::string_view text) {
    const ptrdiff_t colons = std::count(text.begin(), text.end(), ':');
    const size_t gap = text.find("::");
    if (gap == kNowhere)
        return colons == kColonsInFullForm && text.back() != ':';
    // Three colons in a row are two gaps as well.
    const bool endsInGap = gap + 2 == text.size();
    // One gap is allowed, and a colon at the end only as part of it: "1::" passes, "1::2:" and
    // "1::2::3" do not.
    return gap == text.rfind("::") && colons <= kColonsInFullForm && (endsInGap || text.back() != ':');
}

// The test of the form skips white space, but the conversion stops at it: "1.2 .3.4" would be 1.0.0.2.
bool BreaksOffBeforeLastNumber(std::string_view ipv4Text) {
    const std::string_view converted = ipv4Text.substr(0, ipv4Text.find_first_of(" \t\f\v\n\r"));
    return std::count(converted.begin(), converted.end(), '.') < kDotsInIPv4Text;
}

long ConvertText(const std::string& text, bool isIPv6, CIPAddr::Bytes& bytes) {
    if (isIPv6) {
        in6_addr address{};
        PROPAGATE_FAILURE(CSocketSupport::stringToAddress(text.c_str(), address));
        std::memcpy(bytes.data(), &address, sizeof address);
    } else {
        if (BreaksOffBeforeLastNumber(text))
            return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
        in_addr address{};
        PROPAGATE_FAILURE(CSocketSupportBase::stringToAddress(text.c_str(), address));
        std::memcpy(bytes.data(), &address, sizeof address);
    }
    return 0;
}

}  // namespace

const char* const CIPAddr::sm_pNullAddrStr = "0.0.0.0";

bool CIPAddr::IsIPv6Address(const char* text) {
    return text && HasOnlyHexGroups(text) && HasIPv6Length(text) && HasIPv6Colons(text);
}

bool CIPAddr::IsIPv4Address(const char* text) {
    // The first character must be a digit, since the stream below would skip white space and
    // accept a sign.
    if (!text || !std::isdigit(static_cast<unsigned char>(*text)) ||
        std::strcspn(text, ":") > kLongestIPv4Text)
        return false;

    // The host's locale may take the dots for thousands separators.
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    char separator = '.';
    for (uint32_t index = 0; index < kIPv4Size; ++index) {
        unsigned int number = 0;
        // Each round wants the dot that the round before has read. In "10.0.0" the read after the
        // third number fails, and the fourth number fails with it.
        if (separator != '.' || !(stream >> number) || number > UINT8_MAX)
            return false;
        stream >> separator;
    }
    const bool hasEnded = stream.fail();
    return hasEnded || std::strchr(text, ':');
}

// Checks the form, splits off an IPv6 prefix length and converts the rest. Every failure ends in
// resetWith, so that members set on the way, such as the prefix length, do not survive it.
long CIPAddr::setIPAddress(const char* text) {
    const auto resetWith = [this](long code) {
        setDefaultValues();
        return code;
    };
    if (!text || !*text)
        return resetWith(IPADDR_ERROR_BAD_PARAMETER);
    const bool isIPv6Text = IsIPv6Address(text);
    if (!isIPv6Text && !IsIPv4Address(text))
        return resetWith(IPADDR_ERROR_INVALID_IP_ADDRESS);

    std::string address = text;
    if (const size_t slash = address.find('/'); isIPv6Text && slash != kNowhere) {
        const std::optional<uint32_t> prefixLength = zp::ReadPrefixLength(text + slash + 1, kIPv6Bits);
        if (!prefixLength)
            return resetWith(IPADDR_ERROR_INVALID_IP_ADDRESS);
        m_prefixLength = *prefixLength;
        address.resize(slash);
    }
    if (const long result = ConvertText(address, isIPv6Text, m_bytes))
        return resetWith(LOG_FAILURE("CSocketSupport::stringToAddress", result));
    m_isIPv6 = isIPv6Text;
    // The text is kept as given, but in upper case and with its prefix: "fe80::1/64" is shown as
    // FE80::1/64. Once the bytes are changed directly, getIPAddrStr writes the full form
    // FE80:0:0:0:0:0:0:1 without a prefix.
    m_text = text;
    std::transform(m_text.begin(), m_text.end(), m_text.begin(), zp::ToAsciiUpper);
    return 0;
}

// Builds the text on first use, although it is const, so threads that share a value need a lock.
// The pointer is good until the value changes or goes away.
const char* CIPAddr::getIPAddrStr() const {
    if (const long result = m_text.empty() ? updateAddressString() : 0) {
        WARN_FAILURE("CIPAddr::updateAddressString", result);
        return sm_pNullAddrStr;
    }
    return m_text.c_str();
}

long CIPAddr::updateAddressString() const {
    m_text.clear();
    char text[kTextBufferSize];
    size_t length = 0;
    if (m_isIPv6)
        length = safe_snprintfA(text, sizeof text, "%X:%X:%X:%X:%X:%X:%X:%X", getGroup(0), getGroup(1),
                                getGroup(2), getGroup(3), getGroup(4), getGroup(5), getGroup(6), getGroup(7));
    else
        length =
            safe_snprintfA(text, sizeof text, "%d.%d.%d.%d", m_bytes[0], m_bytes[1], m_bytes[2], m_bytes[3]);
    if (length >= sizeof text)
        return IPADDR_ERROR_CANNOT_CONVERT_ADDR_TO_STRING;
    m_text = text;
    return 0;
}

void CIPAddr::freeAddressString() {
    m_text.clear();
}

long CIPAddr::updateIPv6Address(const in6_addr& address) {
    if (!m_isIPv6)
        return IPADDR_ERROR_UNEXPECTED;
    CIPAddr replacement;
    RETURN_IF_FAILED("CIPAddr::setIPAddress", replacement.setIPAddress(&address, sizeof address));

    // The new address is written as text and parsed again, so that the value's text keeps its
    // prefix: FE80:5::1/64 with scope 0 becomes FE80:0:0:0:0:0:0:1/64.
    std::string text = replacement.getIPAddrStr();
    if (m_text.find('/') != kNowhere || m_prefixLength < kIPv6Bits)
        text += '/' + std::to_string(m_prefixLength);
    RETURN_IF_FAILED("CIPAddr::setIPAddress", setIPAddress(text.c_str()));
    return 0;
}

long CIPAddr::ExtractMacAddress(std::string& mac) const {
    // RFC 4291, appendix A: FF FE stands between the two halves, and the "universal" bit is inverted.
    constexpr uint8_t kUniversalBit = 0x02;
    mac.clear();
    // FE80::211:22FF:FE33:4455 has FF FE in bytes 11 and 12 and gives 00:11:22:33:44:55; the 02 in
    // byte 8 becomes 00. Without the marker `mac` stays empty.
    if (!m_isIPv6 || m_bytes[11] != 0xFF || m_bytes[12] != 0xFE)
        return IPADDR_ERROR_UNEXPECTED;

    char text[sizeof "00:00:00:00:00:00"];
    safe_snprintfA(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m_bytes[8] ^ kUniversalBit, m_bytes[9],
                   m_bytes[10], m_bytes[13], m_bytes[14], m_bytes[15]);
    mac = text;
    return 0;
}

// CIPAddr and netmasks.

namespace {

constexpr uint32_t kIPv4Bits = CIPAddr::kIPv4Size * CHAR_BIT;

template <typename Unsigned>
uint32_t LeadingOnes(Unsigned value) {
    uint32_t count = 0;
    // Stops at the first zero bit, or when `bit` itself has been shifted out to 0: 0xF0 gives 4,
    // 0xFF gives 8.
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
        // Each byte takes up to eight of the remaining ones: 20 gives FF, FF, F0 and then zeros.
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
    // Adds up the ones at the start of each byte, which is the prefix length as long as no ones
    // follow the first zero of the mask.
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

// Changes the left operand itself and returns it, so `a & b` leaves the masked address in `a`.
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

// The classes that a CIPAddr can belong to.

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
    // Global is what begins with a hex digit from 1 to E. That leaves out :: and ::1 as well as
    // the unique local, link-local, site-local and multicast ranges, which begin with F.
    return m_isIPv6 && !IsIn(*this, kIPv6BelowGlobal) && !IsIn(*this, kIPv6AboveGlobal);
}

bool CIPAddr::IsLoopbackAddress() const {
    if (!m_isIPv6)
        return IsIn(*this, kIPv4Loopback);
    // FE80::1 counts as loopback too, but either one just with the full prefix length: FE80::1/64
    // is an ordinary link-local address.
    return m_prefixLength == kIPv6Bits && (m_bytes == kIPv6Loopback || m_bytes == kLinkLocalLoopback);
}

bool CIPAddr::HasSameScope(const CIPAddr& other) const {
    // Two addresses have the same scope if each test gives the same answer for both. A private and
    // a public IPv4 address therefore match, since no test here tells them apart.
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
    // FE80::5EFE:C0A8:101 has 0x00005EFE in bytes 8 to 11 and yields 192.168.1.1.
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
    // The family is asked first, because Is6in4IsatapAddress reads bytes 8 to 15 whatever it is.
    if (m_isIPv6 && Is6in4IsatapAddress(embedded))
        return true;
    // 6to4 keeps the gateway's IPv4 address in bytes 2 to 5. It counts when the last four bytes
    // repeat it, as in 2002:C0A8:101::C0A8:101.
    const bool endsInGateway = std::equal(m_bytes.begin() + kEmbeddedIPv4Offset, m_bytes.end(),
                                          m_bytes.begin() + k6to4GatewayOffset);
    return IsIn(*this, kTeredo) || (IsIn(*this, k6to4) && endsInGateway);
}

bool CIPAddr::IsKameMangledAddress() const {
    // KAME stacks store the number of the interface in the second group of such addresses:
    // FE80:5::1 is FE80::1 on interface 5.
    return canHoldScope() && getGroup(1) != 0;
}

long CIPAddr::FixKameMangledAddress() {
    // An address that cannot hold a scope is left as it is, and that counts as success.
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
    // The scope takes the low byte of the second group. The high byte is cleared, so that nothing
    // of an earlier number remains.
    address.s6_addr[2] = 0;
    address.s6_addr[3] = scope;
    return address;
}

// CIPAddrUtil: random addresses, prefix masks and networks, over CIPAddr values.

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

// Numbers from these ranges avoid 0 and 255 in IPv4 and, at the start of an address, the multicast
// ranges of both families.
constexpr Notation kIPv4Notation{1, 31, 223, ".", "%u"};
constexpr Notation kIPv6Notation{2, 0x1FFF, 0xDFFF, ":", "%04X"};

// The result runs from `lowest` to `lowest + count - 1`. `count` is the divisor and must not be 0.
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
    // Seeds the one generator of the process, so other users of std::rand get a new sequence too.
    std::srand(GetCurrentTimeMillis() ^ kSeedMask);
    return 0;
}

long CIPAddrUtil::randGenerate(uint16_t low, uint16_t high, uint16_t& number) {
    number = 0;
    if (high <= low)
        return IPADDR_ERROR_BAD_PARAMETER;
    // `high` itself is not drawn: 10 and 12 give 10 or 11.
    number = Draw(low, high - low);
    return 0;
}

long CIPAddrUtil::randCleanup() {
    return 0;
}

long CIPAddrUtil::GenerateRandomAddress(const CIPAddr& base, uint32_t prefixLength, CIPAddr& address) {
    randInit();
    const Notation& notation = base.isIPv6() ? kIPv6Notation : kIPv4Notation;
    // Just whole numbers of the notation can be kept: 24 bits will do for IPv4, but IPv6 needs a
    // multiple of 16.
    if (prefixLength % (notation.bytesPerNumber * CHAR_BIT) != 0 ||
        prefixLength > base.getSize() * CHAR_BIT) {
        address.clearIPAddress();
        return IPADDR_ERROR_BAD_PARAMETER;
    }

    // `address` may be `base`.
    const std::string text = RandomAddressText(base, prefixLength / CHAR_BIT, notation);
    // Clearing also resets the prefix length, which a text without a slash would leave as it was.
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
        // The bytes are copied rather than the value, which drops a prefix from the text.
        // ConvertNetworkToAddress appends its own, and a text with two slashes would be refused.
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

    // `network` stays untouched until both parts have passed. Host bits remain in the address.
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
