// Lists the identities a CMacCertStore can see, appending a CMacCertificate for each to the
// caller's list. Enumerate maps the store type to a preference domain and sends each of its
// keychains through enumIdentities, which queries with FindIdentities and wraps the answers. For
// smart cards a token query runs ahead of the keychains, and later identities are compared with
// the list it has filled. That list is all the passes share, so their order decides which of two
// equal identities is kept.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/MacCertStore.cpp"

#include <algorithm>
#include <iterator>
#include <memory>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/MacCertStore.h"
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"
#include "vpn/CommonCrypt/Certificates/MacSecurityCalls.h"

namespace {

long ChooseDomain(uint32_t storeType, SecPreferencesDomain& domain) {
    switch (storeType) {
    case CERT_STORE_MAC:
        LOG_NOTE("Enumerate CERT_STORE_MAC(%u)/kSecPreferencesDomainUser", storeType);
        domain = kSecPreferencesDomainUser;
        return 0;
    case CERT_STORE_MAC_SYSTEM:
        LOG_NOTE("Enumerate CERT_STORE_MAC_SYSTEM(%u)/kSecPreferencesDomainSystem", storeType);
        domain = kSecPreferencesDomainSystem;
        return 0;
    case CERT_STORE_MAC_SCARD:
        LOG_NOTE("Enumerate CERT_STORE_MAC_SCARD(%u)/kSecPreferencesDomainDynamic", storeType);
        domain = kSecPreferencesDomainDynamic;
        return 0;
    default:
        return FAIL_WITH(CERTSTORE_ERROR_BAD_PARAMETER, "Unknown cert store: %d",
                         static_cast<int>(storeType));
    }
}

// The last term of the query says where to look.
long FindIdentities(CFStringRef scopeKey, CFTypeRef scope, auto_cfref<CFArrayRef>& identities) {
    const void* keys[] = {kSecClass, kSecReturnRef, kSecMatchLimit, scopeKey};
    const void* values[] = {kSecClassIdentity, kCFBooleanTrue, kSecMatchLimitAll, scope};
    // With null callbacks the dictionary retains none of its terms. `scope` therefore has to stay
    // alive until the query has run, which the callers see to.
    const auto_cfref<CFDictionaryRef> query(
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, std::size(keys), nullptr, nullptr));
    if (!query)
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND, "CFDictionaryCreate returned NULL");

    CFTypeRef found = nullptr;
    const OSStatus status = SecItemCopyMatching(query.get(), &found);
    // Adopted even when the status is a failure, so that nothing returned is left without an
    // owner.
    identities.reset(static_cast<CFArrayRef>(found));
    if (status != errSecSuccess || !identities || CFArrayGetCount(identities.get()) == 0)
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND, "SecItemCopyMatching returned no results (ret = %d)",
                         status);
    return 0;
}

bool IsListed(const CCertificate& certificate, const std::list<CCertificate*>& certificates) {
    return std::any_of(certificates.begin(), certificates.end(),
                       [&](const CCertificate* listed) { return certificate.IsX509Same(listed); });
}

// Separates what deserves an error line from an empty keychain or token, which FindIdentities
// reports as not-found.
bool IsFailure(long result) {
    return result != 0 && result != CERTSTORE_ERROR_CERT_NOT_FOUND;
}

}  // namespace

long CMacCertStore::Enumerate(eCertType /*type*/, std::list<CCertificate*>& certificates) {
    SecPreferencesDomain domain{};
    PROPAGATE_FAILURE(ChooseDomain(m_storeType, domain));

    // This result survives only if the domain has no keychains; otherwise the loop below replaces
    // it.
    long result = m_storeType == CERT_STORE_MAC_SCARD ? enumCertsFromExternalTokens(certificates) : 0;
    if (IsFailure(result))
        LOG_FAILURE("enumCertsFromExternalTokens", result);

    auto_cfref<CFArrayRef> keychains;
    RETURN_IF_STATUS("SecKeychainCopyDomainkeychainList",
                     SecKeychainCopyDomainSearchList(domain, keychains.receive()),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    for (CFIndex i = 0; i < CFArrayGetCount(keychains.get()); ++i) {
        result = enumCertsFromKeychain(zp::ElementAt<SecKeychainRef>(keychains.get(), i), certificates);
        if (IsFailure(result))
            LOG_FAILURE("enumCertsFromKeychain", result);
    }
    LOG_NOTE("Enumerated certs in store %u, found %u certs", m_storeType,
             static_cast<uint32_t>(certificates.size()));
    return result;
}

// No check for duplicates is needed between tokens and keychains at this point, as no keychain has
// been read yet.
long CMacCertStore::enumCertsFromExternalTokens(std::list<CCertificate*>& certificates) const {
    return enumIdentities(kSecAttrAccessGroup, kSecAttrAccessGroupToken, /*dropDuplicates=*/false,
                          certificates);
}

long CMacCertStore::enumCertsFromKeychain(SecKeychainRef keychain,
                                          std::list<CCertificate*>& certificates) const {
    const void* values[] = {keychain};
    const auto_cfref<CFArrayRef> searchList(CFArrayCreate(kCFAllocatorDefault, values, 1, nullptr));
    if (!searchList)
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND, "CFArrayCreate returned NULL");
    // Only the smart card store has had a token pass before this, so only there are repeats
    // dropped. The other stores append an identity as often as it is found.
    return enumIdentities(kSecMatchSearchList, searchList.get(), m_storeType == CERT_STORE_MAC_SCARD,
                          certificates);
}

long CMacCertStore::enumIdentities(CFStringRef scopeKey, CFTypeRef scope, bool dropDuplicates,
                                   std::list<CCertificate*>& certificates) const {
    auto_cfref<CFArrayRef> identities;
    PROPAGATE_FAILURE(FindIdentities(scopeKey, scope, identities));

    long result = 0;
    for (CFIndex i = 0; i < CFArrayGetCount(identities.get()); ++i) {
        auto certificate = std::make_unique<CMacCertificate>(
            result, m_storeType, zp::ElementAt<SecIdentityRef>(identities.get(), i));
        // A certificate that cannot be wrapped is logged and passed over, and the remaining ones
        // are still tried. Ownership moves to the list only in the last branch.
        if (result != 0)
            LOG_FAILURE("CMacCertificate", result);
        else if (dropDuplicates && IsListed(*certificate, certificates))
            LOG_NOTE("Duplicate identity found on token, ignoring one from dynamic keychain");
        else
            certificates.push_back(certificate.release());
    }
    return result;
}
