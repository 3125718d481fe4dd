/*
 * Verifies the signature that a file carries in itself, as a chain of steps that stops at the
 * first failure. IsValid opens the file, checks the signature over its body with the certificate
 * from the file's own block, and then compares signer and name, asks the collective store about
 * trust and judges the time stamp. The free functions each take one step and share the opened
 * file, the block and the certificate, which CheckSignature must fill before CheckSigner and
 * CheckTimestamp can use it. The static methods run single steps for other callers, so none of
 * them alone stands for the verdict of IsValid.
 */
#include "vpn/CommonCrypt/VerifyFileSignatureOpenSSL.h"

#include <cstring>
#include <ctime>

#include "vpn/Common/SignFile.h"
#include "vpn/Common/Utility/AsciiCase.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/CommonCrypt/AnySigner.h"
#include "vpn/CommonCrypt/Certificates/CollectiveCertStore.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/include/SizeQuery.h"

namespace {

using Bytes = std::vector<uint8_t>;

// How far ahead of this machine's clock a signer's clock may be.
constexpr unsigned long long kSigningClockAllowance = 5ULL * 60;

// The cast loses nothing where this is used: those buffers were filled through getters that state
// their length as a uint32_t.
uint32_t LengthOf(const Bytes& bytes) {
    return static_cast<uint32_t>(bytes.size());
}

// The size query of an empty attribute answers 0, which must not pass for a verdict.
template <typename Getter>
long FetchRequired(Bytes& bytes, Getter getter) {
    PROPAGATE_FAILURE(zp::FetchSized(bytes, TLV_ERROR_INSUFFICIENT_BUFFER, getter));
    return bytes.empty() ? CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV : 0;
}

long FetchSignature(const CCodeSignTlv& block, const char* path, Bytes& signature) {
    return FetchRequired(signature, [&](uint8_t* buffer, uint32_t& length) {
        return block.GetSignature(path, buffer, length, CCodeSignTlv::TLV_TYPE_SIGNATURE);
    });
}

long FetchCertificate(const CCodeSignTlv& block, Bytes& der) {
    return FetchRequired(der,
                         [&](uint8_t* buffer, uint32_t& length) { return block.GetCert(buffer, length); });
}

// Success means only that a block was found and read. Whether the block is valid is asked
// separately, at the start of CheckSignature.
long ReadSignedFile(const char* path, CSignFile& file, CCodeSignTlv& block) {
    RETURN_IF_FAILED("CSignFile::Open", file.Open(path));
    RETURN_IF_FAILED("CSignFile::GetTlv", file.GetTlv(block));
    return 0;
}

// Leaves the block's certificate in `certificate`.
long CheckSignature(const char* path, const CSignFile& file, const CCodeSignTlv& block,
                    COpenSSLCertificate& certificate) {
    // A non-zero answer is the failure here, despite the name. The block's own code goes to the
    // log, and the caller gets the same code as for an empty signature or certificate.
    if (const long result = block.IsValid()) {
        LOG_FAILURE("CCodeSignTlv::IsValid", result, "%s does not contain a valid code sign TLV", path);
        return CERTIFICATE_ERROR_NOT_VALID_CODESIGNTLV;
    }
    Bytes signature;
    Bytes der;
    RETURN_IF_FAILED("CCodeSignTlv::GetSignature", FetchSignature(block, path, signature), "File (%s)", path);
    RETURN_IF_FAILED("CCodeSignTlv::GetCert", FetchCertificate(block, der), "File (%s)", path);
    // This certificate comes out of the file being checked, so a match below proves only that the
    // body was signed with its key. Whose certificate it is and whether it is trusted are left to
    // CheckSigner and VerifyCodeSigningCertificate.
    RETURN_IF_FAILED("COpenSSLCertificate::Open", certificate.Open(LengthOf(der), der.data()));

    const uint8_t* body = nullptr;
    uint32_t length = 0;
    RETURN_IF_FAILED("ISignFileInterface::GetBinary", file.GetBinary(body, length), "File (%s)", path);
    RETURN_IF_FAILED("COpenSSLCertificate::VerifyBufferSignature",
                     certificate.VerifyBufferSignature(body, length, signature.data(), LengthOf(signature)),
                     "File (%s)", path);
    return 0;
}

// Accepts the certificate if either the common name or the organisational unit equals `signer`.
// With the common name "Build Key" and the unit "Release Tools", the signer "release tools" fails
// the first comparison and passes the second.
long CheckSigner(const COpenSSLCertificate& certificate, const char* signer) {
    zp::ScopedProperties properties(certificate);
    RETURN_IF_FAILED("COpenSSLCertificate::GetProperties", properties.Fetch());
    // A field that the subject lacks is empty, and must not match an empty signer.
    const auto names = [&](const std::string& field) {
        return !field.empty() && zp::EqualsIgnoringCase(field, signer);
    };
    // A null signer asks for no particular one and is accepted at once. The test must come first,
    // because `names` compares against the pointer.
    if (!signer || names(properties->commonName))
        return 0;
    // This line is logged even when the unit then matches, so on its own it does not mean that the
    // file was refused.
    LOG_ERROR("Common name does not match.  Expect(%s) Actual(%s)", signer, properties->commonName.c_str());
    if (names(properties->organizationalUnit))
        return 0;
    return FAIL_WITH(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
                     "Organizational Unit does not match.  Expect(%s) Actual(%s)", signer,
                     properties->organizationalUnit.c_str());
}

// The embedded name must equal `name` exactly, or `name` must have no dot and be followed by an
// extension. So "setup" accepts "setup" and "setup.sh", while "setup.sh" accepts only itself.
long CheckName(const char* path, const CSignFile& file, const std::string& name) {
    std::string embedded;
    RETURN_IF_FAILED("CSignFile::GetObjname", file.GetObjname(embedded));
    if (embedded == name ||
        (name.find('.') == std::string::npos && CStringUtils::compareWithWildStr(embedded, name + ".*")))
        return 0;
    return FAIL_WITH(CERTIFICATE_ERROR_VERIFY_NAME_FAILED,
                     "Embedded original filename (%s) in file %s does not match %s.", embedded.c_str(), path,
                     name.c_str());
}

// Both limits are inclusive. With a kill date of 9000 and a clock at 10000, the stamps 9000 to
// 10300 go on to the certificate's own dates, while 8999 and 10301 are refused. A kill date of 0
// refuses no stamp as too old.
long CheckTimestamp(const char* path, const CSignFile& file, const COpenSSLCertificate& certificate,
                    uint64_t killDate) {
    unsigned long long timestamp = 0;
    RETURN_IF_FAILED("ISignFileInterface::GetTimestamp", file.GetTimestamp(timestamp));
    if (timestamp < killDate)
        return LOG_FAILURE("Timestamp predates valid epoch", CERTIFICATE_ERROR_INVALID_TIMESTAMP, "File (%s)",
                           path);
    // The certificate is judged at this time, which must not let it sign before it is valid.
    if (timestamp > static_cast<unsigned long long>(std::time(nullptr)) + kSigningClockAllowance)
        return LOG_FAILURE("Timestamp is later than the present time", CERTIFICATE_ERROR_INVALID_TIMESTAMP,
                           "File (%s)", path);
    RETURN_IF_FAILED("COpenSSLCertificate::VerifySignDate", certificate.VerifySignDate(timestamp),
                     "File (%s)", path);
    return 0;
}

// The intermediate is optional. If it is there, the store needs it before the chain is verified,
// so CheckTrust calls this first.
long AddIntermediate(CCollectiveCertStore& store, const CCodeSignTlv& block) {
    Bytes der;
    const long result =
        zp::FetchSized(der, TLV_ERROR_INSUFFICIENT_BUFFER,
                       [&](uint8_t* buffer, uint32_t& length) { return block.GetImCert(buffer, length); });
    // A block without the attribute is no error: `der` is then empty and nothing is added. Other
    // failures end the check.
    if (result != TLV_ERROR_NO_ATTRIBUTE)
        RETURN_IF_FAILED("CCodeSignTlv::GetImCert", result);
    if (!der.empty()) {
        RETURN_IF_FAILED("CCollectiveCertStore::AddVerificationCertificate",
                         store.AddVerificationCertificate(LengthOf(der), der.data()));
    }
    return 0;
}

// In this context the store also asks for the signer's purpose and the chain's strength.
long CheckTrust(CCollectiveCertStore& store, const CCodeSignTlv& block) {
    Bytes der;
    RETURN_IF_FAILED("CCodeSignTlv::GetCert", FetchCertificate(block, der));
    PROPAGATE_FAILURE(AddIntermediate(store, block));

    // Both answers count. A reason refuses the certificate whatever `result` says, and without a
    // reason `result` still has to be 0, so neither test can be dropped.
    uint32_t reasons = 0;
    const long result = store.VerifyServerCertificate(
        LengthOf(der), der.data(), CERT_CONTEXT_CODE_SIGNING, /*serverName=*/nullptr, reasons,
        CERT_REVOCATION_FOR_CODE_SIGNING, /*collectReasons=*/false);
    if (reasons != 0) {
        return FAIL_WITH(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED,
                         "An unrecoverable error has been encountered with the code signing certificate");
    }
    RETURN_IF_FAILED("CCertHelper::VerifyServerCertificate", result);
    return 0;
}

}  // namespace

long CVerifyFileSignatureOpenSSL::IsValid(const char* file, const char* signer, uint64_t killDate,
                                          const char* name, const char* version) {
    // The constructor reports through `result`, so it has to be looked at before the certificate
    // is used. The object holds no certificate of the file until CheckSignature opens one in it.
    long result = CERTIFICATE_ERROR_UNKNOWN;
    COpenSSLCertificate certificate(result);
    RETURN_IF_FAILED("COpenSSLCertificate", result);

    // Body, embedded name and time stamp are all taken from this one opened file. Opening it anew
    // for a later step could judge a different file if the path were replaced in between.
    CSignFile contents;
    CCodeSignTlv block;
    RETURN_IF_FAILED("ExtractTLV_File", ReadSignedFile(file, contents, block), "File (%s)", file ? file : "");
    PROPAGATE_FAILURE(CheckSignature(file, contents, block, certificate));
    PROPAGATE_FAILURE(CheckSigner(certificate, signer));
    // Null means that the caller does not care about the name. CheckName takes a std::string,
    // which must not be made from a null pointer.
    if (name)
        RETURN_IF_FAILED("checkObjname failed", CheckName(file, contents, name), "Original name (%s)", name);
    // The request is refused rather than skipped, since success would tell the caller that the
    // version had matched.
    if (version)
        return LOG_FAILURE("File version check not implemented on this platform.",
                           VERIFY_FILE_SIGNATURE_ERROR_NOT_IMPLEMENTED);
    // This looks at the certificate alone and knows nothing of the file's time stamp, which is why
    // CheckTimestamp has to follow.
    RETURN_IF_FAILED("VerifyCodeSignCertificate", VerifyCodeSigningCertificate(block));
    PROPAGATE_FAILURE(CheckTimestamp(file, contents, certificate, killDate));

    LOG_NOTE("Code-signing verification succeeded. File (%s)", file);
    return 0;
}

long CVerifyFileSignatureOpenSSL::IsValid(const char* file, std::vector<const char*> signers,
                                          uint64_t killDate, const char* name, const char* version) {
    return zp::IsValidForAnySigner(*this, file, signers, killDate, name, version);
}

long CVerifyFileSignatureOpenSSL::GetTimestamp(const char* file, uint64_t& timestamp) {
    // Cleared first, so that a caller who overlooks a failure finds 0 and not an old value.
    timestamp = 0;
    CSignFile contents;
    // The file's getter writes to an unsigned long long by reference, which cannot bind to a
    // uint64_t where that is another type.
    unsigned long long stamped = 0;
    RETURN_IF_FAILED("CSignFile::Open", contents.Open(file));
    RETURN_IF_FAILED("CSignFile::GetTimestamp", contents.GetTimestamp(stamped));
    timestamp = stamped;
    return 0;
}

long CVerifyFileSignatureOpenSSL::ExtractTLV_File(const char* file, CCodeSignTlv& block) {
    CSignFile contents;
    return ReadSignedFile(file, contents, block);
}

long CVerifyFileSignatureOpenSSL::checkObjname(const char* file, const char* name) {
    // Here a null name is an error, whereas IsValid takes it as no demand. This method has nothing
    // else to check.
    if (!name)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    CSignFile contents;
    RETURN_IF_FAILED("CSignFile::Open", contents.Open(file));
    return CheckName(file, contents, name);
}

long CVerifyFileSignatureOpenSSL::VerifyCodeSigningCertificate(const CCodeSignTlv& block) {
    // Between the steps, another holder could clear the intermediate or name other stores for the context.
    const zp::ScopedLock lock(CCollectiveCertStore::getLock());
    CInstanceSmartPtr<CCollectiveCertStore> store;
    RETURN_IF_FAILED("CCollectiveCertStore",
                     CCollectiveCertStore::AcquireStore(store, CERT_STORE_MAC_SYSTEM,
                                                        /*userName=*/{}, CERT_CONTEXT_CODE_SIGNING));
    // The result is kept instead of returned, so that the store is cleared after a failure too.
    // Otherwise this file's intermediate would remain for the next holder of the store.
    const long result = CheckTrust(*store, block);
    // Clearing does not change the verdict. A store that does not implement it is accepted
    // silently, and another failure is only logged.
    const long cleared = store->ClearVerificationCertificates();
    if (cleared != 0 && cleared != CERTSTORE_ERROR_NOT_IMPLEMENTED)
        WARN_FAILURE("CCollectiveCertStore::ClearVerificationCerts", cleared);
    return result;
}

// Only the last dot is removed, and the extension's letters stay. A path without a dot grows most:
// "/a/tool" has 7 characters, "/a/tool.ctl" has 11, and the terminator makes 12, which is where
// the five extra bytes come from.
long CVerifyFileSignatureOpenSSL::MakeCatFilePath(const char* path, char* catalogPath) {
    if (!path || !catalogPath)
        return FAIL_WITH(GLOBAL_ERROR_BAD_PARAMETER, "Bad parameter to MakeCatFilePath");
    std::string made = path;
    if (const size_t dot = made.rfind('.'); dot != std::string::npos)
        made.erase(dot, 1);
    made += ".ctl";
    // The size of `catalogPath` is not known here, so the caller must keep to that minimum. The
    // added 1 copies the terminator.
    std::memcpy(catalogPath, made.c_str(), made.size() + 1);
    return 0;
}

bool CVerifyFileSignatureOpenSSL::IsBASHFile(const char* path) {
    return CSignFile::IsBashFile(path);
}

bool CVerifyFileSignatureOpenSSL::IsXmlFile(const char* path) {
    return CSignFile::IsXmlFile(path);
}
