#pragma once

#include <memory>
#include <vector>

#include <openssl/x509.h>

#include <zp/Export.h>

#include "vpn/CommonCrypt/Certificates/CertDistName.h"

// A list of distinguished names, such as the issuers that a server accepts.
class ZP_EXPORT CCertNameList {
public:
    explicit CCertNameList(long& result);

    // The list takes `name` over.
    long AddName(CCertDistName* name);
    // Copies the names. After a failure the list keeps those before the one that failed.
    long AddStack(const STACK_OF(X509_NAME) * names);
    // 0 if the list holds an equal name, else CERTSTORE_ERROR_CERT_NOT_FOUND.
    long FindName(const CCertDistName* name) const;

private:
    std::vector<std::unique_ptr<CCertDistName>> m_names;
};
