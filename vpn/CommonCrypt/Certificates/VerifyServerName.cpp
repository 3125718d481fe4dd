/*
 * Compares a server name with the names that a certificate carries. VerifyCertName collects the
 * candidates once, then sends those with a "*" to compareWildcardCertName and the rest to
 * IsSameHost, until one matches. If none does, the candidates that were tried go into the error
 * text.
 */
#include "vpn/CommonCrypt/Certificates/VerifyServerName.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <optional>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/AsciiCase.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/Common/Utility/ipaddr.h"
#include "vpn/include/Join.h"

namespace {

using Names = std::list<std::string>;
using IPv6Bytes = std::array<uint8_t, sizeof(in6_addr)>;

bool Holds(const std::string& text, char character) {
    return text.find(character) != std::string::npos;
}

// Not through CIPAddr, which does not know the form that ends in an IPv4 address.
std::optional<IPv6Bytes> ParseIPv6(const std::string& text) {
    IPv6Bytes bytes{};
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

// Also true for the spellings that only the resolver takes for an address, such as 10.1.1.
bool IsAddress(const std::string& name) {
    long result = 0;
    const CIPAddr address(result, name.c_str());
    in_addr ipv4{};
    return result == 0 || ParseIPv6(name) || inet_aton(name.c_str(), &ipv4) != 0;
}

// Alternative addresses alone do not block the common names when `name` is a DNS name, since they
// are not candidates for it. Unreadable alternative names do block them: the list then stays empty
// and nothing matches.
Names CandidatesFor(const std::string& name, const CSubjectAltName& altNames, const Names& commonNames) {
    Names candidates = IsAddress(name) ? altNames.m_ipAddresses : Names();
    candidates.insert(candidates.end(), altNames.m_dnsNames.begin(), altNames.m_dnsNames.end());
    return candidates.empty() && !altNames.m_unreadable ? commonNames : candidates;
}

bool IsSameHost(const std::string& name, const std::string& candidate) {
    // This must come before ParseIPv6, which reads the text only up to the first NUL and would
    // take "::1", a NUL and more text for the address ::1.
    if (Holds(name, '\0') || Holds(candidate, '\0'))
        return false;
    // "::1" equals "0:0:0:0:0:0:0:1" here. A candidate that is no IPv6 address gives an empty
    // optional, which differs from every address.
    if (const std::optional<IPv6Bytes> address = ParseIPv6(name))
        return address == ParseIPv6(candidate);
    return zp::EqualsIgnoringCase(name, candidate);
}

std::string InCapitals(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), zp::ToAsciiUpper);
    return text;
}

// find gives the first dot, so the "*" must end the first label. "vpn.*.com" fails because the "*"
// is at 4 and the first dot at 3; "*.com" fails for having a single dot.
bool IsAcceptablePattern(const std::string& pattern) {
    return std::count(pattern.begin(), pattern.end(), '*') == 1 &&
           std::count(pattern.begin(), pattern.end(), '.') >= 2 &&
           pattern.find('*') + 1 == pattern.find('.') && !Holds(pattern, '\0');
}

std::string DescribeMismatch(const std::string& name, const Names& candidates, bool hasCommonNames) {
    std::string text = "Server Name:\n" + name + "\n";
    text += hasCommonNames ? "Common Name(s):\n" : "Subject Alternate Name(s):\n";
    text += zp::Join(candidates, ", ");
    // A NUL would end the line, and leave a name that seems to match.
    return CStringUtils::stringReplace(text, std::string(1, '\0'), "\\00");
}

}  // namespace

long CVerifyServerName::VerifyCertName(const std::string& name, const CSubjectAltName& altNames,
                                       const Names& commonNames) {
    // An empty name, or a certificate with no names at all, is reported as a bad parameter and not
    // as a mismatch.
    if (name.empty() ||
        (altNames.m_dnsNames.empty() && altNames.m_ipAddresses.empty() && commonNames.empty()))
        return CERTIFICATE_ERROR_BAD_PARAMETER;

    const Names candidates = CandidatesFor(name, altNames, commonNames);
    for (const std::string& candidate : candidates) {
        if (Holds(candidate, '*') ? compareWildcardCertName(name, candidate) == 0
                                  : IsSameHost(name, candidate))
            return 0;
    }
    return FAIL_WITH(CERTIFICATE_ERROR_VERIFY_NAME_FAILED, "Certificate name verification has failed.\n\n%s",
                     DescribeMismatch(name, candidates, !commonNames.empty()).c_str());
}

long CVerifyServerName::compareWildcardCertName(const std::string& name, const std::string& pattern) {
    if (!Holds(pattern, '*'))
        return CERTIFICATE_ERROR_BAD_PARAMETER;

    // Addresses must be ruled out here, because "*.0.0.1" is an acceptable pattern by its shape
    // and would otherwise match 10.0.0.1. Both sides are put in capitals so that letter case
    // cannot affect the comparison.
    const bool matches = IsAcceptablePattern(pattern) && !Holds(name, '\0') && !IsAddress(name) &&
                         CStringUtils::compareWithWildStr(InCapitals(name), InCapitals(pattern));
    return matches ? 0 : CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
}
