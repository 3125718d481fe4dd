/*
 * Offers several signature verifiers as one. The constructor fills the list, and each question
 * goes through it in order until a verifier answers with 0. The Mac verifier comes first, so when
 * both refuse a file, the caller sees the OpenSSL verifier's result.
 */
#include "vpn/CommonCrypt/VerifyFileSignatureCollective.h"

#include "vpn/Common/Logging/ResultCodes.h"
#include "vpn/CommonCrypt/VerifyFileSignatureMac.h"
#include "vpn/CommonCrypt/VerifyFileSignatureOpenSSL.h"

namespace {

template <typename Question>
long AskInTurn(const std::vector<IVerifyFileSignature*>& verifiers, Question ask) {
    // This value is returned only if the list is empty.
    long result = CERTIFICATE_ERROR_UNKNOWN;
    for (IVerifyFileSignature* verifier : verifiers) {
        result = ask(*verifier);
        if (result == 0)
            break;
    }
    return result;
}

}  // namespace

CVerifyFileSignatureCollective::CVerifyFileSignatureCollective() {
    CreateVerifyFileSignList();
}

void CVerifyFileSignatureCollective::CreateVerifyFileSignList() {
    // As statics, the verifiers outlive the individual collectives, which hold plain pointers to
    // them and do not delete them.
    static CVerifyFileSignatureMac macVerifier;
    static CVerifyFileSignatureOpenSSL signedFileVerifier;
    m_verifiers = {&macVerifier, &signedFileVerifier};
}

long CVerifyFileSignatureCollective::IsValid(const char* file, const char* signer, uint64_t killDate,
                                             const char* name, const char* version) {
    return AskInTurn(m_verifiers, [&](IVerifyFileSignature& verifier) {
        return verifier.IsValid(file, signer, killDate, name, version);
    });
}

long CVerifyFileSignatureCollective::IsValid(const char* file, std::vector<const char*> signers,
                                             uint64_t killDate, const char* name, const char* version) {
    return AskInTurn(m_verifiers, [&](IVerifyFileSignature& verifier) {
        return verifier.IsValid(file, signers, killDate, name, version);
    });
}

long CVerifyFileSignatureCollective::GetTimestamp(const char* file, uint64_t& timestamp) {
    timestamp = 0;
    for (IVerifyFileSignature* verifier : m_verifiers) {
        // A fresh variable for each verifier keeps whatever a failing one has written out of the
        // caller's result.
        uint64_t found = 0;
        if (verifier->GetTimestamp(file, found) == 0) {
            timestamp = found;
            return 0;
        }
    }
    return CERTIFICATE_ERROR_NO_TIMESTAMP;
}
