/*
 * Looks after a container's password and leaves parsing, building and certificates to the derived
 * class. Whether m_dataCrypt is null decides how the password is kept: SetPassword, GetPassword
 * and ClearPassword each test it, so it must not change while a password is held. StripRoot and
 * IsRootCert are sequences of the virtual methods and need a fully constructed object.
 */
#include "vpn/CommonCrypt/Certificates/CertPKCS12Base.h"

#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/SecureString.h"
#include "vpn/CommonCrypt/Certificates/Certificate.h"

CCertPKCS12Base::CCertPKCS12Base(long& result, IDataCrypt::PFDataCryptCreate factory) {
    result = factory ? factory(m_dataCrypt) : 0;
    if (result != 0)
        LOG_FAILURE("IDataCrypt::PFDataCryptCreate", result);
}

CCertPKCS12Base::~CCertPKCS12Base() {
    // CryptMemFree needs m_dataCrypt, so the password has to go before the data protection does.
    ClearPassword();
    if (m_dataCrypt)
        m_dataCrypt->DestroyDataCrypt();
}

long CCertPKCS12Base::SetPassword(const char* password) {
    // Going first, this releases the old block before EncryptStringAlloc gets the pointer to fill,
    // and a failed encryption does not leave the previous password in use.
    ClearPassword();
    const char* text = password ? password : "";
    if (!m_dataCrypt) {
        m_plainPassword = text;
        return 0;
    }
    RETURN_IF_FAILED("IDataCrypt::EncryptDataAlloc",
                     m_dataCrypt->EncryptStringAlloc(text, m_protectedPassword, m_protectedLength));
    return 0;
}

long CCertPKCS12Base::GetPassword(std::string& password) const {
    SecureString<std::string>::Reset(password);
    if (!m_dataCrypt) {
        password = m_plainPassword;
        return 0;
    }

    char* plain = nullptr;
    uint32_t length = 0;
    RETURN_IF_FAILED("IDataCrypt::DecryptData",
                     m_dataCrypt->DecryptStringAlloc(m_protectedPassword, m_protectedLength, plain, length));
    password.assign(plain, safe_strnlenA(plain, length));
    RETURN_IF_FAILED("IDataCrypt::CryptMemFree", m_dataCrypt->CryptMemFree(plain, true));
    return 0;
}

void CCertPKCS12Base::ClearPassword() {
    if (m_dataCrypt)
        m_dataCrypt->CryptMemFree(m_protectedPassword, true);
    m_protectedPassword = nullptr;
    m_protectedLength = 0;
    SecureString<std::string>::Reset(m_plainPassword);
}

long CCertPKCS12Base::StripRoot() {
    Der leaf;
    Der key;
    // Declared after `key`, so it is destroyed first and wipes the bytes while the vector still
    // has them.
    const zp::WipeOnExit wipeKey(key);
    DerList certificates;
    DerList roots;
    RETURN_IF_FAILED("CCertPKCS12Base::GetPKCS12Cracked", GetPKCS12Cracked(leaf, key, certificates, roots));

    SecureString<std::string> password;
    RETURN_IF_FAILED("CCertPKCS12Base::GetPassword", GetPassword(password));
    // The empty list takes the place of `roots`, which is how the self-signed certificates drop
    // out.
    RETURN_IF_FAILED("CCertPKCS12Base::OpenPKCS12",
                     OpenPKCS12(password.c_str(), leaf, key, certificates, {}));
    return 0;
}

long CCertPKCS12Base::IsRootCert(const Der& der, bool& isRoot) const {
    CCertificate* certificate = nullptr;
    RETURN_IF_FAILED("CCertPKCS12Base::CreateCertificate", CreateCertificate(certificate));
    // The result is checked only after the release, so that the certificate object is freed after
    // a failure too.
    const long result = isRootCert(der, certificate, isRoot);
    ReleaseCertificate(certificate);
    RETURN_IF_FAILED("CCertPKCS12Base::isRootCert", result);
    return 0;
}

long CCertPKCS12Base::isRootCert(const Der& der, CCertificate* certificate, bool& isRoot) {
    // True comes first so that each early return below leaves the certificate counted as a root.
    isRoot = true;
    if (!certificate)
        return FAIL_WITH(CERTPKCS12_ERROR_BAD_PARAMETER, "CCertificate is NULL");
    if (der.empty())
        return FAIL_WITH(CERTPKCS12_ERROR_BAD_PARAMETER, "Cert DER is empty");

    eCertType type = CERT_TYPE_UNKNOWN;
    RETURN_IF_FAILED("CCertificate::Open", certificate->Open(static_cast<uint32_t>(der.size()), der.data()));
    RETURN_IF_FAILED("CCertificate::GetCertType", certificate->GetCertType(type));
    isRoot = type == CERT_TYPE_SELF_SIGNED;
    return 0;
}
