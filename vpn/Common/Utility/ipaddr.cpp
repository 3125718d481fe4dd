// CIPAddr as a value: setting, copying and comparing.
#include "vpn/Common/Utility/ipaddr.h"

#include <algorithm>
#include <cstring>

#include "vpn/Common/Logging/Log.h"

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
    if (m_isIPv6)
        return m_bytes == other.m_bytes && m_prefixLength == other.m_prefixLength;
    return getWord(0) == other.getWord(0);
}

bool CIPAddr::operator==(unsigned int address) const {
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
    for (size_t word = 0; word < getSize() / sizeof(uint32_t); ++word)
        seed = CombineHash(seed, getWord(word));
    return m_isIPv6 ? CombineHash(seed, m_prefixLength) : seed;
}

// `bytes` may lie inside this value.
void CIPAddr::store(const void* bytes, uint32_t size) {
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
