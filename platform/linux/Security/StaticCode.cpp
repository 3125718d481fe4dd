/*
 * Opens a file as static code, reads its signature and checks the one against the other.
 * SecStaticCodeCreateWithPath keeps the open descriptor along with the status of reading the
 * signature, and the other two calls consult that status before they use the signature. The
 * validity check ends by comparing a SHA-256 digest of the contents with the signed one.
 */
#include <unistd.h>

#include <Security/SecCode.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/Files.h>
#include <zp/OpenSSLOwners.h>
#include <zp/SystemCalls.h>
#include <zp/UniqueFd.h>

#include "platform/linux/CoreFoundation/Values.h"
#include "platform/linux/Security/CodeRequirement.h"
#include "platform/linux/Security/CodeSignature.h"

namespace zp::security {

struct StaticCode final : cf::Counted<StaticCode> {
    UniqueFd file;
    OSStatus signatureStatus = errSecCSUnsigned;
    CodeSignature signature;  // empty unless the status is success
};

namespace {

constexpr size_t kHashBlockSize = size_t{64} * 1024;

std::optional<FileDigest> DigestOf(int file) {
    const ErrorQueueGuard errorQueue;
    const EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::nullopt;

    std::vector<char> block(kHashBlockSize);
    off_t offset = 0;
    const auto readBlock = [&] { return pread(file, block.data(), block.size(), offset); };
    // Ends when pread returns 0, at the end of the file. pread is given its offset and leaves the
    // descriptor's own alone, so a repeated check starts at byte 0 again. A file of 150,000 bytes
    // comes in as 65,536, 65,536 and 18,928; a read that falls short merely moves the offset by
    // less.
    while (const ssize_t count = RetryOnInterrupt(readBlock)) {
        if (count < 0 || EVP_DigestUpdate(context.get(), block.data(), count) != 1)
            return std::nullopt;
        offset += count;
    }

    FileDigest digest{};
    if (EVP_DigestFinal_ex(context.get(), digest.data(), nullptr) != 1)
        return std::nullopt;
    return digest;
}

}  // namespace
}  // namespace zp::security

using namespace zp;
using namespace zp::security;

ZP_DEFINE_CF_STRING(kSecCodeInfoTimestamp, "timestamp");

OSStatus SecStaticCodeCreateWithPath(CFURLRef path, SecCSFlags /*unused*/, SecStaticCodeRef* code) {
    if (!path || !code)
        return errSecParam;
    *code = nullptr;

    cf::Ref<StaticCode> made = cf::Make<StaticCode>();
    if (OpenRegularFile(path->path, made->file) != 0)
        return errSecCSStaticCodeNotFound;
    // A missing or unusable signature does not fail this call: the status is kept for the later
    // calls to return.
    made->signatureStatus = ReadTrustedSignature(path->path, made->signature);
    *code = made.release();
    return errSecSuccess;
}

OSStatus SecStaticCodeCheckValidity(SecStaticCodeRef code, SecCSFlags /*unused*/,
                                    SecRequirementRef requirement) {
    if (!code)
        return errSecParam;
    if (code->signatureStatus != errSecSuccess)
        return code->signatureStatus;
    // Without a requirement, only the signature's status and the contents decide.
    if (requirement && !requirement->IsMetBy(code->signature))
        return errSecCSReqFailed;

    // The costly step comes last.
    const std::optional<FileDigest> digest = DigestOf(code->file.get());
    if (!digest)
        return errSecIO;
    return *digest == code->signature.digest ? errSecSuccess : errSecCSSignatureFailed;
}

OSStatus SecCodeCopySigningInformation(SecStaticCodeRef code, SecCSFlags /*unused*/,
                                       CFDictionaryRef* information) {
    if (!code || !information)
        return errSecParam;
    *information = nullptr;
    // Being unsigned is no error here: the signature is then empty, and the caller gets a
    // dictionary without a timestamp.
    if (code->signatureStatus != errSecSuccess && code->signatureStatus != errSecCSUnsigned)
        return code->signatureStatus;

    cf::Ref<cf::Dictionary> dictionary = cf::Make<cf::Dictionary>();
    if (const std::optional<time_t> signingTime = code->signature.signingTime) {
        // Core Foundation counts seconds from the start of 2001, not of 1970: a signing time of
        // 1,000,000,000 becomes 1,000,000,000 - 978,307,200 = 21,692,800.
        const CFAbsoluteTime time = static_cast<double>(*signingTime) - kCFAbsoluteTimeIntervalSince1970;
        dictionary->Add(kSecCodeInfoTimestamp, cf::Make<cf::Date>(time).get());
    }
    *information = dictionary.release();
    return errSecSuccess;
}
