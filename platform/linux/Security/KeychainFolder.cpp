#include "platform/linux/Security/KeychainFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include <os/log.h>
#include <zp/Accounts.h>
#include <zp/CertificateFiles.h>
#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/Pem.h>
#include <zp/ProductSettings.h>
#include <zp/Roots.h>
#include <zp/SystemCalls.h>
#include <zp/Wipe.h>

#include "platform/linux/Siblings.h"

namespace zp::security {
namespace {

constexpr char kSystemKeychain[] = "/opt/pellandra/platform/keychains/System.keychain";
constexpr const char* kStepsFromHome[] = {"Library", "Keychains", "login.keychain"};
constexpr char kCertificateSuffix[] = ".pem";
constexpr char kKeySuffix[] = ".key";
constexpr mode_t kFolderMode = 0700;
constexpr size_t kLargestFile = size_t{1} << 20;
constexpr std::chrono::milliseconds kLongestPause(5);
// Each enough for every certificate of a few thousand identities: the machine's keychains, and the users'.
constexpr size_t kMostKept = size_t{4} << 20;
constexpr size_t kMostKeptOfUsers = size_t{4} << 20;

const char* SuffixOf(EntryKind kind) {
    return kind == EntryKind::Certificate ? kCertificateSuffix : kKeySuffix;
}

std::string PathFromHome() {
    std::string path;
    for (const char* step : kStepsFromHome)
        path.append("/").append(step);
    return path;
}

// Nothing unless `text` ends with the suffix and has something before it.
std::optional<std::string> WithoutSuffix(std::string_view text, std::string_view suffix) {
    if (text.size() <= suffix.size() || text.substr(text.size() - suffix.size()) != suffix)
        return std::nullopt;
    return std::string(text.substr(0, text.size() - suffix.size()));
}

// A certificate file holds one certificate, and whatever follows it is ignored.
std::optional<Certificates> FirstCertificate(std::string_view pem) {
    X509Ptr first = PemReader(pem).NextCertificate();
    if (!first)
        return std::nullopt;
    Certificates certificates;
    certificates.push_back(std::move(first));
    return certificates;
}

// Shared by every keychain: the files are known by their contents, not by their names.
CertificateFiles& StoredCertificates() {
    static CertificateFiles files(FirstCertificate, kLargestFile, kMostKept, kMostKeptOfUsers);
    return files;
}

// Does not wait, whatever the name turns out to be.
UniqueFd OpenEntry(int folder, const char* name, int flags) {
    return OpenAt(folder, name, O_RDONLY | O_NONBLOCK | flags);
}

std::vector<std::string> Entries(int folder) {
    std::vector<std::string> names = FolderEntries(folder);
    std::sort(names.begin(), names.end());
    return names;
}

bool BelongsTo(const UniqueFd& file, uid_t user) {
    struct stat status {};
    return fstat(file.get(), &status) == 0 && status.st_uid == user;
}

// The sub-folder `name`, which must be the user's own. `home` says who that is.
UniqueFd Enter(const UniqueFd& parent, const char* name, const struct stat& home, bool create) {
    if (create && RetryOnInterrupt([&] { return sys::MkdirAt(parent.get(), name, kFolderMode); }) != 0 &&
        errno != EEXIST)
        return {};
    UniqueFd folder = OpenEntry(parent.get(), name, O_DIRECTORY | O_NOFOLLOW);
    if (!folder || BelongsTo(folder, home.st_uid))
        return folder;

    // The user may have swapped another folder in for the one just made, so only an empty one is given away.
    if (create && BelongsTo(folder, geteuid()) && Entries(folder.get()).empty() &&
        RetryOnInterrupt([&] { return sys::Fchown(folder.get(), home.st_uid, home.st_gid); }) != 0)
        return {};
    return BelongsTo(folder, home.st_uid) ? std::move(folder) : UniqueFd();
}

// The Security framework tells the system's log what goes wrong in a keychain, and so does this.
void LogFailure(const char* action, const std::string& path, int error) {
    static const os_log_t log = os_log_create(settings::kLogSubsystem, "Keychain");
    os_log_with_type(log, OS_LOG_TYPE_ERROR, "Cannot %{public}s %{public}s: %{public}s", action, path.c_str(),
                     ErrorText(error).c_str());
}

// What a folder may hold that is not an entry of the keychain: the name has gone, or leads to a
// link, a socket, or a file too large for a certificate or a key.
bool IsNoEntry(int error) {
    return error == ENOENT || error == ELOOP || error == ENXIO || error == EFBIG;
}

}  // namespace

KeychainLocation KeychainLocation::System() {
    return KeychainLocation({});
}

std::optional<KeychainLocation> KeychainLocation::Default() {
    const std::optional<Account> account = FindAccount(geteuid());
    return account ? Login(account->home + PathFromHome()) : std::nullopt;
}

std::optional<KeychainLocation> KeychainLocation::Login(const std::string& path) {
    std::optional<std::string> home = WithoutSuffix(path, PathFromHome());
    if (!home || home->front() != '/')
        return std::nullopt;
    return KeychainLocation(std::move(*home));
}

std::string KeychainLocation::Path() const {
    return IsSystem() ? SystemRoot() + kSystemKeychain : m_home + PathFromHome();
}

KeychainFolder KeychainFolder::Open(const KeychainLocation& location) {
    if (!location.IsSystem())
        return openLogin(location.Home(), /*create=*/false);
    KeychainFolder keychain;
    keychain.m_folder = OpenEntry(AT_FDCWD, location.Path().c_str(), O_DIRECTORY);
    keychain.m_path = location.Path();
    return keychain;
}

KeychainFolder KeychainFolder::OpenForAdding(const KeychainLocation& location) {
    if (location.IsSystem())
        return {};
    KeychainFolder keychain = openLogin(location.Home(), /*create=*/true);
    if (keychain.IsOpen() &&
        RetryOnInterrupt([&] { return sys::Fchmod(keychain.m_folder.get(), kFolderMode); }) != 0)
        return {};
    // What writers that were killed have left is cleared up by the next writer, here, and not by the
    // listings, which run at every check of a server's certificate and so should change nothing. Leaving
    // it meanwhile does no harm: a sibling's name never ends in ".pem" or ".key", so nobody reads it.
    if (keychain.IsOpen())
        RemoveStaleSiblings(keychain.m_folder.get());
    return keychain;
}

KeychainFolder KeychainFolder::openLogin(const std::string& home, bool create) {
    // The way to the home is the administrator's, and often has links in it.
    KeychainFolder keychain;
    keychain.m_folder = OpenEntry(AT_FDCWD, home.c_str(), O_DIRECTORY);
    struct stat homeStatus {};
    if (!keychain.IsOpen() || fstat(keychain.m_folder.get(), &homeStatus) != 0)
        return {};

    keychain.m_user = homeStatus.st_uid;
    keychain.m_path = home + PathFromHome();
    for (const char* step : kStepsFromHome) {
        keychain.m_folder = Enter(keychain.m_folder, step, homeStatus, create);
        if (!keychain.IsOpen())
            break;
    }
    return keychain;
}

int KeychainFolder::TakeTurn() const {
    // Nothing is imported into the system keychain, and whoever may read it could hold its lock.
    if (!m_user)
        return 0;
    // The keychain's user may hold the lock for as long as they like, so the wait has an end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongestWaitForTurnMs);
    std::chrono::milliseconds pause(1);
    while (RetryOnInterrupt([&] { return flock(m_folder.get(), LOCK_EX | LOCK_NB); }) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            LogFailure("lock", m_path, error);
            return error;
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, kLongestPause);
    }
    return 0;
}

std::vector<StoredCertificate> KeychainFolder::Certificates(int* readError) const {
    std::vector<StoredCertificate> certificates;
    for (const std::string& file : Entries(m_folder.get())) {
        const std::optional<std::string> name = WithoutSuffix(file, kCertificateSuffix);
        if (X509Ptr x509 = name ? ReadCertificate(*name, readError) : nullptr)
            certificates.push_back({*name, std::move(x509)});
    }
    return certificates;
}

X509Ptr KeychainFolder::ReadCertificate(const std::string& name, int* readError) const {
    const std::string file = name + kCertificateSuffix;
    struct stat status {};
    const UniqueFd opened = openFile(file, status, readError);
    if (!opened)
        return nullptr;
    zp::Certificates certificates;
    const int error = StoredCertificates().Read(opened.get(), status, certificates);
    // A file that holds no certificate is no failure to read it.
    if (error != EBADMSG)
        noteUnreadable(file, error, readError);
    return error == 0 ? std::move(certificates.front()) : nullptr;
}

bool KeychainFolder::HasKey(const std::string& name, int* readError) const {
    struct stat status {};
    return static_cast<bool>(openFile(name + kKeySuffix, status, readError));
}

EvpPkeyPtr KeychainFolder::ReadKey(const std::string& name, int* readError) const {
    std::string pem;
    EvpPkeyPtr key = read(name + kKeySuffix, pem, readError) ? PemReader(pem).NextPrivateKey() : nullptr;
    Wipe(pem);
    return key;
}

bool KeychainFolder::Holds(const std::string& name, EntryKind kind) const {
    struct stat status {};
    return fstatat(m_folder.get(), (name + SuffixOf(kind)).c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 ||
           errno != ENOENT;
}

int KeychainFolder::WriteCertificate(const std::string& name, X509* certificate,
                                     WriteStep* failedStep) const {
    const BioPtr pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_X509(pem.get(), certificate) != 1)
        return ENOMEM;
    return write(name + kCertificateSuffix, pem.get(), failedStep);
}

int KeychainFolder::WriteKey(const std::string& name, EVP_PKEY* key, WriteStep* failedStep) const {
    const BioPtr pem(BIO_new(BIO_s_secmem()));
    if (!pem || PEM_write_bio_PrivateKey(pem.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return ENOMEM;
    return write(name + kKeySuffix, pem.get(), failedStep);
}

int KeychainFolder::Remove(const std::string& name, EntryKind kind) const {
    const std::string file = name + SuffixOf(kind);
    if (RetryOnInterrupt([&] { return sys::UnlinkAt(m_folder.get(), file.c_str(), 0); }) != 0) {
        const int error = errno;
        LogFailure("remove", m_path + "/" + file, error);
        return error;
    }
    // Only so that the removal survives a power cut as soon as it can: it has happened either way.
    RetryOnInterrupt([&] { return sys::Fsync(m_folder.get()); });
    return 0;
}

UniqueFd KeychainFolder::openFile(const std::string& file, struct stat& status, int* readError) const {
    UniqueFd opened = OpenEntry(m_folder.get(), file.c_str(), m_user ? O_NOFOLLOW : 0);
    status = {};
    if (!opened || fstat(opened.get(), &status) != 0) {
        noteUnreadable(file, errno, readError);
        return {};
    }
    if (!S_ISREG(status.st_mode))
        return {};
    // A hard link to somebody else's key gives itself away by its owner.
    return !m_user || status.st_uid == *m_user ? std::move(opened) : UniqueFd();
}

bool KeychainFolder::read(const std::string& file, std::string& contents, int* readError) const {
    struct stat status {};
    const UniqueFd opened = openFile(file, status, readError);
    if (!opened)
        return false;
    const int error = ReadAll(opened.get(), status, contents, kLargestFile);
    noteUnreadable(file, error, readError);
    return error == 0;
}

int KeychainFolder::write(const std::string& file, BIO* contents, WriteStep* failedStep) const {
    char* data = nullptr;
    const long size = BIO_get_mem_data(contents, &data);
    if (size <= 0)
        return ENOMEM;
    return WritePrivateFile(m_folder.get(), file, {data, static_cast<size_t>(size)}, failedStep);
}

void KeychainFolder::noteUnreadable(const std::string& file, int error, int* readError) const {
    if (error == 0 || IsNoEntry(error))
        return;
    LogFailure("read", m_path + "/" + file, error);
    if (readError)
        *readError = error;
}

}  // namespace zp::security
