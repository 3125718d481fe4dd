/*
 * Issues X.509 certificates, each with a fresh key. The setters only record what is wanted, and
 * build does the work when SelfSigned or SignedBy is called, so one builder can issue several
 * certificates. A step that OpenSSL refuses goes to Require with a name for the step.
 */
#include "tests/support/CertBuilder.h"

#include <atomic>
#include <sstream>

#include "tests/support/OpenSSLSteps.h"

namespace zp::test {
namespace {

// Splits at each slash and then at the first equals sign: "CN=a=b/OU=c" gives CN "a=b" and OU "c".
// A value can hold no slash. The entries keep the order of the text.
void FillName(X509_NAME* name, const std::string& subject) {
    std::istringstream pairs(subject);
    for (std::string pair; std::getline(pairs, pair, '/');) {
        const size_t equals = pair.find('=');
        const Bytes value = ToBytes(pair.substr(equals + 1));
        Require(X509_NAME_add_entry_by_txt(name, pair.substr(0, equals).c_str(), MBSTRING_UTF8, value.data(),
                                           static_cast<int>(value.size()), -1, 0) == 1,
                pair);
    }
}

}  // namespace

Bytes TestCert::Der() const {
    return ToBytes(Encode([&](BIO* out) { return i2d_X509_bio(out, x509.get()); }));
}

std::string TestCert::Pem() const {
    return Encode([&](BIO* out) { return PEM_write_bio_X509(out, x509.get()); });
}

std::string TestCert::KeyPem() const {
    return Encode([&](BIO* out) {
        return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

CertBuilder::CertBuilder(std::string subject) : m_subject(std::move(subject)) {}

CertBuilder& CertBuilder::Rsa(size_t bits) {
    m_rsaBits = bits;
    return *this;
}

CertBuilder& CertBuilder::Curve(std::string name) {
    m_curve = std::move(name);
    return *this;
}

CertBuilder& CertBuilder::Digest(std::string name) {
    m_digest = std::move(name);
    return *this;
}

CertBuilder& CertBuilder::Valid(time_t from, time_t until) {
    m_from = from;
    m_until = until;
    return *this;
}

CertBuilder& CertBuilder::Extension(std::string name, std::string value) {
    m_extensions.emplace_back(std::move(name), std::move(value));
    return *this;
}

CertBuilder& CertBuilder::Authority() {
    return Extension("basicConstraints", "critical,CA:TRUE").Extension("keyUsage", "critical,keyCertSign");
}

CertBuilder& CertBuilder::Edit(std::function<void(X509*)> edit) {
    m_edit = std::move(edit);
    return *this;
}

TestCert CertBuilder::SelfSigned() const {
    return build(nullptr);
}

TestCert CertBuilder::SignedBy(const TestCert& issuer) const {
    return build(&issuer);
}

// A null `issuer` makes the new certificate its own signer. Whether an issuer may sign is not
// checked here, so a chain through a certificate without Authority can be made too.
TestCert CertBuilder::build(const TestCert* issuer) const {
    // Shared by all builders, and atomic so that threads may build at once: no two certificates of
    // a process get the same serial number.
    static std::atomic<long> nextSerial{0x1000};
    // Any RSA size above 0 wins over the curve, whichever setter was called last.
    TestCert made{X509Ptr(X509_new()),
                  EvpPkeyPtr(m_rsaBits > 0 ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", m_rsaBits)
                                           : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", m_curve.c_str()))};
    Require(made.x509 && made.key, "key generation");
    const TestCert& signer = issuer ? *issuer : made;

    X509* x509 = made.x509.get();
    // The subject comes before the issuer name, which for a self-signed certificate is copied from
    // this very subject.
    FillName(X509_get_subject_name(x509), m_subject);
    Require(X509_set_version(x509, X509_VERSION_3) &&
                ASN1_INTEGER_set(X509_get_serialNumber(x509), nextSerial++) &&
                X509_set_issuer_name(x509, X509_get_subject_name(signer.x509.get())) &&
                X509_gmtime_adj(X509_getm_notBefore(x509), m_from) &&
                X509_gmtime_adj(X509_getm_notAfter(x509), m_until) && X509_set_pubkey(x509, made.key.get()),
            "basic fields");

    // The context gives extensions their certificates: "hash" takes the subject's public key,
    // which is why the key is set above, and "keyid" takes the issuer's key identifier. Extensions
    // are added in the order of the calls, so one that needs another of the same certificate must
    // follow it.
    X509V3_CTX context{};
    X509V3_set_ctx(&context, signer.x509.get(), x509, nullptr, nullptr, 0);
    for (const auto& [name, value] : m_extensions) {
        const X509ExtensionPtr extension(X509V3_EXT_nconf(nullptr, &context, name.c_str(), value.c_str()));
        Require(extension && X509_add_ext(x509, extension.get(), -1), name);
    }
    if (m_edit)
        m_edit(x509);
    // The signature covers all the fields and extensions, so this has to stay the last change.
    Require(X509_sign(x509, signer.key.get(), EVP_get_digestbyname(m_digest.c_str())) > 0, "signing");
    return made;
}

}  // namespace zp::test
