// Keychains below the test root, and bundles to import into them.
#pragma once

#include <string>
#include <vector>

#include <Security/SecCertificate.h>

#include "tests/support/CertBuilder.h"
#include "vpn/include/auto_cfref.h"

namespace zp::test {

std::string SystemKeychain();

// Does what an administrator does: a self-signed certificate becomes an anchor, and any other may serve
// as an issuer. Returns the file's path.
std::string AddToSystemKeychain(const TestCert& certificate);

// Makes the home of this user, by default the one running the test, without which nothing can be
// imported. Returns the path of the login keychain, which it does not make.
std::string MakeHomeForKeychain(const std::string& user = {});

auto_cfref<SecCertificateRef> ToSecCertificate(const TestCert& certificate);

// A PKCS #12 bundle that holds the keys of `identities` and the certificates of both lists.
Bytes MakePkcs12(const std::string& password, const std::vector<const TestCert*>& identities,
                 const std::vector<const TestCert*>& others = {});

// Where MakeCostlyPkcs12 asks for 2^31 - 1 iterations of key derivation.
enum class CostlyPart { Mac, Safe, Key };

// A bundle of one identity that would take minutes to open, though it takes none to make. Its MAC, if
// any, no longer fits.
Bytes MakeCostlyPkcs12(const std::string& password, const TestCert& identity, CostlyPart part);

}  // namespace zp::test
