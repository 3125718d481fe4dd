#pragma once

#include <cstdint>
#include <vector>

#include <zp/Export.h>

// Decides whether a file's signature can be trusted. Times are seconds since 1970.
class ZP_EXPORT IVerifyFileSignature {
public:
    virtual ~IVerifyFileSignature() = default;

    // 0 if `file` has a valid signature of `signer`, made no earlier than `killDate`. `name` is the
    // expected signing identifier or embedded file name, `version` a required version. Those two and
    // `signer` may be null.
    virtual long IsValid(const char* file, const char* signer, uint64_t killDate, const char* name,
                         const char* version) = 0;

    // The same, where any one of `signers` will do.
    virtual long IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate,
                         const char* name, const char* version) = 0;

    // When the file was signed.
    virtual long GetTimestamp(const char* file, uint64_t& timestamp) = 0;
};
