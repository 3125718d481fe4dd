#pragma once

#include <cstdint>
#include <vector>

#include <zp/Export.h>

#include "vpn/Common/IPC/VerifyFileSignature.h"

// Asks the verifier of each signature format in turn, and accepts a file as soon as one of them does.
// It logs nothing itself. Any thread may use it.
class ZP_EXPORT CVerifyFileSignatureCollective : public IVerifyFileSignature {
public:
    CVerifyFileSignatureCollective();

    // When none accepts the file, the result is the last verifier's.
    long IsValid(const char* file, const char* signer, uint64_t killDate, const char* name,
                 const char* version) override;
    long IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate, const char* name,
                 const char* version) override;

    // Every failure is CERTIFICATE_ERROR_NO_TIMESTAMP, with a time stamp of 0.
    long GetTimestamp(const char* file, uint64_t& timestamp) override;

private:
    void CreateVerifyFileSignList();

    std::vector<IVerifyFileSignature*> m_verifiers;  // shared by the whole process
};
