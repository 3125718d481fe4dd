#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <zp/Export.h>
#include <zp/OpenSSLOwners.h>

#include "vpn/CommonCrypt/Certificates/Certificate.h"

namespace zp {

// What the certificates of the file stores and of the keychain stores do alike. It is exported only
// because they are, and adds no virtual operation.
class ZP_EXPORT StoreCertificate : public CCertificate {
public:
    uint32_t GetStoreType() const override;
    long GetSubjectAltName(CSubjectAltName& names) const override;
    long GetCNList(std::list<std::string>& commonNames) const override;

protected:
    explicit StoreCertificate(uint32_t storeType);

    // Makes `x509` the inner certificate by taking a further reference to it, which costs no decoding.
    // Null gives CERTIFICATE_ERROR_BAD_PARAMETER.
    long shareX509(X509* x509);
    // The same for the certificate of `decoded`, and what it has decoded of the extensions.
    long share(const COpenSSLCertificate& decoded);

    // 0 if the key of any certificate of `chain` is in the pin list, and otherwise
    // CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED. Logs the check and its outcome.
    long matchPins(const STACK_OF(X509) * chain) const;

private:
    uint32_t m_storeType;
};

}  // namespace zp
