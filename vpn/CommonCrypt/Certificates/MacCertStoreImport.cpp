// The operations on the login keychain.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/MacCertStore.cpp"

#include <algorithm>
#include <memory>

#include <zp/Accounts.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/MacCertStore.h"
#include "vpn/CommonCrypt/Certificates/MacCertificate.h"
#include "vpn/CommonCrypt/Certificates/MacSecurityCalls.h"

namespace {

// The longest path accepted for the default keychain, without its terminator; the buffer is one
// byte larger.
constexpr UInt32 kLongestDefaultPath = 1024;

// Builds the path from the account's home without checking that the file exists. `path` is left
// alone on failure.
long LoginKeychainPath(const std::string& userName, std::string& path) {
    const std::optional<zp::Account> account = zp::FindAccount(userName);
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
    UInt32 length = sizeof buffer;
    RETURN_IF_STATUS("SecKeychainGetPath", SecKeychainGetPath(keychain.get(), &length, buffer),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    // `length` now holds the path's own length, so the rest of the buffer is not copied.
    path.assign(buffer, length);
    return 0;
}

auto_cfref<CFStringRef> Latin1String(const char* text) {
    return auto_cfref<CFStringRef>(
        CFStringCreateWithCString(kCFAllocatorDefault, text, kCFStringEncodingISOLatin1));
}

// Imports the whole bundle into `keychain` and returns references to what was imported in `items`.
// The three inputs are created first and checked together, so a shortage of memory is found before
// the keychain is touched.
long ImportBundle(uint32_t length, const uint8_t* bundle, const std::string& password,
                  SecKeychainRef keychain, auto_cfref<CFArrayRef>& items) {
    const auto_cfref<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, bundle, length));
    const auto_cfref<CFStringRef> fileNameHint = Latin1String("p12");
    const auto_cfref<CFStringRef> passphrase = Latin1String(password.c_str());
    if (!data || !fileNameHint || !passphrase) {
        LOG_FAILURE(data ? "CFStringCreateWithCString" : "CFDataCreate", ENOMEM);
        return CERTSTORE_ERROR_MEMALLOC_FAILED;
    }

    SecExternalFormat format = kSecFormatPKCS12;
    SecExternalItemType itemType = kSecItemTypeAggregate;
    // Zeroed first, so the fields not set below, such as the version and the flags, are 0. The
    // passphrase is only borrowed, and its owner above has to outlive the import.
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

bool Holds(SecKeychainSearchRef search, const std::vector<uint8_t>& der) {
    for (;;) {
        // Declared inside the loop so that each item is released before the next is fetched.
        auto_cfref<SecKeychainItemRef> item;
        // The end of the search is a non-zero status too, so this is also the way out when no
        // certificate matches.
        if (const OSStatus status = SecKeychainSearchCopyNext(search, item.receive())) {
            WARN_FAILURE("SecKeychainSearchCopyNext", status);
            return false;
        }
        CSSM_DATA data{};
        if (const OSStatus status = SecCertificateGetData(item.get(), &data)) {
            WARN_FAILURE("SecCertificateGetData", status);
            return false;
        }
        // The form with four iterators compares lengths as well: a stored certificate of 900 bytes
        // does not match a `der` of 800, even if the first 800 agree. The bytes belong to `item`,
        // which is still held here.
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
    if (m_storeType == CERT_STORE_MAC_SCARD)
        return CERTSTORE_ERROR_UNEXPECTED;
    auto_cfref<SecKeychainRef> keychain;
    RETURN_IF_FAILED("CMacCertStore::openKeychain", openUserKeychain(keychain));
    auto_cfref<CFArrayRef> items;
    PROPAGATE_FAILURE(ImportBundle(length, bundle, password, keychain.get(), items));

    std::unique_ptr<CMacCertificate> last;
    // The import is already done, so this loop only picks what to hand out. A failure in it
    // returns an error but takes nothing back out of the keychain.
    for (CFIndex i = 0; i < CFArrayGetCount(items.get()); ++i) {
        if (CFGetTypeID(CFArrayGetValueAtIndex(items.get(), i)) != SecIdentityGetTypeID())
            continue;
        long result = 0;
        last = std::make_unique<CMacCertificate>(result, m_storeType,
                                                 zp::ElementAt<SecIdentityRef>(items.get(), i));
        RETURN_IF_FAILED("CMacCertificate", result);
    }
    // Still null if no identity turned up, and the import counts as a success all the same.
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
    // The DER is opened before the keychain, so bytes that cannot be read as a certificate never
    // get as far as the keychain.
    RETURN_IF_FAILED("CMacCertificate::Open", opened.Open(static_cast<uint32_t>(der.size()), der.data()));
    if (!opened.GetSecCertificateRef())
        return LOG_FAILURE("CMacCertificate::GetSecCertificateRef", CERTSTORE_ERROR_NULL_POINTER);

    auto_cfref<SecKeychainRef> keychain;
    RETURN_IF_FAILED("CMacCertStore::openKeychain", openUserKeychain(keychain));
    const OSStatus status = SecCertificateAddToKeychain(opened.GetSecCertificateRef(), keychain.get());
    // errSecDuplicateItem means that the certificate is already there, which is what the caller
    // wanted. Other failures become CERTSTORE_ERROR_PROVIDER_ERROR.
    if (status != errSecDuplicateItem)
        RETURN_IF_STATUS("SecCertificateAddToKeychain", status, CERTSTORE_ERROR_PROVIDER_ERROR);
    return 0;
}

// Returns false for errors as well as for a certificate that is not there, so only true is
// conclusive; the log tells the cases apart.
bool CMacCertStore::FindCertInStore(const std::vector<uint8_t>& der, eCertType /*type*/) {
    if (der.empty())
        return FAIL_WITH(false, "Bad Paramter");
    auto_cfref<SecKeychainRef> keychain;
    if (const long result = openUserKeychain(keychain)) {
        LOG_FAILURE("CMacCertStore::openKeychain", result);
        return false;
    }
    auto_cfref<SecKeychainSearchRef> search;
    // Null attributes match every certificate in the keychain, and the comparison is left to
    // Holds. The last argument is the value returned on failure.
    RETURN_IF_STATUS("SecKeychainSearchCreateFromAttributes",
                     SecKeychainSearchCreateFromAttributes(keychain.get(), kSecCertificateItemClass, nullptr,
                                                           search.receive()),
                     false);
    return Holds(search.get(), der);
}

// An empty m_userName selects the default keychain of the process, whatever its file is called; a
// name selects login.keychain under that user's home. Imports and searches share this choice, so a
// certificate imported by a store is looked for in the same place.
long CMacCertStore::openUserKeychain(auto_cfref<SecKeychainRef>& keychain) const {
    std::string path;
    PROPAGATE_FAILURE(m_userName.empty() ? DefaultKeychainPath(path) : LoginKeychainPath(m_userName, path));
    RETURN_IF_STATUS("SecKeychainOpen", SecKeychainOpen(path.c_str(), keychain.receive()),
                     CERTSTORE_ERROR_PROVIDER_ERROR);
    return 0;
}

void CMacCertStore::closeKeychain(auto_cfref<SecKeychainRef>& keychain) {
    keychain.reset();
}
