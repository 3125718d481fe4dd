// COpenSSLCertUtils: the server-name check.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.cpp"

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLSubjectAltNameParser.h"
#include "vpn/CommonCrypt/Certificates/VerifyServerName.h"

// Alternative names take precedence over common names. If the certificate lists the DNS name
// a.example and has the common name b.example, the common name is not even collected.
long COpenSSLCertUtils::VerifyCertName(const X509* x509, const std::string& name) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    if (name.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Server name is empty");

    CSubjectAltName altNames;
    RETURN_IF_FAILED("CSubjectAltNameParser::ParseContext",
                     CSubjectAltNameParser<x509_st>::ParseContext(altNames, x509));

    std::list<std::string> commonNames;
    // Only DNS names and IP addresses rule out the common name. A certificate whose alternative
    // names are all of other kinds, such as e-mail addresses, still falls back to it.
    if (altNames.m_dnsNames.empty() && altNames.m_ipAddresses.empty()) {
        const long result = GetCNList(x509, commonNames);
        // With neither kind of name there is nothing to match, so this counts as a failed name
        // check and not as a read error.
        if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            LOG_WARN("Common name is not present.");
            return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
        }
        RETURN_IF_FAILED("COpenSSLCertUtils::GetCNList", result);
    }

    RETURN_IF_FAILED("CVerifyServerName::VerifyCertName",
                     CVerifyServerName::VerifyCertName(name, altNames, commonNames));
    return 0;
}
