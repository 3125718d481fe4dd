// CFileCertStore: where the folders are, and how their files are read.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/FileCertStore.cpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <zp/Accounts.h>
#include <zp/CertificateFiles.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/Pem.h>
#include <zp/Roots.h>
#include <zp/Wipe.h>

#include "vpn/Common/Utility/FileUtility.h"
#include "vpn/CommonCrypt/Certificates/FileCertStore.h"
#include "vpn/CommonCrypt/Certificates/FileCertificate.h"

namespace {

// The slashes at both ends let it join a home and a subfolder without further separators.
// `m_folder` thus ends in one, as enumerateCert expects.
constexpr char kStoreFolder[] = "/.pellandra/certificates/";
// Four characters, as sizeof also counts the closing null. Files ending in ".crt" are cut by the
// same length.
constexpr size_t kExtensionLength = sizeof ".pem" - 1;
// Many times the bundle of all public authorities.
constexpr size_t kLargestFile = size_t{16} << 20;
// No account has this id. It tells a user's store with an unknown owner from the machine's store,
// where `m_user` has no value.
constexpr auto kNoUser = static_cast<uid_t>(-1);

constexpr std::pair<eCertType, const char*> s_certTypePathMap[] = {
    {CERT_TYPE_CLIENT, "client/"},
    {CERT_TYPE_CA, "ca/"},
    {CERT_TYPE_SERVER, "server/"},
};

// A type missing from the table gives null, and enumerateCert then refuses it before building a
// path.
const char* SubFolderOf(eCertType type) {
    for (const auto& [listed, subFolder] : s_certTypePathMap) {
        if (listed == type)
            return subFolder;
    }
    return nullptr;
}

std::string MachineFolder() {
    return zp::SystemRoot() + "/opt" + kStoreFolder;
}

// Meant for a name that becomes one part of a path: a slash or ".." could lead elsewhere, and a
// null character would cut the path short when it is passed as a C string.
bool CanSteerPath(const std::string& name) {
    return name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
           name.find('\0') != std::string::npos;
}

// Sorted, so that the choice between two issuers of one name is the same everywhere. Nothing if the
// folder cannot be opened.
std::optional<std::vector<std::string>> CertificateFilesIn(const std::string& folder) {
    // The owner closes the stream on every return. Without a stream the answer is no value, which
    // differs from the empty list of a folder that has no matching file.
    const zp::Owner<DIR, closedir> stream(opendir(folder.c_str()));
    if (!stream)
        return std::nullopt;
    std::vector<std::string> names;
    // The entry may be overwritten by the next readdir, so its name is copied into the list. A
    // folder named like a certificate file gets through here and is left to the code that opens
    // it.
    while (const dirent* entry = readdir(stream.get())) {
        const std::string extension = FileUtility::getFileExtension(entry->d_name);
        if (extension == "pem" || extension == "crt")
            names.emplace_back(entry->d_name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Every certificate of a file, which may hold keys and other blocks too. A damaged block spoils the file.
std::optional<zp::Certificates> EveryCertificate(std::string_view pem) {
    const zp::X509InfoStackPtr records = zp::PemReader(pem).Rest();
    // No value means a damaged block, and none of the file's certificates are used. A file with
    // only keys gives an empty list.
    if (!records)
        return std::nullopt;
    zp::Certificates certificates;
    for (int i = 0; i < sk_X509_INFO_num(records.get()); ++i) {
        // Records without a certificate are skipped. Sharing keeps the others alive after
        // `records` is released.
        if (X509* x509 = sk_X509_INFO_value(records.get(), i)->x509)
            certificates.push_back(zp::Share(x509));
    }
    return certificates;
}

// The anchors of every store. A file is known by what it is, not by its name.
zp::CertificateFiles& AuthorityFiles() {
    // One object serves all stores of the process, so a CA file read through one store needn't be
    // decoded again for another.
    static zp::CertificateFiles files(EveryCertificate, kLargestFile);
    return files;
}

}  // namespace

// Sets `m_folder` only on success. The emptiness of that string is what enumerateCert tests later.
long CFileCertStore::determineStoreLocation() {
    if (m_storeType == CERT_STORE_FILE_MACHINE) {
        m_folder = MachineFolder();
        return 0;
    }
    if (m_storeType != CERT_STORE_FILE_USER)
        return CERTIFICATE_ERROR_PROVIDER_ERROR;

    const std::optional<zp::Account> account = zp::FindAccount(m_userName);
    // A home equal to the common root would put the store's folder in a place shared by all, so
    // such an account is treated like a missing one and gets the root plus its name.
    const bool hasHome = account && account->home != zp::HomeRoot();
    // The name is checked only when it will be put into the path. An account with a home of its
    // own may have any name.
    if (!hasHome && CanSteerPath(m_userName))
        return CERTSTORE_ERROR_BAD_PARAMETER;
    m_folder = (hasHome ? account->home : zp::HomeRoot() + "/" + m_userName) + kStoreFolder;
    // Independent of which folder was chosen: a known account gives its uid even if its home was
    // passed over.
    m_user = account ? account->uid : kNoUser;
    return 0;
}

long CFileCertStore::enumerateCert(std::list<CCertificate*>& certificates, STACK_OF(X509) * authorities,
                                   eCertType type) const {
    const char* const subFolder = SubFolderOf(type);
    if (!subFolder)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Invalid cert type.");
    // Without its root, the path would be one below the working folder.
    if (m_folder.empty())
        return CERTSTORE_ERROR_NOT_INITIALIZED;
    std::vector<std::string> folders = {m_folder + subFolder};
    // Lets a user's store trust the machine's authorities too, after its own. Client and server
    // certificates are not looked up there.
    if (type == CERT_TYPE_CA && m_storeType == CERT_STORE_FILE_USER)
        folders.push_back(MachineFolder() + subFolder);

    bool found = false;
    for (const std::string& folder : folders) {
        const std::optional<std::vector<std::string>> names = CertificateFilesIn(folder);
        if (!names)
            continue;
        for (const std::string& name : *names)
            found = readFile(folder, name, type, certificates, authorities) || found;
        if (!found)
            LOG_WARN("Could not acquire any X509 certificates in the %s directory.", folder.c_str());
    }
    return found ? 0 : CERTSTORE_ERROR_CERT_NOT_FOUND;
}

bool CFileCertStore::readFile(const std::string& folder, const std::string& name, eCertType type,
                              std::list<CCertificate*>& certificates, STACK_OF(X509) * authorities) const {
    const std::string path = folder + name;
    // If the file can't be read as a whole, control falls through, and its first certificate alone
    // may still go to the list, apart from `authorities`.
    if (type == CERT_TYPE_CA && x509StackFromPEMFile(path, authorities) == 0)
        return true;

    std::string keyPath;
    if (type == CERT_TYPE_CLIENT) {
        // Cuts the extension and looks in the folder below: "client/a.crt" has its key in
        // "client/private/a.key".
        keyPath = folder + "private/" + name.substr(0, name.size() - kExtensionLength) + ".key";
        struct stat status {};
        // A client certificate is of use only with its key, so a missing key file passes over the
        // certificate. The key's contents play no part here.
        if (stat(keyPath.c_str(), &status) != 0) {
            WARN_FAILURE("_tstat", errno, "missing private key for client cert file: %s", path.c_str());
            return false;
        }
    }
    CFileCertificate* certificate = nullptr;
    if (certObjFromPEMFile(path, keyPath, m_storeType, certificate) != 0)
        return false;
    certificates.push_back(certificate);
    return true;
}

long CFileCertStore::x509StackFromPEMFile(const std::string& path, STACK_OF(X509) * stack) {
    zp::UniqueFd file;
    zp::Certificates certificates;
    int error = zp::OpenRegularFile(path, file);
    if (error == 0) {
        const zp::ErrorQueueGuard errors;
        error = AuthorityFiles().Read(file.get(), certificates);
    }
    // Tells damaged contents from a file that could not be opened or read. Both give the same
    // code, and only the logged text differs.
    if (error == EBADMSG) {
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND,
                         "PEM_X509_INFO_read_bio failed to convert file: %s to X509 certificates.",
                         path.c_str());
    }
    if (error != 0) {
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND, "BIO_new_file could not read file: %s. %s",
                         path.c_str(), zp::ErrorText(error).c_str());
    }
    for (zp::X509Ptr& certificate : certificates) {
        // Without a stack the certificates are dropped, and only the result counts. With one, each
        // push hands over ownership.
        if (stack && !zp::Push(stack, std::move(certificate)))
            return LOG_FAILURE("sk_X509_push", CERTSTORE_ERROR_MEMALLOC_FAILED);
    }
    return 0;
}

long CFileCertStore::certObjFromPEMFile(const std::string& path, const std::string& keyPath,
                                        uint32_t storeType, CFileCertificate*& certificate) const {
    certificate = nullptr;
    std::string pem;
    // Covers each return below, since the text may include a private key. Being declared after
    // `pem`, it is destroyed first, while the string still exists.
    const zp::WipeOnExit wipe(pem);
    if (zp::ReadRegularFile(path, pem, kLargestFile) != 0) {
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND,
                         "fopen Could not read file: %s. Please check file permissions.", path.c_str());
    }
    const zp::ErrorQueueGuard errors;
    const zp::X509Ptr x509 = zp::PemReader(pem).NextCertificate();
    if (!x509) {
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND,
                         "PEM_read_X509 Could not convert file: %s to a X509 certificate", path.c_str());
    }

    long result = 0;
    // Held by a unique_ptr so that the failure return deletes it. The caller gets ownership only
    // at the release.
    auto made = std::make_unique<CFileCertificate>(result, storeType, x509.get(), path, keyPath);
    if (result != 0)
        return WARN_FAILURE("CFileCertificate", result, "Error creating CFileCertificate object.");
    // The machine's store has no value here and leaves the key's user unset.
    if (m_user)
        made->SetKeyUser(*m_user);
    certificate = made.release();
    return 0;
}
