// CFileCertificate: opening and the plain queries, verifying and signing.
#include "vpn/CommonCrypt/Certificates/FileCertificate.h"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <openssl/rsa.h>

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/Pem.h>
#include <zp/Wipe.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/Forwarding.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/Certificates/VerifyServerName.h"
#include "vpn/CommonCrypt/OpenSSLError.h"
#include "vpn/include/SizeQuery.h"

// Verifies an X.509 certificate through OpenSSL against anchors and issuers that the caller
// supplies, and signs hashes with the private key from a key file. Open and the constructors that
// are given a certificate put it behind m_pOSSLCert, on which the queries, Verify and SignHash
// depend. SetTrusted and AddVerificationCert belong before Verify, which builds the chain, then
// checks name and pins, then compliance, gathering CONFIRM_REASON bits on the way. Verify drops
// the anchors at its end, while the untrusted issuers stay. SignHash reads the key file anew
// whenever it gets past its size check.
CFileCertificate::CFileCertificate(long& result, uint32_t storeType) : StoreCertificate(storeType) {
    result = 0;
}

// Passes empty paths. The empty m_keyPath later makes GetCertType and GetProperties report
// CERT_TYPE_SERVER.
CFileCertificate::CFileCertificate(long& result, uint32_t storeType, X509* x509)
    : CFileCertificate(result, storeType, x509, {}, {}) {}

CFileCertificate::CFileCertificate(long& result, uint32_t storeType, X509* x509, std::string certificatePath,
                                   std::string keyPath)
    : StoreCertificate(storeType),
      m_keyPath(std::move(keyPath)),
      m_certificatePath(std::move(certificatePath)) {
    // A constructor cannot return a code, so a failure goes out through `result`, which the caller
    // has to read before using the object.
    result = shareX509(x509);
    if (result != 0)
        LOG_FAILURE("COpenSSLCertificate::COpenSSLCertificate", result);
}

CFileCertificate::CFileCertificate(long& result, uint32_t storeType, const COpenSSLCertificate& decoded)
    : StoreCertificate(storeType) {
    result = share(decoded);
    if (result != 0)
        LOG_FAILURE("COpenSSLCertificate::COpenSSLCertificate", result);
}

long CFileCertificate::Open(uint32_t length, const uint8_t* der) {
    if (length == 0 || !der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    COpenSSLCertificate* opened = nullptr;
    const long result = COpenSSLCertUtils::GetOpenSSLCertFromDER(length, der, opened);
    // Takes ownership before the result is looked at, so that an object handed out along with an
    // error is still freed. A failed decode therefore also discards the certificate held before.
    m_pOSSLCert.reset(opened);
    if (!m_pOSSLCert)
        LOG_ERROR("m_pOSSLCert = NULL");
    RETURN_IF_FAILED("COpenSSLCertUtils::GetOpenSSLCertFromDER", result);
    return 0;
}

long CFileCertificate::DeleteFromStore() {
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

// Only stores the password. A wrong one shows up later, when getPrivateKey decrypts the key file.
long CFileCertificate::SetPassword(const char* password) {
    if (password)
        m_password = password;
    return 0;
}

long CFileCertificate::AddVerificationCert(uint32_t length, const uint8_t* der) {
    if (!der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    const auto issuer = zp::DecodeDer<zp::X509Ptr>(d2i_X509, der, length);
    // `issuer` is released on return, so the stack needs a reference of its own.
    return issuer ? ShareVerificationCert(issuer.get()) : 0;
}

// Appends without looking for duplicates: the same issuer passed twice is in the stack twice.
// Verify does not empty m_untrusted, so the issuers also serve later calls.
long CFileCertificate::ShareVerificationCert(X509* issuer) {
    if (!issuer)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_untrusted)
        m_untrusted.reset(sk_X509_new_null());
    return m_untrusted && zp::Push(m_untrusted.get(), zp::Share(issuer)) ? 0
                                                                         : CERTIFICATE_ERROR_PROVIDER_ERROR;
}

long CFileCertificate::SetTrusted(const STACK_OF(X509) * certificates) {
    if (!certificates)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Starts from a new stack, so a second call replaces the earlier anchors instead of adding to
    // them.
    m_trusted.reset(sk_X509_new_null());
    return zp::ShareAll(m_trusted.get(), certificates) ? 0 : CERTIFICATE_ERROR_PROVIDER_ERROR;
}

long CFileCertificate::GetProperties(CERT_PROPERTIES*& properties) const {
    if (!m_pOSSLCert)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    PROPAGATE_FAILURE(FORWARD(GetProperties, properties));
    // Has to follow the forwarded call, which supplies the structure that is changed here.
    if (m_keyPath.empty())
        properties->certType = CERT_TYPE_SERVER;
    return 0;
}

long CFileCertificate::GetCertType(eCertType& type) const {
    PROPAGATE_FAILURE(CCertificate::GetCertType(type));
    if (m_keyPath.empty())
        type = CERT_TYPE_SERVER;
    return 0;
}

// Null as long as no certificate is held. The callers here only borrow the pointer and do not free
// it.
X509* CFileCertificate::x509() const {
    return m_pOSSLCert ? m_pOSSLCert->GetX509Cert() : nullptr;
}

// The chain, and the checks that follow it.

namespace {

// What a verification shares with its callback. It hangs on OpenSSL's context, so it needs no lock.
struct Findings {
    // Worked out before OpenSSL starts, because the static callback has no object to ask.
    bool leafTrusted;
    // CONFIRM_REASON bits, ORed together by the callback and merged into the caller's `reasons`
    // afterwards.
    uint32_t reasons;
};

// An administrator who trusts the leaf itself needs neither its issuer nor its stated purpose.
bool IsExcusedForTrustedLeaf(int error) {
    // The date errors are not in this list, so an expired leaf still raises CONFIRM_REASON_EXPIRED
    // even when it is itself an anchor.
    return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || error == X509_V_ERR_CERT_UNTRUSTED ||
           error == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE || error == X509_V_ERR_INVALID_PURPOSE;
}

// True if the chain holds the leaf alone and the leaf did not issue itself. For a null chain
// sk_X509_num gives -1, so the answer is false and no element is touched.
bool IsLeafWithoutIssuer(const STACK_OF(X509) * chain) {
    return sk_X509_num(chain) == 1 &&
           X509_check_issued(sk_X509_value(chain, 0), sk_X509_value(chain, 0)) != X509_V_OK;
}

// 0 for an error that no user may overrule.
uint32_t ReasonOf(int error, const X509_STORE_CTX* context) {
    switch (error) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CONFIRM_REASON_NOT_YET_VALID;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CONFIRM_REASON_EXPIRED;
    case X509_V_ERR_INVALID_PURPOSE:
        return CONFIRM_REASON_WRONG_PURPOSE;
    // These six codes share one bit, so a chain that raises several of them still reports a single
    // reason.
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_INVALID_CA:
        return CONFIRM_REASON_UNTRUSTED_SOURCE;
    // With a lone leaf there was no issuer key to check the signature with, which amounts to an
    // unknown source. In a longer chain the same code gives 0, and the user is not asked.
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return IsLeafWithoutIssuer(X509_STORE_CTX_get0_chain(context)) ? CONFIRM_REASON_UNTRUSTED_SOURCE : 0;
    default:
        return 0;
    }
}

// X509_PURPOSE_ANY switches the purpose check off for these two contexts. Every other context is
// held to use as an SSL server.
int PurposeOf(eCertContextID context) {
    const bool any = context == CERT_CONTEXT_IPSEC_SERVER || context == CERT_CONTEXT_CODE_SIGNING;
    return any ? X509_PURPOSE_ANY : X509_PURPOSE_SSL_SERVER;
}

}  // namespace

// The order of the stages matters: the pin check needs the chain that verifyChain built, and the
// compliance check replaces m_trusted, which verifyChain must have used by then. Bits that the
// caller leaves in `reasons` count in the final result, so it should come in as 0.
long CFileCertificate::Verify(eCertContextID context, bool /*checkRevocation*/, const char* serverName,
                              uint32_t& reasons) {
    if (!m_pOSSLCert)
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    const zp::ErrorQueueGuard errors;
    zp::X509StackPtr chain;
    long result = verifyChain(context, reasons, chain);
    if (result == 0)
        result = verifyLeafAndPins(context, serverName, chain.get(), reasons);

    // Also runs after an ask-user failure, so that the user's question includes missing
    // compliance. After other failures there may be no chain to check.
    if ((COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode()) &&
        (result == 0 || zp::IsAskUserFailure(result))) {
        // The check must see the very issuers that were relied on, and not stronger ones of the same name.
        m_trusted = std::move(chain);
        // Kept apart from `reasons`, because verifyFIPSPolicy fails on any bit in its argument. If
        // CONFIRM_REASON_EXPIRED were passed in, a compliant chain would be refused as well.
        uint32_t weaknesses = 0;
        if (const long compliance = verifyFIPSPolicy(weaknesses)) {
            reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
            result = LOG_FAILURE("verifyFIPSPolicy", compliance);
        }
    }
    // Drops the anchors, or the chain that took their place, so the next Verify needs a new
    // SetTrusted. The early return for a missing certificate leaves them in place.
    m_trusted.reset();
    // For a certificate whose only problem is its expiry in a TLS context, the stages give 0 with
    // CONFIRM_REASON_EXPIRED set, and the 0 becomes the ask-user code here. A result that is
    // already non-zero passes unchanged.
    return result == 0 && reasons != 0 ? CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER : result;
}

long CFileCertificate::verifyChain(eCertContextID context, uint32_t& reasons, zp::X509StackPtr& chain) const {
    constexpr long kFailed = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
    // Stays empty, so that m_trusted is the only source of anchors. Being declared before
    // `verification`, it is freed after the context that points to it.
    const zp::X509StorePtr emptyStore(X509_STORE_new());
    if (!emptyStore)
        return LOG_FAILURE("X509_STORE_new", kFailed);
    const zp::X509StoreCtxPtr verification(X509_STORE_CTX_new());
    if (!verification)
        return LOG_FAILURE("X509_STORE_CTX_new", kFailed);

    Findings findings{isTrusted(), 0};
    if (X509_STORE_CTX_init(verification.get(), emptyStore.get(), x509(), m_untrusted.get()) != 1 ||
        X509_STORE_CTX_set_app_data(verification.get(), &findings) != 1 ||
        X509_STORE_CTX_set_purpose(verification.get(), PurposeOf(context)) != 1)
        return LOG_FAILURE("X509_STORE_CTX_init", kFailed);
    // set0 takes no ownership, so m_trusted must not change while the context is in use. Without
    // anchors the lookups go to the empty store, and the missing issuer ends as
    // CONFIRM_REASON_UNTRUSTED_SOURCE.
    if (m_trusted)
        X509_STORE_CTX_set0_trusted_stack(verification.get(), m_trusted.get());
    X509_STORE_CTX_set_verify_cb(verification.get(), verify_callback);

    // Also gives 1 when the callback has overruled errors, so success means little without
    // findings.reasons.
    const bool verified = X509_verify_cert(verification.get()) == 1;
    // Merged before the failure is handled, so that milder reasons found ahead of a fatal error
    // still reach the caller.
    reasons |= findings.reasons;
    if (!verified) {
        const int error = X509_STORE_CTX_get_error(verification.get());
        LOG_FAILURE("X509_verify_cert", error, "%s", X509_verify_cert_error_string(error));
        return kFailed;
    }
    // get1 takes references of its own, so the chain outlives the context that is freed on return.
    chain.reset(X509_STORE_CTX_get1_chain(verification.get()));
    return chain ? 0 : LOG_FAILURE("X509_STORE_CTX_get1_chain", CERTIFICATE_ERROR_BUILD_CHAIN_FAILED);
}

// Returning 1 lets OpenSSL go on, so that a mild error cannot hide a grave one.
int CFileCertificate::verify_callback(int ok, X509_STORE_CTX* context) {
    if (!context)
        return FAIL_WITH(0, "unexpected NULL pointer");
    // Goes by the recorded error and not by `ok`, because OpenSSL also calls with `ok` 1 while an
    // overruled error is still recorded. Meeting the same error twice does no harm, as the bits
    // are ORed.
    const int error = X509_STORE_CTX_get_error(context);
    if (error == X509_V_OK)
        return ok;

    Findings& findings = *static_cast<Findings*>(X509_STORE_CTX_get_app_data(context));
    if (findings.leafTrusted && IsExcusedForTrustedLeaf(error)) {
        // Without this the excused error would stay recorded in the context. No reason bit is set,
        // so the user is not asked about it.
        X509_STORE_CTX_set_error(context, X509_V_OK);
        return 1;
    }
    if (const uint32_t reason = ReasonOf(error, context)) {
        findings.reasons |= reason;
        return 1;
    }
    // Errors without a reason bit end here, a signature that does not match for instance. `ok` is
    // 0 for a fresh error, and returning it stops the verification.
    LOG_FAILURE("X509_verify_cert", error, "%s", X509_verify_cert_error_string(error));
    return ok;
}

// Compares whole DER encodings, so an anchor with the same subject but other bytes does not count
// as this certificate.
bool CFileCertificate::isTrusted() const {
    if (!x509())
        return FAIL_WITH(false, "Unexpected NULL cert");
    const std::vector<uint8_t> der = zp::EncodeDer(i2d_X509, x509());
    // The test for an empty `der` keeps two empty encodings from counting as a match. With no
    // anchors set, sk_X509_num of null is -1 and the loop does not run.
    for (int i = 0; !der.empty() && i < sk_X509_num(m_trusted.get()); ++i) {
        const X509* anchor = sk_X509_value(m_trusted.get(), i);
        if (!anchor)
            LOG_ERROR("Unexpected NULL cert in trusted stack");
        else if (zp::EncodeDer(i2d_X509, anchor) == der)
            return true;
    }
    return false;
}

long CFileCertificate::verifyLeafAndPins(eCertContextID context, const char* serverName,
                                         const STACK_OF(X509) * chain, uint32_t& reasons) const {
    long result = 0;
    // Clears what verifyChain may have set, so a code signing certificate whose only problem is
    // its expiry makes Verify return 0.
    if (context == CERT_CONTEXT_CODE_SIGNING)
        reasons &= ~CONFIRM_REASON_EXPIRED;
    else if (context == CERT_CONTEXT_TLS_SERVER)
        result = verifyServerName(serverName ? serverName : "", reasons);
    // A name mismatch does not end the checks, so a pin mismatch can be reported along with it. If
    // the pins then match, `result` becomes 0, but CONFIRM_REASON_NAME_MISMATCH stays in `reasons`
    // and Verify still asks the user. Without pins the name failure itself is returned.
    if (m_pinList.empty() || (result != 0 && result != CERTIFICATE_ERROR_VERIFY_NAME_FAILED))
        return result;

    result = verifyCertificatePinPolicy(chain);
    if (result == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED)
        reasons |= CONFIRM_REASON_PIN_MISMATCH;
    RETURN_IF_FAILED("CFileCertificate::verifyCertificatePinPolicy", result);
    return 0;
}

long CFileCertificate::verifyServerName(const std::string& serverName, uint32_t& reasons) const {
    CSubjectAltName altNames;
    // Failing to read either kind of name is only logged. The comparison below then works with
    // whatever the lists hold.
    if (const long result = m_pOSSLCert->GetAltNameExtensions(altNames))
        WARN_FAILURE("COpenSSLCertificate::GetAltNameExtensions", result);
    std::list<std::string> commonNames;
    if (const long result = COpenSSLCertUtils::GetDistNameListByNID(x509(), NID_commonName, commonNames))
        WARN_FAILURE("COpenSSLCertUtils::GetDistNameListByNID", result);

    const long result = CVerifyServerName::VerifyCertName(serverName, altNames, commonNames);
    if (result == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
        reasons |= CONFIRM_REASON_NAME_MISMATCH;
        LOG_WARN("server name verification failed");
        return result;
    }
    RETURN_IF_FAILED("CVerifyServerName::VerifyCertName", result);
    return 0;
}

long CFileCertificate::verifyCertificatePinPolicy(const STACK_OF(X509) * chain) const {
    return matchPins(chain);
}

long CFileCertificate::verifyFIPSPolicy(uint32_t& reasons) const {
    const zp::X509StackPtr issuers(sk_X509_new_null());
    const zp::X509StackPtr chain(sk_X509_new_null());
    if (!chain || !zp::ShareAll(issuers.get(), m_trusted.get()) ||
        !zp::ShareAll(issuers.get(), m_untrusted.get()))
        return CERTIFICATE_ERROR_PROVIDER_ERROR;

    // A second pointer to the stack that `chain` owns, used as the output argument and in the loop
    // below.
    STACK_OF(X509)* links = chain.get();
    // If no chain can be built, the certificate itself must at least pass. Links that were
    // gathered all the same are still checked below.
    if (const long chainResult = COpenSSLCertUtils::GetCertChain(x509(), issuers.get(), links)) {
        WARN_FAILURE("COpenSSLCertUtils::GetCertChain", chainResult);
        if (const long result = IsFIPSCompliant(reasons)) {
            LOG_FAILURE("IsFIPSCompliant", result);
            return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
        }
    }
    for (int i = 0; i < sk_X509_num(links); ++i) {
        // Fresh for each certificate, so that the log line shows the bits of this one and not the
        // sum so far.
        uint32_t weaknesses = 0;
        if (const long result = COpenSSLCertificate::IsFIPSCompliant(sk_X509_value(links, i), weaknesses)) {
            LOG_FAILURE("COpenSSLCertificate::IsFIPSCompliant", result);
            return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
        }
        LOG_VERBOSE(CUST_LOG_CERTIFICATE, CUST_LOG_LEVEL_3, Information,
                    "COpenSSLCertificate::IsFIPSCompliant on cert index %d returned 0x%08x", i, weaknesses);
        // Gathers over the whole chain and does not stop at the first weak certificate: bits 0x1
        // from one link and 0x4 from the next give 0x5.
        reasons |= weaknesses;
    }
    // Bits that were set on entry count too, so the caller has to start from 0 to learn about this
    // chain alone.
    if (reasons == 0)
        return 0;
    LOG_NOTE("COpenSSLCertificate::IsFIPSCompliant reason 0x%08x", reasons);
    return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
}

// The private key.

namespace {

// 1,048,576 bytes, the limit that readKeyFile hands to ReadAll.
constexpr size_t kLargestKeyFile = size_t{1} << 20;

long SetPadding(EVP_PKEY_CTX* context, eRSAPaddingType padding) {
    if (padding != RSA_PADDING_PSS && padding != RSA_PADDING_PKCS1)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Invalid padding type");
    const bool pss = padding == RSA_PADDING_PSS;
    if (EVP_PKEY_CTX_set_rsa_padding(context, pss ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_rsa_padding", CERTIFICATE_ERROR_UNEXPECTED);
    // Has to come after the padding call, because OpenSSL accepts a salt length only in PSS mode.
    // The salt is as long as the digest, 32 bytes with SHA-256.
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
    // Must precede the digest and padding calls, which OpenSSL refuses on a context without an
    // operation.
    if (EVP_PKEY_sign_init(context.get()) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_sign_init", CERTIFICATE_ERROR_UNEXPECTED);
    if (EVP_PKEY_CTX_set_signature_md(context.get(), digest) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_CTX_set_signature_md", CERTIFICATE_ERROR_UNEXPECTED);
    // Other key types skip this, so `padding` is not even validated for an EC key.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
        PROPAGATE_FAILURE(SetPadding(context.get(), padding));

    // Goes in as the room available and comes back as the bytes written. A DER-encoded ECDSA
    // signature varies in length: if 70 of 72 bytes are used, the vector shrinks to 70.
    size_t length = signature.size();
    if (EVP_PKEY_sign(context.get(), signature.data(), &length, hash, hashLength) <= 0)
        return LOG_OPENSSL_FAILURE("EVP_PKEY_sign", CERTIFICATE_ERROR_SIGN_FAILED);
    signature.resize(length);
    return 0;
}

}  // namespace

long CFileCertificate::SignHash(const uint8_t* hash, uint32_t hashLength, uint8_t* signature,
                                uint32_t& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) {
    if (!hash)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "NULL hash pointer");
    // Null together with a length of 0 is let through as a question about the size.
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
    // Answered from the certificate alone, before the key file is read. With `longest` 256 and a
    // length of 0, the caller gets 256 back and calls again with that much room.
    if (longest > signatureLength) {
        signatureLength = longest;
        return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
    }

    EVP_PKEY* read = nullptr;
    RETURN_IF_FAILED("CFileCertificate::getPrivateKey", getPrivateKey(read));
    const zp::EvpPkeyPtr key(read);
    std::vector<uint8_t> made(longest);
    PROPAGATE_FAILURE(Sign(key.get(), digest, padding, hash, hashLength, made));
    if (keyType == CERT_KEY_EC) {
        // A copy, because `made` is also where the converted signature goes.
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
    // Declared after `pem` and so destroyed before it, while the key text still exists to be
    // wiped.
    const zp::WipeOnExit wipe(pem);
    if (const int error = readKeyFile(pem)) {
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "BIO_new_file failed on %s. %s", m_keyPath.c_str(),
                         zp::ErrorText(error).c_str());
    }

    const zp::ErrorQueueGuard errors;
    // Reset for every read, or an earlier encrypted key would make a damaged file look like a bad
    // password.
    m_passwordAsked = false;
    zp::EvpPkeyPtr read = zp::PemReader(pem).NextPrivateKey(privateKeyPasswordCB, this);
    if (!read) {
        return LOG_FAILURE(
            "PEM_read_bio_PrivateKey",
            m_passwordAsked ? CERTIFICATE_ERROR_BAD_PASSWORD : CERTIFICATE_ERROR_PROVIDER_ERROR,
            "Failed to read private key from file: %s", m_keyPath.c_str());
    }
    if (X509_check_private_key(x509(), read.get()) != 1)
        return LOG_FAILURE("X509_check_private_key", CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED);
    // Given up only after the key has matched the certificate. On the failure paths `read` still
    // owns the key and frees it.
    key = read.release();
    return 0;
}

int CFileCertificate::readKeyFile(std::string& pem) const {
    // Asked only now, because the process may have been impersonating the user when the store was opened.
    const bool foreign = m_keyUser && *m_keyUser != geteuid();
    zp::UniqueFd file;
    // With m_keyUser 1000 and an effective user of 0, the file is opened by the rules for a
    // foreign user. If both are 1000, or no user was set, the plain open is used.
    const int error = foreign ? zp::OpenRegularFileOfUser(*m_keyUser, m_keyPath, file)
                              : zp::OpenRegularFile(m_keyPath, file);
    return error != 0 ? error : zp::ReadAll(file.get(), pem, kLargestKeyFile);
}

int CFileCertificate::privateKeyPasswordCB(char* buffer, int size, int /*writing*/, void* certificate) {
    if (!buffer || size < 0 || !certificate)
        return FAIL_WITH(0, "Bad Parameter");
    auto& self = *static_cast<CFileCertificate*>(certificate);
    self.m_passwordAsked = true;
    if (self.m_password.length() == 0)
        LOG_NOTE("Password length is zero");
    // Never writes past `size`: a password of 12 characters with room for 8 is cut to 8. No
    // terminator is added, since OpenSSL goes by the returned length.
    const size_t length = std::min(self.m_password.length(), static_cast<size_t>(size));
    std::copy_n(self.m_password.c_str(), length, buffer);
    return static_cast<int>(length);
}
