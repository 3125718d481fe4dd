#pragma once

#include <zp/Export.h>
#include <zp/OpenSSLOwners.h>

#include "vpn/CommonCrypt/Certificates/CertPKCS12Base.h"

// A PKCS #12 container over OpenSSL. It needs the process's obfuscation manager, with a symmetric key.
//
// A container that it builds uses triple DES and a SHA-1 MAC of one iteration, which is what every
// keychain imports. That gives a password little protection: hand such a container on, do not store it.
class ZP_EXPORT CCertPKCS12OpenSSL : public CCertPKCS12Base {
public:
    CCertPKCS12OpenSSL(long& result, const Der& container, const char* password);

    // Releases the object that `made` holds unless it is null. After a failure it is null.
    static long Create(CCertPKCS12Base*& made, const Der& container, const char* password);

    void Release() override;
    long GetPKCS12Der(Der& container) override;
    long GetPKCS12Cracked(Der& leaf, Der& key, DerList& certificates, DerList& roots) override;
    // Passes over further certificates that do not decode.
    long OpenPKCS12(const char* password, const Der& leaf, const Der& key, const DerList& certificates,
                    const DerList& roots) override;
    long OpenPKCS12(const char* password, const Der& container) override;
    long CreateCertificate(CCertificate*& certificate) const override;
    void ReleaseCertificate(CCertificate*& certificate) const override;

private:
    long crack(Der& leaf, Der& key, DerList& certificates, DerList& roots) const;
    long hold(zp::Pkcs12Ptr container, const char* password);

    zp::Pkcs12Ptr m_container;
};
