/*
 * Provides one signer per process, backed by a file that holds the issuer and the certificate with
 * their keys. Even the run that writes the file reads it back, so that first and later runs take
 * the same path before the anchor and the keychain entry are installed.
 */
#include "fuzz/KeptSigner.h"

#include <filesystem>

#include "tests/support/Keychains.h"
#include "tests/support/OpenSSLSteps.h"

namespace zp::fuzz {
namespace {

test::TestCert ReadIdentity(BIO* pem) {
    test::TestCert identity;
    // PEM readers skip blocks of other kinds, so reading the key first would pass over the
    // certificate.
    identity.x509.reset(PEM_read_bio_X509(pem, nullptr, nullptr, nullptr));
    identity.key.reset(PEM_read_bio_PrivateKey(pem, nullptr, nullptr, nullptr));
    test::Require(identity.x509 && identity.key, "reading the kept signer");
    return identity;
}

std::string PemOf(const test::TestCert& identity) {
    return identity.Pem() + identity.KeyPem();
}

test::CodeSigner InstallSigner() {
    const std::string path = std::filesystem::read_symlink("/proc/self/exe").string() + ".signer";
    if (!std::filesystem::exists(path)) {
        const test::CodeSigner fresh;
        test::WriteFile(path, PemOf(fresh.Issuer()) + PemOf(fresh.Certificate()), 0600);
    }

    const BioPtr pem(BIO_new_file(path.c_str(), "re"));
    // The file is read onward in the order it was written. The issuer has a statement of its own
    // because the order in which arguments are evaluated is not fixed.
    test::TestCert issuer = ReadIdentity(pem.get());
    test::CodeSigner signer(std::move(issuer), ReadIdentity(pem.get()));
    signer.InstallAnchor();
    test::AddToSystemKeychain(signer.Issuer());
    return signer;
}

}  // namespace

const test::CodeSigner& KeptSigner() {
    static const test::CodeSigner signer = InstallSigner();
    return signer;
}

}  // namespace zp::fuzz
