// CFileCertStore: chains and verification, and the folders and their files.
#include "vpn/CommonCrypt/Certificates/FileCertStore.h"

#include <fcntl.h>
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
#include "vpn/CommonCrypt/Certificates/FileCertificate.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

namespace {

// Null after a failure, whose code is left in `result`.
zp::X509Ptr Decode(uint32_t length, const uint8_t* der, long& result) {
    // Starts as an empty object for GetX509FromDER to fill. Both branches below assign `result`,
    // so a code left there by an earlier call, as in gatherIssuers, does no harm.
    zp::X509Ptr x509(X509_new());
    if (!x509)
        result = LOG_FAILURE("X509_new", CERTSTORE_ERROR_PROVIDER_ERROR);
    else if ((result = COpenSSLCertUtils::GetX509FromDER(length, der, x509.get())) != 0)
        WARN_FAILURE("COpenSSLCertUtils::GetX509FromDER", result);
    return result == 0 ? std::move(x509) : nullptr;
}

}  // namespace

// A constructor can't return a code, so failure shows only in `result`. `m_folder` is then still
// empty, and enumerateCert answers CERTSTORE_ERROR_NOT_INITIALIZED.
CFileCertStore::CFileCertStore(long& result, std::string userName, uint32_t storeType)
    : MemberCertStore(storeType), m_userName(std::move(userName)) {
    COpensslUtility::InitOpenSSL(/*cryptoOnly=*/true);
    result = determineStoreLocation();
    if (result != 0)
        LOG_FAILURE("CFileCertStore::determineStoreLocation", result);
}

long CFileCertStore::Enumerate(eCertType type, std::list<CCertificate*>& certificates) {
    if (type == CERT_TYPE_UNKNOWN)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    const long result = enumerateCert(certificates, nullptr, type);
    // An empty or missing folder is an ordinary state, so it is returned without being logged as a
    // failure.
    if (result != 0 && result != CERTSTORE_ERROR_CERT_NOT_FOUND)
        LOG_FAILURE("CFileCertStore::enumerateCert", result);
    return result;
}

long CFileCertStore::OpenCertificate(uint32_t length, const uint8_t* der, CCertificate*& certificate) {
    certificate = nullptr;
    // Holds the object until it is known to be good. On failure the caller's pointer stays null,
    // and on success the caller owns the certificate.
    std::unique_ptr<CFileCertificate> opened;
    PROPAGATE_FAILURE(open({length, der, nullptr}, opened));
    certificate = opened.release();
    return 0;
}

// Builds the certificate in one of two ways: around an X509 that the caller has already decoded,
// or empty and then filled from the bytes by Open. The bytes are required in both cases.
long CFileCertStore::open(const zp::PresentedCertificate& presented,
                          std::unique_ptr<CFileCertificate>& opened) const {
    if (presented.length == 0 || !presented.der)
        return CERTSTORE_ERROR_BAD_PARAMETER;
    long result = 0;
    opened = presented.decoded ? std::make_unique<CFileCertificate>(result, m_storeType, *presented.decoded)
                               : std::make_unique<CFileCertificate>(result, m_storeType);
    RETURN_IF_FAILED("CFileCertificate", result);
    if (!presented.decoded)
        RETURN_IF_FAILED("CFileCertificate::Open", opened->Open(presented.length, presented.der));
    return 0;
}

long CFileCertStore::GetCertChain(CCertificate* certificate, std::list<CCertificate*>& chain) {
    // The chain has to be empty because the swap at the end would move old entries into `made`.
    // CCollectiveCertStore::GetCertChain passes a new list for each store.
    if (!certificate || !chain.empty())
        return CERTSTORE_ERROR_BAD_PARAMETER;
    const zp::X509StackPtr issuers(sk_X509_new_null());
    const zp::X509StackPtr built(sk_X509_new_null());
    if (!issuers || !built)
        return LOG_FAILURE("sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
    gatherIssuers(issuers.get());

    // The certificate may come from another kind of store, so it is taken over through its DER
    // form rather than by a cast.
    zp::DerBuffer der;
    RETURN_IF_FAILED("GetCertDERAlloc", certificate->GetCertDERAlloc(der.length, der.bytes));
    long result = 0;
    const zp::X509Ptr leaf = Decode(der.length, der.bytes, result);
    PROPAGATE_FAILURE(result);
    STACK_OF(X509)* links = built.get();
    RETURN_IF_FAILED("COpenSSLCertUtils::GetCertChain",
                     COpenSSLCertUtils::GetCertChain(leaf.get(), issuers.get(), links));

    zp::OwnedCertificates made;
    for (int i = 0; i < sk_X509_num(links); ++i) {
        // Put in the list before `result` is checked, so that `made` already holds the object if
        // its constructor reports a failure.
        made.list.push_back(new CFileCertificate(result, m_storeType, sk_X509_value(links, i)));
        RETURN_IF_FAILED("CFileCertificate", result);
    }
    // Reached only when every link has its object, so the caller gets the whole chain or nothing.
    chain.swap(made.list);
    return 0;
}

// An issuer that is left out only makes the chain shorter.
void CFileCertStore::gatherIssuers(STACK_OF(X509) * issuers) const {
    // The candidates are the trusted certificates from the folders, followed by those added for
    // verification. A failure to read the folders is only logged, since the added ones may still
    // suffice.
    long result = readAuthorities(issuers);
    if (result != 0)
        WARN_FAILURE("enumerateCert", result);
    // Each entry has its bytes and perhaps a decoded form. The decoded form is shared if there is
    // one, and only the others are decoded here.
    for (const auto& [der, decoded] : m_verificationCerts) {
        zp::Push(issuers, decoded ? zp::Share(decoded.get())
                                  : Decode(static_cast<uint32_t>(der.size()), der.data(), result));
    }
}

long CFileCertStore::readAuthorities(STACK_OF(X509) * authorities) const {
    // Takes the single certificates that readFile makes from CA files it could not read as a
    // whole. They don't reach `authorities`, so they are not trusted.
    zp::OwnedCertificates ofDamagedFiles;
    return enumerateCert(ofDamagedFiles.list, authorities, CERT_TYPE_CA);
}

long CFileCertStore::VerifyPresented(const zp::PresentedCertificate& leaf, eCertContextID context,
                                     const char* serverName, uint32_t& reasons) {
    const long result = verify(leaf, context, serverName, reasons);
    // Any bit of the FIPS group also sets the general bit, which is the one that callers such as
    // filterFIPS test. The result code is not changed by this.
    if (reasons & CONFIRM_REASONS_FIPS)
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
    return result;
}

// Makes a new certificate object for each call and gives it the extra issuers, the trusted
// certificates and the pins. All of them must be in place before Verify runs, as it works on what
// the object holds by then.
long CFileCertStore::verify(const zp::PresentedCertificate& leaf, eCertContextID context,
                            const char* serverName, uint32_t& reasons) const {
    std::unique_ptr<CFileCertificate> certificate;
    PROPAGATE_FAILURE(open(leaf, certificate));
    for (const auto& [der, decoded] : m_verificationCerts) {
        const long result =
            decoded ? certificate->ShareVerificationCert(decoded.get())
                    : certificate->AddVerificationCert(static_cast<uint32_t>(der.size()), der.data());
        // An issuer that can't be added is only logged. If the chain needed it, Verify is what
        // decides the outcome.
        if (result != 0)
            WARN_FAILURE("CFileCertificate::AddVerificationCert", result);
    }

    const zp::X509StackPtr trusted(sk_X509_new_null());
    if (!trusted)
        return LOG_FAILURE("sk_X509_new_null", CERTSTORE_ERROR_PROVIDER_ERROR);
    long result = readAuthorities(trusted.get());
    // The verification goes on with whatever was read. Finding no file isn't even logged, as a
    // store without a ca/ folder is normal.
    if (result != 0 && result != CERTSTORE_ERROR_CERT_NOT_FOUND)
        WARN_FAILURE("CFileCertStore::enumerateCert", result);
    // The count decides, not the result above: a damaged CA file can count as found and still add
    // nothing to the stack. With nothing in it, SetTrusted is not called.
    result = sk_X509_num(trusted.get()) > 0 ? certificate->SetTrusted(trusted.get()) : 0;
    if (result != 0)
        WARN_FAILURE("CFileCertificate::setTrusted", result);
    certificate->SetCertificatePinList(m_pinList);

    result = certificate->Verify(context, /*checkRevocation=*/false, serverName, reasons);
    // Failures that the user may be asked about are expected outcomes, so they are returned
    // without an error in the log.
    if (result != 0 && !zp::IsAskUserFailure(result))
        LOG_FAILURE("CFileCertificate::Verify", result);
    return result;
}

long CFileCertStore::ImportPKCS12(uint32_t /*length*/, const uint8_t* /*bundle*/,
                                  const std::string& /*password*/, const std::string& /*label*/,
                                  CCertificate*& /*certificate*/) {
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

long CFileCertStore::ImportCertificate(const std::vector<uint8_t>& /*der*/, const std::string& /*label*/,
                                       eCertType /*type*/, CCertificate** /*certificate*/) {
    return CERTSTORE_ERROR_NOT_IMPLEMENTED;
}

bool CFileCertStore::FindCertInStore(const std::vector<uint8_t>& /*der*/, eCertType /*type*/) {
    return false;
}

// Where the folders are, and how their files are read.

namespace {

// Begins and ends with a slash, so it fits between a home and a subfolder: "/home/user1" and "ca/"
// give "/home/user1/.pellandra/certificates/ca/".
constexpr char kStoreFolder[] = "/.pellandra/certificates/";
// The sizeof counts the closing null, so this is 5 - 1 = 4. It holds for ".crt" as well, and
// readFile relies on both having the same length.
constexpr size_t kExtensionLength = sizeof ".pem" - 1;
// Many times the bundle of all public authorities.
constexpr size_t kLargestFile = size_t{16} << 20;
// The machine's room holds a largest file and more; the users' folders share the rest.
constexpr size_t kMostKeptAuthorities = size_t{24} << 20;
constexpr size_t kMostKeptAuthoritiesOfUsers = size_t{8} << 20;
// The largest uid_t, which calls such as chown take as no id at all. It marks a user's store
// without an account, whereas a machine's store leaves `m_user` empty.
constexpr auto kNoUser = static_cast<uid_t>(-1);

constexpr std::pair<eCertType, const char*> s_certTypePathMap[] = {
    {CERT_TYPE_CLIENT, "client/"},
    {CERT_TYPE_CA, "ca/"},
    {CERT_TYPE_SERVER, "server/"},
};

// Null for a type that has no folder, which enumerateCert turns into an error.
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

// True for a name that could lead out of its place in a path. ".." is refused anywhere, so "a..b"
// is too. A null character would end the path early in C calls and cut off what follows the name.
bool CanSteerPath(const std::string& name) {
    return name.find('/') != std::string::npos || name.find("..") != std::string::npos ||
           name.find('\0') != std::string::npos;
}

// Sorted, so that the choice between two issuers of one name is the same everywhere. Nothing if the
// folder cannot be opened.
std::optional<std::vector<std::string>> CertificateFilesIn(const std::string& folder) {
    // O_DIRECTORY makes the open fail if the path is something other than a folder. The caller
    // skips such a path, while an existing folder without matching files gives an empty list.
    const zp::UniqueFd opened = zp::OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (!opened)
        return std::nullopt;
    std::vector<std::string> names = zp::FolderEntries(opened.get());
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) {
                                   const std::string extension = FileUtility::getFileExtension(name);
                                   return extension != "pem" && extension != "crt";
                               }),
                names.end());
    std::sort(names.begin(), names.end());
    return names;
}

// Every certificate of a file, which may hold keys and other blocks too. A damaged block spoils the file.
std::optional<zp::Certificates> EveryCertificate(std::string_view pem) {
    const zp::X509InfoStackPtr records = zp::PemReader(pem).Rest();
    // Null stands for a damaged block. A file that decodes but has no certificate gives an empty
    // list instead, which is not a failure.
    if (!records)
        return std::nullopt;
    zp::Certificates certificates;
    for (int i = 0; i < sk_X509_INFO_num(records.get()); ++i) {
        // A record may hold just a key or a revocation list, and then has no certificate. The
        // certificate is shared because `records` gives up its own hold on return.
        if (X509* x509 = sk_X509_INFO_value(records.get(), i)->x509)
            certificates.push_back(zp::Share(x509));
    }
    return certificates;
}

// The anchors of every store. A file is known by its contents, not by its name.
zp::CertificateFiles& AuthorityFiles() {
    // Built on the first call and then used by every CFileCertStore in the process. C++ makes sure
    // that this happens once, even if threads call at the same time.
    static zp::CertificateFiles files(EveryCertificate, kLargestFile, kMostKeptAuthorities,
                                      kMostKeptAuthoritiesOfUsers);
    return files;
}

}  // namespace

// Both failures return before `m_folder` is set, so a store with a folder is one whose location
// was worked out.
long CFileCertStore::determineStoreLocation() {
    if (m_storeType == CERT_STORE_FILE_MACHINE) {
        m_folder = MachineFolder();
        return 0;
    }
    if (m_storeType != CERT_STORE_FILE_USER)
        return CERTIFICATE_ERROR_PROVIDER_ERROR;

    const std::optional<zp::Account> account = zp::FindAccount(m_userName);
    // An account whose home is the root of all homes counts as having none, so that its folder
    // isn't placed directly in that root. Its name is then added below the root.
    const bool hasHome = account && account->home != zp::HomeRoot();
    // The name matters only if it becomes part of the path. With a home from the account, it is
    // not used there.
    if (!hasHome && CanSteerPath(m_userName))
        return CERTSTORE_ERROR_BAD_PARAMETER;
    m_folder = (hasHome ? account->home : zp::HomeRoot() + "/" + m_userName) + kStoreFolder;
    // The account's uid is kept even when its home was not usable. certObjFromPEMFile passes it on
    // as the key's user.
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
    // A user's own authorities come first, and the machine's are added to them. The other types
    // are read from the store's own folder only.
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
    // One usable file is enough for success. Files that could not be read don't change that.
    return found ? 0 : CERTSTORE_ERROR_CERT_NOT_FOUND;
}

bool CFileCertStore::readFile(const std::string& folder, const std::string& name, eCertType type,
                              std::list<CCertificate*>& certificates, STACK_OF(X509) * authorities) const {
    const std::string path = folder + name;
    // A CA file adds all its certificates to `authorities`. If that fails, the file goes on to the
    // code below, which tries for its first certificate alone and puts it in the list.
    if (type == CERT_TYPE_CA && x509StackFromPEMFile(path, authorities) == 0)
        return true;

    std::string keyPath;
    if (type == CERT_TYPE_CLIENT) {
        // For "a.pem" the size is 5, so substr(0, 1) leaves "a" and the key is "private/a.key".
        // "a.crt" leads to the same key.
        keyPath = folder + "private/" + name.substr(0, name.size() - kExtensionLength) + ".key";
        struct stat status {};
        // Only the presence of the key file is checked, so that a client certificate without a key
        // is not offered. The key itself isn't read here.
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

// With a null `stack` the file is still opened and decoded, so the result says whether it is
// usable.
long CFileCertStore::x509StackFromPEMFile(const std::string& path, STACK_OF(X509) * stack) {
    zp::UniqueFd file;
    struct stat status {};
    zp::Certificates certificates;
    int error = zp::OpenRegularFile(path, file, status);
    if (error == 0) {
        const zp::ErrorQueueGuard errors;
        error = AuthorityFiles().Read(file.get(), status, certificates);
    }
    // EBADMSG stands for contents that did not decode. Any other error comes from opening or
    // reading the file, and its text goes into the log.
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
        // Ownership moves to the stack. If a push fails, the certificates pushed before it stay
        // there.
        if (stack && !zp::Push(stack, std::move(certificate)))
            return LOG_FAILURE("sk_X509_push", CERTSTORE_ERROR_MEMALLOC_FAILED);
    }
    return 0;
}

long CFileCertStore::certObjFromPEMFile(const std::string& path, const std::string& keyPath,
                                        uint32_t storeType, CFileCertificate*& certificate) const {
    certificate = nullptr;
    std::string pem;
    // A PEM file may hold a private key beside the certificate, so the text is wiped on every way
    // out. It is declared after `pem` and therefore runs before the string is destroyed.
    const zp::WipeOnExit wipe(pem);
    if (zp::ReadRegularFile(path, pem, kLargestFile) != 0) {
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND,
                         "fopen Could not read file: %s. Please check file permissions.", path.c_str());
    }
    const zp::ErrorQueueGuard errors;
    // Only the first certificate is taken, and any that follow are ignored.
    const zp::X509Ptr x509 = zp::PemReader(pem).NextCertificate();
    if (!x509) {
        return FAIL_WITH(CERTSTORE_ERROR_CERT_NOT_FOUND,
                         "PEM_read_X509 Could not convert file: %s to a X509 certificate", path.c_str());
    }

    long result = 0;
    // `keyPath` is empty unless readFile was asked for client certificates. If the constructor
    // reports a failure, `made` deletes the object and the caller's pointer stays null.
    auto made = std::make_unique<CFileCertificate>(result, storeType, x509.get(), path, keyPath);
    if (result != 0)
        return WARN_FAILURE("CFileCertificate", result, "Error creating CFileCertificate object.");
    // Set for a user's store only, where it is the account's uid or kNoUser. For the machine's
    // store no user is named.
    if (m_user)
        made->SetKeyUser(*m_user);
    certificate = made.release();
    return 0;
}
