// What the tests of the stores share: a small authority, and the folders of the file stores.
#pragma once

#include <unistd.h>

#include <iomanip>

#include <gmock/gmock.h>

#include <zp/Accounts.h>

#include "tests/CommonCrypt/Certificates/CertFixtures.h"
#include "vpn/CommonCrypt/Certificates/CertStore.h"
#include "vpn/CommonCrypt/FipsVerifier.h"

namespace zp::test {

// Stands in the certificates from ServerCert and is the default name in Verify, so the name check
// passes unless a test asks for another name.
inline constexpr char kServer[] = "vpn.example";
inline constexpr eCertVerifyRevocationType kAnyRevocation{};

// Joins both results of a verification, so that a single comparison also catches the right code
// with the wrong reasons.
struct Verdict {
    long code;
    uint32_t reasons;

    bool operator==(const Verdict& other) const { return code == other.code && reasons == other.reasons; }
    friend std::ostream& operator<<(std::ostream& out, const Verdict& verdict) {
        return out << std::hex << std::showbase << verdict.code << " with reasons " << verdict.reasons;
    }
};

inline constexpr Verdict kTrusted{0, 0};

// Goes by the effective user. value() throws if that user has no account, so the test fails at
// once instead of working in some other folder.
inline std::string OwnName() {
    return FindAccount(geteuid()).value().name;
}

inline std::string MachineStorePath(const std::string& relative) {
    return RootPath("opt/.pellandra/certificates/" + relative);
}

// Below the home folder that FindAccount reports for the user, whereas the machine's store lies
// below opt in the test root.
inline std::string UserStorePath(const std::string& relative, const std::string& user = OwnName()) {
    return FindAccount(user).value().home + "/.pellandra/certificates/" + relative;
}

// Puts a client certificate and its key into the machine's store.
inline void InstallClient(const std::string& name, const TestCert& certificate) {
    WriteFile(MachineStorePath("client/" + name + ".pem"), certificate.Pem());
    WriteFile(MachineStorePath("client/private/" + name + ".key"), certificate.KeyPem());
}

// Returns the builder and not a certificate, so that a test can still set dates or a purpose
// before it chooses the signer.
inline CertBuilder ServerCert() {
    return CertBuilder("CN=Gateway").Extension("subjectAltName", std::string("DNS:") + kServer);
}

// Gives the store a link for its chains, not an anchor: without the root in a ca folder the server
// certificate stays untrusted.
inline long Present(CCertStore& store, const TestCert& issuer) {
    const Bytes der = issuer.Der();
    return store.AddVerificationCertificate(der.size(), der.data());
}

inline Verdict Verify(CCertStore& store, const TestCert& leaf,
                      eCertContextID context = CERT_CONTEXT_TLS_SERVER, const char* name = kServer,
                      bool collectReasons = true) {
    const Bytes der = leaf.Der();
    Verdict verdict{};
    verdict.code = store.VerifyServerCertificate(der.size(), der.data(), context, name, verdict.reasons,
                                                 kAnyRevocation, collectReasons);
    return verdict;
}

using Names = std::vector<std::string>;

// The common names in a list, which is freed.
inline Names TakeNames(std::list<CCertificate*>& certificates) {
    Names names;
    for (const CCertificate* certificate : certificates) {
        std::list<std::string> commonNames;
        certificate->GetCNList(commonNames);
        // Every certificate listed needs a common name, as front() on an empty list is undefined.
        names.push_back(commonNames.front());
    }
    CCertStore::FreeCertList(certificates);
    return names;
}

// Drops the code from Enumerate, so a listing that fails looks like an empty one. Tests that must
// tell them apart call Enumerate themselves.
inline Names Listed(CCertStore& store, eCertType type = CERT_TYPE_CLIENT) {
    std::list<CCertificate*> certificates;
    store.Enumerate(type, certificates);
    return TakeNames(certificates);
}

class StoreFixture : public CertFixture {
protected:
    // Strict mode is static and would outlast the test that set it. Resetting it here also covers
    // a test that an ASSERT ends early.
    ~StoreFixture() override { CFipsVerifier::SetStrict(false); }

    // The order of these three matters: each is signed by the one above it, and members are
    // initialised as declared.
    const TestCert m_root = CertBuilder("CN=Root").Authority().SelfSigned();
    const TestCert m_issuer = CertBuilder("CN=Issuer").Authority().SignedBy(m_root);
    const TestCert m_server = ServerCert().SignedBy(m_issuer);
};

}  // namespace zp::test
