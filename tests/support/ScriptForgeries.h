// A properly signed script, and every way of forging it that the verifier must see through.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/SignedFiles.h"

namespace zp::test {

// A signer of the product's team, under an intermediate and a root in the system keychain.
class ScriptSigner {
public:
    struct Forgery {
        const char* name;
        long code;  // the verifier's answer
        std::function<void()> write;
    };

    // The script will run `commands`, and have `name` embedded.
    ScriptSigner(std::string path, const std::string& commands, std::string name);

    // Stamped with the present time.
    Signing Genuine() const;
    Signing By(const CertBuilder& signer) const;
    void Write(const Signing& signing) const;

    // Each writes the script anew. They are for the product's team and its default kill date, and last as
    // long as this object.
    std::vector<Forgery> Forgeries() const;

private:
    std::vector<Forgery> withAlteredFile() const;
    std::vector<Forgery> withAlteredSigning() const;
    std::vector<Forgery> withUnfitSigner() const;

    const std::string m_path;
    const std::string m_body;
    const std::string m_name;
    const TestCert m_root = CertBuilder("CN=Signing root").Authority().SelfSigned();
    const TestCert m_issuer = CertBuilder("CN=Signing issuer").Authority().SignedBy(m_root);
};

}  // namespace zp::test
