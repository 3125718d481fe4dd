/*
 * Reads the signature file that lies beside a code file, and reports what it says once every check
 * has passed. ReadTrustedSignature loads the file, and Verify parses it, checks the cryptographic
 * signature and then judges the signer and its chain. The status tells how far it came: malformed
 * data is invalid, a signature that does not verify has failed, and an unfit signer, time or chain
 * is untrusted. The digest is handed back without being compared with the code.
 */
#include "platform/linux/Security/CodeSignature.h"

#include <algorithm>
#include <cerrno>

#include <zp/CertificateFiles.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/Files.h>
#include <zp/OpenSSLOwners.h>
#include <zp/Pem.h>
#include <zp/Roots.h>

#include "platform/linux/Security/CodeSigningRules.h"

namespace zp::security {
namespace {

// Added to the whole file name: the signature of "tool.so" is "tool.so.codesig".
constexpr char kSignatureSuffix[] = ".codesig";
constexpr char kAnchorsPath[] = "/opt/pellandra/platform/code-signing-anchors.pem";

// A signature with a long chain has about a tenth of this.
constexpr size_t kLargestSignature = size_t{64} * 1024;
constexpr size_t kLargestAnchorsFile = size_t{1024} * 1024;

// Null unless `der` is one SignedData of plain data, and nothing else.
CmsPtr ParseSignedData(const std::string& der) {
    const auto* next = reinterpret_cast<const unsigned char*>(der.data());
    const unsigned char* const end = next + der.size();
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &next, static_cast<long>(der.size())));
    // d2i_CMS_ContentInfo moves `next` past what it has parsed, so bytes after the structure leave
    // it short of `end`. The type is tested before the content type is asked for, as only some CMS
    // types have one.
    if (!cms || next != end || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        OBJ_obj2nid(CMS_get0_eContentType(cms.get())) != NID_pkcs7_data)
        return nullptr;
    return cms;
}

// The rest of the code judges a single signer, so a second one would go unjudged. The result
// belongs to `cms`.
CMS_SignerInfo* OnlySigner(CMS_ContentInfo* cms) {
    STACK_OF(CMS_SignerInfo)* signers = CMS_get0_SignerInfos(cms);
    return sk_CMS_SignerInfo_num(signers) == 1 ? sk_CMS_SignerInfo_value(signers, 0) : nullptr;
}

// Takes the line "KEY=VALUE" off the front of `text`, and returns the value.
std::optional<std::string_view> TakeLine(std::string_view& text, std::string_view keyAndEquals) {
    const std::string_view line = text.substr(0, text.find('\n'));
    if (line.substr(0, keyAndEquals.size()) != keyAndEquals)
        return std::nullopt;
    // For "identifier=a" and a line break, the line has 12 characters and 13 go. The last line may
    // lack its break, and then the minimum keeps the removal within the text.
    text.remove_prefix(std::min(line.size() + 1, text.size()));
    return line.substr(keyAndEquals.size());
}

// A digest of 32 bytes needs exactly 64 digits. OpenSSL would also take capitals, so the alphabet
// is checked first and each digest has one spelling.
bool ParseDigest(std::string_view hex, FileDigest& digest) {
    return hex.size() == 2 * digest.size() &&
           hex.find_first_not_of("0123456789abcdef") == std::string_view::npos &&
           OPENSSL_hexstr2buf_ex(digest.data(), digest.size(), nullptr, std::string(hex).c_str(), '\0') == 1;
}

bool ReadContent(CMS_ContentInfo* cms, CodeSignature& signature) {
    ASN1_OCTET_STRING** content = CMS_get0_content(cms);
    // The content is null when the signature was made over data kept elsewhere; here the statement
    // must be inside.
    if (!content || !*content)
        return false;
    std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(*content)),
                          ASN1_STRING_length(*content));

    // The order is fixed: the identifier, then the digest, then nothing. Any further line leaves
    // `text` non-empty and is refused.
    const std::optional<std::string_view> identifier = TakeLine(text, "identifier=");
    const std::optional<std::string_view> digest = TakeLine(text, "sha256=");
    if (!identifier || !digest || !text.empty() || !IsPlainText(*identifier) || identifier->empty())
        return false;
    signature.identifier = *identifier;
    return ParseDigest(*digest, signature.digest);
}

// The chain is judged at the signing time, so a time that has not yet come would let a certificate sign
// before it is valid.
bool IsYetToCome(std::optional<time_t> signingTime) {
    // The allowance is 300 seconds: a time 200 seconds ahead passes, one 400 seconds ahead does
    // not. No time at all passes too, as the chain is then judged by the present.
    return signingTime && *signingTime > std::time(nullptr) + kSigningClockAllowance;
}

// A signature may be without a time, but not have a malformed one or several.
bool ReadSigningTime(CMS_SignerInfo* signer, std::optional<time_t>& signingTime) {
    const int index = CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, -1);
    if (index < 0)
        return true;
    X509_ATTRIBUTE* attribute = CMS_signed_get_attr(signer, index);
    // Searching again from `index` finds a second attribute of the same kind. With several times
    // to choose from, it would be unclear which one the chain is judged by.
    if (X509_ATTRIBUTE_count(attribute) != 1 ||
        CMS_signed_get_attr_by_NID(signer, NID_pkcs9_signingTime, index) >= 0)
        return false;

    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    const bool isTime = value->type == V_ASN1_UTCTIME || value->type == V_ASN1_GENERALIZEDTIME;
    tm fields{};
    if (!isTime || ASN1_TIME_to_tm(value->value.asn1_string, &fields) != 1)
        return false;
    // The parsed fields are in UTC; mktime() would shift them by the machine's time zone.
    signingTime = timegm(&fields);
    return true;
}

// A text without certificates gives an empty list, not a failure. A store filled from it has no
// anchor, so no chain would verify.
std::optional<Certificates> EveryCertificate(std::string_view pem) {
    Certificates certificates;
    PemReader reader(pem);
    while (X509Ptr certificate = reader.NextCertificate())
        certificates.push_back(std::move(certificate));
    return certificates;
}

X509StorePtr LoadAnchors() {
    // Room for the file as it was and as it is while it is replaced. Only the machine's file is kept.
    static CertificateFiles anchorFiles(EveryCertificate, kLargestAnchorsFile, 2 * kLargestAnchorsFile, 0);
    UniqueFd file;
    struct stat status {};
    Certificates anchors;
    if (OpenRegularFile(SystemRoot() + kAnchorsPath, file, status) != 0 ||
        anchorFiles.Read(file.get(), status, anchors) != 0)
        return nullptr;
    X509StorePtr store(X509_STORE_new());
    if (!store)
        return nullptr;
    // The store takes its own reference to each certificate, so it outlives `anchors`. One that
    // cannot be added fails the whole load, rather than leaving a store that lacks an anchor.
    for (const X509Ptr& anchor : anchors) {
        if (X509_STORE_add_cert(store.get(), anchor.get()) != 1)
            return nullptr;
    }
    return store;
}

bool AuthoritiesVouchForCode(X509_STORE_CTX* context) {
    const STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(context);
    // Starts above the signer, which Verify holds to the stricter MaySignCode. The anchor is
    // included.
    for (int depth = 1; depth < sk_X509_num(chain); ++depth) {
        if (!MayVouchForCode(sk_X509_value(chain, depth)))
            return false;
    }
    return true;
}

// Without a signing time, the chain must hold now.
bool ChainsToAnchor(X509* certificate, CMS_ContentInfo* cms, std::optional<time_t> signingTime) {
    const X509StorePtr anchors = LoadAnchors();
    // These come from the signature itself, so they merely help to build a path and are not
    // trusted for being there. The context borrows them and the store, and is declared last so
    // that it is freed first.
    const X509StackPtr issuers(CMS_get1_certs(cms));
    const X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!anchors || !context ||
        X509_STORE_CTX_init(context.get(), anchors.get(), certificate, issuers.get()) != 1)
        return false;

    // Every certificate of the file is an anchor, whether it is a root or not.
    X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_PARTIAL_CHAIN);
    RequireCodeSigningStrength(context.get());
    // A certificate that has expired since can thus still vouch for what was signed while it was
    // valid.
    if (signingTime)
        X509_STORE_CTX_set_time(context.get(), 0, *signingTime);
    // The context has no chain to inspect until X509_verify_cert has built one, so the order
    // matters.
    return X509_verify_cert(context.get()) == 1 && AuthoritiesVouchForCode(context.get());
}

// With several units there is no telling which one a requirement means, so the answer is the same
// as for none.
std::optional<std::string> OnlyUnit(X509* certificate) {
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, index) >= 0)
        return std::nullopt;

    unsigned char* converted = nullptr;
    const int length =
        ASN1_STRING_to_UTF8(&converted, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    const OpenSSLMemoryPtr<unsigned char> unit(converted);
    if (length < 0)
        return std::nullopt;
    // The length decides, not a terminator: a zero byte within the unit stays in the string, so it
    // cannot pass for a shorter name.
    return std::string(unit.get(), unit.get() + length);
}

OSStatus Verify(const std::string& der, CodeSignature& signature) {
    const CmsPtr cms = ParseSignedData(der);
    CMS_SignerInfo* signer = cms ? OnlySigner(cms.get()) : nullptr;
    if (!signer || !ReadContent(cms.get(), signature) || !ReadSigningTime(signer, signature.signingTime))
        return errSecCSSignatureInvalid;

    // CMS_verify would judge the chain by today's date and for e-mail, so that is a step of its own.
    if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) !=
        1)
        return errSecCSSignatureFailed;
    X509* certificate = nullptr;
    X509_ALGOR* digest = nullptr;
    // CMS_verify has matched the signer to a certificate within the message; before that call
    // there would be none to get. Both pointers are borrowed from `cms`.
    CMS_SignerInfo_get0_algs(signer, nullptr, &certificate, &digest, nullptr);
    if (!certificate || !digest || !IsStrongDigest(digest) || !MaySignCode(certificate) ||
        IsYetToCome(signature.signingTime) || !ChainsToAnchor(certificate, cms.get(), signature.signingTime))
        return errSecCSSignatureUntrusted;

    // A missing unit is no failure here, but such a signature meets no requirement that names a
    // signer's unit.
    signature.signerUnit = OnlyUnit(certificate);
    return errSecSuccess;
}

}  // namespace

bool IsPlainText(std::string_view text) {
    // The parameter is unsigned because a signed char would make the bytes of UTF-8 text from 0x80
    // up negative, and so less than a space.
    return std::none_of(text.begin(), text.end(), [](unsigned char c) { return c < ' ' || c == '\x7F'; });
}

OSStatus ReadTrustedSignature(const std::string& codePath, CodeSignature& signature) {
    std::string der;
    if (const int error = ReadRegularFile(codePath + kSignatureSuffix, der, kLargestSignature))
        return error == ENOENT ? errSecCSUnsigned : errSecCSSignatureInvalid;

    const ErrorQueueGuard errorQueue;
    // Verify fills in fields before it has checked the signature, so it works on a local object
    // and the caller's stays untouched on failure.
    CodeSignature claims;
    const OSStatus status = Verify(der, claims);
    if (status == errSecSuccess)
        signature = std::move(claims);
    return status;
}

}  // namespace zp::security
