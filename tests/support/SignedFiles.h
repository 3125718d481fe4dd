// Signed scripts and XML files, written by the library's own CSignFile:
//
//     Signing signing = SigningBy(signer, "helper.sh");
//     signing.intermediate = issuer.Der();
//     WriteSignedFile(RootPath("helper.sh"), SignableScript("echo hello"), signing);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/CertBuilder.h"
#include "tests/support/TestFiles.h"

namespace zp::test {

// Unsigned bodies with all three fields. The script ends in `exit`.
std::string SignableScript(const std::string& commands);
std::string SignableXml(const std::string& rootElement);

struct Signing {
    std::string name;
    uint64_t timestamp = 0;
    std::function<Bytes(const Bytes& body)> sign;
    Bytes certificate;
    std::optional<Bytes> intermediate;
};

// SHA-256 with the signer's key, stamped with the present time. Change the result to make a forgery.
Signing SigningBy(const TestCert& signer, std::string name);

// The file is executable. Returns `path`; a failure throws.
std::string WriteSignedFile(const std::string& path, const std::string& body, const Signing& signing);

}  // namespace zp::test
