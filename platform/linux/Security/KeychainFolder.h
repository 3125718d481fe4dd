// A keychain on disk: a folder in which NAME.pem is a certificate and NAME.key its private key.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <zp/Files.h>
#include <zp/OpenSSLOwners.h>
#include <zp/UniqueFd.h>

namespace zp::security {

inline constexpr int kLongestWaitForTurnMs = 10'000;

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

enum class EntryKind { Certificate, Key };

// An open keychain. A login keychain belongs to the owner of the home folder, who may be hostile to
// this process: below the home no link is followed, and only what that user owns is used.
//
// An entry that is there but cannot be read, as after an I/O error, is logged. Where a reader takes
// `readError`, it is then set to the errno value, and otherwise left alone.
class KeychainFolder {
public:
    // A keychain that is missing or cannot be opened safely is not open, and reads as an empty one.
    static KeychainFolder Open(const KeychainLocation& location);
    // Makes what is missing below the home, and removes what writers that were killed have left in the
    // keychain. The system keychain is not opened: what is added there becomes trusted, and that is left
    // to the administrator.
    static KeychainFolder OpenForAdding(const KeychainLocation& location);

    bool IsOpen() const { return static_cast<bool>(m_folder); }

    // Writers of one keychain, in any process, take turns, so that each knows what it has written
    // itself. The turn lasts until this object is destroyed. Gives 0 or an errno value, EWOULDBLOCK
    // after waiting kLongestWaitForTurnMs for another writer. The system keychain needs no turn.
    int TakeTurn() const;

    // In the order of their names. A file that holds no certificate is passed over. Each file is read
    // afresh, and decoded again only once its contents have changed, so other readers share each
    // certificate, and nobody may change it.
    std::vector<StoredCertificate> Certificates(int* readError = nullptr) const;
    X509Ptr ReadCertificate(const std::string& name, int* readError = nullptr) const;
    bool HasKey(const std::string& name, int* readError = nullptr) const;
    EvpPkeyPtr ReadKey(const std::string& name, int* readError = nullptr) const;

    // Whether anything at all has the entry's name.
    bool Holds(const std::string& name, EntryKind kind) const;

    // These give 0 or an errno value, and `failedStep` as WritePrivateFile does.
    int WriteCertificate(const std::string& name, X509* certificate, WriteStep* failedStep = nullptr) const;
    int WriteKey(const std::string& name, EVP_PKEY* key, WriteStep* failedStep = nullptr) const;
    // A failure is logged too.
    int Remove(const std::string& name, EntryKind kind) const;

private:
    KeychainFolder() = default;

    static KeychainFolder openLogin(const std::string& home, bool create);
    // Also gives the status of the file opened.
    UniqueFd openFile(const std::string& file, struct stat& status, int* readError) const;
    bool read(const std::string& file, std::string& contents, int* readError) const;
    int write(const std::string& file, BIO* contents, WriteStep* failedStep) const;
    void noteUnreadable(const std::string& file, int error, int* readError) const;

    UniqueFd m_folder;
    std::string m_path;           // for the log
    std::optional<uid_t> m_user;  // none for the system keychain
};

}  // namespace zp::security
