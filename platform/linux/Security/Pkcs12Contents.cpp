/*
 * Walks the safes of a PKCS #12 bundle and gathers its keys and certificates in the order in which
 * they occur. Unpack first limits the cost of key derivation and checks the password against the
 * MAC, then passes the bags of each safe to TakeBags. That calls TakeBag for each bag, which comes
 * back to TakeBags for a bag that holds others. A false from any depth ends the walk, and Unpack
 * then gives nothing instead of a partial result.
 */
#include "platform/linux/Security/Pkcs12Contents.h"

#include <os/log.h>
#include <zp/Pkcs12Work.h>
#include <zp/ProductSettings.h>

namespace zp::security {
namespace {

// With -1 OpenSSL measures the password itself, up to its terminating NUL, and it also accepts a
// null password.
constexpr int kTerminated = -1;  // as a password's length

// A key that fails to decode is appended as a null pointer and gives false, so `contents` is of no
// use after a failure.
bool TakeKey(const PKCS8_PRIV_KEY_INFO* encoded, Pkcs12Contents& contents) {
    return encoded && contents.keys.emplace_back(EVP_PKCS82PKEY(encoded));
}

// The recursion is as deep as OpenSSL's decoder lets bags be nested.
bool TakeBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password, Pkcs12Contents& contents);

bool TakeBag(const PKCS12_SAFEBAG* bag, const char* password, Pkcs12Contents& contents) {
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
    case NID_keyBag:
        return TakeKey(PKCS12_SAFEBAG_get0_p8inf(bag), contents);
    case NID_pkcs8ShroudedKeyBag:
        // The decrypted key info is owned by a temporary that lasts until TakeKey has returned;
        // the unencrypted one above is only borrowed from the bag.
        return TakeKey(Pkcs8KeyPtr(PKCS12_decrypt_skey(bag, password, kTerminated)).get(), contents);
    case NID_certBag:
        // A certificate of another type than X.509 is passed over, and does not count as a
        // failure.
        return PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate ||
               contents.certificates.emplace_back(PKCS12_SAFEBAG_get1_cert(bag));
    case NID_safeContentsBag:
        return TakeBags(PKCS12_SAFEBAG_get0_safes(bag), password, contents);
    default:  // revocation lists and secrets have no place in a keychain
        return true;
    }
}

// For a null stack the count is -1, so the loop is skipped and the result is false. A stack that
// is there but empty gives true.
bool TakeBags(const STACK_OF(PKCS12_SAFEBAG) * bags, const char* password, Pkcs12Contents& contents) {
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        if (!TakeBag(sk_PKCS12_SAFEBAG_value(bags, i), password, contents))
            return false;
    }
    return bags != nullptr;
}

}  // namespace

std::optional<Pkcs12Contents> Pkcs12Contents::Unpack(PKCS12* bundle, const char* password) {
    // This has to come before the MAC check, which already runs the key derivation with the count
    // that the bundle asks for.
    if (Pkcs12Iterations(bundle, password) > kMostPkcs12Iterations) {
        static const os_log_t log = os_log_create(settings::kLogSubsystem, "Keychain");
        os_log_with_type(
            log, OS_LOG_TYPE_ERROR,
            "Refused a PKCS #12 bundle that asks for more than %llu iterations of key derivation",
            static_cast<unsigned long long>(kMostPkcs12Iterations));
        return std::nullopt;
    }
    // The second try passes null, which cannot meet the condition for another, so the recursion
    // ends after one step.
    if (PKCS12_mac_present(bundle) && PKCS12_verify_mac(bundle, password, kTerminated) != 1) {
        // The format tells an empty password from none, which a user cannot.
        return password && *password == '\0' ? Unpack(bundle, nullptr) : std::nullopt;
    }

    const Pkcs7StackPtr safes(PKCS12_unpack_authsafes(bundle));
    if (!safes)
        return std::nullopt;
    Pkcs12Contents contents;
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        // A safe that is neither encrypted nor plain data gives null here, which TakeBags turns
        // into a failure.
        const SafeBagStackPtr bags(PKCS7_type_is_encrypted(safe)
                                       ? PKCS12_unpack_p7encdata(safe, password, kTerminated)
                                       : PKCS12_unpack_p7data(safe));
        if (!TakeBags(bags.get(), password, contents))
            return std::nullopt;
    }
    return contents;
}

// The key stays owned by `keys`, so the pointer is good only as long as this object. Two
// certificates made for one key both get it.
EVP_PKEY* Pkcs12Contents::KeyOf(const X509* certificate) const {
    for (const EvpPkeyPtr& key : keys) {
        if (X509_check_private_key(certificate, key.get()) == 1)
            return key.get();
    }
    return nullptr;
}

}  // namespace zp::security
