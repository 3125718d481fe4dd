/*
 * Does with bare OpenSSL and POSIX calls the work that the library is measured against: digesting
 * a file, keeping trust anchors loaded, checking a code signature and talking to a helper process.
 * The anchor classes hold a store beside the stamps of what it was read from, and rebuild it when
 * fresh stamps differ. CheckCodeSignature takes such a store and changes its verification
 * settings. BareHelper listens from its construction on; Spawn must come before Exchange.
 */
#include "bench/Baselines.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <boost/algorithm/hex.hpp>

#include <zp/ProductSettings.h>

#include "bench/Benchmarks.h"
#include "bench/Comparison.h"

namespace zp::bench {
namespace {

constexpr size_t kBlockSize = size_t{64} * 1024;
constexpr int kConnectTimeoutMs = 30000;
// Longer than the library waits before it trusts that a file it has read has stopped changing.
constexpr std::chrono::milliseconds kSettled{2500};

bool operator==(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::chrono::system_clock::time_point TimePointOf(const timespec& time) {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec)));
}

X509StorePtr StoreOf(const std::vector<std::string>& paths) {
    X509StorePtr store(X509_STORE_new());
    Check(store != nullptr, "X509_STORE_new");
    for (const std::string& path : paths)
        Check(X509_STORE_load_file(store.get(), path.c_str()) == 1, "reading the anchors");
    return store;
}

time_t SigningTime(CMS_SignerInfo* signer) {
    const auto* time = static_cast<const ASN1_TIME*>(
        CMS_signed_get0_data_by_OBJ(signer, OBJ_nid2obj(NID_pkcs9_signingTime), -1, V_ASN1_UTCTIME));
    tm fields{};
    // A null time must not reach ASN1_TIME_to_tm, which would take it for the current time. An
    // attribute of another type than UTCTime also comes back null, and throws.
    Check(time && ASN1_TIME_to_tm(time, &fields) == 1, "reading the signing time");
    return timegm(&fields);
}

// Must run after CMS_verify, which finds the signer's certificate and attaches it to `signer`;
// until then `certificate` would stay null.
void CheckSigner(CMS_SignerInfo* signer) {
    X509* certificate = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, nullptr, nullptr);
    char unit[64] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_organizationalUnitName, unit,
                              sizeof unit);
    Check(std::string_view(unit) == settings::kTeamId, "the signer's team");
    Check((X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) != 0, "the signer's purpose");
}

}  // namespace

std::string Sha256OfFile(const std::string& path) {
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const EvpMdCtxPtr context(EVP_MD_CTX_new());
    Check(file && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1, "starting a digest");

    std::vector<char> block(kBlockSize);
    // At the end of the file read gives 0 and the loop stops. An error gives -1, which enters the
    // body and throws before it could pass for a length. An empty file yields the digest of no
    // bytes.
    while (const ssize_t count = read(file.get(), block.data(), block.size()))
        Check(count > 0 && EVP_DigestUpdate(context.get(), block.data(), count) == 1, "digesting a file");

    unsigned char digest[SHA256_DIGEST_LENGTH];
    Check(EVP_DigestFinal_ex(context.get(), digest, nullptr) == 1, "finishing a digest");
    std::string hex;
    boost::algorithm::hex_lower(std::begin(digest), std::end(digest), std::back_inserter(hex));
    return hex;
}

void LetSettle(const std::vector<std::string>& paths) {
    if (QuickRun())
        return;
    // With no paths the wake-up time lies far in the past, so the sleep ends at once. If the last
    // change was at 10.0 s, the sleep lasts until 12.5 s.
    auto latest = std::chrono::system_clock::time_point::min();
    for (const std::string& path : paths) {
        const std::optional<Stamp> stamp = Stamp::Of(path);
        Check(stamp.has_value(), "a file to settle");
        latest = std::max({latest, TimePointOf(stamp->modified), TimePointOf(stamp->changed)});
    }
    std::this_thread::sleep_until(latest + kSettled);
}

std::optional<Stamp> Stamp::Of(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return Stamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

bool Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified == other.modified && changed == other.changed;
}

X509_STORE* AnchorsFile::Current() {
    // The stamp is taken before the file is read. If the file changes in between, the older stamp
    // stays with the newer content, and the next call reads it again.
    std::optional<Stamp> stamp = Stamp::Of(m_path);
    Check(stamp.has_value(), "the anchors' stamp");
    // m_stamp is set right after m_store, so it holds a value whenever m_store is not null.
    if (!m_store || !(*stamp == *m_stamp)) {
        m_store = StoreOf({m_path});
        m_stamp = stamp;
    }
    return m_store.get();
}

X509_STORE* AnchorsFolder::Current() {
    std::map<std::string, Stamp> stamps;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir(m_path.c_str()), closedir);
    Check(folder != nullptr, "opendir");
    while (const dirent* entry = readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        std::optional<Stamp> stamp = Stamp::Of(m_path + "/" + name);
        Check(stamp.has_value(), "a file's stamp");
        stamps.emplace(name, *stamp);
    }

    // Both maps are sorted by name, so the order in which readdir lists the files does not matter.
    if (!m_store || stamps != m_stamps) {
        std::vector<std::string> paths;
        for (const auto& [name, stamp] : stamps)
            paths.push_back(m_path + "/" + name);
        m_store = StoreOf(paths);
        // This only registers the folder. OpenSSL opens files there when it looks for an issuer,
        // so they have no part in the stamps.
        Check(!m_withSystemFolder || X509_STORE_load_path(m_store.get(), X509_get_default_cert_dir()) == 1,
              "the distribution's anchors");
        m_stamps = std::move(stamps);
    }
    return m_store.get();
}

void CheckCodeSignature(const std::string& path, X509_STORE* anchors) {
    const BioPtr file(BIO_new_file((path + ".codesig").c_str(), "rb"));
    const CmsPtr cms(file ? d2i_CMS_bio(file.get(), nullptr) : nullptr);
    Check(cms != nullptr, "reading the signature");
    CMS_SignerInfo* signer = sk_CMS_SignerInfo_value(CMS_get0_SignerInfos(cms.get()), 0);
    const time_t signingTime = SigningTime(signer);
    Check(signingTime >= static_cast<time_t>(settings::kDefaultKillDate), "the kill date");

    // By default CMS_verify wants a certificate fit for signing mail; CheckSigner asks for code
    // signing instead. Verifying as of the signing time accepts a certificate that has expired
    // since. Both settings stay on the caller's store.
    X509_STORE_set_purpose(anchors, X509_PURPOSE_ANY);
    X509_VERIFY_PARAM_set_time(X509_STORE_get0_param(anchors), signingTime);
    const BioPtr content(BIO_new(BIO_s_mem()));
    Check(CMS_verify(cms.get(), nullptr, anchors, nullptr, content.get(), CMS_BINARY) == 1, "CMS_verify");
    CheckSigner(signer);

    char* text = nullptr;
    const long length = BIO_get_mem_data(content.get(), &text);
    // The signature covers this short text, not the file itself; the digest in it ties it to the
    // file's bytes.
    const std::string expected =
        std::string("identifier=") + settings::kBrowserSigningId + "\nsha256=" + Sha256OfFile(path) + "\n";
    Check(std::string_view(text, length) == expected, "the signed content");
}

// m_port is declared before m_listener, so its initialiser cannot overwrite what Listen leaves in
// it. Spawn hands the port to the helper.
BareHelper::BareHelper(std::string path, std::string farewell)
    : m_path(std::move(path)), m_farewell(std::move(farewell)), m_listener(example::Listen(m_port)) {}

void BareHelper::Spawn() {
    std::string port = std::to_string(m_port);
    char* const arguments[] = {m_path.data(), port.data(), nullptr};
    Check(posix_spawn(&m_pid, m_path.c_str(), nullptr, nullptr, arguments, environ) == 0, "posix_spawn");

    // accept4 alone would block for good if the helper died before connecting. When poll gives up
    // after 30 seconds, m_pid is set but m_channel is not, so Close sends SIGTERM.
    pollfd listener{m_listener.get(), POLLIN, 0};
    Check(poll(&listener, 1, kConnectTimeoutMs) == 1, "waiting for the helper");
    m_channel.emplace(UniqueFd(accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC)));
    Check(receive().find("ready") != std::string::npos, "the helper's greeting");
}

std::string BareHelper::Exchange(const std::string& frame) {
    Check(m_channel && m_channel->SendBytes(frame), "sending a frame");
    return receive();
}

void BareHelper::Close() {
    // Clearing m_pid first keeps a second call, such as the destructor's after an explicit Close,
    // from signalling or awaiting a process already reaped.
    if (const pid_t pid = std::exchange(m_pid, 0)) {
        if (!m_channel || !m_channel->SendBytes(m_farewell))
            kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    m_channel.reset();
}

std::string BareHelper::receive() {
    std::optional<example::Frame> frame = m_channel ? m_channel->Receive() : std::nullopt;
    if (!frame)
        throw std::runtime_error("receiving a frame");
    return std::move(frame->payload);
}

}  // namespace zp::bench
