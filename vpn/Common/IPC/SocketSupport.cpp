#include "vpn/Common/IPC/SocketSupport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <zp/Owner.h>
#include <zp/UniqueFd.h>

#include "vpn/Common/Logging/Log.h"

namespace {

constexpr size_t kHostNameBufferSize = 256;

using Answers = zp::Owner<addrinfo, freeaddrinfo>;

// Returns the resolver's own code. Only some of its failures set errno, so an older value is cleared.
int Resolve(const char* host, int family, int socketType, int protocol, Answers& answers) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    hints.ai_protocol = protocol;
    addrinfo* first = nullptr;
    errno = 0;
    const int error = getaddrinfo(host, nullptr, &hints, &first);
    answers.reset(first);
    return error;
}

sockaddr& AsSocketAddress(sockaddr_storage& storage) {
    return reinterpret_cast<sockaddr&>(storage);
}

// The same for the other direction.
template <size_t Size>
int LookUpName(sockaddr_storage address, int flags, char (&name)[Size]) {
    const bool isIPv6 = address.ss_family == AF_INET6;
    if (!isIPv6)
        address.ss_family = AF_INET;
    errno = 0;
    return getnameinfo(&AsSocketAddress(address), isIPv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in), name,
                       Size, nullptr, 0, flags);
}

sockaddr_storage AddressOf(const addrinfo& answer) {
    sockaddr_storage address{};
    std::memcpy(&address, answer.ai_addr, std::min<size_t>(answer.ai_addrlen, sizeof address));
    return address;
}

bool IsIPv4Mapped(const sockaddr_storage& address) {
    sockaddr_in6 ipv6{};
    std::memcpy(&ipv6, &address, sizeof ipv6);
    return ipv6.sin6_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr);
}

void SetPort(sockaddr_storage& address, uint16_t port) {
    static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));
    const in_port_t networkOrder = htons(port);
    std::memcpy(reinterpret_cast<char*>(&address) + offsetof(sockaddr_in, sin_port), &networkOrder,
                sizeof networkOrder);
}

}  // namespace

long CSocketSupportBase::startSocketSupport() {
    return 0;
}

long CSocketSupportBase::startSocketSupport(unsigned short /*version*/) {
    return 0;
}

long CSocketSupportBase::stopSocketSupport() {
    return 0;
}

long CSocketSupportBase::stringToAddress(const char* text, in_addr& address) {
    if (!text)
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    // inet_addr reads the same texts, but cannot tell a bad one from 255.255.255.255.
    in_addr converted{};
    if (inet_aton(text, &converted) == 0)
        return SOCKETSUPPORT_ERROR_STRING_TO_ADDRESS;
    address = converted;
    return 0;
}

long CSocketSupportBase::stringFromAddress(const sockaddr_storage& address, std::string& text) {
    char numeric[INET6_ADDRSTRLEN] = {};
    if (const int error = LookUpName(address, NI_NUMERICHOST, numeric)) {
        const int systemError = errno;
        LOG_FAILURE("::getnameinfo", systemError, "%s", gai_strerror(error));
        return SOCKETSUPPORT_ERROR_GETNAMEINFO;
    }
    text = numeric;
    return 0;
}

long CSocketSupportBase::getHostIPAddrByName(const char* host, CIPAddr& address, bool ipv6) {
    if (!host || !*host)
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    Answers answers;
    if (const int error = Resolve(host, ipv6 ? AF_INET6 : AF_INET, 0, 0, answers)) {
        zp::FailureLine{ZP_LOG_SITE(Warning), gai_strerror(error)}("::getaddrinfo", error);
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    if (!answers || !answers->ai_addr)
        return SOCKETSUPPORT_ERROR_NULL_POINTER;

    if (const sockaddr_storage answer = AddressOf(*answers); ipv6 && IsIPv4Mapped(answer)) {
        std::string text;
        stringFromAddress(answer, text);
        LOG_NOTE("Host %s resolved to unacceptable IPv4-mapped IPv6 address %s", host, text.c_str());
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    RETURN_IF_FAILED("CIPAddr::setIPAddress", address.setIPAddress(*answers->ai_addr));
    return 0;
}

long CSocketSupportBase::getHostIPAddrByName(const char* /*host*/, std::list<CIPAddr>& /*addresses*/,
                                             bool /*ipv6*/) {
    return SOCKETSUPPORT_ERROR_NOT_IMPLEMENTED;
}

long CSocketSupportBase::resolveAddress(const char* host, uint16_t port, sockaddr_storage& address,
                                        int32_t family, int32_t socketType, int32_t protocol) {
    if (!host || !*host)
        return SOCKETSUPPORT_ERROR_BAD_PARAMETER;
    Answers answers;
    const int error = Resolve(host, family, socketType, protocol, answers);
    if (error != 0 || !answers || !answers->ai_addr) {
        const int systemError = errno;
        LOG_FAILURE("getaddrinfo", systemError, "%s", gai_strerror(error != 0 ? error : EAI_NONAME));
        return SOCKETSUPPORT_ERROR_GETADDRINFO;
    }
    address = AddressOf(*answers);
    SetPort(address, port);
    return 0;
}

long CSocketSupportBase::getHostName(std::string& name) {
    // A name that was cut need not be terminated, so the last byte is not offered.
    char buffer[kHostNameBufferSize + 1] = {};
    if (gethostname(buffer, kHostNameBufferSize) != 0) {
        LOG_FAILURE("::gethostname", errno);
        return SOCKETSUPPORT_ERROR_GETHOSTNAME;
    }
    name = buffer;
    return 0;
}

long CSocketSupportBase::getHostName(const CIPAddr& address, uint16_t port, std::string& name) {
    sockaddr_storage storage{};
    address.getSocketStorageAddr(storage);
    SetPort(storage, port);

    char answer[NI_MAXHOST] = {};
    if (const int error = LookUpName(storage, NI_NAMEREQD, answer)) {
        const int systemError = errno;
        WARN_FAILURE("::getnameinfo", systemError, "%s", gai_strerror(error));
        return SOCKETSUPPORT_ERROR_GETNAMEINFO;
    }
    if (answer[0] == '\0')
        return SOCKETSUPPORT_ERROR_EMPTY_HOSTNAME;
    name = answer;
    return 0;
}

long CSocketSupportBase::DetermineSourceAddress(const CIPAddr& destination, CIPAddr& source) {
    sockaddr_storage remote{};
    const socklen_t remoteLength = destination.getSocketStorageAddr(remote);
    source.clearIPAddress();

    // Connecting a datagram socket only chooses the route.
    const zp::UniqueFd probe(::socket(remote.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!probe) {
        LOG_FAILURE("::socket", errno);
        return SOCKETSUPPORT_ERROR_SOCKET;
    }
    if (::connect(probe.get(), &AsSocketAddress(remote), remoteLength) != 0) {
        WARN_FAILURE("::connect", errno);
        return SOCKETSUPPORT_ERROR_CONNECT;
    }
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(probe.get(), &AsSocketAddress(local), &localLength) != 0) {
        LOG_FAILURE("::getsockname", errno);
        return SOCKETSUPPORT_ERROR_GETSOCKNAME;
    }
    RETURN_IF_FAILED("CIPAddr::setIPAddress", source.setIPAddress(AsSocketAddress(local)));
    return 0;
}
