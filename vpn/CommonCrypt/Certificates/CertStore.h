#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <zp/Export.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/Certificate.h"
#include "vpn/CommonCrypt/Certificates/DerBuffer.h"

class CCertNameList;

// How revocation is to be checked. No store of this library checks it, so none reads the value.
enum eCertVerifyRevocationType : uint32_t {
    CERT_REVOCATION_FOR_CODE_SIGNING = 2,
};

// A place where certificates are kept and verified. The caller deletes every certificate that a store
// hands out. This class takes no lock.
//
// Other components rely on the order of the virtual operations.
class ZP_EXPORT CCertStore {
public:
    using ReasonTexts = std::map<uint32_t, std::string>;

    CCertStore(const CCertStore&) = delete;
    CCertStore& operator=(const CCertStore&) = delete;
    virtual ~CCertStore();

    // Appends to the list, which may have grown after a failure too.
    virtual long Enumerate(eCertType type, std::list<CCertificate*>& certificates) = 0;
    virtual long OpenCertificate(uint32_t length, const uint8_t* der, CCertificate*& certificate) = 0;
    // Leaf first, and as far as it can be built. It says nothing about trust.
    virtual long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) = 0;
    // An issuer that the verifications may use until it is cleared. It does not become trusted.
    virtual long AddVerificationCertificate(uint32_t length, const uint8_t* der) = 0;
    // The certificate is trusted only if the result is 0 and `reasons` holds no CONFIRM_REASON_ bit.
    // `collectReasons` asks to go on after a wrong name, date or usage, so that all reasons are reported.
    virtual long VerifyServerCertificate(uint32_t length, const uint8_t* der, eCertContextID context,
                                         const char* serverName, uint32_t& reasons,
                                         eCertVerifyRevocationType revocationType, bool collectReasons) = 0;
    virtual long ClearVerificationCertificates() = 0;
    // `label` is for stores that name their entries; none of this library does.
    virtual long ImportPKCS12(uint32_t length, const uint8_t* bundle, const std::string& password,
                              const std::string& label, CCertificate*& certificate) = 0;
    virtual long ImportCertificate(const std::vector<uint8_t>& der, const std::string& label, eCertType type,
                                   CCertificate** certificate) = 0;
    virtual bool FindCertInStore(const std::vector<uint8_t>& der, eCertType type) = 0;
    virtual bool ExternalVerificationNeeded() = 0;
    virtual long GetSystemCertRevocationFlag(bool& checkRevocation);

    // Selects client certificates by a filter, by their issuers, or by both. Full matches go to the front
    // of the list; those that only lack a usage extension that the filter names go to its back. A
    // certificate whose chain cannot be built is not ruled out by `issuers`: it stays in the selection.
    //
    // 0 if any was selected. Otherwise the result is that of the last check made, which may be 0 too.
    long GetCertificates(const CERT_ENTRY* filter, const CCertNameList* issuers,
                         std::list<CCertificate*>& selection);
    // Compares the hash, the common name and the subject, as far as the filter has them. A hash of another
    // algorithm or length than the entry's is not compared.
    static bool compareCertEntry(const CERT_ENTRY& filter, const CERT_ENTRY& entry);
    static bool compareCertHash(const CERT_HASH& first, const CERT_HASH& second);
    // 0 if the list names an issuer in the certificate's chain, else CERTSTORE_ERROR_CERT_NOT_FOUND.
    long certFromIssuerList(CCertificate* certificate, const CCertNameList* issuers);

    // One client certificate: the first that a filter selects, or the one with this fingerprint, which the
    // last form takes as hexadecimal text.
    long OpenCertificate(const CERT_ENTRY* filter, CCertificate*& certificate);
    long OpenCertificate(const CERT_HASH* fingerprint, CCertificate*& certificate);
    long OpenCertificate(const std::string& thumbprint, CCertificate*& certificate, eHashAlg algorithm);

    // Deletes the certificates and empties the list. Returns how long it was.
    static uint32_t FreeCertList(std::list<CCertificate*>& certificates);

    // A pin is the upper-case hex SHA-512 of a DER SubjectPublicKeyInfo.
    void SetCertificatePinList(const std::list<std::string>& pins);
    uint32_t GetStoreType() const { return m_storeType; }

    // These two are not each other's inverse. A code without a reason of its own is
    // CONFIRM_REASON_UNSPECIFIED; of several reasons the gravest makes the code.
    static uint32_t GetConfirmReasonFromStatusCode(long code);
    static long GetStatusCodeFromConfirmReasons(uint32_t reasons);

    // The texts of the bits, lowest first. They end at the first bit that has no text, so a short or empty
    // list does not mean that there are no further reasons.
    static std::list<std::string> GetConfirmReasonStrings(uint32_t reasons, bool translate);
    static std::list<std::string> GetFIPSReasonStrings(uint32_t reasons);
    static void LogConfirmReasonStrings(uint32_t reasons, bool translate);

    // The English texts by bit. The copy is made when the library is loaded.
    static const ReasonTexts& createCertErrorStringMap();
    static const ReasonTexts sm_certErrorStringMap;

protected:
    explicit CCertStore(uint32_t storeType);

    // Opens any certificate's DER as one of this store's own class.
    template <typename SubClass>
    long ConvertToCertSubClass(const CCertificate* certificate, std::unique_ptr<SubClass>& converted) const {
        converted.reset();
        if (!certificate)
            return CERTSTORE_ERROR_BAD_PARAMETER;
        zp::DerBuffer der;
        RETURN_IF_FAILED("GetCertDERAlloc", certificate->GetCertDERAlloc(der.length, der.bytes));
        long result = 0;
        auto opened = std::make_unique<SubClass>(result, m_storeType);
        RETURN_IF_FAILED("CCertificate::CCertificate", result);
        RETURN_IF_FAILED("CCertificate::Open", opened->Open(der.length, der.bytes));
        converted = std::move(opened);
        return 0;
    }

    const uint32_t m_storeType;
    std::list<std::string> m_pinList;
};

namespace zp {

// A list for a store to fill. What is still in it at the end of the scope is deleted.
struct OwnedCertificates {
    OwnedCertificates() = default;
    OwnedCertificates(const OwnedCertificates&) = delete;
    OwnedCertificates& operator=(const OwnedCertificates&) = delete;
    ~OwnedCertificates() { CCertStore::FreeCertList(list); }

    std::list<CCertificate*> list;
};

}  // namespace zp
