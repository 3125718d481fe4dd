#include <sys/stat.h>

#include <array>
#include <list>
#include <map>
#include <string>

#include <zp/CertificateFiles.h>
#include <zp/Files.h>
#include <zp/ThreadSafety.h>
#include <zp/Wipe.h>

namespace zp {
namespace {

using Clock = std::chrono::steady_clock;
using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// What keeping a file costs besides its certificates: the entry, its place in the index, and the vector.
constexpr size_t kEntryCost = 1024;

// Fetched once: looking the algorithm up again costs more than digesting a certificate. Never freed, so
// that it stays usable from a static destructor.
const EVP_MD* Sha256() {
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
    return fetched ? fetched : EVP_sha256();
}

std::optional<Digest> DigestOf(const std::string& contents) {
    Digest digest{};
    return EVP_Digest(contents.data(), contents.size(), digest.data(), nullptr, Sha256(), nullptr) == 1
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

}  // namespace

class CertificateFiles::Kept {
public:
    Kept(size_t mostKept, Clock::duration inUse) : m_mostKept(mostKept), m_inUse(inUse) {}

    // What was decoded from bytes with this digest, if it is kept.
    std::shared_ptr<const Certificates> Find(const Digest& digest) ZP_EXCLUDES(m_lock) {
        const MutexLock held(m_lock);
        const auto found = m_index.find(digest);
        if (found == m_index.end())
            return nullptr;
        const auto entry = found->second;
        entry->lastRead = Clock::now();
        m_byRecentRead.splice(m_byRecentRead.begin(), m_byRecentRead, entry);
        return entry->certificates;
    }

    // Keeps what was decoded from `size` bytes with this digest, if it finds the room.
    void Keep(const Digest& digest, size_t size, std::shared_ptr<const Certificates> certificates)
        ZP_EXCLUDES(m_lock) {
        const size_t weight = size + kEntryCost;
        const MutexLock held(m_lock);
        const Clock::time_point now = Clock::now();
        if (weight > m_mostKept || m_index.count(digest) > 0)  // too large, or decoded by another thread too
            return;
        while (m_weight + weight > m_mostKept) {
            if (now - m_byRecentRead.back().lastRead < m_inUse)
                return;
            forgetLeastRecent();
        }
        m_byRecentRead.push_front({digest, weight, now, std::move(certificates)});
        m_index.emplace(digest, m_byRecentRead.begin());
        m_weight += weight;
    }

private:
    struct Entry {
        Digest digest;
        size_t weight;
        Clock::time_point lastRead;
        std::shared_ptr<const Certificates> certificates;
    };
    using Entries = std::list<Entry>;

    void forgetLeastRecent() ZP_REQUIRES(m_lock) {
        const Entry& oldest = m_byRecentRead.back();
        m_weight -= oldest.weight;
        m_index.erase(oldest.digest);
        m_byRecentRead.pop_back();
    }

    const size_t m_mostKept;
    const Clock::duration m_inUse;
    Mutex m_lock;
    Entries m_byRecentRead ZP_GUARDED_BY(m_lock);  // the most recently read first
    std::map<Digest, Entries::iterator> m_index ZP_GUARDED_BY(m_lock);
    size_t m_weight ZP_GUARDED_BY(m_lock) = 0;  // of every entry
};

CertificateFiles::CertificateFiles(Decoder decoder, size_t largestFile, size_t mostKept,
                                   Clock::duration inUse)
    : m_decoder(decoder), m_largestFile(largestFile), m_kept(std::make_unique<Kept>(mostKept, inUse)) {}

CertificateFiles::~CertificateFiles() = default;

int CertificateFiles::Read(int descriptor, Certificates& certificates) {
    certificates.clear();
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return errno;
    if (!S_ISREG(status.st_mode))
        return EINVAL;

    std::string contents;
    const WipeOnExit wipe(contents);  // a key may lie among the certificates
    if (const int error = ReadAll(descriptor, contents, m_largestFile))
        return error;
    const std::optional<Digest> digest = DigestOf(contents);
    std::shared_ptr<const Certificates> decoded = digest ? m_kept->Find(*digest) : nullptr;
    if (!decoded) {
        std::optional<Certificates> fresh = m_decoder(contents);
        if (!fresh)
            return EBADMSG;
        decoded = std::make_shared<const Certificates>(std::move(*fresh));
        if (digest)
            m_kept->Keep(*digest, contents.size(), decoded);
    }
    certificates = ShareEach(*decoded);
    return 0;
}

}  // namespace zp
