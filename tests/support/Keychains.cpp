/*
 * Makes keychain files, home folders and PKCS #12 bundles for tests. A bundle grows from the
 * inside out: keys and certificates become bags, the bags are encrypted into a safe, the safes are
 * packed into the bundle, and a MAC may follow. Each step encodes what the one before it made, so
 * an inner part must be changed before the next step encloses it. A failure in OpenSSL while a
 * bundle is built throws.
 */
#include "tests/support/Keychains.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <zp/Accounts.h>
#include <zp/Der.h>
#include <zp/OpenSSLOwners.h>
#include <zp/Owner.h>

#include "tests/support/TestRoot.h"

namespace zp::test {

std::string SystemKeychain() {
    return RootPath("opt/pellandra/platform/keychains/System.keychain");
}

// The name is a hash of the PEM text, so adding the same certificate again rewrites its file
// instead of making a second.
std::string AddToSystemKeychain(const TestCert& certificate) {
    const std::string pem = certificate.Pem();
    return WriteFile(SystemKeychain() + "/" + std::to_string(std::hash<std::string>()(pem)) + ".pem", pem);
}

std::string MakeHomeForKeychain(const std::string& user) {
    const Account account = (user.empty() ? FindAccount(geteuid()) : FindAccount(user)).value();
    std::filesystem::create_directories(account.home);
    // Giving a folder away takes privileges, so the call is left out when the home is the running
    // user's own.
    if (account.uid != geteuid() && chown(account.home.c_str(), account.uid, account.gid) != 0)
        throw std::runtime_error("cannot give " + account.home + " to its user");
    return account.home + "/Library/Keychains/login.keychain";
}

auto_cfref<SecCertificateRef> ToSecCertificate(const TestCert& certificate) {
    // CFDataCreate copies the bytes, so `der` need only last until it returns.
    const Bytes der = certificate.Der();
    const auto_cfref<CFDataRef> data(CFDataCreate(nullptr, der.data(), static_cast<CFIndex>(der.size())));
    return auto_cfref<SecCertificateRef>(SecCertificateCreateWithData(nullptr, data.get()));
}

Bytes MakePkcs12(const std::string& password, const std::vector<const TestCert*>& identities,
                 const std::vector<const TestCert*>& others) {
    constexpr int kIterations = 2;
    // The PKCS12_add functions would make a stack if given a null one. With stacks that exist
    // already, the plain pointers keep their values, and the owners free everything, also on a
    // throw.
    const SafeBagStackPtr bagOwner(sk_PKCS12_SAFEBAG_new_null());
    const Pkcs7StackPtr safeOwner(sk_PKCS7_new_null());
    STACK_OF(PKCS12_SAFEBAG)* bags = bagOwner.get();
    STACK_OF(PKCS7)* safes = safeOwner.get();

    // After the first failure the remaining steps are skipped, and the check of `bundle` below
    // throws for all of them.
    bool added = true;
    for (const TestCert* identity : identities) {
        // The key is encrypted in its own bag here, and once more with the whole safe.
        added = added && PKCS12_add_cert(&bags, identity->x509.get()) &&
                PKCS12_add_key(&bags, identity->key.get(), 0, kIterations, NID_aes_256_cbc, password.c_str());
    }
    for (const TestCert* other : others)
        added = added && PKCS12_add_cert(&bags, other->x509.get());
    added = added && PKCS12_add_safe(&safes, bags, NID_aes_256_cbc, kIterations, password.c_str());

    const Pkcs12Ptr bundle(added ? PKCS12_add_safes(safes, 0) : nullptr);
    // A length of -1 has OpenSSL measure the password; without a salt it makes a random one.
    if (!bundle || !PKCS12_set_mac(bundle.get(), password.c_str(), -1, nullptr, 0, kIterations, nullptr))
        throw std::runtime_error("cannot make the bundle");
    return EncodeDer(i2d_PKCS12, bundle.get());
}

namespace {

constexpr int64_t kCostly = 0x7FFFFFFF;

// Sets the count of PBKDF2 in the parameters of a PBES2 encryption.
void MakeCostly(X509_ALGOR* encryption) {
    const Owner<PBE2PARAM, PBE2PARAM_free> pbes2(
        static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), encryption->parameter)));
    const Owner<PBKDF2PARAM, PBKDF2PARAM_free> pbkdf2(
        pbes2 ? static_cast<PBKDF2PARAM*>(
                    ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter))
              : nullptr);
    if (!pbkdf2 || ASN1_INTEGER_set_int64(pbkdf2->iter, kCostly) != 1 ||
        !ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbkdf2.get(), &pbes2->keyfunc->parameter) ||
        !ASN1_TYPE_pack_sequence(ASN1_ITEM_rptr(PBE2PARAM), pbes2.get(), &encryption->parameter))
        throw std::runtime_error("cannot change the encryption");
}

}  // namespace

Bytes MakeCostlyPkcs12(const std::string& password, const TestCert& identity, CostlyPart part) {
    constexpr int kIterations = 2;
    const SafeBagStackPtr bagOwner(sk_PKCS12_SAFEBAG_new_null());
    const Pkcs7StackPtr safeOwner(sk_PKCS7_new_null());
    STACK_OF(PKCS12_SAFEBAG)* bags = bagOwner.get();
    STACK_OF(PKCS7)* safes = safeOwner.get();
    // Points into the bag, which belongs to the stack, so it is not freed here.
    PKCS12_SAFEBAG* key =
        PKCS12_add_key(&bags, identity.key.get(), 0, kIterations, NID_aes_256_cbc, password.c_str());
    if (!PKCS12_add_cert(&bags, identity.x509.get()) || !key)
        throw std::runtime_error("cannot make the bags");
    // Must come before PKCS12_add_safe, which encrypts the encoded bags; a later change would not
    // reach the bundle.
    if (part == CostlyPart::Key) {
        const X509_ALGOR* encryption = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(key), &encryption, nullptr);
        MakeCostly(const_cast<X509_ALGOR*>(encryption));
    }
    if (!PKCS12_add_safe(&safes, bags, NID_aes_256_cbc, kIterations, password.c_str()))
        throw std::runtime_error("cannot make the safe");
    // The safe's own encryption exists only now, and PKCS12_add_safes below encodes it.
    if (part == CostlyPart::Safe)
        MakeCostly(sk_PKCS7_value(safes, 0)->d.encrypted->enc_data->algorithm);

    const Pkcs12Ptr bundle(PKCS12_add_safes(safes, 0));
    // Only the Mac case gets a MAC; in the other two, none has to be checked before the costly
    // part.
    if (!bundle || (part == CostlyPart::Mac &&
                    !PKCS12_set_mac(bundle.get(), password.c_str(), -1, nullptr, 0, kIterations, nullptr)))
        throw std::runtime_error("cannot make the bundle");
    if (part == CostlyPart::Mac) {
        // Points into the bundle, so the count changes in place, after the MAC was computed with 2
        // iterations.
        const ASN1_INTEGER* iterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &iterations, bundle.get());
        ASN1_INTEGER_set_int64(const_cast<ASN1_INTEGER*>(iterations), kCostly);
    }
    return EncodeDer(i2d_PKCS12, bundle.get());
}

}  // namespace zp::test
