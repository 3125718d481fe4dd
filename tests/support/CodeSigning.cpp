/*
 * Signs files for tests with CMS, under a root certificate of the signer's own. Sign reduces a
 * file to a short text with its identifier and SHA-256, has SignContent wrap and sign that text,
 * and writes the result beside the file. InstallAnchor adds the root to the anchors file below the
 * test root. A file must have its final contents before Sign, since a later change no longer
 * matches the digest.
 */
#include "tests/support/CodeSigning.h"

#include <filesystem>
#include <iomanip>
#include <sstream>

#include <openssl/sha.h>

#include "tests/support/OpenSSLSteps.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

constexpr time_t kYear = 365 * kDay;

// Reaches 30 years back, so that a signing time well in the past still falls within the validity.
CertBuilder LongValid(const std::string& subject) {
    return CertBuilder(subject).Valid(-30 * kYear, kYear);
}

// The attribute takes its type from `time`, as ASN1_TIME_set picks UTCTime or GeneralizedTime by
// the year.
void AddSigningTime(CMS_SignerInfo* signer, time_t signingTime) {
    const Asn1TimePtr time(ASN1_TIME_set(nullptr, signingTime));
    Require(
        time && CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time.get(), -1) == 1,
        "signing time");
}

}  // namespace

std::string CodeSigningAnchorsPath() {
    return RootPath("opt/pellandra/platform/code-signing-anchors.pem");
}

std::string SignedContentOf(const std::string& path, const std::string& identifier) {
    const std::string contents = ReadFile(path);
    Bytes digest(SHA256_DIGEST_LENGTH);
    Require(EVP_Digest(contents.data(), contents.size(), digest.data(), nullptr, EVP_sha256(), nullptr) == 1,
            "digest");

    std::ostringstream text;
    text << "identifier=" << identifier << "\nsha256=" << std::hex << std::setfill('0');
    // As an int a byte prints as a number, not a character, and the width, which lasts for one
    // output only, is set anew each time: 10 gives "0a".
    for (const int byte : digest)
        text << std::setw(2) << byte;
    return text.str() + "\n";
}

// The certificate is signed by m_issuer, which must thus be initialised first. Its "keyid" is
// taken from the root's subjectKeyIdentifier.
CodeSigner::CodeSigner(const std::string& team)
    : m_issuer(LongValid("CN=Code-signing root of " + team)
                   .Authority()
                   .Extension("subjectKeyIdentifier", "hash")
                   .SelfSigned()),
      m_certificate(LongValid("CN=Code signer/OU=" + team)
                        .Extension("keyUsage", "critical,digitalSignature")
                        .Extension("extendedKeyUsage", "codeSigning")
                        .Extension("authorityKeyIdentifier", "keyid")
                        .SignedBy(m_issuer)) {}

CodeSigner::CodeSigner(TestCert issuer, TestCert certificate)
    : m_issuer(std::move(issuer)), m_certificate(std::move(certificate)) {}

void CodeSigner::InstallAnchor() const {
    const std::string path = CodeSigningAnchorsPath();
    // Keeps the roots already there, so several signers can be installed side by side.
    WriteFile(path, (std::filesystem::exists(path) ? ReadFile(path) : "") + m_issuer.Pem());
}

void CodeSigner::Sign(const std::string& path, const std::string& identifier,
                      std::optional<time_t> signingTime) const {
    WriteFile(path + ".codesig", SignContent(SignedContentOf(path, identifier), signingTime));
}

std::string CodeSigner::SignContent(const std::string& content, std::optional<time_t> signingTime) const {
    // CMS_PARTIAL leaves the structure open for the signer and attributes added below. Without a
    // signing time, CMS_NOATTR drops the signed attributes and the signature is over the content
    // itself. The test is for presence, so a time of 0 counts as given.
    const unsigned int flags = CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP | (signingTime ? 0 : CMS_NOATTR);
    const CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    Require(cms && CMS_add1_cert(cms.get(), m_issuer.x509.get()) == 1, "signed data");
    const EVP_MD* digest = EVP_get_digestbyname(m_digest.c_str());
    Require(digest != nullptr, "digest of the signature");
    CMS_SignerInfo* signer =
        CMS_add1_signer(cms.get(), m_certificate.x509.get(), m_certificate.key.get(), digest, flags);
    Require(signer != nullptr, "signer");
    if (signingTime)
        AddSigningTime(signer, *signingTime);

    const BioPtr source(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // Digests the content and signs, so the signing time has to be in place by now.
    Require(source && CMS_final(cms.get(), source.get(), nullptr, flags) == 1, "signing");
    return Encode([&](BIO* out) { return i2d_CMS_bio(out, cms.get()); });
}

CodeSigner& CodeSigner::Digest(std::string name) {
    m_digest = std::move(name);
    return *this;
}

}  // namespace zp::test
