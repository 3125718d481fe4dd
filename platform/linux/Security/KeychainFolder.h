// A keychain on disk: a folder in which NAME.pem is a certificate and NAME.key its private key.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <zp/OpenSSLOwners.h>
#include <zp/UniqueFd.h>

namespace zp::security {

// Where a keychain is, whether or not it exists.
class KeychainLocation {
public:
    static KeychainLocation System();
    // The login keychain of the effective user, if that user has a home.
    static std::optional<KeychainLocation> Default();
    // Nothing unless `path` is that of a login keychain.
    static std::optional<KeychainLocation> Login(const std::string& path);

    bool IsSystem() const { return m_home.empty(); }
    const std::string& Home() const { return m_home; }
    std::string Path() const;

private:
    explicit KeychainLocation(std::string home) : m_home(std::move(home)) {}

    std::string m_home;
};

struct StoredCertificate {
    std::string name;
    X509Ptr x509;
};

// An open keychain. A login keychain belongs to the owner of the home folder, who may be hostile to
// this process: below the home no link is followed, and only what that user owns is used.
class KeychainFolder {
public:
    // A keychain that is missing or cannot be opened safely is not open, and reads as an empty one.
    static KeychainFolder Open(const KeychainLocation& location);
    // Makes what is missing below the home. The system keychain is not opened: what is added there
    // becomes trusted, and that is left to the administrator.
    static KeychainFolder OpenForAdding(const KeychainLocation& location);

    bool IsOpen() const { return static_cast<bool>(m_folder); }

    // In the order of their names. A file that holds no certificate is passed over. A file is decoded
    // again only once it has changed, so other readers share each certificate, and nobody may change it.
    std::vector<StoredCertificate> Certificates() const;
    X509Ptr ReadCertificate(const std::string& name) const;
    bool HasKey(const std::string& name) const;
    EvpPkeyPtr ReadKey(const std::string& name) const;

    bool WriteCertificate(const std::string& name, X509* certificate) const;
    bool WriteKey(const std::string& name, EVP_PKEY* key) const;
    bool RemoveCertificate(const std::string& name) const;

private:
    KeychainFolder() = default;

    static KeychainFolder openLogin(const std::string& home, bool create);
    UniqueFd openFile(const std::string& file) const;
    bool read(const std::string& file, std::string& contents) const;
    bool write(const std::string& file, BIO* contents) const;

    UniqueFd m_folder;
    std::optional<uid_t> m_user;  // none for the system keychain
};

}  // namespace zp::security
