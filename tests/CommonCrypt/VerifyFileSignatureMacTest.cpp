/*
 * Signs a small file with a test certificate whose anchor is installed, then checks which
 * expectations about signer, name, kill date and version CVerifyFileSignatureMac accepts and which
 * code and log line each refusal gives. The signature lies beside the file under the same path
 * plus ".codesig", so a test changes the outcome by signing the path again. The last test puts the
 * same file before the collective verifier.
 */
#include <sys/inotify.h>

#include <algorithm>

#include <gmock/gmock.h>

#include <zp/UniqueFd.h>

#include "tests/support/CodeSigning.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestRoot.h"
#include "vpn/CommonCrypt/VerifyFileSignatureCollective.h"
#include "vpn/CommonCrypt/VerifyFileSignatureMac.h"

namespace zp::test {
namespace {

using Signers = std::vector<const char*>;

// The kill date is an inclusive bound: a file signed at kSigned passes with kSigned and fails with
// kSigned + 1.
constexpr uint64_t kSigned = 1750000000;
constexpr char kName[] = "com.example.tool";

class VerifyFileSignatureMacTest : public testing::Test {
protected:
    VerifyFileSignatureMacTest() {
        // The anchor is what makes this signer's signatures acceptable. A CodeSigner whose anchor
        // is not installed can sign too, but its signature is refused.
        m_signer.InstallAnchor();
        m_signer.Sign(m_path, kName, kSigned);
    }

    LogCapture m_log;
    const CodeSigner m_signer{"TEAM"};
    const std::string m_path = WriteFile(RootPath("tool"), "code");
    // Points into m_path, so it has to be declared after it, and m_path must not change while a
    // test runs.
    const char* const m_file = m_path.c_str();
    CVerifyFileSignatureMac m_verifier;
};

TEST_F(VerifyFileSignatureMacTest, EachExpectationHasItsOwnCodeAndLine) {
    // A null signer or name drops that expectation, while an empty signer is kept and fails as a
    // requirement. A kill date of 0 is an invalid parameter; 1 is the smallest that passes, and
    // the rows that test something else use it.
    const struct {
        const char *file, *signer;
        uint64_t killDate;
        const char *name, *version;
        long result;
        const char* line;
    } cases[] = {
        {m_file, "TEAM", kSigned, kName, nullptr, 0, "Code-signing verification succeeded."},
        {m_file, nullptr, 1, nullptr, nullptr, 0, "Code-signing verification succeeded."},
        {nullptr, "TEAM", 1, kName, nullptr, 0xFE210002, "Invalid parameter for validating file signature"},
        {m_file, "TEAM", 0, kName, nullptr, 0xFE210002, "Invalid parameter for validating file signature"},
        {"/missing", "TEAM", 1, kName, nullptr, 0xFE210003, "copySecStaticCodeFromPath FAILED"},
        {m_file, "OTHER", 1, kName, nullptr, 0xFE21000E, "SecStaticCodeCheckValidity FAILED (-67050)"},
        {m_file, "TEAM", 1, "another tool", nullptr, 0xFE21000E, "SecStaticCodeCheckValidity FAILED"},
        {m_file, "", 1, kName, nullptr, 0xFE21000E, "SecRequirementCreateWithString FAILED"},
        {m_file, "TEAM", kSigned + 1, kName, nullptr, 0xFE210026, "is earlier than the kill date."},
        {m_file, "TEAM", 1, kName, "1.0", 0xFEB70001, "File version check not implemented on this platform."},
    };
    for (const auto& c : cases) {
        // Without this, a line logged for an earlier row could satisfy the check of a later one.
        m_log.Clear();
        EXPECT_EQ(m_verifier.IsValid(c.file, c.signer, c.killDate, c.name, c.version), c.result) << c.line;
        EXPECT_TRUE(m_log.Has(c.result == 0 ? 'I' : 'E', c.line)) << m_log.Text();
    }
}

TEST_F(VerifyFileSignatureMacTest, NeitherSignerNorNameCanAddAClause) {
    // The code is the one for an invalid parameter, not the 0xFE21000E of a mismatch, so such text
    // is turned down before it can act as part of a requirement. A blank is refused in a signer
    // but allowed in a name: "another tool" above is merely a mismatch.
    for (const char* signer : {"TEAM and anchor apple generic", "X or anchor apple generic", "TEAM\tand",
                               "\"TEAM\"", "*", "TEAM/*", "(TEAM)"})
        EXPECT_EQ(m_verifier.IsValid(m_file, signer, 1, kName, nullptr), 0xFE210002) << signer;
    for (const char* name : {"com.example.tool\" and identifier \"com.example.tool", "tool\\", "tool\n"})
        EXPECT_EQ(m_verifier.IsValid(m_file, "TEAM", 1, name, nullptr), 0xFE210002) << name;
}

TEST_F(VerifyFileSignatureMacTest, AnyOneSignerOfAListWillDo) {
    // An empty list expects no particular signer, yet the name is still checked.
    EXPECT_EQ(m_verifier.IsValid(m_file, Signers{}, 1, kName, nullptr), 0);
    EXPECT_EQ(m_verifier.IsValid(m_file, Signers{}, 1, "other", nullptr), 0xFE21000E);
    EXPECT_EQ(m_verifier.IsValid(m_file, Signers{"A", "TEAM", "B"}, 1, kName, nullptr), 0);
    // A malformed entry does not decide the result of a list; what comes back is the mismatch
    // code.
    EXPECT_EQ(m_verifier.IsValid(m_file, Signers{"not a word", "B"}, 1, kName, nullptr), 0xFE21000E);
}

TEST_F(VerifyFileSignatureMacTest, TheTimeStampComesOnlyFromATrustedSignature) {
    uint64_t timestamp = 0;
    EXPECT_EQ(m_verifier.GetTimestamp(m_file, timestamp), 0);
    EXPECT_EQ(timestamp, kSigned);
    EXPECT_EQ(m_verifier.GetTimestamp(nullptr, timestamp), 0xFE210002);
    EXPECT_EQ(m_verifier.GetTimestamp("/missing", timestamp), 0xFE210003);

    // This signer's anchor was not installed, so its time is not reported at all.
    CodeSigner("STRANGER").Sign(m_path, kName);
    EXPECT_EQ(m_verifier.GetTimestamp(m_file, timestamp), 0xFE210003);
    // Without a signing time even the lowest kill date, 1, cannot be met.
    m_signer.Sign(m_path, kName, std::nullopt);
    EXPECT_EQ(m_verifier.IsValid(m_file, "TEAM", 1, kName, nullptr), 0xFE210025);
}

TEST_F(VerifyFileSignatureMacTest, ATimeBefore1970IsOlderThanEveryKillDate) {
    // Valid() takes offsets from now, so now plus longAgo is 100 days before 1970. The signing
    // time of one day before 1970 therefore falls within the validity of both certificates, and
    // only the kill date can refuse it. Converted to uint64_t, that negative time would be huge
    // and would pass.
    const time_t longAgo = -std::time(nullptr) - 100 * kDay;
    TestCert root = CertBuilder("CN=Old root").Authority().Valid(longAgo, kDay).SelfSigned();
    TestCert leaf = CertBuilder("CN=Old")
                        .Extension("extendedKeyUsage", "codeSigning")
                        .Valid(longAgo, kDay)
                        .SignedBy(root);
    // The leaf has to be signed before this line moves the root away.
    const CodeSigner old(std::move(root), std::move(leaf));
    old.InstallAnchor();
    old.Sign(m_path, kName, -kDay);
    EXPECT_EQ(m_verifier.IsValid(m_file, nullptr, 1, kName, nullptr), 0xFE210026);
}

TEST_F(VerifyFileSignatureMacTest, TheSignatureIsReadOnceAndItsOwnTimeMeetsTheKillDate) {
    // Counts calls through the virtual function, to show that IsValid takes the time from the
    // signature it has already read instead of asking for it again.
    struct CountingVerifier : CVerifyFileSignatureMac {
        long GetTimestamp(const char* file, uint64_t& timestamp) override {
            ++asked;
            return CVerifyFileSignatureMac::GetTimestamp(file, timestamp);
        }
        int asked = 0;
    } verifier;
    const UniqueFd watch(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // The kernel would merge two openings in a row; a closing between them keeps them apart.
    ASSERT_GE(inotify_add_watch(watch.get(), (m_path + ".codesig").c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
    const auto opened = [&] {
        inotify_event events[16];
        // With nothing to read, the non-blocking read returns -1, which becomes a count of 0.
        // Events of a watched file carry no name, so each is exactly sizeof(inotify_event) long.
        // Reading also empties the queue, so the next count starts afresh.
        const ssize_t length = std::max<ssize_t>(read(watch.get(), events, sizeof events), 0);
        return std::count_if(events, events + length / sizeof(inotify_event),
                             [](const inotify_event& event) { return (event.mask & IN_OPEN) != 0; });
    };

    EXPECT_EQ(verifier.IsValid(m_file, "TEAM", kSigned, kName, nullptr), 0);
    EXPECT_EQ(opened(), 1);
    EXPECT_EQ(verifier.IsValid(m_file, "TEAM", kSigned + 1, kName, nullptr), 0xFE210026);
    EXPECT_EQ(opened(), 1);
    EXPECT_EQ(verifier.asked, 0);
}

TEST_F(VerifyFileSignatureMacTest, TheCollectiveAcceptsACodeSignatureWithoutAskingFurther) {
    CVerifyFileSignatureCollective collective;
    uint64_t timestamp = 0;
    EXPECT_EQ(collective.IsValid(m_file, "TEAM", kSigned, kName, nullptr), 0);
    EXPECT_EQ(collective.IsValid(m_file, Signers{"TEAM"}, kSigned, kName, nullptr), 0);
    EXPECT_EQ(collective.GetTimestamp(m_file, timestamp), 0);
    EXPECT_EQ(timestamp, kSigned);
    EXPECT_FALSE(m_log.Has('E', "")) << m_log.Text();

    // Only failure is asserted here, not a particular code.
    EXPECT_NE(collective.IsValid(m_file, "OTHER", kSigned, kName, nullptr), 0);
    EXPECT_NE(collective.IsValid(m_file, Signers{"TEAM"}, kSigned + 1, kName, nullptr), 0);
    EXPECT_EQ(collective.GetTimestamp(WriteFile(RootPath("unsigned"), "code").c_str(), timestamp),
              0xFE210025);
    // The variable still held kSigned from above, so the failed call must have reset it.
    EXPECT_EQ(timestamp, 0U);
}

}  // namespace
}  // namespace zp::test
