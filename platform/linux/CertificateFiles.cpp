#include <sys/stat.h>

#include <array>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include <zp/CertificateFiles.h>
#include <zp/Files.h>
#include <zp/Wipe.h>

namespace zp {
namespace {

// FAT counts the time in steps of two seconds, and no file system that Linux mounts counts coarser.
constexpr time_t kCoarsestClockStep = 2;
// What one place keeps at most, counting each file once and each of its certificates once more. A file
// that would go beyond it makes room by having all others forgotten.
constexpr size_t kMostKept = 4096;

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

struct FileKey {
    bool operator<(const FileKey& other) const {
        return std::tie(device, inode) < std::tie(other.device, other.inode);
    }

    dev_t device;
    ino_t inode;
};

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What changes with the contents. On the usual file systems only the kernel sets the status change time,
// so a user who puts the modification time back after a write still gives the change away.
struct Version {
    bool operator==(const Version& other) const {
        return size == other.size && modified == other.modified && changed == other.changed;
    }

    off_t size;
    timespec modified;
    timespec changed;
};

// A change made after `now` can leave the times as they are only while they lie less than a step of
// the coarsest clock before it.
bool IsSettled(const Version& version, const timespec& now) {
    const time_t latest = std::max(version.modified.tv_sec, version.changed.tv_sec);
    return latest + kCoarsestClockStep < now.tv_sec;
}

std::optional<Digest> DigestOf(const std::string& contents) {
    Digest digest{};
    return EVP_Digest(contents.data(), contents.size(), digest.data(), nullptr, EVP_sha256(), nullptr) == 1
               ? std::optional(digest)
               : std::nullopt;
}

Certificates ShareEach(const Certificates& kept) {
    Certificates shared;
    shared.reserve(kept.size());
    for (const X509Ptr& certificate : kept)
        shared.push_back(Share(certificate.get()));
    return shared;
}

// What a file held when it was read.
struct Reading {
    Version version;
    Digest digest;
    bool settled;  // whether the version alone tells a change
    std::shared_ptr<const Certificates> certificates;
};

}  // namespace

struct CertificateFiles::Kept {
    // A copy of what was read from this version of the file, if anything.
    std::optional<Reading> Find(const FileKey& key, const Version& version) {
        const std::lock_guard<std::mutex> held(lock);
        const auto found = readings.find(key);
        if (found == readings.end() || !(found->second.version == version))
            return std::nullopt;
        return found->second;
    }

    void Keep(const FileKey& key, Reading reading) {
        const std::lock_guard<std::mutex> held(lock);
        forget(key);
        const size_t weight = 1 + reading.certificates->size();
        if (weight > kMostKept)
            return;
        if (weight + total > kMostKept) {
            readings.clear();
            total = 0;
        }
        total += weight;
        readings.emplace(key, std::move(reading));
    }

    void Forget(const FileKey& key) {
        const std::lock_guard<std::mutex> held(lock);
        forget(key);
    }

private:
    void forget(const FileKey& key) {
        const auto found = readings.find(key);
        if (found != readings.end()) {
            total -= 1 + found->second.certificates->size();
            readings.erase(found);
        }
    }

    std::mutex lock;
    std::map<FileKey, Reading> readings;
    size_t total = 0;
};

CertificateFiles::CertificateFiles(Decoder decoder, size_t largestFile)
    : m_decoder(decoder), m_largestFile(largestFile), m_kept(std::make_unique<Kept>()) {}

CertificateFiles::~CertificateFiles() = default;

int CertificateFiles::Read(int descriptor, Certificates& certificates) {
    certificates.clear();
    // The clock is read first, so that any change after it shows in the times that the file has now.
    timespec now{};
    struct stat status {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || fstat(descriptor, &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return EINVAL;
    const FileKey key{status.st_dev, status.st_ino};
    const Version version{status.st_size, status.st_mtim, status.st_ctim};

    const std::optional<Reading> known = m_kept->Find(key, version);
    if (known && known->settled) {
        certificates = ShareEach(*known->certificates);
        return 0;
    }

    std::string contents;
    const WipeOnExit wipe(contents);  // a key may lie among the certificates
    if (const int error = ReadAll(descriptor, contents, m_largestFile))
        return error;
    const std::optional<Digest> digest = DigestOf(contents);
    std::shared_ptr<const Certificates> decoded;
    if (known && digest == known->digest) {
        decoded = known->certificates;
    } else if (std::optional<Certificates> fresh = m_decoder(contents)) {
        decoded = std::make_shared<const Certificates>(std::move(*fresh));
    } else {
        m_kept->Forget(key);
        return EBADMSG;
    }

    certificates = ShareEach(*decoded);
    if (digest)
        m_kept->Keep(key, {version, *digest, IsSettled(version, now), std::move(decoded)});
    return 0;
}

}  // namespace zp
