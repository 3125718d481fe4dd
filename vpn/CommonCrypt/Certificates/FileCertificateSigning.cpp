// CFileCertificate: the private key.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/FileCertificate.cpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <openssl/rsa.h>

#include <zp/ErrorQueueGuard.h>
#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/Pem.h>
#include <zp/Wipe.h>

#include "vpn/CommonCrypt/Certificates/FileCertificate.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/OpenSSLError.h"
#include "vpn/include/SizeQuery.h"

namespace {

// Signs a ready-made hash with the private key that belongs to the certificate. SignHash first
// learns key type and signature size from the certificate, then has getPrivateKey load the key,
// and passes both to Sign. getPrivateKey reads the PEM text through readKeyFile and decodes it,
// during which OpenSSL may call privateKeyPasswordCB for the password. That callback leaves a mark
// in m_passwordAsked, from which getPrivateKey tells a bad password from an unusable file. The key
// is loaded per signature and freed afterwards.
constexpr size_t kLargestKeyFile = size_t{1} << 20;

// Refuses an unknown padding before the context is touched, so that it cannot pass for PKCS1 in
// the two-way choice below.
long SetPadding(EVP_PKEY_CTX* context, eRSAPaddingType padding) {
    if (padding != RSA_PADDING_PSS && padding != RSA_PADDING_PKCS1)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Invalid padding type");
    const bool pss = padding == RSA_PADDING_PSS;
    if (EVP_PKEY_CTX_set_rsa_padding(context, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_rsa_padding", CERTIFICATE_ERROR_UNEXPECTED);
    if (pss && EVP_PKEY_CTX_set_rsa_pss_saltlen(context, RSA_PSS_SALTLEN_DIGEST) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_rsa_pss_saltlen", CERTIFICATE_ERROR_UNEXPECTED);
    return 0;
}

// `signature` comes in with room for the longest.
long Sign(EVP_PKEY* key, const EVP_MD* digest, eRSAPaddingType padding, const uint8_t* hash,
          uint32_t hashLength, std::vector<uint8_t>& signature) {
    const zp::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_new", CERTIFICATE_ERROR_UNEXPECTED);
    if (EVP_PKEY_sign_init(context.get()) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_sign_init", CERTIFICATE_ERROR_UNEXPECTED);
    // Tells OpenSSL which digest made the hash. Nothing is hashed here, and for RSA a hash of
    // another length than the digest's makes EVP_PKEY_sign fail.
    if (EVP_PKEY_CTX_set_signature_md(context.get(), digest) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_signature_md", CERTIFICATE_ERROR_UNEXPECTED);
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
        PROPAGATE_FAILURE(SetPadding(context.get(), padding));

    size_t length = signature.size();
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, hash, hashLength) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_sign", CERTIFICATE_ERROR_SIGN_FAILED);
    // Cuts off the unused tail, which would otherwise go on to the caller or into the ECDSA
    // conversion.
    signature.resize(length);
    return 0;
}

}  // namespace

// Meant to be called twice: once with a null buffer and length 0 to learn the size, then with the
// room to sign.
long CFileCertificate::SignHash(const uint8_t* hash, uint32_t hashLength, uint8_t* signature,
                                uint32_t& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) {
    if (!hash)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "NULL hash pointer");
    if (!signature && signatureLength != 0)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "Invalid length request paramters");
    if (!m_pOSSLCert)
        return FAIL_WITH(CERTIFICATE_ERROR_NOT_INITIALIZED, "OpenSSL cert pointer is null");

    eCertKeyType keyType = CERT_KEY_UNKNOWN;
    uint32_t keyBits = 0;
    uint32_t longest = 0;
    RETURN_IF_FAILED("COpenSSLCertificate::GetKeyInfo", m_pOSSLCert->GetKeyInfo(keyType, keyBits, longest));
    const EVP_MD* digest = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, keyType);
    if (!digest)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "COpenSSLCertUtils::HashEnumToOpenSSLMD failed");
    // The size query ends here, so it needs neither the key file nor a password. A buffer of 100
    // bytes for a 256-byte signature gets the same answer.
    if (longest > signatureLength) {
        signatureLength = longest;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }

    // Must start as null, because getPrivateKey refuses to overwrite a key. The owner below frees
    // it on every later return.
    EVP_PKEY* read = nullptr;
    RETURN_IF_FAILED("CFileCertificate::getPrivateKey", getPrivateKey(read));
    const zp::EvpPkeyPtr key(read);
    std::vector<uint8_t> made(longest);
    PROPAGATE_FAILURE(Sign(key.get(), digest, padding, hash, hashLength, made));
    // OpenSSL gives ECDSA signatures in DER, while callers of this method get the raw form.
    if (keyType == CERT_KEY_EC) {
        const std::vector<uint8_t> der = made;
        if (const long result = COpenSSLCertUtils::GetRawSigFromECDSASig(keyBits, der, made)) {
            LOG_FAILURE("COpenSSLCertUtils::GetRawSigFromECDSASig", result);
            return CERTIFICATE_ERROR_SIGN_FAILED;
        }
    }
    return zp::CopyToCaller(made.data(), made.size(), signature, signatureLength,
                            CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
}

long CFileCertificate::getPrivateKey(EVP_PKEY*& key) {
    if (key)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!x509())
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    std::string pem;
    const zp::WipeOnExit wipe(pem);
    if (const int error = readKeyFile(pem)) {
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "BIO_new_file failed on %s. %s", m_keyPath.c_str(),
                         zp::ErrorText(error).c_str());
    }

    const zp::ErrorQueueGuard errors;
    m_passwordAsked = false;
    // `this` comes back as the callback's last argument and is cast to CFileCertificate there, so
    // the two must agree on the type.
    zp::EvpPkeyPtr read = zp::PemReader(pem).NextPrivateKey(privateKeyPasswordCB, this);
    if (!read) {
        return LOG_FAILURE(
            "PEM_read_bio_PrivateKey",
            m_passwordAsked ? CERTIFICATE_ERROR_BAD_PASSWORD : CERTIFICATE_ERROR_PROVIDER_ERROR,
            "Failed to read private key from file: %s", m_keyPath.c_str());
    }
    // Compares the key with the certificate's public key, so a key file that belongs to another
    // certificate fails here and not at whoever checks the signature.
    if (X509_check_private_key(x509(), read.get()) != 1)
        return LOG_FAILURE("X509_check_private_key", CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED);
    key = read.release();
    return 0;
}

int CFileCertificate::readKeyFile(std::string& pem) const {
    // Asked only now, because the process may have been impersonating the user when the store was opened.
    const bool foreign = m_keyUser && *m_keyUser != geteuid();
    zp::UniqueFd file;
    const int error = foreign ? zp::OpenRegularFileOfUser(*m_keyUser, m_keyPath, file)
                              : zp::OpenRegularFile(m_keyPath, file);
    // Gives 0 or an error number, which getPrivateKey turns into text for its log line.
    return error != 0 ? error : zp::ReadAll(file.get(), pem, kLargestKeyFile);
}

int CFileCertificate::privateKeyPasswordCB(char* buffer, int size, int /*writing*/, void* certificate) {
    if (!buffer || size < 0 || !certificate)
        return FAIL_WITH(0, "Bad Parameter");
    auto& self = *static_cast<CFileCertificate*>(certificate);
    // Set before the password is looked at, so an empty one also ends as
    // CERTIFICATE_ERROR_BAD_PASSWORD if the key cannot be decrypted.
    self.m_passwordAsked = true;
    if (self.m_password.length() == 0)
        LOG_NOTE("Password length is zero");
    // With 5 characters and room for 1024, 5 bytes are copied and 5 is returned.
    const size_t length = std::min(self.m_password.length(), static_cast<size_t>(size));
    std::copy_n(self.m_password.c_str(), length, buffer);
    return static_cast<int>(length);
}
