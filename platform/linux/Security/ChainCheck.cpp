#include "platform/linux/Security/ChainCheck.h"

#include <algorithm>

#include "platform/linux/Security/CodeSigningRules.h"
#include "platform/linux/Security/KeychainFolder.h"

namespace zp::security {
namespace {

using Chain = std::vector<ChainLink>;

struct Finding {
    int depth;
    CSSM_RETURN fault;
};

CSSM_RETURN FaultOf(int verifyError) {
    switch (verifyError) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return CSSMERR_TP_CERT_EXPIRED;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return CSSMERR_TP_CERT_NOT_VALID_YET;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return CSSMERR_APPLETP_HOSTNAME_MISMATCH;
    case X509_V_ERR_INVALID_PURPOSE:
        return CSSMERR_APPLETP_INVALID_EXTENDED_KEY_USAGE;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return CSSMERR_TP_INVALID_ANCHOR_CERT;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return CSSMERR_TP_NOT_TRUSTED;
    default:
        return CSSMERR_TP_INVALID_CERTIFICATE;
    }
}

// Lets OpenSSL go on after every error, so that a mild one cannot hide a grave one.
int NoteFinding(int passed, X509_STORE_CTX* context) noexcept {
    if (!passed) {
        static_cast<std::vector<Finding>*>(X509_STORE_CTX_get_app_data(context))
            ->push_back(
                {X509_STORE_CTX_get_error_depth(context), FaultOf(X509_STORE_CTX_get_error(context))});
    }
    return 1;
}

bool ApplyPolicy(X509_STORE_CTX* context, const ChainPolicy& policy) {
    if (policy.tlsServer && X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER) != 1)
        return false;
    if (policy.codeSigning)
        RequireCodeSigningStrength(context);
    if (policy.serverName.empty())
        return true;
    X509_VERIFY_PARAM* parameters = X509_STORE_CTX_get0_param(context);
    const std::string& name = policy.serverName;
    // Only a name with a colon, or of digits and dots alone, can be an address, and only such a name is
    // tried as one.
    const bool mayBeAddress =
        name.find(':') != std::string::npos || name.find_first_not_of("0123456789.") == std::string::npos;
    return (mayBeAddress && X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str()) == 1) ||
           X509_VERIFY_PARAM_set1_host(parameters, name.data(), name.size()) == 1;
}

// OpenSSL has no code-signing purpose to verify, so each link is judged here.
void NoteUnfitForCode(const STACK_OF(X509) * chain, std::vector<Finding>& findings) {
    for (int depth = 0; depth < sk_X509_num(chain); ++depth) {
        X509* link = sk_X509_value(chain, depth);
        if (depth == 0 ? !MaySignCode(link) : !MayVouchForCode(link))
            findings.push_back({depth, CSSMERR_APPLETP_INVALID_EXTENDED_KEY_USAGE});
    }
}

Chain Verify(X509* leaf, STACK_OF(X509) * issuers, X509_STORE* anchors, const ChainPolicy& policy) {
    std::vector<Finding> findings;
    const X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!context || X509_STORE_CTX_init(context.get(), anchors, leaf, issuers) != 1 ||
        X509_STORE_CTX_set_app_data(context.get(), &findings) != 1 || !ApplyPolicy(context.get(), policy))
        return {};
    X509_STORE_CTX_set_verify_cb(context.get(), NoteFinding);
    if (X509_verify_cert(context.get()) != 1)
        findings.push_back({0, CSSMERR_TP_INVALID_CERTIFICATE});

    Chain chain;
    const STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(context.get());
    if (policy.codeSigning)
        NoteUnfitForCode(built, findings);
    for (int i = 0; i < sk_X509_num(built); ++i)
        chain.push_back({Share(sk_X509_value(built, i)), {}});
    if (chain.empty())
        return chain;

    for (const auto& [depth, fault] : findings) {
        ChainLink& link = chain[std::min<size_t>(depth, chain.size() - 1)];
        if (!link.Has(fault))
            link.faults.push_back(fault);
    }
    return chain;
}

// The folder is searched by the hash of a name, so only the anchor that a chain needs is ever decoded.
// It is named outright because OpenSSL's own default can be moved through the environment.
X509StorePtr DistributionAnchors() {
    X509StorePtr anchors(X509_STORE_new());
    return anchors && X509_STORE_load_path(anchors.get(), X509_get_default_cert_dir()) == 1
               ? std::move(anchors)
               : nullptr;
}

bool AddSystemKeychain(X509_STORE* anchors, STACK_OF(X509) * issuers) {
    for (StoredCertificate& stored : KeychainFolder::Open(KeychainLocation::System()).Certificates()) {
        const bool selfSigned = X509_self_signed(stored.x509.get(), /*verify_signature=*/0) == 1;
        if (selfSigned ? X509_STORE_add_cert(anchors, stored.x509.get()) != 1
                       : !Push(issuers, std::move(stored.x509)))
            return false;
    }
    return true;
}

// False if there was nothing to add.
bool AddLoginKeychain(STACK_OF(X509) * issuers) {
    const int before = sk_X509_num(issuers);
    if (const std::optional<KeychainLocation> login = KeychainLocation::Default()) {
        for (StoredCertificate& stored : KeychainFolder::Open(*login).Certificates())
            Push(issuers, std::move(stored.x509));
    }
    return sk_X509_num(issuers) > before;
}

}  // namespace

Chain CheckChain(const std::vector<X509Ptr>& certificates, const ChainPolicy& policy) {
    const X509StorePtr anchors = DistributionAnchors();
    const X509StackPtr issuers(sk_X509_new_null());
    if (certificates.empty() || !anchors || !issuers)
        return {};
    for (size_t i = 1; i < certificates.size(); ++i) {
        if (!Push(issuers.get(), Share(certificates[i].get())))
            return {};
    }
    if (!AddSystemKeychain(anchors.get(), issuers.get()))
        return {};

    // Decoding is costly and most chains are complete, so the login keychain is read only if need be.
    Chain chain = Verify(certificates.front().get(), issuers.get(), anchors.get(), policy);
    if (!chain.empty() && chain.back().Has(CSSMERR_TP_NOT_TRUSTED) && AddLoginKeychain(issuers.get()))
        chain = Verify(certificates.front().get(), issuers.get(), anchors.get(), policy);
    return chain;
}

}  // namespace zp::security
