// Decides whom the system trusts.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <Security/cssm.h>
#include <zp/OpenSSLOwners.h>

namespace zp::security {

struct ChainPolicy {
    bool tlsServer = false;
    std::string serverName;    // empty: any name will do
    bool codeSigning = false;  // the purpose and strength of CodeSigningRules.h
};

struct ChainLink {
    bool Has(CSSM_RETURN fault) const {
        return std::find(faults.begin(), faults.end(), fault) != faults.end();
    }

    X509Ptr certificate;
    std::vector<CSSM_RETURN> faults;
};

// Builds the chain of `certificates[0]`, leaf first, and finds all that is wrong with it: the
// certificate is trusted if no link has a fault. The other certificates, and those of the keychains,
// may serve as issuers. Anchors are only the distribution's CA folder and the self-signed certificates
// of the system keychain.
//
// Dates, name, purpose and a missing anchor have codes of their own. Anything else is
// CSSMERR_TP_INVALID_CERTIFICATE. The chain is empty if the check could not be made.
std::vector<ChainLink> CheckChain(const std::vector<X509Ptr>& certificates, const ChainPolicy& policy);

}  // namespace zp::security
