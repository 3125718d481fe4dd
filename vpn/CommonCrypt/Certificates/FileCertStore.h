#pragma once

#include <sys/types.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <zp/Export.h>

#include "vpn/CommonCrypt/Certificates/MemberCertStore.h"

class CFileCertificate;

// The store over the ".pem" and ".crt" files below .pellandra/certificates, in a user's home
// (CERT_STORE_FILE_USER) or in /opt (CERT_STORE_FILE_MACHINE):
//
//     ca/                       trusted certificates, any number to a file
//     client/NAME.pem           a client certificate, if its key is there:
//     client/private/NAME.key
//     server/
//
// A user's store also trusts the machine's ca/. Every operation reads the folders and their files afresh,
// and passes over what is not a regular file of certificates; only a file in ca/ whose bytes were decoded
// before is not decoded again. Nothing is ever written. The store has no lock of its own.
class ZP_EXPORT CFileCertStore : public zp::MemberCertStore {
public:
    // The home of a user without an account is taken to be /NAME. Such a name gives
    // CERTSTORE_ERROR_BAD_PARAMETER if it holds "/" or "..".
    CFileCertStore(long& result, std::string userName, uint32_t storeType);

    // Finding none gives CERTSTORE_ERROR_CERT_NOT_FOUND. For CERT_TYPE_CA it lists nothing, and only says
    // whether there is a file that can be read.
    long Enumerate(eCertType type, std::list<CCertificate*>& certificates) override;
    using CCertStore::OpenCertificate;
    long OpenCertificate(uint32_t length, const uint8_t* der, CCertificate*& certificate) override;
    // `chain` must be empty, and is so again after a failure.
    long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override;
    // The result and the reasons are those of CFileCertificate::Verify.
    long VerifyPresented(const zp::PresentedCertificate& leaf, eCertContextID context, const char* serverName,
                         uint32_t& reasons) override;
    // CERTSTORE_ERROR_NOT_IMPLEMENTED, and false.
    long ImportPKCS12(uint32_t length, const uint8_t* bundle, const std::string& password,
                      const std::string& label, CCertificate*& certificate) override;
    long ImportCertificate(const std::vector<uint8_t>& der, const std::string& label, eCertType type,
                           CCertificate** certificate) override;
    bool FindCertInStore(const std::vector<uint8_t>& der, eCertType type) override;

    // The certificates of CA files go to `authorities`, which may be null, and the others to the list.
    long enumerateCert(std::list<CCertificate*>& certificates, STACK_OF(X509) * authorities,
                       eCertType type) const;
    static long x509StackFromPEMFile(const std::string& path, STACK_OF(X509) * stack);
    // The file's first certificate. The caller deletes it.
    long certObjFromPEMFile(const std::string& path, const std::string& keyPath, uint32_t storeType,
                            CFileCertificate*& certificate) const;

private:
    long determineStoreLocation();
    bool readFile(const std::string& folder, const std::string& name, eCertType type,
                  std::list<CCertificate*>& certificates, STACK_OF(X509) * authorities) const;
    long readAuthorities(STACK_OF(X509) * authorities) const;
    void gatherIssuers(STACK_OF(X509) * issuers) const;
    long open(const zp::PresentedCertificate& presented, std::unique_ptr<CFileCertificate>& opened) const;
    long verify(const zp::PresentedCertificate& leaf, eCertContextID context, const char* serverName,
                uint32_t& reasons) const;

    const std::string m_userName;
    std::string m_folder;  // ends in a slash
    // Who controls the folder. None for the machine's store.
    std::optional<uid_t> m_user;
};
