#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "vpn/Common/IPC/VerifyFileSignature.h"

namespace zp {

// The list form of IsValid in terms of the other: 0 for the first signer that passes, else the last
// one's code. An empty list is one null signer.
inline long IsValidForAnySigner(IVerifyFileSignature& verifier, const char* file,
                                const std::vector<const char*>& signers, uint64_t killDate, const char* name,
                                const char* version) {
    long result =
        verifier.IsValid(file, signers.empty() ? nullptr : signers.front(), killDate, name, version);
    for (size_t next = 1; result != 0 && next < signers.size(); ++next)
        result = verifier.IsValid(file, signers[next], killDate, name, version);
    return result;
}

}  // namespace zp
