/*
 * Serves certificates out of the macOS keychains and judges presented ones, wrapping what the
 * Security framework returns in CMacCertificate objects. Raw DER goes through open, which
 * OpenCertificate and VerifyPresented share, while chain building converts a certificate,
 * evaluates it with SecTrust and wraps each link. Listing runs from the store type to a preference
 * domain, then to its keychains and their identities. Imports and searches take another path:
 * openUserKeychain picks one keychain file by user name. Framework references stay in auto_cfref,
 * and new certificates in unique_ptr until they are released to the caller, so an early return
 * drops both.
 */
#include "vpn/CommonCrypt/Certificates/MacCertStore.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include <zp/Accounts.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/MacCertUtils.h"
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"
#include "vpn/CommonCrypt/Certificates/MacSecurityCalls.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

namespace {

long EvaluateChain(SecCertificateRef leaf, auto_cfref<CFArrayRef>& chain) {
    auto_cfref<SecPolicyRef> policy;
    PROPAGATE_FAILURE(zp::FindPolicy(CSSMOID_APPLE_X509_BASIC, policy, CERTSTORE_ERROR_PROVIDER_ERROR));
    const void* values[] = {leaf};
    const auto_cfref<CFArrayRef> certificates(
        CFArrayCreate(kCFAllocatorDefault, values, 1, &kCFTypeArrayCallBacks));
    if (!certificates)
        return LOG_FAILURE("CFArrayCreate", CERTSTORE_ERROR_PROVIDER_ERROR);

    auto_cfref<SecTrustRef> trust;
    SecTrustResultType verdict = kSecTrustResultInvalid;
    // Will point into the trust object, so it is not freed here and must not be used once `trust`
    // is gone. The chain, in contrast, is a reference that the caller has to release.
    CSSM_TP_APPLE_EVIDENCE_INFO* evidence = nullptr;
    RETURN_IF_STATUS("SecTrustCreateWithCertificates",
                     SecTrustCreateWithCertificates(certificates.get(), policy.get(), trust.receive()),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    // Has to run before SecTrustGetResult, which only hands back what an evaluation has worked
    // out.
    RETURN_IF_STATUS("SecTrustEvaluate", SecTrustEvaluate(trust.get(), &verdict),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    RETURN_IF_STATUS("SecTrustGetResult",
                     SecTrustGetResult(trust.get(), &verdict, chain.receive(), &evidence),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    return 0;
}

}  // namespace

// A failed start is reported through `result`, but the object exists all the same and its
// destructor will run. A callback that cannot be registered is not reported; it only leaves
// m_callbackAdded false.
CMacCertStore::CMacCertStore(long& result, const std::string& userName, uint32_t storeType)
    : MemberCertStore(storeType), m_userName(userName), m_started(CMacCertUtils::StartAPI() == 0) {
    m_callbackAdded = m_started && SecKeychainAddCallback(KeyChainStatusChangeNoticeCB, kSecEveryEventMask,
                                                          nullptr) == errSecSuccess;
    result = m_started ? 0 : CERTSTORE_ERROR_PROVIDER_ERROR;
}

// Undoes the constructor's steps in reverse order, and only those that succeeded. After a failed
// start both flags are false, because the callback is registered only once the API has started.
CMacCertStore::~CMacCertStore() {
    if (m_callbackAdded)
        SecKeychainRemoveCallback(KeyChainStatusChangeNoticeCB);
    if (m_started)
        CMacCertUtils::ShutdownAPI();
}

// Accepts every event and does nothing with it, so a change in a keychain updates no certificate
// or list that was handed out. The context is registered as null, which means that no store can be
// reached from here.
OSStatus CMacCertStore::KeyChainStatusChangeNoticeCB(SecKeychainEvent /*event*/,
                                                     SecKeychainCallbackInfo* /*info*/, void* /*context*/) {
    return errSecSuccess;
}

// The null third member says that no decoded form comes with the bytes. On success the caller owns
// the object; on failure `certificate` is null.
long CMacCertStore::OpenCertificate(uint32_t length, const uint8_t* der, CCertificate*& certificate) {
    certificate = nullptr;
    std::unique_ptr<CMacCertificate> opened;
    PROPAGATE_FAILURE(open({length, der, nullptr}, opened));
    certificate = opened.release();
    return 0;
}

// Two steps can fail separately: the constructor reports through `result`, Open through its return
// value. `opened` is assigned before either is checked, so it may be non-null after a failure, and
// callers have to go by the return value.
long CMacCertStore::open(const zp::PresentedCertificate& presented,
                         std::unique_ptr<CMacCertificate>& opened) const {
    if (presented.length == 0 || !presented.der)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    long result = 0;
    opened = std::make_unique<CMacCertificate>(result, m_storeType);
    RETURN_IF_FAILED("CMacCertificate", result);
    RETURN_IF_FAILED("CMacCertificate::Open",
                     opened->Open(presented.length, presented.der,
                                  presented.decoded ? presented.decoded->GetX509Cert() : nullptr));
    return 0;
}

long CMacCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) {
    if (!certificate)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    // buildChain can stop after it has pushed some links. They are raw pointers without another
    // owner, so the whole list is given up here, along with anything the caller had in it before
    // the call.
    const long result = buildChain(certificate, chain);
    if (result != 0)
        FreeCertList(chain);
    return result;
}

// `leaf` is a converted certificate that lives only for this call. The first link of the chain is
// therefore a new object, not the one the caller passed in.
long CMacCertStore::buildChain(CCertificate* certificate, std::list<CCertificate*>& chain) {
    std::unique_ptr<CMacCertificate> leaf;
    RETURN_IF_FAILED("CCertStore::ConvertToCertSubClass", ConvertToCertSubClass(certificate, leaf));
    if (!leaf->GetSecCertificateRef())
        return CERTSTORE_ERROR_NULL_POINTER;

    auto_cfref<CFArrayRef> evaluated;
    PROPAGATE_FAILURE(EvaluateChain(leaf->GetSecCertificateRef(), evaluated));
    // Walking backwards while pushing to the front keeps the evaluated order and puts the links
    // ahead of earlier entries. For [leaf, intermediate, root], i = 2 gives [root], i = 1 gives
    // [intermediate, root] and i = 0 gives [leaf, intermediate, root].
    for (CFIndex i = CFArrayGetCount(evaluated.get()) - 1; i >= 0; --i) {
        long result = 0;
        auto link = std::make_unique<CMacCertificate>(result, m_storeType,
                                                      zp::ElementAt<SecCertificateRef>(evaluated.get(), i));
        RETURN_IF_FAILED("CMacCertificate", result);
        chain.push_front(link.release());
    }
    return 0;
}

// Opens the leaf, then gives it the store's extra certificates and the pin list, and only then
// calls Verify, which needs both in place.
long CMacCertStore::VerifyPresented(const zp::PresentedCertificate& leaf, eCertContextID context,
                                    const char* serverName, uint32_t& reasons) {
    if (leaf.length == 0 || !leaf.der)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    std::unique_ptr<CMacCertificate> certificate;
    RETURN_IF_FAILED("CMacCertStore::OpenCertificate", open(leaf, certificate));

    for (const auto& [der, decoded] : m_verificationCerts) {
        // An extra certificate that cannot be added does not end the verification. It goes on
        // without that one, and the result is still the one Verify returns.
        if (const long result = certificate->AddVerificationCert(static_cast<uint32_t>(der.size()),
                                                                 der.data(), decoded.get()))
            WARN_FAILURE("CMacCertificate::AddVerificationCert", result);
    }
    certificate->SetCertificatePinList(m_pinList);

    const long result = certificate->Verify(context, m_checkRevocation, serverName, reasons);
    // Failures that are put to the user are an expected outcome, so they are returned without an
    // error line.
    if (result != 0 && !zp::IsAskUserFailure(result))
        LOG_FAILURE("CMacCertificate::Verify", result);
    return result;
}

// Listing the certificates of the keychains and the tokens.

namespace {

// Chooses whose keychain search list Enumerate walks. An unknown type is refused here, before
// anything has been appended.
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
    // Keys and values are paired by index, so `scopeKey` and `scope` must keep the same position.
    // Asking for all matches as references makes the answer an array, which the cast below relies
    // on.
    const void* keys[] = {kSecClass, kSecReturnRef, kSecMatchLimit, scopeKey};
    const void* values[] = {kSecClassIdentity, kCFBooleanTrue, kSecMatchLimitAll, scope};
    const auto_cfref<CFDictionaryRef> query(
        CFDictionaryCreate(kCFAllocatorDefault, keys, values, std::size(keys), nullptr, nullptr));
    if (!query)
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND, "CFDictionaryCreate returned NULL");

    CFTypeRef found = nullptr;
    const OSStatus status = SecItemCopyMatching(query.get(), &found);
    // Ownership is taken before the status is checked, so that each return path releases the
    // array. An empty answer is turned into not-found, so a result of 0 promises at least one
    // identity.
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

// A keychain without identities is ordinary and gets no error line from Enumerate, which can still
// return that code.
bool IsFailure(long result) {
    return result != 0 && result != CERTSTORE_ERROR_CERT_NOT_FOUND;
}

}  // namespace

long CMacCertStore::Enumerate(eCertType /*type*/, std::list<CCertificate*>& certificates) {
    SecPreferencesDomain domain{};
    PROPAGATE_FAILURE(ChooseDomain(m_storeType, domain));

    // The tokens come first because the dynamic keychains may show the same identities again. If
    // the tokens give A and a keychain gives A and B, the second A is dropped and the list ends as
    // [A, B].
    long result = m_storeType == CERT_STORE_MAC_SCARD ? enumCertsFromExternalTokens(certificates) : 0;
    if (IsFailure(result))
        LOG_FAILURE("enumCertsFromExternalTokens", result);

    auto_cfref<CFArrayRef> keychains;
    RETURN_IF_STATUS("SecKeychainCopyDomainkeychainList",
                     SecKeychainCopyDomainSearchList(domain, keychains.receive()),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    for (CFIndex i = 0; i < CFArrayGetCount(keychains.get()); ++i) {
        // Each keychain overwrites the result of the one before, and the first overwrites that of
        // the tokens. Three identities from one keychain followed by an empty keychain give
        // CERTSTORE_ERROR_CERT_NOT_FOUND with three entries in the list.
        result = enumCertsFromKeychain(zp::ElementAt<SecKeychainRef>(keychains.get(), i), certificates);
        if (IsFailure(result))
            LOG_FAILURE("enumCertsFromKeychain", result);
    }
    LOG_NOTE("Enumerated certs in store %u, found %u certs", m_storeType,
             static_cast<uint32_t>(certificates.size()));
    return result;
}

long CMacCertStore::enumCertsFromExternalTokens(std::list<CCertificate*>& certificates) const {
    return enumIdentities(kSecAttrAccessGroup, kSecAttrAccessGroupToken, /*dropDuplicates=*/false,
                          certificates);
}

long CMacCertStore::enumCertsFromKeychain(SecKeychainRef keychain,
                                          std::list<CCertificate*>& certificates) const {
    const void* values[] = {keychain};
    // Without callbacks the array does not retain the keychain. Enumerate's own array keeps it
    // alive during the call.
    const auto_cfref<CFArrayRef> searchList(CFArrayCreate(kCFAllocatorDefault, values, 1, nullptr));
    if (!searchList)
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND, "CFArrayCreate returned NULL");
    return enumIdentities(kSecMatchSearchList, searchList.get(), m_storeType == CERT_STORE_MAC_SCARD,
                          certificates);
}

// One `result` is handed to each constructor in turn, so the return value is what the last one
// left there; an earlier failure shows only in the log. A certificate that is not appended is
// destroyed at the end of its round.
long CMacCertStore::enumIdentities(CFStringRef scopeKey, CFTypeRef scope, bool dropDuplicates,
                                   std::list<CCertificate*>& certificates) const {
    auto_cfref<CFArrayRef> identities;
    PROPAGATE_FAILURE(FindIdentities(scopeKey, scope, identities));

    long result = 0;
    for (CFIndex i = 0; i < CFArrayGetCount(identities.get()); ++i) {
        auto certificate = std::make_unique<CMacCertificate>(
            result, m_storeType, zp::ElementAt<SecIdentityRef>(identities.get(), i));
        if (result != 0)
            LOG_FAILURE("CMacCertificate", result);
        else if (dropDuplicates && IsListed(*certificate, certificates))
            LOG_NOTE("Duplicate identity found on token, ignoring one from dynamic keychain");
        else
            certificates.push_back(certificate.release());
    }
    return result;
}

// The operations on the login keychain.

namespace {

constexpr UInt32 kLongestDefaultPath = 1024;

long LoginKeychainPath(const std::string& userName, std::string& path) {
    const std::optional<zp::Account> account = zp::FindAccount(userName);
    // An empty home is refused because the path would otherwise become
    // /Library/Keychains/login.keychain, outside any user's home. With the home /Users/a it is
    // /Users/a/Library/Keychains/login.keychain.
    if (!account || account->home.empty()) {
        LOG_FAILURE("getpwname", errno);
        return CERTSTORE_ERROR_NULL_POINTER;
    }
    path = account->home + "/Library/Keychains/login.keychain";
    return 0;
}

long DefaultKeychainPath(std::string& path) {
    auto_cfref<SecKeychainRef> keychain;
    RETURN_IF_STATUS("SecKeychainCopyDefault", SecKeychainCopyDefault(keychain.receive()),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    char buffer[kLongestDefaultPath + 1];
    // Goes in as the size of the buffer, 1025 bytes with the terminator, and comes back as the
    // length of the path without it. A path that does not fit fails the call.
    UInt32 length = sizeof buffer;
    RETURN_IF_STATUS("SecKeychainGetPath", SecKeychainGetPath(keychain.get(), &length, buffer),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    path.assign(buffer, length);
    return 0;
}

// Latin-1 gives each byte a character, so no byte sequence is rejected as malformed. The text ends
// at its first null byte.
auto_cfref<CFStringRef> Latin1String(const char* text) {
    return auto_cfref<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingISOLatin1));
}

long ImportBundle(uint32_t length, const uint8_t* bundle, const std::string& password,
                  SecKeychainRef keychain, auto_cfref<CFArrayRef>& items) {
    const auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, bundle, length));
    const auto_cfref<CFStringRef> fileNameHint = Latin1String("p12");
    const auto_cfref<CFStringRef> passphrase = Latin1String(password.c_str());
    if (!data || !fileNameHint || !passphrase) {
        LOG_FAILURE(data ? "CFStringCreateWithCString" : "CFDataCreate", ENOMEM);
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }

    // Format and item type are hints on the way in and are overwritten with what was found, hence
    // the variables.
    SecExternalFormat format = kSecFormatPKCS12;
    SecExternalItemType itemType = kSecItemTypeAggregate;
    SecKeyImportExportParameters parameters{};
    parameters.passphrase = passphrase.get();
    parameters.keyUsage = CSSM_KEYUSE_ANY;
    parameters.keyAttributes = CSSM_KEYATTR_PERMANENT | CSSM_KEYATTR_SENSITIVE;
    RETURN_IF_STATUS("SecKeychainItemImport",
                     SecKeychainItemImport(data.get(), fileNameHint.get(), &format, &itemType, /*flags=*/0,
                                           &parameters, keychain, items.receive()),
                     CERTSTORE_ERROR_CERT_IMPORT_FAILED);
    return 0;
}

// Reads on from wherever `search` stands, so a search object serves for one call only. False can
// mean an error as well as absence.
bool Holds(SecKeychainSearchRef search, const std::vector<uint8_t>& der) {
    for (;;) {
        auto_cfref<SecKeychainItemRef> item;
        if (const OSStatus status = SecKeychainSearchCopyNext(search, item.receive())) {
            WARN_FAILURE("SecKeychainSearchCopyNext", status);
            return false;
        }
        CSSM_DATA data{};
        if (const OSStatus status = SecCertificateGetData(item.get(), &data)) {
            WARN_FAILURE("SecCertificateGetData", status);
            return false;
        }
        if (std::equal(der.begin(), der.end(), data.Data, data.Data + data.Length))
            return true;
    }
}

}  // namespace

long CMacCertStore::ImportPKCS12(uint32_t length, const uint8_t* bundle, const std::string& password,
                                 const std::string& /*label*/, CCertificate*& certificate) {
    certificate = nullptr;
    if (length == 0 || !bundle)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    // Refused before a keychain is opened, since openUserKeychain would pick a file keychain and
    // not the card.
    if (m_storeType == CERT_STORE_MAC_SCARD)
        return CERTSTORE_ERROR_UNEXPECTED;
    auto_cfref<SecKeychainRef> keychain;
    RETURN_IF_FAILED("CMacCertStore::openKeychain", openUserKeychain(keychain));
    auto_cfref<CFArrayRef> items;
    PROPAGATE_FAILURE(ImportBundle(length, bundle, password, keychain.get(), items));

    std::unique_ptr<CMacCertificate> last;
    // A bundle can yield other items besides identities, and those are skipped. Of several
    // identities each replaces the one before: for [certificate, A, B] the caller receives B,
    // while the wrapper of A is destroyed.
    for (CFIndex i = 0; i < CFArrayGetCount(items.get()); ++i) {
        if (CFGetTypeID(CFArrayGetValueAtIndex(items.get(), i)) != SecIdentityGetTypeID())
            continue;
        long result = 0;
        last = std::make_unique<CMacCertificate>(result, m_storeType,
                                                 zp::ElementAt<SecIdentityRef>(items.get(), i));
        RETURN_IF_FAILED("CMacCertificate", result);
    }
    certificate = last.release();
    return 0;
}

long CMacCertStore::ImportCertificate(const std::vector<uint8_t>& der, const std::string& /*label*/,
                                      eCertType /*type*/, CCertificate** /*certificate*/) {
    if (der.empty())
        return CERTSTORE_ERROR_BAD_PARAMETER;
    long result = 0;
    CMacCertificate opened(result, m_storeType);
    RETURN_IF_FAILED("CMacCertificate", result);
    RETURN_IF_FAILED("CMacCertificate::Open", opened.Open(static_cast<uint32_t>(der.size()), der.data()));
    if (!opened.GetSecCertificateRef())
        return LOG_FAILURE("CMacCertificate::GetSecCertificateRef", CERTSTORE_ERROR_NULL_POINTER);

    auto_cfref<SecKeychainRef> keychain;
    RETURN_IF_FAILED("CMacCertStore::openKeychain", openUserKeychain(keychain));
    const OSStatus status = SecCertificateAddToKeychain(opened.GetSecCertificateRef(), keychain.get());
    // A duplicate skips the check and falls through to the return of 0, so importing the same
    // certificate twice succeeds both times.
    if (status != errSecDuplicateItem)
        RETURN_IF_STATUS("SecCertificateAddToKeychain", status, CERTSTORE_ERROR_PROVIDER_ERROR);
    return 0;
}

bool CMacCertStore::FindCertInStore(const std::vector<uint8_t>& der, eCertType /*type*/) {
    if (der.empty())
        return FAIL_WITH(false, "Bad Paramter");
    auto_cfref<SecKeychainRef> keychain;
    if (const long result = openUserKeychain(keychain)) {
        LOG_FAILURE("CMacCertStore::openKeychain", result);
        return false;
    }
    auto_cfref<SecKeychainSearchRef> search;
    RETURN_IF_STATUS("SecKeychainSearchCreateFromAttributes",
                     SecKeychainSearchCreateFromAttributes(keychain.get(), kSecCertificateItemClass, nullptr,
                                                           search.receive()),
                     false);
    return Holds(search.get(), der);
}

long CMacCertStore::openUserKeychain(auto_cfref<SecKeychainRef>& keychain) const {
    std::string path;
    // The user name alone decides the file; the store type plays no part.
    PROPAGATE_FAILURE(m_userName.empty() ? DefaultKeychainPath(path) : LoginKeychainPath(m_userName, path));
    RETURN_IF_STATUS("SecKeychainOpen", SecKeychainOpen(path.c_str(), keychain.receive()),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    return 0;
}

void CMacCertStore::closeKeychain(auto_cfref<SecKeychainRef>& keychain) {
    keychain.reset();
}
