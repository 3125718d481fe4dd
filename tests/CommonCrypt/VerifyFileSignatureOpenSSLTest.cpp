/*
 * Writes scripts and XML files that carry their own signature block and checks what
 * CVerifyFileSignatureOpenSSL, and in places the collective verifier, says about them. The fixture
 * starts each test with a genuine script at m_path; a test then overwrites that path with a
 * variant and calls Check again. Verification goes through a certificate store that the process
 * shares, so one test works that store from a second thread and checks that no certificate is
 * carried over from file to file.
 */
#include <sys/inotify.h>

#include <future>

#include <zp/ProductSettings.h>
#include <zp/UniqueFd.h>

#include "tests/CommonCrypt/Certificates/CertFixtures.h"
#include "tests/support/Keychains.h"
#include "tests/support/ScriptForgeries.h"
#include "vpn/Common/TLV/CodeSignTlv.h"
#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"
#include "vpn/CommonCrypt/VerifyFileSignatureCollective.h"
#include "vpn/CommonCrypt/VerifyFileSignatureOpenSSL.h"

namespace zp::test {
namespace {

using Signers = std::vector<const char*>;

class SignedFileVerifier : public CertFixture {
protected:
    SignedFileVerifier() { m_signer.Write(m_signer.Genuine()); }

    // The defaults describe the genuine script, so a test names only the expectation that it
    // changes.
    long Check(const char* signer = settings::kTeamId, const char* name = "runner.sh",
               uint64_t killDate = settings::kDefaultKillDate, const char* version = nullptr) {
        return m_verifier.IsValid(m_path.c_str(), signer, killDate, name, version);
    }

    const std::string m_path = RootPath("script");
    // Initialized from m_path, which therefore has to be declared first.
    const ScriptSigner m_signer{m_path, "true", "runner.sh"};
    CVerifyFileSignatureOpenSSL m_verifier;
};

TEST_F(SignedFileVerifier, RefusesEveryForgery) {
    EXPECT_EQ(Check(), 0);
    EXPECT_TRUE(m_log.Has('I', "Code-signing verification succeeded. File (" + m_path + ")"));
    // Drops the success line of the genuine script, so that the check after the loop speaks for
    // the forgeries alone.
    m_log.Clear();

    CVerifyFileSignatureCollective collective;
    for (const ScriptSigner::Forgery& forgery : m_signer.Forgeries()) {
        SCOPED_TRACE(forgery.name);
        forgery.write();
        EXPECT_EQ(Check(), forgery.code);
        EXPECT_EQ(collective.IsValid(m_path.c_str(), Signers{settings::kTeamId}, settings::kDefaultKillDate,
                                     "runner.sh", nullptr),
                  forgery.code);
    }
    EXPECT_FALSE(m_log.Has('I', "succeeded"));
    EXPECT_EQ(m_verifier.IsValid(nullptr, nullptr, 0, nullptr, nullptr), 0xFE000002);
}

TEST_F(SignedFileVerifier, MatchesTheSignerInAnyCaseAndTheNameExactly) {
    // The signer may match by team id, as in the default, or by common name, and letter case does
    // not count. Part of the name, as in "Release" below, is not enough.
    EXPECT_EQ(Check("release SIGNER"), 0);
    EXPECT_FALSE(m_log.Has('E', "Common name does not match"));
    EXPECT_EQ(Check(nullptr, nullptr), 0);
    EXPECT_EQ(Check("Release"), 0xFE210020);
    // One matching entry is enough, and a kill date of 0 is accepted here.
    EXPECT_EQ(m_verifier.IsValid(m_path.c_str(), Signers{"other", settings::kTeamId}, 0, nullptr, nullptr),
              0);
    EXPECT_EQ(Check(nullptr, nullptr, 0, "1.0"), 0xFEB70001);

    // The script was signed as "runner.sh". Its name may be given without the extension, but case
    // counts, a shorter prefix does not match and "*" is no wildcard. The 0L in the first pair
    // makes every code a long.
    for (const auto& [name, code] : {std::pair("runner", 0L),
                                     {"Runner.sh", 0xFE210013},
                                     {"run", 0xFE210013},
                                     {"runner.s", 0xFE210013},
                                     {"runner.*", 0xFE210013}}) {
        EXPECT_EQ(Check(nullptr, name), code) << name;
        EXPECT_EQ(CVerifyFileSignatureOpenSSL::checkObjname(m_path.c_str(), name), code) << name;
    }

    m_signer.Write(m_signer.By(CertBuilder("CN=No unit").Extension("extendedKeyUsage", "codeSigning")));
    EXPECT_EQ(Check(nullptr), 0);
    // The certificate has no unit to compare with. An empty signer is still an expectation and
    // must not match the absent unit, whereas null above expects nothing.
    EXPECT_EQ(Check(""), 0xFE210020);
}

TEST_F(SignedFileVerifier, ASignatureOutlivesItsCertificateButNotTheKillDate) {
    Signing signing = m_signer.By(
        CertBuilder("CN=Retired").Extension("extendedKeyUsage", "codeSigning").Valid(-4 * kDay, -2 * kDay));
    // Three days ago lies within the certificate's validity, which ran from four to two days ago.
    // What counts is the time of signing, not that of the check.
    signing.timestamp -= 3 * kDay;
    m_signer.Write(signing);
    EXPECT_EQ(Check(nullptr, nullptr, signing.timestamp), 0);
    EXPECT_EQ(Check(nullptr, nullptr, signing.timestamp + 1), 0xFE210026);

    uint64_t timestamp = 0;
    EXPECT_EQ(CVerifyFileSignatureCollective().GetTimestamp(m_path.c_str(), timestamp), 0);
    EXPECT_EQ(timestamp, signing.timestamp);
    EXPECT_NE(m_verifier.GetTimestamp(RootPath("absent").c_str(), timestamp), 0);
    // A failure resets the time that the successful call before it had stored.
    EXPECT_EQ(timestamp, 0U);
}

TEST_F(SignedFileVerifier, AcceptsXmlAndRsaStraightUnderARoot) {
    const TestCert root = CertBuilder("CN=Second root").Authority().SelfSigned();
    AddToSystemKeychain(root);
    WriteSignedFile(m_path, SignableXml("<a/>"),
                    SigningBy(CertBuilder("CN=Editor")
                                  .Rsa()
                                  .Extension("keyUsage", "digitalSignature")
                                  .Extension("extendedKeyUsage", "codeSigning")
                                  .SignedBy(root),
                              "a.xml"));
    // The signature names "a.xml", and again the name without its extension will do.
    EXPECT_EQ(Check("Editor", "a"), 0);

    CCodeSignTlv block;
    // A block that nothing has been extracted into is refused; the same block passes once
    // ExtractTLV_File has filled it.
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::VerifyCodeSigningCertificate(block), 0xFE110010);
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::ExtractTLV_File(m_path.c_str(), block), 0);
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::VerifyCodeSigningCertificate(block), 0);
}

TEST_F(SignedFileVerifier, OpensTheFileOnce) {
    // The kernel merges equal events that follow each other, so the closings keep the openings apart.
    const UniqueFd watcher(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_GE(inotify_add_watch(watcher.get(), m_path.c_str(), IN_OPEN | IN_CLOSE), 0);
    EXPECT_EQ(Check(), 0);
    char events[16 * sizeof(inotify_event)];
    // Two events are one opening and one closing. The buffer has room for 16, so a second opening
    // would show up as a longer read.
    EXPECT_EQ(read(watcher.get(), events, sizeof events), static_cast<ssize_t>(2 * sizeof(inotify_event)));
}

TEST_F(SignedFileVerifier, AnotherHolderOfTheStoreChangesNothing) {
    const TestCert root = CertBuilder("CN=File root").Authority().SelfSigned();
    // This root lies in the file store, which the other thread keeps loading. It must not become a
    // root for the verifier, so the foreign script has to fail in every round.
    WriteFile(RootPath("opt/.pellandra/certificates/ca/root.pem"), root.Pem());
    const std::string foreign = WriteSignedFile(RootPath("foreign"), SignableScript("true"),
                                                SigningBy(CertBuilder("CN=Coder").SignedBy(root), "foreign"));
    CInstanceSmartPtr<CCollectiveCertStore> store;
    std::atomic<bool> done = false;
    const auto meddler = std::async(std::launch::async, [&] {
        do {
            CCollectiveCertStore::AcquireStore(store, CERT_STORE_FILE_MACHINE, "", CERT_CONTEXT_CODE_SIGNING);
            store->ClearVerificationCertificates();
        } while (!done);
    });
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(Check(), 0);
        EXPECT_EQ(m_verifier.IsValid(foreign.c_str(), nullptr, 0, nullptr, nullptr), 0xFE210020);
    }
    // Must come before the wait, since the other thread loops until it sees this.
    done = true;
    meddler.wait();

    Signing signing = m_signer.Genuine();
    signing.intermediate.reset();
    // Verifying the genuine file first brings its intermediate in; the next file lacks its own and
    // must not profit from that.
    EXPECT_EQ(Check(), 0);
    m_signer.Write(signing);
    EXPECT_EQ(Check(), 0xFE210020) << "the last file's intermediate is forgotten";
}

TEST(SignedFileCatalog, ItsPathDropsTheLastDot) {
    // sizeof counts the terminator, and 4 more bytes hold ".ctl". The second path has no dot to
    // drop, so its result of 11 characters and a terminator fills all 12 bytes.
    char path[sizeof "/a/b.sh" + 4];
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::MakeCatFilePath("/a/b.sh", path), 0);
    EXPECT_STREQ(path, "/a/bsh.ctl");
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::MakeCatFilePath("/a/bcde", path), 0);
    EXPECT_STREQ(path, "/a/bcde.ctl");
    EXPECT_EQ(CVerifyFileSignatureOpenSSL::MakeCatFilePath(nullptr, path), 0xFE000002);
}

}  // namespace
}  // namespace zp::test
