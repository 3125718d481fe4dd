/*
 * Remembers issuers for later verifications, and turns calls that bring bare bytes into ones that
 * may also bring a decoded certificate. Both byte-only methods pass null for the decoded form, and
 * the verification itself is left to the derived class's VerifyPresented.
 */
#include "vpn/CommonCrypt/Certificates/MemberCertStore.h"

#include <algorithm>

#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

namespace zp {

long MemberCertStore::AddVerificationCertificate(uint32_t length, const uint8_t* der) {
    return AddPresented({length, der, nullptr});
}

long MemberCertStore::AddPresented(const PresentedCertificate& issuer) {
    if (issuer.length == 0 || !issuer.der)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    // Copied, so the caller's buffer need not outlive the call.
    std::vector<uint8_t> der(issuer.der, issuer.der + issuer.length);
    // The first entry stays as it is: if the same bytes come again with a decoded form, that form
    // is not kept.
    if (std::none_of(m_verificationCerts.begin(), m_verificationCerts.end(),
                     [&](const CERT_ODO& remembered) { return remembered.der == der; }))
        m_verificationCerts.push_back(
            {std::move(der), issuer.decoded ? Share(issuer.decoded->GetX509Cert()) : nullptr});
    return 0;
}

long MemberCertStore::ClearVerificationCertificates() {
    m_verificationCerts.clear();
    return 0;
}

bool MemberCertStore::ExternalVerificationNeeded() {
    return true;
}

long MemberCertStore::VerifyServerCertificate(uint32_t length, const uint8_t* der, eCertContextID context,
                                              const char* serverName, uint32_t& reasons,
                                              eCertVerifyRevocationType /*revocationType*/,
                                              bool /*collectReasons*/) {
    return VerifyPresented({length, der, nullptr}, context, serverName, reasons);
}

}  // namespace zp
