#pragma once

#include <list>
#include <string>

#include <zp/Export.h>

// The subject alternative names of a certificate, each list in the certificate's order.
class ZP_EXPORT CSubjectAltName {
public:
    virtual ~CSubjectAltName() = default;

    void Clear() {
        m_emailNames.clear();
        m_dnsNames.clear();
        m_ipAddresses.clear();
        m_unreadable = false;
    }

    std::list<std::string> m_emailNames;
    // A name with a NUL inside is kept whole, so that it cannot pass for the name before the NUL.
    std::list<std::string> m_dnsNames;
    // Dotted decimal, or all eight groups in upper case.
    std::list<std::string> m_ipAddresses;
    // The extension is there, but malformed or repeated. No server name matches such a certificate.
    bool m_unreadable = false;
};
