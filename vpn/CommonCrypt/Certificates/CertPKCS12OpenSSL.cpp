/*
 * Implements the container on OpenSSL's PKCS12 object, which m_container owns, while the base
 * class keeps the password. One OpenPKCS12 builds a container and the other decodes one, and both
 * end in hold, which stores the password and then the container. GetPKCS12Cracked goes the other
 * way: crack fetches the password, parses the container and sorts the further certificates with
 * the base's IsRootCert, which in turn calls CreateCertificate and ReleaseCertificate here. The
 * private key comes out unencrypted, so a failure on the way wipes it.
 */
#include "vpn/CommonCrypt/Certificates/CertPKCS12OpenSSL.h"

#include <memory>
#include <utility>

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/MemoryBio.h>
#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/SecureString.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/Certificates/ParsedPkcs12.h"
#include "vpn/CommonCrypt/DataCrypt.h"
#include "vpn/CommonCrypt/OpenSSLError.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

// The format's last argument is OpenSSL's text for its error.
#define FAIL_IN_OPENSSL(...) FAIL_WITH(CERTPKCS12_ERROR_OPENSSL_LIB, __VA_ARGS__, zp::TakeOpenSSLError().text)

namespace {

constexpr char kTooCostly[] = "PKCS12 asks for more than %llu iterations of key derivation";

using Der = CCertPKCS12Base::Der;
using DerList = CCertPKCS12Base::DerList;

constexpr int kEncryption = NID_pbe_WithSHA1And3_Key_TripleDES_CBC;
constexpr int kDefaultIterations = 0;
// With this value PKCS12_create leaves the MAC out, and OpenPKCS12 adds it with PKCS12_set_mac.
constexpr int kNoMac = -1;
constexpr int kMacIterations = 1;
constexpr int kAnyKeyUsage = 0;
constexpr int kTerminatedText = -1;

// Writes straight into `der`, so that a private key is not copied on the way.
template <typename Encoder, typename Object>
long Encode(const char* name, Encoder encode, const Object* object, Der& der) {
    // The first call only measures. For a certificate of 1,200 bytes it returns 1200, `der` gets
    // that size, and the second call fills it and moves `end`, not the vector's own pointer, to
    // just past the last byte.
    const int size = encode(object, nullptr);
    if (size <= 0)
        return FAIL_IN_OPENSSL("%s returned %d: %s", name, size);
    der.resize(static_cast<size_t>(size));
    uint8_t* end = der.data();
    if (encode(object, &end) != size)
        return FAIL_IN_OPENSSL("%s copy failed: %s", name);
    return 0;
}

long StackCertificates(const DerList& first, const DerList& second, zp::X509StackPtr& stack) {
    STACK_OF(X509)* made = nullptr;
    RETURN_IF_FAILED("COpenSSLCertUtils::CreateX509Stack", COpenSSLCertUtils::CreateX509Stack(made));
    // `stack` owns the new stack from here, so a failure while adding frees it; `made` only
    // borrows it.
    stack.reset(made);
    RETURN_IF_FAILED("COpenSSLCertUtils::GetX509Stack", COpenSSLCertUtils::AddToX509Stack(first, made));
    RETURN_IF_FAILED("COpenSSLCertUtils::GetX509Stack", COpenSSLCertUtils::AddToX509Stack(second, made));
    return 0;
}

}  // namespace

CCertPKCS12OpenSSL::CCertPKCS12OpenSSL(long& result, const Der& container, const char* password)
    : CCertPKCS12Base(result, CDataCrypt::CreateDataCrypt) {
    if (result != 0) {
        LOG_FAILURE("CCertPKCS12Base", result);
        return;
    }
    COpensslUtility::InitOpenSSL(false);
    result = CCertPKCS12OpenSSL::OpenPKCS12(password, container);
    if (result != 0)
        LOG_FAILURE("CCertPKCS12Base::OpenPKCS12", result);
}

long CCertPKCS12OpenSSL::Create(CCertPKCS12Base*& made, const Der& container, const char* password) {
    // A pointer that is not null is taken for a live object, so the caller must initialise it. It
    // is null before the construction starts, and a failure therefore leaves it null.
    if (made)
        std::exchange(made, nullptr)->Release();

    long result = 0;
    auto object = std::make_unique<CCertPKCS12OpenSSL>(result, container, password);
    RETURN_IF_FAILED("CCertPKCS12OpenSSL", result);
    made = object.release();
    return 0;
}

void CCertPKCS12OpenSSL::Release() {
    // The object must have come from new, as in Create, and nothing may touch it afterwards.
    delete this;
}

long CCertPKCS12OpenSSL::GetPKCS12Der(Der& container) {
    container.clear();
    if (!m_container)
        return FAIL_WITH(CERTPKCS12_ERROR_NOT_INITIALIZED, "PKCS12 is NULL");

    if (i2d_PKCS12(m_container.get(), nullptr) <= 0)
        return FAIL_IN_OPENSSL("i2d_PKCS12 %s");
    container = zp::EncodeDer(i2d_PKCS12, m_container.get());
    return container.empty() ? FAIL_IN_OPENSSL("i2d_PKCS12 copy failed: %s") : 0;
}

long CCertPKCS12OpenSSL::GetPKCS12Cracked(Der& leaf, Der& key, DerList& certificates, DerList& roots) {
    const auto emptyOutputs = [&] {
        // Clearing a vector leaves its bytes in memory, so the key is wiped first.
        zp::Wipe(key);
        key.clear();
        leaf.clear();
        certificates.clear();
        roots.clear();
    };
    emptyOutputs();
    const long result = crack(leaf, key, certificates, roots);
    // crack may fail at a later certificate, when the key and the leaf are already written.
    if (result != 0)
        emptyOutputs();
    return result;
}

long CCertPKCS12OpenSSL::crack(Der& leaf, Der& key, DerList& certificates, DerList& roots) const {
    SecureString<std::string> password;
    RETURN_IF_FAILED("CCertPKCS12Base::GetPassword", GetPassword(password));

    const zp::ErrorQueueGuard errors;
    const zp::ParsedPkcs12 contents = zp::ParsePkcs12(m_container.get(), password.c_str());
    if (contents.isTooCostly)
        return FAIL_WITH(CERTPKCS12_ERROR_BAD_PARAMETER, kTooCostly,
                         static_cast<unsigned long long>(zp::kMostPkcs12Iterations));
    // A container with certificates but no private key ends here too.
    if (!contents.key || !contents.certificate)
        return FAIL_IN_OPENSSL("PKCS12_parse %s");

    PROPAGATE_FAILURE(Encode("i2d_PrivateKey", i2d_PrivateKey, contents.key.get(), key));
    PROPAGATE_FAILURE(Encode("i2d_X509", i2d_X509, contents.certificate.get(), leaf));
    // sk_X509_num gives -1 for a null stack, so a missing list of further certificates skips the
    // loop.
    for (int index = 0; index < sk_X509_num(contents.authorities.get()); ++index) {
        Der der;
        bool isRoot = false;
        PROPAGATE_FAILURE(
            Encode("i2d_X509", i2d_X509, sk_X509_value(contents.authorities.get(), index), der));
        // An intermediate certificate goes to `certificates` and the self-signed one above it to
        // `roots`. One that cannot be read ends the whole call.
        RETURN_IF_FAILED("CCertPKCS12Base::IsRootCert", IsRootCert(der, isRoot));
        (isRoot ? roots : certificates).push_back(std::move(der));
    }
    return 0;
}

long CCertPKCS12OpenSSL::OpenPKCS12(const char* password, const Der& leaf, const Der& key,
                                    const DerList& certificates, const DerList& roots) {
    m_container.reset();
    if (leaf.empty())
        return FAIL_WITH(CERTPKCS12_ERROR_BAD_PARAMETER, "Leaf cert DER is empty");
    if (key.empty())
        return FAIL_WITH(CERTPKCS12_ERROR_BAD_PARAMETER, "Leaf cert private key DER is empty");

    const zp::ErrorQueueGuard errors;
    const auto privateKey = zp::DecodeDer<zp::EvpPkeyPtr>(d2i_AutoPrivateKey, key.data(), key.size());
    if (!privateKey)
        return FAIL_WITH(CERTPKCS12_ERROR_NULL_POINTER, "Private key is NULL");
    const auto certificate = zp::DecodeDer<zp::X509Ptr>(d2i_X509, leaf.data(), leaf.size());
    if (!certificate)
        return FAIL_WITH(CERTPKCS12_ERROR_NULL_POINTER, "Leaf cert is NULL");
    zp::X509StackPtr others;
    PROPAGATE_FAILURE(StackCertificates(certificates, roots, others));

    // PKCS #12 derives different keys from a null and an empty password. GetPassword returns an
    // empty text for both, so the container has to be built with the empty one.
    const char* text = password ? password : "";
    zp::Pkcs12Ptr built(PKCS12_create(text, nullptr, privateKey.get(), certificate.get(), others.get(),
                                      kEncryption, kEncryption, kDefaultIterations, kNoMac, kAnyKeyUsage));
    // PKCS12_create also fails if the private key does not match the certificate.
    if (!built)
        return FAIL_IN_OPENSSL("PKCS12_create %s");
    // The MAC is computed over the finished contents, so it comes after PKCS12_create. The null
    // salt of length 0 makes OpenSSL generate a random one.
    if (PKCS12_set_mac(built.get(), text, kTerminatedText, nullptr, 0, kMacIterations, EVP_sha1()) != 1)
        return FAIL_IN_OPENSSL("PKCS12_set_mac failed: %s");
    return hold(std::move(built), password);
}

long CCertPKCS12OpenSSL::OpenPKCS12(const char* password, const Der& container) {
    if (container.empty())
        return FAIL_WITH(CERTPKCS12_ERROR_BAD_PARAMETER, "PKCS12 is empty");

    const zp::ErrorQueueGuard errors;
    const zp::BioPtr input = zp::BioOver(container.data(), container.size());
    if (!input)
        return FAIL_WITH(CERTPKCS12_ERROR_NULL_POINTER, "BIO is NULL");

    // Up to here a failure keeps the former container and its password; from here on it leaves no
    // container.
    m_container.reset();
    zp::Pkcs12Ptr decoded(d2i_PKCS12_bio(input.get(), nullptr));
    if (!decoded)
        return FAIL_IN_OPENSSL("d2i_PKCS12_bio %s");
    return hold(std::move(decoded), password);
}

long CCertPKCS12OpenSSL::hold(zp::Pkcs12Ptr container, const char* password) {
    // The password goes first: if it cannot be stored, `container` is freed on return and
    // m_container stays null, as both callers have reset it.
    RETURN_IF_FAILED("CCertPKCS12Base::SetPassword", SetPassword(password));
    m_container = std::move(container);
    return 0;
}

long CCertPKCS12OpenSSL::CreateCertificate(CCertificate*& certificate) const {
    ReleaseCertificate(certificate);
    long result = 0;
    auto made = std::make_unique<COpenSSLCertificate>(result);
    RETURN_IF_FAILED("COpenSSLCertificate", result);
    certificate = made.release();
    return 0;
}

void CCertPKCS12OpenSSL::ReleaseCertificate(CCertificate*& certificate) const {
    // The pointer is null afterwards, so a second release deletes nothing.
    delete std::exchange(certificate, nullptr);
}
