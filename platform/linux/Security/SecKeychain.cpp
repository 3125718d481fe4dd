// Finding keychains and what they hold.

#include <cstring>
#include <deque>

#include <Security/SecKeychain.h>
#include <zp/ErrorQueueGuard.h>

#include "platform/linux/Security/Items.h"

using namespace zp;
using namespace zp::security;

ZP_DEFINE_CF_STRING(kSecClass, "class");
ZP_DEFINE_CF_STRING(kSecClassIdentity, "identity");
ZP_DEFINE_CF_STRING(kSecReturnRef, "return references");
ZP_DEFINE_CF_STRING(kSecMatchLimit, "limit");
ZP_DEFINE_CF_STRING(kSecMatchLimitAll, "all");
ZP_DEFINE_CF_STRING(kSecMatchSearchList, "search list");
ZP_DEFINE_CF_STRING(kSecAttrAccessGroup, "access group");
ZP_DEFINE_CF_STRING(kSecAttrAccessGroupToken, "token");

// A snapshot of one keychain's certificates, taken when the search is made. Each step hands out
// the first one left, so later changes to the folder do not show.
struct zp::security::KeychainSearch final : cf::Counted<KeychainSearch> {
    std::deque<cf::Ref<Certificate>> remaining;
    OSStatus end = errSecItemNotFound;  // errSecIO where a certificate could not be read
};

namespace {

// The class, the kind of result, the limit and where to look.
constexpr size_t kTermsOfAQuery = 4;

cf::Ref<Certificate> ToItem(const Keychain& keychain, StoredCertificate stored) {
    return cf::Make<Certificate>(std::move(stored.x509), Place{keychain.location, std::move(stored.name)});
}

// Adds to what earlier keychains gave. `readError` is set on a failure but not cleared on success,
// so one value can serve a whole list of keychains.
void AppendIdentities(const Keychain& keychain, CFMutableArrayRef identities, int& readError) {
    const KeychainFolder folder = KeychainFolder::Open(keychain.location);
    for (StoredCertificate& stored : folder.Certificates(&readError)) {
        // The key has to be looked for first, because ToItem moves the name out of `stored`.
        if (folder.HasKey(stored.name, &readError))
            CFArrayAppendValue(identities, cf::Make<Identity>(ToItem(keychain, std::move(stored))).get());
    }
}

// Only one form of query is understood. The count makes a query with a further term fail, where
// otherwise the term would be silently ignored. Three of the four terms are checked here; the
// fourth, which says where to look, is left to SecItemCopyMatching.
bool AsksForAllIdentities(CFDictionaryRef query) {
    return query->keys.values.size() == kTermsOfAQuery &&
           CFDictionaryGetValue(query, kSecClass) == kSecClassIdentity &&
           CFDictionaryGetValue(query, kSecReturnRef) == kCFBooleanTrue &&
           CFDictionaryGetValue(query, kSecMatchLimit) == kSecMatchLimitAll;
}

}  // namespace

OSStatus SecKeychainCopyDomainSearchList(SecPreferencesDomain domain, CFArrayRef* keychains) {
    if (!keychains)
        return errSecParam;
    // Stays empty for the dynamic domain, and for a user without a home. Both give an empty list
    // and success, while an unknown domain is an error.
    std::optional<KeychainLocation> location;
    if (domain == kSecPreferencesDomainUser)
        location = KeychainLocation::Default();
    else if (domain == kSecPreferencesDomainSystem)
        location = KeychainLocation::System();
    else if (domain != kSecPreferencesDomainDynamic)
        return errSecParam;

    auto list = cf::Make<cf::Array>();
    if (location)
        CFArrayAppendValue(list.get(), cf::Make<Keychain>(*location).get());
    *keychains = list.release();
    return errSecSuccess;
}

// Without a home there is no default keychain, and `keychain` is then set to null along with the
// error.
OSStatus SecKeychainCopyDefault(SecKeychainRef* keychain) {
    if (!keychain)
        return errSecParam;
    const std::optional<KeychainLocation> location = KeychainLocation::Default();
    *keychain = location ? cf::Make<Keychain>(*location).release() : nullptr;
    return location ? errSecSuccess : errSecNoSuchKeychain;
}

// Only makes a reference to the location and opens no folder, so success does not mean that the
// keychain exists. A path other than that of a login keychain gives errSecNoSuchKeychain.
OSStatus SecKeychainOpen(const char* path, SecKeychainRef* keychain) {
    if (!path || !keychain)
        return errSecParam;
    const std::optional<KeychainLocation> location = KeychainLocation::Login(path);
    *keychain = location ? cf::Make<Keychain>(*location).release() : nullptr;
    return location ? errSecSuccess : errSecNoSuchKeychain;
}

// `length` is the size of the buffer on entry and the length of the path, without its NUL, on
// return.
OSStatus SecKeychainGetPath(SecKeychainRef keychain, UInt32* length, char* path) {
    if (!keychain || !length || !path)
        return errSecParam;
    const std::string text = keychain->location.Path();
    // Equal sizes are refused too, since the NUL needs a byte: a path of 20 characters needs a
    // buffer of 21. `length` is left unchanged then.
    if (text.size() >= *length)
        return errSecBufferTooSmall;
    std::memcpy(path, text.c_str(), text.size() + 1);
    *length = static_cast<UInt32>(text.size());
    return errSecSuccess;
}

OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result) {
    if (!query || !result || !AsksForAllIdentities(query))
        return errSecParam;
    // Items on a token are not looked up in folders, so such a query is valid but finds nothing.
    // It carries the access group in place of the search list, and has to be answered before the
    // list is required.
    if (CFDictionaryGetValue(query, kSecAttrAccessGroup) == kSecAttrAccessGroupToken)
        return errSecItemNotFound;
    const cf::Array* keychains = cf::Cast<cf::Array>(CFDictionaryGetValue(query, kSecMatchSearchList));
    if (!keychains)
        return errSecParam;

    const ErrorQueueGuard errors;
    auto identities = cf::Make<cf::Array>();
    int readError = 0;
    for (const void* value : keychains->values) {
        const Keychain* keychain = cf::Cast<Keychain>(value);
        // One value that is not a keychain fails the whole query. What was gathered so far is
        // released with `identities`, and `result` is not written.
        if (!keychain)
            return errSecParam;
        AppendIdentities(*keychain, identities.get(), readError);
    }
    // What could be read is found; the rest has been logged, and shows here when nothing else could.
    if (identities->values.empty())
        return readError != 0 ? errSecIO : errSecItemNotFound;
    *result = identities.release();
    // Also the result when some files could not be read but at least one identity was found.
    return errSecSuccess;
}

// Lists certificates only, and all of them: a filter by attributes is refused, not ignored.
OSStatus SecKeychainSearchCreateFromAttributes(SecKeychainRef keychain, SecItemClass itemClass,
                                               const SecKeychainAttributeList* attributes,
                                               SecKeychainSearchRef* search) {
    if (!keychain || itemClass != kSecCertificateItemClass || attributes || !search)
        return errSecParam;
    const ErrorQueueGuard errors;
    auto made = cf::Make<KeychainSearch>();
    int readError = 0;
    // Certificates gives its vector by value, so the loop does not depend on the temporary folder
    // staying open.
    for (StoredCertificate& stored : KeychainFolder::Open(keychain->location).Certificates(&readError))
        made->remaining.push_back(ToItem(*keychain, std::move(stored)));
    // The search is still made, and hands out what could be read. The error takes the place of
    // "not found" at its end, so a caller that steps through to the end learns that the list is
    // incomplete.
    if (readError != 0)
        made->end = errSecIO;
    *search = made.release();
    return errSecSuccess;
}

OSStatus SecKeychainSearchCopyNext(SecKeychainSearchRef search, SecKeychainItemRef* item) {
    if (!search || !item)
        return errSecParam;
    // Nothing changes here, so further calls after the end give the same status again.
    if (search->remaining.empty())
        return search->end;
    *item = search->remaining.front().release();
    // The caller now owns the reference that was released from the front, and only the empty
    // holder is dropped.
    search->remaining.pop_front();
    return errSecSuccess;
}
