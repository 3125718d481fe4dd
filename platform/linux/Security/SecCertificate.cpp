/*
 * Wraps X.509 certificates, and the identities that pair them with a stored private key, as
 * reference-counted objects. A certificate can come from DER, from an X509 or from a keychain, and
 * only the last kind has a place. An identity holds no key: the key is read from the place of its
 * certificate when it is asked for.
 */
#include <Security/SecCertificate.h>
#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/SecCertificateX509.h>

#include "platform/linux/Security/Items.h"

using namespace zp;
using namespace zp::security;

Certificate::Certificate(X509Ptr decoded, std::optional<Place> where)
    : x509(std::move(decoded)), place(std::move(where)) {}

// Encodes on the first call only. Threads that call at the same time wait for that one encoding,
// and the vector does not change afterwards, so references to it stay good while the certificate
// lives.
const std::vector<uint8_t>& Certificate::Der() const {
    std::call_once(m_encoding, [this] {
        const ErrorQueueGuard errors;
        m_der = EncodeDer(i2d_X509, x509.get());
    });
    return m_der;
}

SecCertificateRef SecCertificateCreateWithData(CFAllocatorRef /*allocator*/, CFDataRef der) {
    if (!der)
        return nullptr;
    const ErrorQueueGuard errors;
    const UInt8* next = CFDataGetBytePtr(der);
    const UInt8* const end = next + CFDataGetLength(der);
    X509Ptr decoded(d2i_X509(nullptr, &next, end - next));
    // The decoder moves `next` past what it has read, so data with anything after the certificate
    // is refused: 900 bytes of certificate in 901 bytes of data give null.
    return decoded && next == end ? cf::Make<Certificate>(std::move(decoded)).release() : nullptr;
}

SecCertificateRef zp::SecCertificateCreateWithX509(X509* x509) {
    X509Ptr shared = Share(x509);
    return shared ? cf::Make<Certificate>(std::move(shared)).release() : nullptr;
}

X509* zp::SecCertificateGetX509(SecCertificateRef certificate) {
    return certificate ? certificate->x509.get() : nullptr;
}

CFDataRef SecCertificateCopyData(SecCertificateRef certificate) {
    return certificate ? CFDataCreate(kCFAllocatorDefault, certificate->Der().data(),
                                      static_cast<CFIndex>(certificate->Der().size()))
                       : nullptr;
}

// Nothing is copied: the caller gets a pointer into the certificate's own encoding and must keep
// the certificate while using it.
OSStatus SecCertificateGetData(SecCertificateRef certificate, CSSM_DATA* der) {
    if (!certificate || !der)
        return errSecParam;
    const std::vector<uint8_t>& encoded = certificate->Der();
    *der = {encoded.size(), encoded.data()};
    return errSecSuccess;
}

CFTypeID SecIdentityGetTypeID() {
    return cf::TypeIdOf<Identity>();
}

OSStatus SecIdentityCopyCertificate(SecIdentityRef identity, SecCertificateRef* certificate) {
    if (!identity || !certificate)
        return errSecParam;
    *certificate = cf::Share(identity->certificate.get()).release();
    return errSecSuccess;
}

OSStatus SecIdentityCopyPrivateKey(SecIdentityRef identity, SecKeyRef* key) {
    // A certificate that was made from data or an X509 has no place, and so no key to look for.
    if (!identity || !identity->certificate->place || !key)
        return errSecParam;
    const ErrorQueueGuard errors;
    const Place& place = *identity->certificate->place;
    int readError = 0;
    EvpPkeyPtr stored = KeychainFolder::Open(place.keychain).ReadKey(place.name, &readError);
    // Told apart from a missing key, so that an I/O error does not look like an identity without
    // one.
    if (readError != 0)
        return errSecIO;
    // The files may have changed since the identity was found, so a key that no longer fits the
    // certificate counts as missing.
    if (!stored || X509_check_private_key(identity->certificate->x509.get(), stored.get()) != 1)
        return errSecItemNotFound;
    *key = cf::Make<Key>(std::move(stored)).release();
    return errSecSuccess;
}
