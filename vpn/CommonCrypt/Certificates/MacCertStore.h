#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <Security/SecKeychain.h>
#include <zp/Export.h>

#include "vpn/CommonCrypt/Certificates/MemberCertStore.h"
#include "vpn/include/auto_cfref.h"

class CMacCertificate;

// The store over the keychains: of the user (CERT_STORE_MAC), of the system (CERT_STORE_MAC_SYSTEM) or of
// smart cards (CERT_STORE_MAC_SCARD). The type chooses only what Enumerate lists. Every type verifies
// against the system's anchors, and imports into and searches the login keychain, which makes nothing
// trusted. The store has no lock of its own.
class ZP_EXPORT CMacCertStore : public zp::MemberCertStore {
public:
    // `userName` says whose login keychain is imported into and searched; empty means that of the process.
    // The user whose keychains are listed is always that of the process.
    CMacCertStore(long& result, const std::string& userName, uint32_t storeType);
    ~CMacCertStore() override;

    // Appends every identity, of whatever kind. The result is that of the last keychain, so the list may
    // have grown after a failure too.
    long Enumerate(eCertType type, std::list<CCertificate*>& certificates) override;
    using CCertStore::OpenCertificate;
    long OpenCertificate(uint32_t length, const uint8_t* der, CCertificate*& certificate) override;
    // The chain goes as far as it can be built, trusted or not. A failure empties the list.
    long GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) override;
    // The result and the reasons are those of CMacCertificate::Verify: 0 alone does not mean trusted.
    long VerifyPresented(const zp::PresentedCertificate& leaf, eCertContextID context, const char* serverName,
                         uint32_t& reasons) override;
    // `certificate` receives the bundle's last identity, or null if it has none.
    long ImportPKCS12(uint32_t length, const uint8_t* bundle, const std::string& password,
                      const std::string& label, CCertificate*& certificate) override;
    // Hands out no certificate. One that is there already is no failure.
    long ImportCertificate(const std::vector<uint8_t>& der, const std::string& label, eCertType type,
                           CCertificate** certificate) override;
    bool FindCertInStore(const std::vector<uint8_t>& der, eCertType type) override;

    static OSStatus KeyChainStatusChangeNoticeCB(SecKeychainEvent event, SecKeychainCallbackInfo* info,
                                                 void* context);

private:
    long enumCertsFromExternalTokens(std::list<CCertificate*>& certificates) const;
    long enumCertsFromKeychain(SecKeychainRef keychain, std::list<CCertificate*>& certificates) const;
    long enumIdentities(CFStringRef scopeKey, CFTypeRef scope, bool dropDuplicates,
                        std::list<CCertificate*>& certificates) const;
    long open(const zp::PresentedCertificate& presented, std::unique_ptr<CMacCertificate>& opened) const;
    long buildChain(CCertificate* certificate, std::list<CCertificate*>& chain);
    long openUserKeychain(auto_cfref<SecKeychainRef>& keychain) const;
    static void closeKeychain(auto_cfref<SecKeychainRef>& keychain);

    const bool m_checkRevocation = false;
    const std::string m_userName;

    // What the destructor has to undo.
    bool m_started = false;
    bool m_callbackAdded = false;
};
