// CIPAddr from and to text.
#define ZP_LOG_SOURCE "vpn/Common/Utility/ipaddr.cpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <locale>
#include <sstream>
#include <string_view>

#include "vpn/Common/IPC/SocketSupport.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/AsciiCase.h"
#include "vpn/Common/Utility/PrefixLength.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/ipaddr.h"

namespace {

constexpr size_t kLongestIPv4Text = 15;
constexpr size_t kLongestIPv6Text = 39;
constexpr size_t kLongestIPv6TextWithPrefix = 43;
constexpr size_t kMostDigitsInGroup = 4;
constexpr ptrdiff_t kColonsInFullForm = 7;
constexpr ptrdiff_t kDotsInIPv4Text = 3;
constexpr size_t kTextBufferSize = 256;
constexpr size_t kNowhere = std::string_view::npos;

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
    if (!text || !std::isdigit(static_cast<unsigned char>(*text)) ||
        std::strcspn(text, ":") > kLongestIPv4Text)
        return false;

    // The host's locale may take the dots for thousands separators.
    std::istringstream stream(text);
    stream.imbue(std::locale::classic());
    char separator = '.';
    for (uint32_t index = 0; index < kIPv4Size; ++index) {
        unsigned int number = 0;
        if (separator != '.' || !(stream >> number) || number > UINT8_MAX)
            return false;
        stream >> separator;
    }
    const bool hasEnded = stream.fail();
    return hasEnded || std::strchr(text, ':');
}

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
    m_text = text;
    std::transform(m_text.begin(), m_text.end(), m_text.begin(), zp::ToAsciiUpper);
    return 0;
}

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
    if (!m_isIPv6 || m_bytes[11] != 0xFF || m_bytes[12] != 0xFE)
        return IPADDR_ERROR_UNEXPECTED;

    char text[sizeof "00:00:00:00:00:00"];
    safe_snprintfA(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", m_bytes[8] ^ kUniversalBit, m_bytes[9],
                   m_bytes[10], m_bytes[13], m_bytes[14], m_bytes[15]);
    mac = text;
    return 0;
}
