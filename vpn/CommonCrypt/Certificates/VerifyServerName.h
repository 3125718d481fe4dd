#pragma once

#include <list>
#include <string>

#include <zp/Export.h>

#include "vpn/CommonCrypt/Certificates/SubjectAltName.h"

// Whether a certificate names the server that the client meant to reach. The case of ASCII letters does
// not count, in any locale. Both operations give 0 for a match and CERTIFICATE_ERROR_VERIFY_NAME_FAILED for
// none.
class ZP_EXPORT CVerifyServerName {
public:
    CVerifyServerName() = delete;

    // Tries the alternative DNS names and, if `name` is an address, the alternative addresses. The
    // common names are tried only if that leaves nothing to try. IPv6 addresses compare by value, and
    // everything else as text.
    //
    // A name that holds a NUL matches nothing, so pass the common names whole, as GetCNList gives them.
    static long VerifyCertName(const std::string& name, const CSubjectAltName& altNames,
                               const std::list<std::string>& commonNames);

    // A pattern has one "*", at the end of its first label, and at least two more labels: "*.example.com"
    // or "vpn*.example.com". The "*" spans labels, because deployed servers rely on that: a.b.example.com
    // matches the first. No pattern matches an IP address.
    static long compareWildcardCertName(const std::string& name, const std::string& pattern);
};
