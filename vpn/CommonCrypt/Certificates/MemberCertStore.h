#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include <zp/Export.h>
#include <zp/OpenSSLOwners.h>

#include "vpn/CommonCrypt/Certificates/CertStore.h"

class COpenSSLCertificate;

// A certificate that a store remembers for its verifications.
struct CERT_ODO {
    std::vector<uint8_t> der;
    zp::X509Ptr decoded;  // null unless it came decoded
};

namespace zp {

// A caller's certificate: its bytes, and what they decode to, or null if nobody has decoded them yet.
// Decoding costs more than checking a signature, so the collective store does it once for its members,
// and they share what it has decoded of the extensions too.
struct PresentedCertificate {
    uint32_t length;
    const uint8_t* der;
    const COpenSSLCertificate* decoded;
};

// What the file stores and the keychain stores do alike. It is exported only because they are.
class ZP_EXPORT MemberCertStore : public CCertStore {
public:
    // The same bytes are remembered only once.
    long AddVerificationCertificate(uint32_t length, const uint8_t* der) override;
    // Always collects the reasons.
    long VerifyServerCertificate(uint32_t length, const uint8_t* der, eCertContextID context,
                                 const char* serverName, uint32_t& reasons,
                                 eCertVerifyRevocationType revocationType, bool collectReasons) override;
    long ClearVerificationCertificates() override;
    // Always true.
    bool ExternalVerificationNeeded() override;

    // AddVerificationCertificate and VerifyServerCertificate, for a caller that may have done the decoding.
    long AddPresented(const PresentedCertificate& issuer);
    virtual long VerifyPresented(const PresentedCertificate& leaf, eCertContextID context,
                                 const char* serverName, uint32_t& reasons) = 0;

protected:
    using CCertStore::CCertStore;

    std::list<CERT_ODO> m_verificationCerts;
};

}  // namespace zp
