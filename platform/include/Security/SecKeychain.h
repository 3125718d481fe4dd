// Keychains. On Linux a keychain is a folder of PEM files: NAME.pem is a certificate, and with NAME.key
// beside it an identity. There are two kinds:
//
//     Library/Keychains/login.keychain, in a user's home
//     /opt/pellandra/platform/keychains/System.keychain
//
// A login keychain is made by the first addition and belongs to the owner of the home; links below the
// home and files of other users are ignored. Nothing can be added to the system keychain from here,
// because its self-signed certificates are trusted. A keychain that is missing or out of reach is empty.
// There are no smart cards, so the dynamic domain and the tokens hold nothing.
//
// Any thread may call, but only one at a time may use a search.
#pragma once

#include <Security/SecCertificate.h>

namespace zp::security {
struct Keychain;
struct KeychainSearch;
}  // namespace zp::security

using SecKeychainRef = zp::security::Keychain*;
using SecKeychainSearchRef = zp::security::KeychainSearch*;
// Certificates are the only items that can be searched for and deleted.
using SecKeychainItemRef = SecCertificateRef;

enum SecPreferencesDomain : int {
    kSecPreferencesDomainUser = 0,
    kSecPreferencesDomainSystem = 1,
    kSecPreferencesDomainDynamic = 3,
};

// The user of the user domain and of the default keychain is the effective user of the process.
ZP_EXPORT OSStatus SecKeychainCopyDomainSearchList(SecPreferencesDomain domain, CFArrayRef* keychains);
ZP_EXPORT OSStatus SecKeychainCopyDefault(SecKeychainRef* keychain);
// `path` must be that of a login keychain, which need not exist yet.
ZP_EXPORT OSStatus SecKeychainOpen(const char* path, SecKeychainRef* keychain);
// `length` comes in as the size of the buffer and goes out as the length of the path.
ZP_EXPORT OSStatus SecKeychainGetPath(SecKeychainRef keychain, UInt32* length, char* path);

// The keys and values of a query.
extern ZP_EXPORT const CFStringRef kSecClass;
extern ZP_EXPORT const CFStringRef kSecClassIdentity;
extern ZP_EXPORT const CFStringRef kSecReturnRef;
extern ZP_EXPORT const CFStringRef kSecMatchLimit;
extern ZP_EXPORT const CFStringRef kSecMatchLimitAll;
extern ZP_EXPORT const CFStringRef kSecMatchSearchList;
extern ZP_EXPORT const CFStringRef kSecAttrAccessGroup;
extern ZP_EXPORT const CFStringRef kSecAttrAccessGroupToken;

// Answers a query for references to all identities, either of a list of keychains or of the tokens, with
// an array or errSecItemNotFound. Any other query gives errSecParam.
ZP_EXPORT OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result);

enum SecItemClass : UInt32 { kSecCertificateItemClass = 0x80001000 };
struct SecKeychainAttributeList;

// `attributes` must be null. After the last item SecKeychainSearchCopyNext gives errSecItemNotFound.
ZP_EXPORT OSStatus SecKeychainSearchCreateFromAttributes(SecKeychainRef keychain, SecItemClass itemClass,
                                                         const SecKeychainAttributeList* attributes,
                                                         SecKeychainSearchRef* search);
ZP_EXPORT OSStatus SecKeychainSearchCopyNext(SecKeychainSearchRef search, SecKeychainItemRef* item);

// errSecDuplicateItem if it is there already.
ZP_EXPORT OSStatus SecCertificateAddToKeychain(SecCertificateRef certificate, SecKeychainRef keychain);
// Removes a certificate from the keychain that it came from. Its key stays.
ZP_EXPORT OSStatus SecKeychainItemDelete(SecKeychainItemRef item);

enum SecExternalFormat : UInt32 { kSecFormatPKCS12 = 12 };
enum SecExternalItemType : UInt32 { kSecItemTypeAggregate = 5 };

inline constexpr UInt32 CSSM_KEYUSE_ANY = 0x80000000;
inline constexpr UInt32 CSSM_KEYATTR_PERMANENT = 0x1;
inline constexpr UInt32 CSSM_KEYATTR_SENSITIVE = 0x8;

// Only the passphrase has an effect: every key is permanent, and guarded by the mode of its file.
struct SecKeyImportExportParameters {
    UInt32 version;
    UInt32 flags;
    CFTypeRef passphrase;
    CFStringRef alertTitle;
    CFStringRef alertPrompt;
    CFTypeRef accessRef;
    UInt32 keyUsage;
    UInt32 keyAttributes;
};

// Adds what the keychain lacks of a PKCS #12 bundle; nothing is written unless all of it can be read.
// `items`, if given, receives an identity for each certificate that came with its key, and the other
// certificates, in the order of the bundle.
ZP_EXPORT OSStatus SecKeychainItemImport(CFDataRef bundle, CFStringRef fileNameHint,
                                         SecExternalFormat* format, SecExternalItemType* itemType,
                                         UInt32 flags, const SecKeyImportExportParameters* parameters,
                                         SecKeychainRef keychain, CFArrayRef* items);

// An event's bit in a mask is 1 << event.
enum SecKeychainEvent : UInt32 { kSecAddEvent = 3, kSecDeleteEvent = 4 };
using SecKeychainEventMask = UInt32;
inline constexpr SecKeychainEventMask kSecEveryEventMask = 0xFFFFFFFF;

struct SecKeychainCallbackInfo {
    SecKeychainItemRef item;
};
using SecKeychainCallback = OSStatus (*)(SecKeychainEvent event, SecKeychainCallbackInfo* info,
                                         void* context);

// A callback hears of the changes that this process makes, on the thread that makes them, and must not
// call back in. It can be registered once at a time, and is not running when its removal returns.
ZP_EXPORT OSStatus SecKeychainAddCallback(SecKeychainCallback callback, SecKeychainEventMask mask,
                                          void* context);
ZP_EXPORT OSStatus SecKeychainRemoveCallback(SecKeychainCallback callback);
