/*
 * Signs a file in many good and bad ways and compares the status that the Security framework's
 * calls give with the one expected. The fixture installs an anchor and signs the file before each
 * test; a test then replaces the file, its signature beside it or the anchors file, and calls
 * Check, which parses a requirement, opens the code and validates it. Most signatures come from
 * CodeSigner and CertBuilder, others from the openssl command and the signing script. All of these
 * share the same paths, so each signing replaces the signature before it and the order of steps
 * within a test matters.
 */
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <openssl/err.h>

#include <Security/SecCode.h>

#include "tests/support/CodeSigning.h"
#include "tests/support/TestRoot.h"
#include "vpn/include/auto_cfref.h"

namespace fs = std::filesystem;

namespace zp::test {
namespace {

// The temporary that this returns lives until the end of the full expression, so its get() may be
// passed straight to a call but must not be stored.
auto_cfref<CFStringRef> NewString(const std::string& text) {
    return auto_cfref(CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8));
}

// On success `code` owns the reference that it receives. Opening is a step of its own, which
// succeeds for a stranger's signature too; the verdict comes later.
OSStatus OpenCode(const std::string& path, auto_cfref<SecStaticCodeRef>& code) {
    const auto_cfref url(CFURLCreateWithFileSystemPath(kCFAllocatorDefault, NewString(path).get(),
                                                       kCFURLPOSIXPathStyle, false));
    return SecStaticCodeCreateWithPath(url.get(), kSecCSDefaultFlags, code.receive());
}

// A second TestCert for the same certificate and key, so that a new CodeSigner can be given an
// issuer that its first owner goes on using.
TestCert Copy(const TestCert& certificate) {
    return {Share(certificate.x509.get()), Share(certificate.key.get())};
}

// A signer's certificate that passes as it is. Tests add a single deviation to it, so that a
// refusal can have no other cause.
CertBuilder ForCode(const std::string& subject = "CN=Signer/OU=TEAM") {
    return CertBuilder(subject).Extension("extendedKeyUsage", "codeSigning");
}

// Members are initialized in the order of their declaration and before the constructor's body,
// which needs both the signer and the file.
class CodeSignatureTest : public testing::Test {
protected:
    CodeSignatureTest() {
        m_signer.InstallAnchor();
        m_signer.Sign(m_file, "com.example.tool");
    }

    // Refusals must not leave entries in OpenSSL's error queue, which belongs to the thread and
    // would mislead whoever reads it next.
    ~CodeSignatureTest() override { EXPECT_EQ(ERR_peek_error(), 0U); }

    // The status of the first step that fails.
    OSStatus Check(const std::string& requirementText = "anchor apple generic") const {
        // The requirement is parsed before the file is opened, so a malformed one is reported
        // whatever state the file is in.
        auto_cfref<SecRequirementRef> requirement;
        auto_cfref<SecStaticCodeRef> code;
        if (const OSStatus status = SecRequirementCreateWithString(NewString(requirementText).get(),
                                                                   kSecCSDefaultFlags, requirement.receive()))
            return status;
        if (const OSStatus status = OpenCode(m_file, code))
            return status;
        return SecStaticCodeCheckValidity(code.get(), kSecCSDefaultFlags, requirement.get());
    }

    // Replaces the signature alone and leaves the file as it was signed.
    OSStatus CheckSignature(const std::string& der) const {
        WriteFile(m_signature, der);
        return Check();
    }

    // The leaf is new but its issuer is the fixture's, so the installed anchor still applies. The
    // default time is taken anew at each call; an empty optional asks for a signature without a
    // signing time.
    void SignWith(const CertBuilder& builder, std::optional<time_t> time = std::time(nullptr)) const {
        CodeSigner(Copy(m_signer.Issuer()), builder.SignedBy(m_signer.Issuer())).Sign(m_file, "tool", time);
    }

    // The certificate's and the key's path.
    static std::pair<std::string, std::string> Save(const std::string& name, const TestCert& certificate) {
        // The openssl command and the script take certificates and keys as files.
        return {WriteFile(RootPath(name + ".pem"), certificate.Pem()),
                WriteFile(RootPath(name + ".key"), certificate.KeyPem())};
    }

    const CodeSigner m_signer{"TEAM"};
    // Longer than one block of the hashing.
    const std::string m_file = WriteFile(RootPath("a tool"), std::string(200000, 'x'));
    // Built from m_file, so it has to be declared after it.
    const std::string m_signature = m_file + ".codesig";
};

TEST_F(CodeSignatureTest, EveryClauseOfARequirementCounts) {
    // errSecCSReqFailed is for a well-formed requirement that the code doesn't meet,
    // errSecCSReqInvalid for text outside the accepted grammar. Thus an empty identifier in quotes
    // fails, while an empty unit without quotes is invalid, and "or" is refused although its right
    // side would hold. In the last case a backslash taken literally would leave two well-formed
    // clauses, so the status shows that it isn't.
    const std::pair<const char*, OSStatus> cases[] = {
        {R"(anchor apple generic and certificate leaf[subject.OU] = TEAM and identifier "com.example.tool")",
         0},
        {R"(identifier com.example.tool and certificate leaf[subject.OU]="TEAM")", 0},
        {"certificate leaf[subject.OU] = team", errSecCSReqFailed},
        {"certificate leaf[subject.OU] = TEA", errSecCSReqFailed},
        {"identifier com.example", errSecCSReqFailed},
        {"identifier \"\"", errSecCSReqFailed},
        {"identifier other and identifier com.example.tool", errSecCSReqFailed},
        {"identifier com.example.tool and identifier other", errSecCSReqFailed},
        {"", errSecCSReqInvalid},
        {"anchor apple", errSecCSReqInvalid},
        {"anchor apple generic and", errSecCSReqInvalid},
        {"anchor apple generic identifier other", errSecCSReqInvalid},
        {"identifier other or anchor apple generic", errSecCSReqInvalid},
        {"certificate leaf[subject.CN] = Signer", errSecCSReqInvalid},
        {"certificate leaf[subject.OU] = *", errSecCSReqInvalid},
        {"certificate leaf[subject.OU] = ", errSecCSReqInvalid},
        {"identifier \"com.example.tool", errSecCSReqInvalid},
        {"identifier \"", errSecCSReqInvalid},
        {R"(identifier "a\" and identifier "b")", errSecCSReqInvalid},
    };
    for (const auto& [requirement, status] : cases)
        EXPECT_EQ(Check(requirement), status) << requirement;
}

TEST_F(CodeSignatureTest, TheUnitMustBeTheOnlyOneAndMatchWhole) {
    // The length of 6 takes in the nul and the x after it. A comparison that stopped at the nul
    // would see TEAM.
    const auto addUnitWithNul = [](X509* x509) {
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x509), "OU", V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>("TEAM\0x"), 6, -1, 0);
    };
    // No unit at all, then two units in either order, so that neither the first nor the last one
    // found may decide, and last the unit with a nul.
    for (const CertBuilder& builder :
         {ForCode("CN=TEAM"), ForCode("OU=TEAM/OU=Other"), ForCode("OU=Other/OU=TEAM"),
          ForCode("CN=Signer").Edit(addUnitWithNul)}) {
        SignWith(builder);
        // The signature itself is good, so the failure on the next line is the unit's alone.
        EXPECT_EQ(Check(), 0);
        EXPECT_EQ(Check("certificate leaf[subject.OU] = TEAM"), errSecCSReqFailed);
    }
}

TEST_F(CodeSignatureTest, AnAlteredFileOrSignatureFails) {
    const std::string good = ReadFile(m_signature);
    std::string renamed = good;
    // One letter of the signed identifier changes and no length does, so the data still parses and
    // only the cryptographic check can fail.
    renamed[good.find("com.example.tool")] = 'k';
    std::string forged = good;
    forged.back() ^= 1;
    EXPECT_EQ(CheckSignature(renamed), errSecCSSignatureFailed);
    EXPECT_EQ(CheckSignature(forged), errSecCSSignatureFailed);
    // A byte too many, a byte too few and nothing at all are malformed data, which has a status
    // other than that of a wrong signature.
    EXPECT_EQ(CheckSignature(good + "x"), errSecCSSignatureInvalid);
    EXPECT_EQ(CheckSignature(good.substr(0, good.size() - 1)), errSecCSSignatureInvalid);
    EXPECT_EQ(CheckSignature(""), errSecCSSignatureInvalid);

    // The good signature has to pass again first, or the failure below would prove nothing about
    // the file.
    ASSERT_EQ(CheckSignature(good), 0);
    // The size stays at 200000 and only the last byte differs, which a hash that missed the final
    // block would overlook.
    WriteFile(m_file, std::string(199999, 'x') + "y");
    EXPECT_EQ(Check(), errSecCSSignatureFailed);
}

TEST_F(CodeSignatureTest, TheContentIsExactlyTwoLines) {
    const std::string good = SignedContentOf(m_file, "tool");
    const std::string digestLine = good.substr(good.find("sha256="));
    std::string upperCase = good;
    // The last 65 characters are the 64 hex digits of the digest and the newline.
    std::transform(good.end() - 65, good.end(), upperCase.end() - 65, ::toupper);

    // The newline at the very end is the one thing that may be left out.
    EXPECT_EQ(CheckSignature(m_signer.SignContent(good.substr(0, good.size() - 1))), 0);
    // Each content is properly signed, so only its form is at fault: lines missing, swapped,
    // repeated or empty, a carriage return, a nul (hence the explicit length of 15), digits in
    // upper case. The last two have 62 and 66 digits instead of 64.
    for (const std::string& content :
         {std::string(), digestLine, digestLine + "identifier=tool\n", "identifier=\n" + digestLine,
          "identifier=tool\r\n" + digestLine, std::string("identifier=a\0b\n", 15) + digestLine,
          "identifier=other\n" + good, good + digestLine, good + "\n", " " + good, upperCase,
          good.substr(0, good.size() - 3), good.substr(0, good.size() - 1) + "00"})
        EXPECT_EQ(CheckSignature(m_signer.SignContent(content)), errSecCSSignatureInvalid) << content;
}

TEST_F(CodeSignatureTest, OnlyAttachedDataWithOneSignerAndItsCertificateIsAccepted) {
    const auto [certificate, key] = Save("first", m_signer.Certificate());
    // As good a signer as the first, so that the case with both is refused for their number.
    const auto [secondCertificate, secondKey] = Save("second", ForCode().SignedBy(m_signer.Issuer()));
    // With -binary, openssl signs the content's bytes without translating line ends.
    const std::string cms = "openssl cms -binary -outform DER -in " +
                            WriteFile(RootPath("content"), SignedContentOf(m_file, "tool"));
    const std::string sign = cms + " -sign -signer " + certificate + " -inkey " + key;

    // Without -nodetach openssl leaves the content out of the signature. With -nocerts the data is
    // well formed but lacks the certificate to verify it with, hence the other status. The
    // -data_create case wraps the content without signing it.
    const std::pair<std::string, OSStatus> cases[] = {
        {sign + " -nodetach", 0},
        {sign, errSecCSSignatureInvalid},
        {sign + " -nodetach -signer " + secondCertificate + " -inkey " + secondKey, errSecCSSignatureInvalid},
        {sign + " -nodetach -econtent_type 1.2.3.4", errSecCSSignatureInvalid},
        {sign + " -nodetach -nocerts", errSecCSSignatureFailed},
        {cms + " -data_create", errSecCSSignatureInvalid},
    };
    for (const auto& [command, status] : cases)
        EXPECT_EQ(CheckSignature(RunCommand(command)), status) << command;
}

TEST_F(CodeSignatureTest, TheSignerNeedsTheCodeSigningPurpose) {
    // A general purpose such as anyExtendedKeyUsage doesn't stand in for code signing. The last
    // three do name it, but one key may not make signatures and two certificates could act as
    // authorities.
    for (const CertBuilder& builder :
         {CertBuilder("CN=None"), CertBuilder("CN=Server").Extension("extendedKeyUsage", "serverAuth"),
          CertBuilder("CN=Any").Extension("extendedKeyUsage", "anyExtendedKeyUsage"),
          ForCode().Extension("keyUsage", "keyAgreement"), ForCode().Extension("basicConstraints", "CA:TRUE"),
          ForCode().Extension("keyUsage", "digitalSignature,keyCertSign")}) {
        SignWith(builder);
        EXPECT_EQ(Check(), errSecCSSignatureUntrusted);
    }
}

TEST_F(CodeSignatureTest, AWeakOrUnfitChainIsRefused) {
    const TestCert& root = m_signer.Issuer();
    // ECDSA has no standard signature algorithm with MD5, so the MD5 case needs an issuer with an
    // RSA key.
    const TestCert rsaMiddle = CertBuilder("CN=RSA middle").Rsa().Authority().SignedBy(root);
    const TestCert weakMiddle = CertBuilder("CN=Weak middle").Rsa(1024).Authority().SignedBy(root);
    const TestCert serverMiddle = CertBuilder("CN=Server middle")
                                      .Authority()
                                      .Extension("extendedKeyUsage", "serverAuth")
                                      .SignedBy(root);
    // Unlike the middle for servers only, this one lists code signing too. The pair shows that a
    // purpose named by an issuer limits what is below it.
    const TestCert mixedMiddle = CertBuilder("CN=Mixed middle")
                                     .Authority()
                                     .Extension("extendedKeyUsage", "serverAuth,codeSigning")
                                     .SignedBy(root);

    // The issuers are held by reference, so the certificates above must outlive the table.
    const struct {
        const char* name;
        const TestCert& issuer;
        CertBuilder signer;
        OSStatus status;
    } cases[] = {
        {"SHA-384 and P-224", root, ForCode().Curve("P-224").Digest("SHA384"), 0},
        {"an issuer that names code signing among others", mixedMiddle, ForCode(), 0},
        {"signed with MD5", rsaMiddle, ForCode().Digest("MD5"), errSecCSSignatureUntrusted},
        {"signed with SHA-1", root, ForCode().Digest("SHA1"), errSecCSSignatureUntrusted},
        {"a 512-bit RSA key", root, ForCode().Rsa(512), errSecCSSignatureUntrusted},
        {"a 1024-bit RSA key", root, ForCode().Rsa(1024), errSecCSSignatureUntrusted},
        {"a 192-bit curve", root, ForCode().Curve("P-192"), errSecCSSignatureUntrusted},
        {"an issuer with a 1024-bit key", weakMiddle, ForCode(), errSecCSSignatureUntrusted},
        {"an issuer for servers only", serverMiddle, ForCode(), errSecCSSignatureUntrusted},
    };
    for (const auto& [name, issuer, signer, status] : cases) {
        // Only the root is an anchor, so a middle certificate has to travel within the signature.
        CodeSigner(Copy(issuer), signer.SignedBy(issuer)).Sign(m_file, "tool");
        EXPECT_EQ(Check(), status) << name;
    }
}

TEST_F(CodeSignatureTest, TheSignatureItselfNeedsAStrongDigest) {
    // Here the digest is that of the signature over the content; in the test above it was that of
    // the certificate.
    const struct {
        const char* digest;
        CertBuilder signer;
        OSStatus status;
    } cases[] = {
        {"SHA384", ForCode(), 0},
        {"SHA224", ForCode().Rsa(), 0},
        {"SHA1", ForCode(), errSecCSSignatureUntrusted},
        {"MD5", ForCode().Rsa(), errSecCSSignatureUntrusted},
    };
    for (const auto& [digest, signer, status] : cases) {
        CodeSigner(Copy(m_signer.Issuer()), signer.SignedBy(m_signer.Issuer()))
            .Digest(digest)
            .Sign(m_file, "tool");
        EXPECT_EQ(Check(), status) << digest;
    }
}

TEST_F(CodeSignatureTest, AnAnchorForServersOnlyVouchesForNoCode) {
    // The second argument only fills the signer's place: this object installs its anchor, and
    // another one signs.
    const CodeSigner serverRoot(
        CertBuilder("CN=Server root").Authority().Extension("extendedKeyUsage", "serverAuth").SelfSigned(),
        Copy(m_signer.Certificate()));
    serverRoot.InstallAnchor();
    CodeSigner(Copy(serverRoot.Issuer()), ForCode().SignedBy(serverRoot.Issuer())).Sign(m_file, "tool");
    EXPECT_EQ(Check(), errSecCSSignatureUntrusted);
}

TEST_F(CodeSignatureTest, ASigningTimeAheadOfTheClockIsRefused) {
    const time_t now = std::time(nullptr);
    SignWith(ForCode(), now + 60);
    EXPECT_EQ(Check(), 0) << "a clock a minute fast";
    SignWith(ForCode(), now + kDay);
    EXPECT_EQ(Check(), errSecCSSignatureUntrusted);
    // The time, day 330, lies within the certificate's days 300 to 400, so judging the chain at
    // that time alone would accept it. The clock has to refuse it.
    SignWith(ForCode().Valid(300 * kDay, 400 * kDay), now + 330 * kDay);
    EXPECT_EQ(Check(), errSecCSSignatureUntrusted) << "next year's certificate signs nothing today";
}

TEST_F(CodeSignatureTest, TheChainIsJudgedAtTheSigningTime) {
    const CertBuilder expired = ForCode().Valid(-20 * kDay, -10 * kDay);
    const time_t now = std::time(nullptr);
    SignWith(expired, now - 15 * kDay);
    EXPECT_EQ(Check(), 0);
    // Before the certificate's ten days, after them, and with no signing time at all.
    for (const std::optional<time_t> time : {std::optional(now - 25 * kDay), {now}, {}}) {
        SignWith(expired, time);
        EXPECT_EQ(Check(), errSecCSSignatureUntrusted);
    }
}

TEST_F(CodeSignatureTest, OnlyTheAnchorsFileGivesTrust) {
    // The same name with keys of its own: a match of names must not give trust.
    const CodeSigner namesake("TEAM");
    namesake.Sign(m_file, "tool");
    EXPECT_EQ(Check(), errSecCSSignatureUntrusted);
    namesake.InstallAnchor();
    EXPECT_EQ(Check(), 0);

    CodeSigner(Copy(m_signer.Certificate()), ForCode().SignedBy(m_signer.Certificate())).Sign(m_file, "tool");
    EXPECT_EQ(Check(), errSecCSSignatureUntrusted) << "a signer is no authority";

    m_signer.Sign(m_file, "tool");
    // A file without a certificate, and then no file, leave nobody to vouch. Both end in the
    // status that a stranger's signature gets.
    WriteFile(CodeSigningAnchorsPath(), "no certificate");
    EXPECT_EQ(Check(), errSecCSSignatureUntrusted);
    fs::remove(CodeSigningAnchorsPath());
    EXPECT_EQ(Check(), errSecCSSignatureUntrusted);
}

TEST_F(CodeSignatureTest, TheAnchorsAreReadAgainOnceTheirFileChanges) {
    const std::string anchors = ReadFile(CodeSigningAnchorsPath());
    // Has the anchors read once, so that a stale copy would show in the checks below.
    EXPECT_EQ(Check(), 0);
    WriteFile(CodeSigningAnchorsPath(), CodeSigner("TEAM").Issuer().Pem());
    EXPECT_EQ(Check(), errSecCSSignatureUntrusted);
    fs::remove(CodeSigningAnchorsPath());
    EXPECT_EQ(Check(), errSecCSSignatureUntrusted);
    WriteFile(CodeSigningAnchorsPath(), anchors);
    EXPECT_EQ(Check(), 0);
}

TEST_F(CodeSignatureTest, PipesAndHugeFilesAreNotRead) {
    // 64 GiB in size, but without data on file systems that support sparse files. Reading it whole
    // would exhaust memory or time.
    fs::resize_file(m_signature, uintmax_t{1} << 36);
    EXPECT_EQ(Check(), errSecCSSignatureInvalid);
    fs::remove(m_signature);
    EXPECT_EQ(Check(), errSecCSUnsigned);
    // Opening a pipe without a writer for reading blocks by default, so a careless check would
    // hang here.
    ASSERT_EQ(mkfifo(m_signature.c_str(), 0600), 0);
    EXPECT_EQ(Check(), errSecCSSignatureInvalid);
    // Now the code itself is the pipe, and its signature is gone.
    fs::rename(m_signature, m_file);
    EXPECT_EQ(Check(), errSecCSStaticCodeNotFound);
}

TEST_F(CodeSignatureTest, AnUntrustedSignatureGivesNoInformation) {
    CodeSigner("STRANGER").Sign(m_file, "tool");
    auto_cfref<SecStaticCodeRef> code;
    auto_cfref<CFDictionaryRef> information;
    ASSERT_EQ(OpenCode(m_file, code), 0);
    EXPECT_EQ(SecCodeCopySigningInformation(code.get(), kSecCSSigningInformation, information.receive()),
              errSecCSSignatureUntrusted);
    // The refused call must leave nothing behind that a caller might take for verified.
    EXPECT_FALSE(information);
}

TEST_F(CodeSignatureTest, TheScriptSignsWithAChainAndRefusesAnIdentifierThatAddsLines) {
    const TestCert middle = CertBuilder("CN=Middle").Authority().SignedBy(m_signer.Issuer());
    const std::string chain = Save("middle", middle).first;
    const auto paths = Save("leaf", ForCode().Rsa().SignedBy(middle));
    // The single quotes carry the space in the file's name, a percent sign or a newline through
    // the shell unchanged. A failing script shows as an exception from RunCommand.
    const auto sign = [&](const std::string& identifier, const std::string& more) {
        RunCommand("'" ZP_SCRIPTS "/sign-helper' '" + m_file + "' '" + identifier + "' " + paths.first + " " +
                   paths.second + " " + more + " 2>/dev/null");
    };

    // Would come out altered if the script used the identifier as a printf format.
    sign("100%s", chain);
    EXPECT_ANY_THROW(sign("tool\nsha256=00", chain));
    EXPECT_ANY_THROW(sign("tool", RootPath("missing.pem")));
    // Also shows that the two refused runs left the first signature in place.
    EXPECT_EQ(Check("identifier \"100%s\" and certificate leaf[subject.OU] = TEAM"), 0);

    // Without the middle certificate nothing links the leaf to the installed root. The same
    // signature passes below, once the middle is itself an anchor.
    sign("tool", "");
    EXPECT_EQ(Check(), errSecCSSignatureUntrusted);
    WriteFile(CodeSigningAnchorsPath(), middle.Pem());
    EXPECT_EQ(Check(), 0) << "an anchor need not be a root";
}

}  // namespace
}  // namespace zp::test
