// Certificates made at test time, so that none expires in the repository:
//
//     const TestCert root = CertBuilder("CN=Root").Authority().SelfSigned();
//     const TestCert leaf = CertBuilder("CN=vpn.example/OU=Sales")
//                               .Extension("subjectAltName", "DNS:vpn.example")
//                               .SignedBy(root);
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <zp/OpenSSLOwners.h>

#include "tests/support/TestFiles.h"

namespace zp::test {

inline constexpr time_t kDay = time_t{24} * 60 * 60;

struct TestCert {
    X509Ptr x509;
    EvpPkeyPtr key;

    Bytes Der() const;
    std::string Pem() const;
    std::string KeyPem() const;
};

// By default: a P-256 key, SHA-256, valid from 30 days ago for a year, and no extensions.
class CertBuilder {
public:
    // `subject` is "TYPE=value" pairs separated by slashes.
    explicit CertBuilder(std::string subject);

    CertBuilder& Rsa(size_t bits = 2048);
    CertBuilder& Curve(std::string name);
    CertBuilder& Digest(std::string name);
    // In seconds from now.
    CertBuilder& Valid(time_t from, time_t until);
    // In the notation of OpenSSL's configuration files; `name` may be an object identifier.
    CertBuilder& Extension(std::string name, std::string value);
    CertBuilder& Authority();
    // Runs just before the signing, for what the notation cannot say.
    CertBuilder& Edit(std::function<void(X509*)> edit);

    TestCert SelfSigned() const;
    TestCert SignedBy(const TestCert& issuer) const;

private:
    TestCert build(const TestCert* issuer) const;

    std::string m_subject;
    size_t m_rsaBits = 0;
    std::string m_curve = "P-256";
    std::string m_digest = "SHA256";
    time_t m_from = -30 * kDay;
    time_t m_until = 335 * kDay;
    std::vector<std::pair<std::string, std::string>> m_extensions;
    std::function<void(X509*)> m_edit;
};

}  // namespace zp::test
