/*
 * Base for store certificates, which keeps the store type and an inner COpenSSLCertificate that
 * answers the queries forwarded to it. A derived class sets the inner certificate through
 * shareX509 or share, each of which replaces the one held before. matchPins works on the chain it
 * is given and the pin list, not on the inner certificate.
 */
#include "vpn/CommonCrypt/Certificates/StoreCertificate.h"

#include <map>

#include "vpn/CommonCrypt/Certificates/Forwarding.h"

namespace zp {

StoreCertificate::StoreCertificate(uint32_t storeType) : m_storeType(storeType) {}

uint32_t StoreCertificate::GetStoreType() const {
    return m_storeType;
}

long StoreCertificate::GetSubjectAltName(CSubjectAltName& names) const {
    return FORWARD(GetSubjectAltName, names);
}

long StoreCertificate::GetCNList(std::list<std::string>& commonNames) const {
    return FORWARD(GetCNList, commonNames);
}

long StoreCertificate::shareX509(X509* x509) {
    if (!x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    m_pOSSLCert = std::make_unique<COpenSSLCertificate>(Share(x509));
    return 0;
}

long StoreCertificate::share(const COpenSSLCertificate& decoded) {
    if (!decoded.GetX509Cert())
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    m_pOSSLCert = COpenSSLCertificate::Sharing(decoded);
    return 0;
}

long StoreCertificate::matchPins(const STACK_OF(X509) * chain) const {
    CAppLog::LogMessage(Logging::MID_TRKCOMMONCRYPT_I_CERT_PIN_CHECK);
    if (!chain)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Certificate chain is NULL");

    // Keyed by names, so the report is sorted by name, not in chain order, and certificates with
    // equal names share one line, the last one's pin winning.
    std::map<std::string, std::string> pinsByNames;
    for (int i = 0; i < sk_X509_num(chain); ++i) {
        X509* x509 = sk_X509_value(chain, i);
        if (!x509) {
            LOG_WARN("X509 certificate got from the chain is NULL");
            continue;
        }
        std::string pin;
        std::string names;
        // The first match settles the check, and what was gathered for the report is dropped. An
        // empty chain never gets here and fails with an empty report.
        if (COpenSSLCertificate(Share(x509)).VerifyCertificatePinPolicy(m_pinList, pin, names) == 0) {
            CAppLog::LogMessage(Logging::MID_TRKCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS, ("\n" + names).c_str());
            return 0;
        }
        pinsByNames[names] = pin.empty() ? "Indeterminate" : pin;
    }

    std::string report;
    for (const auto& [names, pin] : pinsByNames)
        report.append("\n").append(names).append(" => ").append(pin);
    CAppLog::LogMessage(Logging::MID_TRKCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE, report.c_str());
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

}  // namespace zp
