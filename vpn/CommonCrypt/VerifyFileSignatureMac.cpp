/*
 * Verifies a file's code signature with the macOS Security framework. The expected signer and name
 * become a code requirement, and the signature is checked against it in one step. The signing time
 * is then read from the same code object and compared with the kill date. GetTimestamp takes a
 * separate path that only reads the signing information. Core Foundation objects are held in
 * auto_cfref along the way.
 */
#include "vpn/CommonCrypt/VerifyFileSignatureMac.h"

#include <algorithm>
#include <locale>
#include <optional>
#include <string>
#include <string_view>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/AnySigner.h"

namespace {

// Checks every architecture of a universal binary and also the code nested in a bundle, not just
// the part that would run on this machine.
constexpr SecCSFlags kValidityFlags =
    kSecCSCheckAllArchitectures | kSecCSCheckNestedCode | kSecCSStrictValidate;
constexpr SecCSFlags kInformationFlags =
    kSecCSInternalInformation | kSecCSSigningInformation | kSecCSRequirementInformation;

// The signer stands in the requirement bare, and the name in quotes. Neither may end its own clause.
bool IsOneWord(std::string_view text) {
    // A signer such as "AB12" passes. "AB12 or anchor apple" is refused at its first space, since
    // it would add a clause of its own to the requirement. The classic locale keeps the user's
    // settings from widening what counts as a letter.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(c, std::locale::classic()) || c == '.' || c == '-' || c == '_';
    });
}

bool StaysInQuotes(std::string_view text) {
    // A quote would end the quoted name early, and a backslash could escape the closing quote.
    return std::none_of(text.begin(), text.end(), [](char c) {
        return c == '"' || c == '\\' || std::iscntrl(c, std::locale::classic());
    });
}

// Signer "AB12" and name "com.example.app" give: anchor apple generic and certificate
// leaf[subject.OU] = AB12 and identifier "com.example.app". A null signer or name drops its
// clause. With both null, any signature whose certificate chain leads to Apple meets the
// requirement.
long CreateRequirement(const char* signer, const char* name, auto_cfref<SecRequirementRef>& requirement) {
    if ((signer && !IsOneWord(signer)) || (name && !StaysInQuotes(name)))
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Invalid character in the expected signer or name");

    std::string text = "anchor apple generic";
    if (signer)
        text.append(" and certificate leaf[subject.OU] = ").append(signer);
    if (name)
        text.append(" and identifier \"").append(name).append("\"");

    const auto_cfref string(
        CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8));
    if (!string)
        return CERTIFICATE_ERROR_NULL_POINTER;
    if (const OSStatus status =
            SecRequirementCreateWithString(string.get(), kSecCSDefaultFlags, requirement.receive()))
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "SecRequirementCreateWithString FAILED (%d)",
                         status);
    return 0;
}

std::optional<uint64_t> TimestampIn(CFDictionaryRef information) {
    // This is the time certified by a timestamp authority, not the one the signer claims. The date
    // belongs to the dictionary and must not be released here. Core Foundation counts from the
    // start of 2001, so an absolute time of 0 becomes 978307200.
    const auto date = static_cast<CFDateRef>(CFDictionaryGetValue(information, kSecCodeInfoTimestamp));
    if (!date)
        return std::nullopt;
    // A time before 1970 must not wrap round and pass every kill date.
    return static_cast<uint64_t>(
        std::max(CFDateGetAbsoluteTime(date) + kCFAbsoluteTimeIntervalSince1970, 0.0));
}

// A failed read and a signature without a time stamp both give no value, and IsValid treats them
// alike.
std::optional<uint64_t> SigningTimeOf(SecStaticCodeRef code) {
    auto_cfref<CFDictionaryRef> information;
    if (SecCodeCopySigningInformation(code, kInformationFlags, information.receive()) != errSecSuccess)
        return std::nullopt;
    return TimestampIn(information.get());
}

}  // namespace

long CVerifyFileSignatureMac::IsValid(const char* file, const char* signer, uint64_t killDate,
                                      const char* name, const char* version) {
    if (!file || killDate == 0)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Invalid parameter for validating file signature");

    // The time is that of the signature just verified: reading it afresh would cost a second verification,
    // and could find a newer signature swapped in meanwhile.
    std::optional<uint64_t> signingTime;
    RETURN_IF_FAILED("CVerifyFileSignatureMac::checkValidity", checkValidity(file, signer, name, signingTime),
                     "file (%s)", file);
    // A signature that is otherwise valid is refused without a time stamp, because the kill date
    // could not be applied to it.
    if (!signingTime) {
        LOG_FAILURE("Failed to find the timestamp in the signature", 0, "file (%s)", file);
        return LOG_FAILURE("CVerifyFileSignatureMac::GetTimestamp", CERTIFICATE_ERROR_NO_TIMESTAMP,
                           "file (%s)", file);
    }
    RETURN_IF_FAILED("CVerifyFileSignatureMac::checkKillDate", checkKillDate(file, killDate, *signingTime),
                     "file (%s)", file);

    if (version)
        return LOG_FAILURE("File version check not implemented on this platform.",
                           VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED);
    LOG_NOTE("Code-signing verification succeeded. File (%s)", file);
    return 0;
}

// How several signers are tried is decided in zp::IsValidForAnySigner, which is given this
// verifier to ask.
long CVerifyFileSignatureMac::IsValid(const char* file, std::vector<const char*> signers, uint64_t killDate,
                                      const char* name, const char* version) {
    return zp::IsValidForAnySigner(*this, file, signers, killDate, name, version);
}

// Reads the time without judging the signature. A caller that needs the file verified has to use
// IsValid. `timestamp` stays 0 after every failure.
long CVerifyFileSignatureMac::GetTimestamp(const char* file, uint64_t& timestamp) {
    timestamp = 0;
    if (!file)
        return CERTIFICATE_ERROR_BAD_PARAMETER;

    auto_cfref<CFDictionaryRef> information;
    if (const long result = getSigningInfo(file, information)) {
        LOG_FAILURE("CVerifyFileSignatureMac::getSigningInfo", result, "file (%s)", file);
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    const std::optional<uint64_t> found = TimestampIn(information.get());
    if (!found) {
        LOG_FAILURE("Failed to find the timestamp in the signature", 0, "file (%s)", file);
        return CERTIFICATE_ERROR_NO_TIMESTAMP;
    }
    timestamp = *found;
    return 0;
}

// A missing time stamp is no failure here: `signingTime` is left empty and IsValid decides.
long CVerifyFileSignatureMac::checkValidity(const char* file, const char* signer, const char* name,
                                            std::optional<uint64_t>& signingTime) {
    auto_cfref<SecStaticCodeRef> code;
    if (copySecStaticCodeFromPath(file, code) != 0)
        return LOG_FAILURE("copySecStaticCodeFromPath FAILED", CERTIFICATE_ERROR_BAD_HANDLE, "File (%s)",
                           file);

    auto_cfref<SecRequirementRef> requirement;
    PROPAGATE_FAILURE(CreateRequirement(signer, name, requirement));
    // Passing the requirement along has the file's integrity and its signer judged together, on
    // the same code object.
    if (const OSStatus status = SecStaticCodeCheckValidity(code.get(), kValidityFlags, requirement.get()))
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "SecStaticCodeCheckValidity FAILED (%d)",
                         status);

    // Read only after the check has passed, since signing information can be relied on only for
    // code that has been validated.
    signingTime = SigningTimeOf(code.get());
    return 0;
}

long CVerifyFileSignatureMac::checkKillDate(const char* file, uint64_t killDate, uint64_t timestamp) {
    if (!file || killDate == 0)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Invalid parameter for checking the kill date.");
    // A signature made exactly at the kill date passes. With a kill date of 1700000000, a time
    // stamp of 1699999999 is refused and 1700000000 accepted. A time before 1970 arrives as 0 and
    // fails against every kill date.
    if (timestamp < killDate)
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_TIMESTAMP,
                         "Time stamp on the file %s is earlier than the kill date.", file);
    return 0;
}

// Goes from the path to a string, a URL and then the code object. A path that is not valid UTF-8
// gives no string and ends in CERTIFICATE_ERROR_NULL_POINTER. Success says only that the code
// could be opened, not that its signature holds.
long CVerifyFileSignatureMac::copySecStaticCodeFromPath(const char* path,
                                                        auto_cfref<SecStaticCodeRef>& code) {
    if (!path)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const auto_cfref string(CFStringCreateWithCString(kCFAllocatorDefault, path, kCFStringEncodingUTF8));
    if (!string)
        return CERTIFICATE_ERROR_NULL_POINTER;
    const auto_cfref url(
        CFURLCreateWithFileSystemPath(kCFAllocatorDefault, string.get(), kCFURLPOSIXPathStyle, false));
    if (!url)
        return CERTIFICATE_ERROR_NULL_POINTER;
    if (SecStaticCodeCreateWithPath(url.get(), kSecCSDefaultFlags, code.receive()) != errSecSuccess)
        return CERTIFICATE_ERROR_BAD_HANDLE;
    return 0;
}

long CVerifyFileSignatureMac::getSigningInfo(const char* file, auto_cfref<CFDictionaryRef>& information) {
    if (!file)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    auto_cfref<SecStaticCodeRef> code;
    if (const long result = copySecStaticCodeFromPath(file, code)) {
        LOG_FAILURE("CVerifyFileSignatureMac::copySecStaticCodeFromPath", result, "file (%s)", file);
        return CERTIFICATE_ERROR_BAD_HANDLE;
    }
    // Success does not prove that the file is signed. For unsigned code the dictionary merely
    // lacks the signature's entries, so GetTimestamp has to look for the time stamp itself.
    if (SecCodeCopySigningInformation(code.get(), kInformationFlags, information.receive()) !=
        errSecSuccess) {
        LOG_FAILURE("CVerifyFileSignatureMac::SecCodeCopySigningInformation", 0, "file (%s)", file);
        return CERTIFICATE_ERROR_SIGN_VERIFY_FAILED;
    }
    return 0;
}
