#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <Security/SecCode.h>
#include <zp/Export.h>

#include "vpn/Common/IPC/VerifyFileSignature.h"
#include "vpn/include/auto_cfref.h"

// Checks a file's platform code signature. The signer is the organisational unit of the signing
// certificate, and the name is the signing identifier. It holds no state: any thread may use it.
class ZP_EXPORT CVerifyFileSignatureMac : public IVerifyFileSignature {
public:
    // A signer may hold letters, digits and ".-_"; a name anything but double quotes, backslashes and
    // control characters. `killDate` must not be 0, and a `version` cannot be checked, so it always fails.
    // The signature is read and verified once, and its own time is held against the kill date.
    long IsValid(const char* file, const char* signer, uint64_t killDate, const char* name,
                 const char* version) override;
    // An empty list accepts every signer that the system trusts.
    long IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate, const char* name,
                 const char* version) override;

    // Does not show that the file is unchanged since then; IsValid does.
    long GetTimestamp(const char* file, uint64_t& timestamp) override;

private:
    // `signingTime` is that of the very signature that was found valid, if it has one.
    static long checkValidity(const char* file, const char* signer, const char* name,
                              std::optional<uint64_t>& signingTime);
    static long checkKillDate(const char* file, uint64_t killDate, uint64_t timestamp);
    static long copySecStaticCodeFromPath(const char* path, auto_cfref<SecStaticCodeRef>& code);
    static long getSigningInfo(const char* file, auto_cfref<CFDictionaryRef>& information);
};
