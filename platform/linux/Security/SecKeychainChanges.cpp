// Adding to keychains and deleting from them.

#include <algorithm>

#include <Security/SecKeychain.h>
#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/Wipe.h>

#include "platform/linux/Security/Items.h"
#include "platform/linux/Security/Pkcs12Contents.h"

using namespace zp;
using namespace zp::security;

namespace {

// Names the files of a new item, so that nothing a certificate says gets into a path. Empty after a failure.
std::string Fingerprint(const X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    char hex[2 * sizeof digest + 1];
    const bool made = X509_digest(certificate, EVP_sha256(), digest, &length) == 1 &&
                      OPENSSL_buf2hexstr_ex(hex, sizeof hex, nullptr, digest, length, /*sep=*/'\0') == 1;
    return made ? hex : "";
}

OSStatus StatusOf(int error) {
    switch (error) {
    case 0:
        return errSecSuccess;
    case EIO:
        return errSecIO;
    case ENOSPC:
    case EDQUOT:
        return errSecDskFull;
    case ENOMEM:
        return errSecAllocate;
    default:
        return errSecWrPerm;
    }
}

// Adds to one keychain, whose certificates it reads once. What it adds stays only once it is committed:
// before that its destructor removes every file that it made, so that a failed import leaves nothing.
// Other writers wait meanwhile, so that what it finds and what it removes are nobody else's.
class Importer {
public:
    explicit Importer(const Keychain& keychain)
        : m_location(keychain.location),
          m_folder(KeychainFolder::OpenForAdding(m_location)),
          m_turn(m_folder.IsOpen() ? m_folder.TakeTurn() : EACCES),
          m_stored(m_turn == 0 ? m_folder.Certificates() : std::vector<StoredCertificate>()) {}
    Importer(const Importer&) = delete;
    Importer& operator=(const Importer&) = delete;
    ~Importer() { undo(); }

    const StoredCertificate* Find(const X509* certificate) const {
        const auto found = std::find_if(
            m_stored.begin(), m_stored.end(),
            [&](const StoredCertificate& stored) { return X509_cmp(stored.x509.get(), certificate) == 0; });
        return found == m_stored.end() ? nullptr : &*found;
    }

    // 0 or an errno value. The certificate is written before its key, so that no key is ever without its
    // certificate, not even when the writer is killed between the two.
    int Add(X509* certificate, EVP_PKEY* key, cf::Ref<Certificate>& item) {
        const StoredCertificate* present = Find(certificate);
        const std::string name = present ? present->name : Fingerprint(certificate);
        if (m_turn != 0)
            return m_turn;
        if (name.empty())
            return ENOMEM;
        if (!present) {
            if (const int error = place(name, EntryKind::Certificate, [&](WriteStep* step) {
                    return m_folder.WriteCertificate(name, certificate, step);
                }))
                return error;
        }
        if (key) {
            if (const int error = place(name, EntryKind::Key,
                                        [&](WriteStep* step) { return m_folder.WriteKey(name, key, step); }))
                return error;
        }

        item = cf::Make<Certificate>(Share(certificate), Place{m_location, name});
        if (!present) {
            m_stored.push_back({name, Share(certificate)});
            m_added.push_back(cf::Share(item.get()));
        }
        return 0;
    }

    // Keeps what has been added, and tells the callbacks.
    void Commit() {
        m_made.clear();
        for (const cf::Ref<Certificate>& item : m_added)
            NotifyCallbacks(kSecAddEvent, item.get());
    }

private:
    // Notes what did not exist before, also when it is in place although the write failed.
    template <typename Write>
    int place(const std::string& name, EntryKind kind, Write write) {
        const bool isNew = !m_folder.Holds(name, kind);
        WriteStep step{};
        const int error = write(&step);
        if (isNew && (error == 0 || step == WriteStep::Sync))
            m_made.push_back({name, kind});
        return error;
    }

    // The last first, so that a key goes before its certificate.
    void undo() {
        for (auto made = m_made.rbegin(); made != m_made.rend(); ++made)
            m_folder.Remove(made->first, made->second);
    }

    const KeychainLocation m_location;
    const KeychainFolder m_folder;
    const int m_turn;
    std::vector<StoredCertificate> m_stored;
    std::vector<std::pair<std::string, EntryKind>> m_made;
    std::vector<cf::Ref<Certificate>> m_added;
};

// The bytes from which a Latin-1 string was made. False if the text has a character beyond that set.
bool ToLatin1(std::string_view utf8, std::string& bytes) {
    bytes.reserve(utf8.size());  // so that no copy is left behind
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead > 0xC3)
            return false;
        bytes += static_cast<char>(lead < 0x80 ? lead : (lead << 6) | (utf8[++i] & 0x3F));
    }
    return true;
}

// A caller that takes its password for Latin-1 garbles one that is in UTF-8, so the bytes as the caller
// had them get a try too.
std::optional<Pkcs12Contents> Unpack(PKCS12* bundle, const cf::String& password) {
    std::optional<Pkcs12Contents> contents = Pkcs12Contents::Unpack(bundle, password.text.data());
    std::string bytes;
    if (!contents && ToLatin1(password.text, bytes) && bytes != password.text)
        contents = Pkcs12Contents::Unpack(bundle, bytes.c_str());
    Wipe(bytes);
    return contents;
}

// All or nothing.
OSStatus AddAll(const Pkcs12Contents& contents, const Keychain& keychain, CFMutableArrayRef items) {
    Importer importer(keychain);
    for (const X509Ptr& certificate : contents.certificates) {
        EVP_PKEY* key = contents.KeyOf(certificate.get());
        cf::Ref<Certificate> item;
        if (const int error = importer.Add(certificate.get(), key, item))
            return StatusOf(error);
        if (key)
            CFArrayAppendValue(items, cf::Make<Identity>(std::move(item)).get());
        else
            CFArrayAppendValue(items, item.get());
    }
    importer.Commit();
    return errSecSuccess;
}

}  // namespace

OSStatus SecCertificateAddToKeychain(SecCertificateRef certificate, SecKeychainRef keychain) {
    if (!certificate || !keychain)
        return errSecParam;
    const ErrorQueueGuard errors;
    Importer importer(*keychain);
    if (importer.Find(certificate->x509.get()))
        return errSecDuplicateItem;
    cf::Ref<Certificate> item;
    if (const int error = importer.Add(certificate->x509.get(), nullptr, item))
        return StatusOf(error);
    importer.Commit();
    return errSecSuccess;
}

OSStatus SecKeychainItemImport(CFDataRef bundle, CFStringRef /*fileNameHint*/, SecExternalFormat* format,
                               SecExternalItemType* /*itemType*/, UInt32 /*flags*/,
                               const SecKeyImportExportParameters* parameters, SecKeychainRef keychain,
                               CFArrayRef* items) {
    const cf::String* password = parameters ? cf::Cast<cf::String>(parameters->passphrase) : nullptr;
    if (!bundle || !format || *format != kSecFormatPKCS12 || !password || !keychain)
        return errSecParam;

    const ErrorQueueGuard errors;
    const auto decoded = DecodeDer<Pkcs12Ptr>(d2i_PKCS12, CFDataGetBytePtr(bundle), CFDataGetLength(bundle));
    if (!decoded)
        return errSecDecode;
    const std::optional<Pkcs12Contents> contents = Unpack(decoded.get(), *password);
    if (!contents)
        return errSecPkcs12VerifyFailure;
    if (contents->certificates.empty())
        return errSecDecode;

    auto imported = cf::Make<cf::Array>();
    const OSStatus status = AddAll(*contents, *keychain, imported.get());
    if (status == errSecSuccess && items)
        *items = imported.release();
    return status;
}

OSStatus SecKeychainItemDelete(SecKeychainItemRef item) {
    if (!item || !item->place)
        return errSecParam;
    const ErrorQueueGuard errors;
    const KeychainFolder folder = KeychainFolder::Open(item->place->keychain);
    if (const int error = folder.IsOpen() ? folder.TakeTurn() : 0)
        return StatusOf(error);
    // The name may have gone to another certificate since the item was read.
    int readError = 0;
    const X509Ptr stored = folder.ReadCertificate(item->place->name, &readError);
    if (readError != 0)
        return errSecIO;
    if (!stored || X509_cmp(stored.get(), item->x509.get()) != 0)
        return errSecItemNotFound;
    if (const int error = folder.Remove(item->place->name, EntryKind::Certificate))
        return StatusOf(error);
    NotifyCallbacks(kSecDeleteEvent, item);
    return errSecSuccess;
}
