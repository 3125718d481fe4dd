#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include <zp/Export.h>

#include "vpn/CommonCrypt/IDataCrypt.h"

class CCertificate;

// A PKCS #12 container: a certificate, its private key and further certificates under a password. One
// thread at a time may use an object. A null password counts as an empty one.
class ZP_EXPORT CCertPKCS12Base {
public:
    using Der = std::vector<uint8_t>;
    using DerList = std::list<Der>;

    // The password is kept through the data protection that `factory` makes. Without a factory it is kept
    // as it is, and only wiped afterwards.
    CCertPKCS12Base(long& result, IDataCrypt::PFDataCryptCreate factory);
    CCertPKCS12Base(const CCertPKCS12Base&) = delete;
    CCertPKCS12Base& operator=(const CCertPKCS12Base&) = delete;

    // Deletes the object.
    virtual void Release() = 0;

    virtual long GetPKCS12Der(Der& container) = 0;
    // Takes the container apart; `roots` gets its self-signed further certificates and `certificates` the
    // others. `key` is in the clear, for the caller to wipe. A failure leaves all four empty.
    virtual long GetPKCS12Cracked(Der& leaf, Der& key, DerList& certificates, DerList& roots) = 0;

    // Builds a new container in place of the one held. A failure leaves none.
    virtual long OpenPKCS12(const char* password, const Der& leaf, const Der& key,
                            const DerList& certificates, const DerList& roots) = 0;
    // Decodes one. A wrong password shows only when the container is taken apart.
    virtual long OpenPKCS12(const char* password, const Der& container) = 0;

    // An empty certificate, in place of the one that the pointer holds unless it is null.
    virtual long CreateCertificate(CCertificate*& certificate) const = 0;
    virtual void ReleaseCertificate(CCertificate*& certificate) const = 0;

    virtual ~CCertPKCS12Base();

    long SetPassword(const char* password);
    // Wipes what `password` held, after a failure too. The caller wipes what it gets.
    long GetPassword(std::string& password) const;
    void ClearPassword();

    // Rebuilds the container, under the same password, without its self-signed further certificates.
    long StripRoot();
    // Whether the certificate is its own issuer. What cannot be read counts as a root.
    long IsRootCert(const Der& der, bool& isRoot) const;

private:
    static long isRootCert(const Der& der, CCertificate* certificate, bool& isRoot);

    IDataCrypt* m_dataCrypt = nullptr;  // owned
    // One of the two holds the password: the first with data protection, the second without.
    uint8_t* m_protectedPassword = nullptr;  // released with CryptMemFree
    uint32_t m_protectedLength = 0;
    std::string m_plainPassword;
};
