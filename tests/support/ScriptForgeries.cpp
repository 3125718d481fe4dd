#include "tests/support/ScriptForgeries.h"

#include <zp/ProductSettings.h>

#include "tests/support/Keychains.h"
#include "vpn/Common/SignFile.h"

namespace zp::test {
namespace {

constexpr long kBadSignature = 0xFE21000E;
constexpr long kBadBlock = 0xFE210022;
constexpr long kBadSigner = 0xFE210020;
constexpr long kBadTime = 0xFE210026;

CertBuilder TeamCert(const char* purposes = "codeSigning", const std::string& team = settings::kTeamId) {
    constexpr time_t kLongAgo = -30 * 365 * kDay;
    return CertBuilder("CN=Release signer/OU=" + team)
        .Valid(kLongAgo, kDay)
        .Extension("extendedKeyUsage", purposes);
}

}  // namespace

ScriptSigner::ScriptSigner(std::string path, const std::string& commands, std::string name)
    : m_path(std::move(path)), m_body(SignableScript(commands)), m_name(std::move(name)) {
    AddToSystemKeychain(m_root);
}

Signing ScriptSigner::Genuine() const {
    return By(TeamCert());
}

Signing ScriptSigner::By(const CertBuilder& signer) const {
    Signing signing = SigningBy(signer.SignedBy(m_issuer), m_name);
    signing.intermediate = m_issuer.Der();
    return signing;
}

void ScriptSigner::Write(const Signing& signing) const {
    WriteSignedFile(m_path, m_body, signing);
}

std::vector<ScriptSigner::Forgery> ScriptSigner::Forgeries() const {
    std::vector<Forgery> all;
    for (const std::vector<Forgery>& group : {withAlteredFile(), withAlteredSigning(), withUnfitSigner()})
        all.insert(all.end(), group.begin(), group.end());
    return all;
}

std::vector<ScriptSigner::Forgery> ScriptSigner::withAlteredFile() const {
    const auto changingByteAfter = [this](const std::string& mark) {
        return [this, mark] {
            Write(Genuine());
            std::string contents = ReadFile(m_path);
            contents.at(contents.rfind(mark) + mark.size()) ^= 1;
            WriteFile(m_path, contents, 0755);
        };
    };
    return {
        {"unsigned", 0xFE110010, [this] { WriteFile(m_path, m_body, 0755); }},
        {"altered body", kBadSignature, changingByteAfter("\nexi")},
        {"altered time stamp", kBadSignature,
         changingByteAfter(CSignFile::m_szPellandraZPTimestampVar + std::string("0x"))},
        {"another product's cookie", kBadBlock,
         changingByteAfter(std::string(settings::kCodeSignCookie, 42))},
    };
}

std::vector<ScriptSigner::Forgery> ScriptSigner::withAlteredSigning() const {
    const auto with = [this](void (*alter)(Signing&)) {
        return [this, alter] {
            Signing signing = Genuine();
            alter(signing);
            Write(signing);
        };
    };
    return {
        {"empty signature", kBadBlock,
         with([](Signing& s) { s.sign = [](const Bytes&) { return Bytes(); }; })},
        {"empty certificate", kBadBlock, with([](Signing& s) { s.certificate.clear(); })},
        {"cut certificate", 0xFE21000A, with([](Signing& s) { s.certificate.pop_back(); })},
        {"another key", kBadSignature,
         with([](Signing& s) { s.sign = SigningBy(TeamCert().SelfSigned(), "").sign; })},
        {"another name", 0xFE210013, with([](Signing& s) { s.name.insert(s.name.begin(), 'x'); })},
        {"no intermediate", kBadSigner, with([](Signing& s) { s.intermediate.reset(); })},
        {"before the kill date", kBadTime,
         with([](Signing& s) { s.timestamp = settings::kDefaultKillDate - 1; })},
        {"after the signer's time", kBadTime, with([](Signing& s) { s.timestamp += 2 * kDay; })},
        {"ahead of the clock", kBadTime, with([](Signing& s) { s.timestamp += kDay / 2; })},
    };
}

std::vector<ScriptSigner::Forgery> ScriptSigner::withUnfitSigner() const {
    const auto under = [this](const TestCert& issuer, const TestCert& presented,
                              const CertBuilder& signer = TeamCert()) {
        Signing signing = SigningBy(signer.SignedBy(issuer), m_name);
        signing.intermediate = presented.Der();
        Write(signing);
    };
    const auto impostor = [] { return CertBuilder("CN=Signing issuer").Authority().SelfSigned(); };
    const auto middle = [this](CertBuilder builder) { return builder.Authority().SignedBy(m_root); };
    return {
        {"another team", kBadSigner, [this] { Write(By(TeamCert("codeSigning", "OTHERTEAM1"))); }},
        {"a web server", kBadSigner, [this] { Write(By(TeamCert("serverAuth"))); }},
        {"unreadable purposes", kBadSigner, [this] { Write(By(TeamCert("DER:05:00"))); }},
        {"no stated purposes", kBadSigner,
         [this] { Write(By(CertBuilder("CN=Release signer/OU=" + std::string(settings::kTeamId)))); }},
        {"a key for certificates only", kBadSigner,
         [this] { Write(By(TeamCert().Extension("keyUsage", "keyCertSign"))); }},
        {"an authority", kBadSigner,
         [this] { Write(By(TeamCert().Extension("basicConstraints", "CA:TRUE"))); }},
        {"a 512-bit key", kBadSigner, [this] { Write(By(TeamCert().Rsa(512))); }},
        {"signed with SHA-1", kBadSigner, [this] { Write(By(TeamCert().Digest("SHA1"))); }},
        {"signed with MD5", kBadSigner,
         [=] {
             const TestCert rsa = middle(CertBuilder("CN=RSA issuer").Rsa());
             under(rsa, rsa, TeamCert().Digest("MD5"));
         }},
        {"an issuer for servers only", kBadSigner,
         [=] {
             const TestCert servers =
                 middle(CertBuilder("CN=Server issuer").Extension("extendedKeyUsage", "serverAuth"));
             under(servers, servers);
         }},
        {"the team's name before a NUL", 0xFE210021,
         [this] { Write(By(TeamCert("codeSigning", settings::kTeamId + std::string("\0x", 2)))); }},
        {"self-signed", kBadSigner, [this] { Write(SigningBy(TeamCert().SelfSigned(), m_name)); }},
        {"a root of its own", kBadSigner,
         [=] {
             const TestCert root = impostor();
             under(root, root);
         }},
        {"not signed by its issuer", kBadSigner, [=] { under(impostor(), m_issuer); }},
        {"an issuer that is no CA", kBadSigner,
         [=] {
             const TestCert customer = CertBuilder("CN=Customer").SignedBy(m_root);
             under(customer, customer);
         }},
    };
}

}  // namespace zp::test
