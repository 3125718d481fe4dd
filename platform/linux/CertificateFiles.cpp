#include <sys/stat.h>
#include <unistd.h>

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

// The decodes kept for one group of owners, within that group's own room.
class Room {
public:
    explicit Room(size_t most) : m_most(most) {}

    // What was decoded from bytes with this digest, if it is kept here, now counted as read.
    std::shared_ptr<const Certificates> Find(const Digest& digest, Clock::time_point now) {
        const auto found = m_index.find(digest);
        if (found == m_index.end())
            return nullptr;
        const auto entry = found->second;
        entry->lastRead = now;
        m_byRecentRead.splice(m_byRecentRead.begin(), m_byRecentRead, entry);
        return entry->certificates;
    }

    // The same without counting it as read, for the other group.
    std::shared_ptr<const Certificates> Peek(const Digest& digest) const {
        const auto found = m_index.find(digest);
        return found == m_index.end() ? nullptr : found->second->certificates;
    }

    // Keeps what was decoded from `size` bytes with this digest, if it finds the room among entries not
    // read within `inUse`.
    void Keep(const Digest& digest, size_t size, std::shared_ptr<const Certificates> certificates,
              Clock::time_point now, Clock::duration inUse) {
        const size_t weight = size + kEntryCost;
        if (weight > m_most || m_index.count(digest) > 0)  // too large, or decoded by another thread too
            return;
        while (m_weight + weight > m_most) {
            if (now - m_byRecentRead.back().lastRead < inUse)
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

    void forgetLeastRecent() {
        const Entry& oldest = m_byRecentRead.back();
        m_weight -= oldest.weight;
        m_index.erase(oldest.digest);
        m_byRecentRead.pop_back();
    }

    const size_t m_most;
    Entries m_byRecentRead;  // the most recently read first
    std::map<Digest, Entries::iterator> m_index;
    size_t m_weight = 0;  // of every entry
};

}  // namespace

class CertificateFiles::Kept {
public:
    Kept(size_t mostKept, size_t mostKeptOfOthers, Clock::duration inUse)
        : m_inUse(inUse), m_rooms{Room(mostKept), Room(mostKeptOfOthers)} {}

    // What was decoded from `size` bytes with this digest, if either group keeps it. Bytes that only the
    // other group keeps are not decoded again, but they take room of this group's own.
    std::shared_ptr<const Certificates> Find(bool machines, const Digest& digest, size_t size)
        ZP_EXCLUDES(m_lock) {
        const MutexLock held(m_lock);
        const Clock::time_point now = Clock::now();
        Room& own = m_rooms[machines ? 0 : 1];
        if (std::shared_ptr<const Certificates> found = own.Find(digest, now))
            return found;
        std::shared_ptr<const Certificates> shared = m_rooms[machines ? 1 : 0].Peek(digest);
        if (shared)
            own.Keep(digest, size, shared, now, m_inUse);
        return shared;
    }

    void Keep(bool machines, const Digest& digest, size_t size,
              std::shared_ptr<const Certificates> certificates) ZP_EXCLUDES(m_lock) {
        const MutexLock held(m_lock);
        m_rooms[machines ? 0 : 1].Keep(digest, size, std::move(certificates), Clock::now(), m_inUse);
    }

private:
    const Clock::duration m_inUse;
    Mutex m_lock;
    std::array<Room, 2> m_rooms ZP_GUARDED_BY(m_lock);  // the machine's, then every other owner's
};

CertificateFiles::CertificateFiles(Decoder decoder, size_t largestFile, size_t mostKept,
                                   size_t mostKeptOfOthers, Clock::duration inUse)
    : m_decoder(decoder),
      m_largestFile(largestFile),
      m_kept(std::make_unique<Kept>(mostKept, mostKeptOfOthers, inUse)) {}

CertificateFiles::~CertificateFiles() = default;

int CertificateFiles::Read(int descriptor, Certificates& certificates) {
    certificates.clear();
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return errno;
    return Read(descriptor, status, certificates);
}

int CertificateFiles::Read(int descriptor, const struct stat& status, Certificates& certificates) {
    certificates.clear();
    if (!S_ISREG(status.st_mode))
        return EINVAL;

    std::string contents;
    const WipeOnExit wipe(contents);  // a key may lie among the certificates
    if (const int error = ReadAll(descriptor, status, contents, m_largestFile))
        return error;
    // Root's files and this process's own are the machine's: no other user can give a file either owner.
    const bool machines = status.st_uid == 0 || status.st_uid == geteuid();
    const std::optional<Digest> digest = DigestOf(contents);
    std::shared_ptr<const Certificates> decoded =
        digest ? m_kept->Find(machines, *digest, contents.size()) : nullptr;
    if (!decoded) {
        std::optional<Certificates> fresh = m_decoder(contents);
        if (!fresh)
            return EBADMSG;
        decoded = std::make_shared<const Certificates>(std::move(*fresh));
        if (digest)
            m_kept->Keep(machines, *digest, contents.size(), decoded);
    }
    certificates = ShareEach(*decoded);
    return 0;
}

}  // namespace zp
