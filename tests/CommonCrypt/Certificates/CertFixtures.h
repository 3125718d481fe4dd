// What the tests of the certificate classes and their utilities share.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <zp/Der.h>

#include "tests/support/CertBuilder.h"
#include "tests/support/LogCapture.h"
#include "tests/support/OpenSSLSteps.h"
#include "tests/support/TestRoot.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

namespace zp::test {

// Captures the log, and fails a test that leaves an error on OpenSSL's queue.
class CertFixture : public testing::Test {
protected:
    void SetUp() override { ERR_clear_error(); }
    void TearDown() override { EXPECT_EQ(ERR_get_error(), 0UL); }

    LogCapture m_log;
};

// Through DER, as a certificate from the network comes.
inline std::unique_ptr<COpenSSLCertificate> Opened(const TestCert& source) {
    long result = -1;
    auto certificate = std::make_unique<COpenSSLCertificate>(result);
    const Bytes der = source.Der();
    Require(result == 0 && certificate->Open(der.size(), der.data()) == 0, "opening");
    return certificate;
}

// A certificate for a key that is neither RSA nor EC.
inline TestCert WithEdwardsKey(CertBuilder builder) {
    const EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    return builder.Edit([&key](X509* x509) { X509_set_pubkey(x509, key.get()); }).SelfSigned();
}

// What "openssl x509 OPTIONS" prints behind its first equals sign, without the line end.
inline std::string OpenSSLSays(const TestCert& certificate, const std::string& options) {
    const std::string path = WriteFile(RootPath("shown.pem"), certificate.Pem());
    const std::string line = RunCommand("openssl x509 -noout -in " + path + " " + options);
    const size_t start = line.find('=') + 1;
    return line.substr(start, line.find('\n') - start);
}

inline std::string OpenSSLFingerprint(const TestCert& certificate, const std::string& digest) {
    return OpenSSLSays(certificate, "-fingerprint -" + digest + " | tr -d :");
}

inline std::string OpenSSLPin(const TestCert& certificate) {
    return OpenSSLSays(
        certificate,
        "-pubkey | openssl pkey -pubin -outform DER | openssl dgst -sha512 | tr -d ' ' | tr a-f A-F");
}

}  // namespace zp::test
