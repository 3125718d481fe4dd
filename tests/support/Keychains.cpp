#include "tests/support/Keychains.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <zp/Accounts.h>
#include <zp/Der.h>

#include "tests/support/TestRoot.h"

namespace zp::test {

std::string SystemKeychain() {
    return RootPath("opt/pellandra/platform/keychains/System.keychain");
}

std::string AddToSystemKeychain(const TestCert& certificate) {
    const std::string pem = certificate.Pem();
    return WriteFile(SystemKeychain() + "/" + std::to_string(std::hash<std::string>()(pem)) + ".pem", pem);
}

std::string MakeHomeForKeychain(const std::string& user) {
    const Account account = (user.empty() ? FindAccount(geteuid()) : FindAccount(user)).value();
    std::filesystem::create_directories(account.home);
    if (account.uid != geteuid() && chown(account.home.c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("cannot give " + account.home + " to its user");
    return account.home + "/Library/Keychains/login.keychain";
}

auto_cfref<SecCertificateRef> ToSecCertificate(const TestCert& certificate) {
    const Bytes der = certificate.Der();
    const auto_cfref<CFDataRef> data(CFDataCreate(nullptr, der.data(), static_cast<CFIndex>(der.size())));
    return auto_cfref<SecCertificateRef>(SecCertificateCreateWithData(nullptr, data.get()));
}

Bytes MakePkcs12(const std::string& password, const std::vector<const TestCert*>& identities,
                 const std::vector<const TestCert*>& others) {
    constexpr int kIterations = 2;
    const SafeBagStackPtr bagOwner(sk_PKCS12_SAFEBAG_new_null());
    const Pkcs7StackPtr safeOwner(sk_PKCS7_new_null());
    STACK_OF(PKCS12_SAFEBAG)* bags = bagOwner.get();
    STACK_OF(PKCS7)* safes = safeOwner.get();

    bool added = true;
    for (const TestCert* identity : identities) {
        added = added && PKCS12_add_cert(&bags, identity->x509.get()) &&
                PKCS12_add_key(&bags, identity->key.get(), 0, kIterations, NID_aes_256_cbc, password.c_str());
    }
    for (const TestCert* other : others)
        added = added && PKCS12_add_cert(&bags, other->x509.get());
    added = added && PKCS12_add_safe(&safes, bags, NID_aes_256_cbc, kIterations, password.c_str());

    const Pkcs12Ptr bundle(added ? PKCS12_add_safes(safes, 0) : nullptr);
    if (!bundle || !PKCS12_set_mac(bundle.get(), password.c_str(), -1, nullptr, 0, kIterations, nullptr))
        throw std::runtime_error("cannot make the bundle");
    return EncodeDer(i2d_PKCS12, bundle.get());
}

}  // namespace zp::test
