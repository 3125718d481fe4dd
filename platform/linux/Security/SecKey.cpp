/*
 * Signs digests with RSA and EC keys through OpenSSL. One macro table lists the algorithms and
 * yields both the public name constants and the rows of kAlgorithms. The support query and the
 * signing function share FindAlgorithm, so an algorithm reported as unsupported is also refused
 * for signing. Signing then goes through Prepare, which sets digest and padding, and Sign.
 */
#include <openssl/rsa.h>

#include <Security/SecCertificate.h>
#include <zp/ErrorQueueGuard.h>

#include "platform/linux/Security/Items.h"

using namespace zp;

// clang-format off
#define ZP_ALGORITHMS(X)                                     \
    X(RSASignatureDigestPKCS1v15Raw,    Pkcs1, nullptr)      \
    X(RSASignatureDigestPKCS1v15SHA1,   Pkcs1, EVP_sha1)     \
    X(RSASignatureDigestPKCS1v15SHA256, Pkcs1, EVP_sha256)   \
    X(RSASignatureDigestPKCS1v15SHA384, Pkcs1, EVP_sha384)   \
    X(RSASignatureDigestPKCS1v15SHA512, Pkcs1, EVP_sha512)   \
    X(RSASignatureDigestPSSSHA256,      Pss,   EVP_sha256)   \
    X(RSASignatureDigestPSSSHA384,      Pss,   EVP_sha384)   \
    X(RSASignatureDigestPSSSHA512,      Pss,   EVP_sha512)   \
    X(ECDSASignatureDigestX962SHA256,   Ecdsa, EVP_sha256)   \
    X(ECDSASignatureDigestX962SHA384,   Ecdsa, EVP_sha384)   \
    X(ECDSASignatureDigestX962SHA512,   Ecdsa, EVP_sha512)
// clang-format on

#define ZP_DEFINE_NAME(name, scheme, digest) ZP_DEFINE_CF_STRING(kSecKeyAlgorithm##name, #name);
// The same list is expanded again for kAlgorithms, so a new line in it adds the constant and its
// row together.
ZP_ALGORITHMS(ZP_DEFINE_NAME)

namespace {

enum class Scheme { Pkcs1, Pss, Ecdsa };

struct Algorithm {
    // The constant's address, which is known at compile time as a constexpr table needs.
    const SecKeyAlgorithm* name;
    Scheme scheme;
    // Null for the raw algorithm, where the caller's data is padded as it comes, without a digest
    // identifier being added.
    const EVP_MD* (*digest)();
};

#define ZP_ROW(name, scheme, digest) {&kSecKeyAlgorithm##name, Scheme::scheme, digest},
constexpr Algorithm kAlgorithms[] = {ZP_ALGORITHMS(ZP_ROW)};

// The bytes that an RSA block holds besides the digest.
constexpr int kPkcs1Overhead = RSA_PKCS1_PADDING_SIZE + 19;  // the padding and the digest's identifier
// PSS adds one byte before the salt and one at the end of the block.
constexpr int kPssOverhead = 2;                              // and the salt

// Whether an RSA block has room for the digest. A 1024-bit key has 128 bytes: PSS with SHA-512
// needs 64 + 2 + 64 = 130 and is refused, while PKCS #1 needs 64 + 30 = 94 and fits. For the raw
// algorithm the input's size is not known yet, so only the overhead is checked, and input that is
// too long fails in Sign.
bool Suits(const Algorithm& algorithm, const EVP_PKEY* key) {
    if (algorithm.scheme == Scheme::Ecdsa)
        return EVP_PKEY_is_a(key, "EC") == 1;
    const int digestSize = algorithm.digest ? EVP_MD_get_size(algorithm.digest()) : 0;
    const int overhead = algorithm.scheme == Scheme::Pss ? kPssOverhead + digestSize : kPkcs1Overhead;
    return EVP_PKEY_is_a(key, "RSA") == 1 && EVP_PKEY_get_size(key) >= digestSize + overhead;
}

// Null unless the key can sign with it.
const Algorithm* FindAlgorithm(SecKeyRef key, SecKeyAlgorithm name) {
    for (const Algorithm& algorithm : kAlgorithms) {
        // Names are compared as pointers, so a string with the same text as a constant does not
        // match. A null key matches nothing.
        if (key && *algorithm.name == name && Suits(algorithm, key->key.get()))
            return &algorithm;
    }
    return nullptr;
}

bool Prepare(EVP_PKEY_CTX* context, const Algorithm& algorithm) {
    // The context has to be initialised for signing before it takes any setting. Once a digest is
    // set, OpenSSL refuses input of any other length than that digest's.
    if (EVP_PKEY_sign_init(context) != 1 ||
        (algorithm.digest && EVP_PKEY_CTX_set_signature_md(context, algorithm.digest()) <= 0))
        return false;
    switch (algorithm.scheme) {
    case Scheme::Pkcs1:
        return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0;
    case Scheme::Pss:
        // The salt is as long as the digest, which is the size that Suits reckons with.
        return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PSS_PADDING) > 0 &&
               EVP_PKEY_CTX_set_rsa_pss_saltlen(context, RSA_PSS_SALTLEN_DIGEST) > 0;
    case Scheme::Ecdsa:
        break;
    }
    return true;
}

// Empty after a failure.
std::string Sign(EVP_PKEY* key, const Algorithm& algorithm, CFDataRef digest) {
    const EvpPkeyCtxPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    // This size is an upper limit. An ECDSA signature is DER and varies: for P-256 the limit is 72
    // bytes and the result is often 70 or 71, hence the resize after signing.
    std::string signature(EVP_PKEY_get_size(key), '\0');
    size_t length = signature.size();
    if (!context || !Prepare(context.get(), algorithm) ||
        EVP_PKEY_sign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                      CFDataGetBytePtr(digest), CFDataGetLength(digest)) != 1)
        return {};
    signature.resize(length);
    return signature;
}

}  // namespace

Boolean SecKeyIsAlgorithmSupported(SecKeyRef key, SecKeyOperationType operation, SecKeyAlgorithm algorithm) {
    return operation == kSecKeyOperationTypeSign && FindAlgorithm(key, algorithm);
}

CFDataRef SecKeyCreateSignature(SecKeyRef key, SecKeyAlgorithm algorithm, CFDataRef digest,
                                CFErrorRef* error) {
    const ErrorQueueGuard errors;
    const Algorithm* found = FindAlgorithm(key, algorithm);
    // `found` is null for a null key, so the key is not touched then. An unsuitable algorithm, a
    // null digest and a failed signature all end in the same error below.
    std::string signature = found && digest ? Sign(key->key.get(), *found, digest) : std::string();
    if (signature.empty()) {
        cf::ReportError(error, kCFErrorDomainOSStatus, errSecParam,
                        "The key cannot sign this digest with this algorithm.");
        return nullptr;
    }
    return cf::Make<cf::Data>(std::move(signature)).release();
}
