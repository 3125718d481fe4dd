#pragma once

#include <array>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/sha.h>

#include <Security/SecBase.h>

namespace zp::security {

using FileDigest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

// What a trusted signature says.
struct CodeSignature {
    std::string identifier;
    FileDigest digest{};
    std::optional<std::string> signerUnit;  // none unless the signer's subject has exactly one
    std::optional<time_t> signingTime;
};

// Whether `text` is free of control characters.
bool IsPlainText(std::string_view text);

// Reads the signature beside the file at `codePath`, and fills `signature` only if it is trusted. The
// file itself is not looked at.
OSStatus ReadTrustedSignature(const std::string& codePath, CodeSignature& signature);

}  // namespace zp::security
