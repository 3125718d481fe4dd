// Code signatures made at test time:
//
//     const CodeSigner signer;    // of the product's team
//     signer.InstallAnchor();
//     signer.Sign(path, settings::kBrowserSigningId);
//
// A failure throws, which fails the test.
#pragma once

#include <ctime>
#include <optional>
#include <string>

#include <zp/ProductSettings.h>

#include "tests/support/CertBuilder.h"

namespace zp::test {

// Below the test root.
std::string CodeSigningAnchorsPath();

// The text that a signature of the file at `path` holds.
std::string SignedContentOf(const std::string& path, const std::string& identifier);

// A signing certificate and its issuer.
class CodeSigner {
public:
    // With a root of its own. Both are valid from thirty years ago, so that a signature can be back-dated.
    explicit CodeSigner(const std::string& team = settings::kTeamId);
    CodeSigner(TestCert issuer, TestCert certificate);

    const TestCert& Issuer() const { return m_issuer; }
    const TestCert& Certificate() const { return m_certificate; }

    // Adds the issuer to the anchors.
    void InstallAnchor() const;

    // Writes the signature beside the file. Without a time, the signature has no signed attributes.
    void Sign(const std::string& path, const std::string& identifier,
              std::optional<time_t> signingTime = std::time(nullptr)) const;

    // The DER signature of any content. It holds both certificates.
    std::string SignContent(const std::string& content,
                            std::optional<time_t> signingTime = std::time(nullptr)) const;

    // The digest of the signature itself, which is SHA-256 unless this names another.
    CodeSigner& Digest(std::string name);

private:
    TestCert m_issuer;
    TestCert m_certificate;
    std::string m_digest = "SHA256";
};

}  // namespace zp::test
