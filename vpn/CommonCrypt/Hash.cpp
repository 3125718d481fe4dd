#include "vpn/CommonCrypt/Hash.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include <zp/SystemCalls.h>
#include <zp/UniqueFd.h>

#include "vpn/Common/Conversion/BinHex.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/OpenSSLHash.h"

namespace {

// In the order of CHash::CommonHashAlgorithm.
constexpr const char* kAlgorithmNames[] = {"sha1", "md5", "sha256", "sha384", "sha512"};

// Large enough to make the system calls negligible, small enough to stay in the processor's cache.
constexpr size_t kBlockSize = size_t{64} * 1024;

long CheckProvider(CHash::HashProvider provider) {
    if (provider == CHash::HASH_PROVIDER_OPENSSL)
        return 0;
    return provider == CHash::HASH_PROVIDER_NATIVE ? HASH_ERROR_NOT_IMPLEMENTED : HASH_ERROR_BAD_PARAMETER;
}

// `output` is what one of the members named GetHash takes.
template <typename... Output>
long GetHashOfBuffer(CHash::HashProvider provider, const char* algorithm, const uint8_t* data,
                     uint32_t length, Output&... output) {
    PROPAGATE_FAILURE(CheckProvider(provider));

    long result = 0;
    COpenSSLHash hash(result, algorithm);
    RETURN_IF_FAILED("CHash", result, "provider = %d", static_cast<int>(provider));
    RETURN_IF_FAILED("CHash::UpdateHash", hash.Update(data, length));

    result = hash.GetHash(output...);
    if (result != 0 && result != HASH_ERROR_INSUFFICIENT_BUFFER)
        LOG_FAILURE("CHash::GetHash", result);
    return result;
}

}  // namespace

CHash::~CHash() = default;

long CHash::GetHash(std::string& hex) {
    uint8_t digest[kLongestDigest];
    uint32_t length = sizeof digest;
    PROPAGATE_FAILURE(GetHash(digest, length));

    char text[2 * kLongestDigest + 1] = {};
    uint32_t size = sizeof text;
    RETURN_IF_FAILED("CBinHex::bin2hex", CBinHex::bin2hex(digest, length, text, size));
    hex = text;
    return 0;
}

long CHash::HashFile(const std::string& path, std::string& hex) {
    // Read by descriptor, because a stream cannot be opened close-on-exec.
    const zp::UniqueFd file(zp::RetryOnInterrupt([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!file)
        return LOG_FAILURE("std::ifstream::open", HASH_ERROR_IO);

    std::vector<uint8_t> block(kBlockSize);
    for (;;) {
        const ssize_t count =
            zp::RetryOnInterrupt([&] { return read(file.get(), block.data(), block.size()); });
        if (count < 0)
            return LOG_FAILURE("std::ifstream::read", HASH_ERROR_IO);
        RETURN_IF_FAILED("CHash::Update", Update(block.data(), static_cast<uint32_t>(count)));
        if (count == 0)
            break;
    }
    RETURN_IF_FAILED("CHash::GetHash", GetHash(hex));
    return 0;
}

long CHash::HashString(const std::string& text, std::string& hex) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t done = 0;
    do {
        const auto count = static_cast<uint32_t>(std::min<size_t>(text.size() - done, UINT32_MAX));
        RETURN_IF_FAILED("CHash::Update", Update(bytes + done, count));
        done += count;
    } while (done < text.size());

    RETURN_IF_FAILED("CHash::GetHash", GetHash(hex));
    return 0;
}

long CHash::GetHash(HashProvider provider, const char* algorithm, const uint8_t* data, uint32_t length,
                    uint8_t* digest, uint32_t& digestLength) {
    return GetHashOfBuffer(provider, algorithm, data, length, digest, digestLength);
}

long CHash::GetHash(HashProvider provider, CommonHashAlgorithm algorithm, const uint8_t* data,
                    uint32_t length, uint8_t* digest, uint32_t& digestLength) {
    PROPAGATE_FAILURE(CheckProvider(provider));
    if (algorithm >= std::size(kAlgorithmNames))
        return HASH_ERROR_BAD_PARAMETER;
    return GetHashOfBuffer(provider, kAlgorithmNames[algorithm], data, length, digest, digestLength);
}

long CHash::GetHash(HashProvider provider, const char* algorithm, const uint8_t* data, uint32_t length,
                    std::string& hex) {
    return GetHashOfBuffer(provider, algorithm, data, length, hex);
}
