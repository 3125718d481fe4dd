// COpenSSLCertUtils: names, usages, conversions and chains, digests and signatures, and dates.
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/MemoryBio.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/CommonCrypt/Certificates/Asn1Text.h"
#include "vpn/CommonCrypt/Certificates/Curves.h"
#include "vpn/CommonCrypt/Certificates/DerBuffer.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLSubjectAltNameParser.h"
#include "vpn/CommonCrypt/Certificates/ParsedPkcs12.h"
#include "vpn/CommonCrypt/Certificates/VerifyExtKeyUsage.h"
#include "vpn/CommonCrypt/Certificates/VerifyKeyUsage.h"
#include "vpn/CommonCrypt/Certificates/VerifyServerName.h"
#include "vpn/CommonCrypt/Certificates/X509Extensions.h"
#include "vpn/CommonCrypt/OpensslUtility.h"

// Distinguished names.

namespace {

// The next entry as UTF-8, with any NUL that it hides.
long ReadNextEntry(const X509_NAME* name, int nid, std::string& text, int& position) {
    const zp::ErrorQueueGuard errors;
    // The search starts after position, so -1 begins at the first entry and passing the last
    // result back finds the next one. On a miss position is left negative, and a further call
    // would start again from the front.
    position = X509_NAME_get_index_by_NID(name, nid, position);
    if (position < 0)
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, position);
    if (!entry)
        return LOG_FAILURE("X509_NAME_get_entry", CERTSTORE_ERROR_NULL_POINTER);
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    if (!data)
        return LOG_FAILURE("X509_NAME_ENTRY_get_data", CERTSTORE_ERROR_NULL_POINTER);

    uint8_t* converted = nullptr;
    const int length = ASN1_STRING_to_UTF8(&converted, data);
    // The owner takes the buffer before the length is tested, so it is released on the failing
    // path as well.
    const zp::OpenSSLMemoryPtr<char> utf8(reinterpret_cast<char*>(converted));
    if (length < 0)
        return LOG_FAILURE("ASN1_STRING_to_UTF8", CERTSTORE_ERROR_UNEXPECTED);
    // The text is built from the reported length, not up to the first NUL, so a NUL in the middle
    // of the value survives here.
    text = zp::WithoutFinalNul({utf8.get(), static_cast<size_t>(length)});
    return 0;
}

}  // namespace

// Reads one entry and moves position to it, so a caller can walk through repeated entries by
// passing the same variable again. Unlike the list form, it ends the text at the first NUL: a
// value of "ab", NUL, "cd" comes back as "ab". On failure text keeps its former value, though
// position may have moved.
long COpenSSLCertUtils::GetDistNameStringByNID(const X509_NAME* name, int nid, std::string& text,
                                               int& position) {
    if (!name)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    PROPAGATE_FAILURE(ReadNextEntry(name, nid, text, position));
    zp::CutAtNul(text);
    return 0;
}

// Collects the values in the order they have in the name, and keeps embedded NULs, so a comparison
// sees the full value.
long COpenSSLCertUtils::GetDistNameListByNID(const X509_NAME* name, int nid, std::list<std::string>& texts) {
    if (!name)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    texts.clear();
    for (int position = -1;;) {
        std::string text;
        const long result = ReadNextEntry(name, nid, text, position);
        // Running out of entries is how the loop normally ends. It is an error only if nothing was
        // found: two common names give two texts and 0, none gives
        // CERTIFICATE_ERROR_NO_SUCH_ENTRY.
        if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY)
            return texts.empty() ? result : 0;
        // Another kind of failure stops the walk and leaves the entries read so far in the list.
        RETURN_IF_FAILED("ReadNextEntry", result);
        texts.push_back(std::move(text));
    }
}

long COpenSSLCertUtils::GetDistNameListByNID(const X509* x509, int nid, std::list<std::string>& texts) {
    if (!x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetDistNameListByNID",
                     GetDistNameListByNID(X509_get_subject_name(x509), nid, texts));
    return 0;
}

long COpenSSLCertUtils::GetCNList(const X509* x509, std::list<std::string>& commonNames) {
    // Clearing comes before the null test, so a failed call cannot leave names from an earlier
    // certificate behind.
    commonNames.clear();
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "X509 is NULL");
    // The code for a missing entry has to reach the caller unchanged: VerifyCertName tells a
    // certificate without a common name from a failed lookup by it.
    RETURN_IF_FAILED("COpenSSLCertUtils::GetDistNameListByNID",
                     GetDistNameListByNID(X509_get_subject_name(x509), NID_commonName, commonNames));
    return 0;
}

long COpenSSLCertUtils::GetX509NameString(const X509_NAME* name, unsigned long flags, std::string& text) {
    if (!name)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    const zp::BioPtr memory(BIO_new(BIO_s_mem()));
    if (!memory) {
        LOG_FAILURE("new", ENOMEM);
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    }
    // An empty name can print zero characters, so a negative result alone counts as failure.
    if (X509_NAME_print_ex(memory.get(), name, 0, flags) < 0)
        return LOG_FAILURE("X509_NAME_print_ex", CERTIFICATE_ERROR_PROVIDER_ERROR);
    text = zp::TextOf(memory.get());
    return 0;
}

// Decodes the name into a temporary object and prints it through the overload above with the fixed
// kNameFlags. The text is cleared first, so it is empty after each failure.
long COpenSSLCertUtils::GetX509NameString(uint32_t length, const uint8_t* der, std::string& text) {
    text.clear();
    if (length == 0 || !der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    const auto name = zp::DecodeDer<zp::X509NamePtr>(d2i_X509_NAME, der, length);
    if (!name)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "d2i_X509_NAME failed");
    return GetX509NameString(name.get(), kNameFlags, text);
}

// The server-name check.

long COpenSSLCertUtils::VerifyCertName(const X509* x509, const std::string& name) {
    CSubjectAltName altNames;
    // Bad arguments skip the parsing and go on with empty alternative names. The overload below
    // then rejects them, which keeps the argument errors in one place.
    if (x509 && !name.empty()) {
        RETURN_IF_FAILED("CSubjectAltNameParser::ParseContext",
                         CSubjectAltNameParser<x509_st>::ParseContext(altNames, x509));
    }
    return VerifyCertName(x509, altNames, name);
}

long COpenSSLCertUtils::VerifyCertName(const X509* x509, const CSubjectAltName& altNames,
                                       const std::string& name) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    if (name.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Server name is empty");

    std::list<std::string> commonNames;
    // The common name is a fallback, read when the certificate lists neither a DNS name nor an IP
    // address. With one alternative name "a.example" and a common name "b.example", commonNames
    // stays empty and the matcher is not given "b.example".
    if (altNames.m_dnsNames.empty() && altNames.m_ipAddresses.empty()) {
        const long result = GetCNList(x509, commonNames);
        // With no alternative names and no common name there is nothing to match, so this is
        // reported as a failed name check, not as a failed lookup.
        if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
            LOG_WARN("Common name is not present.");
            return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
        }
        RETURN_IF_FAILED("COpenSSLCertUtils::GetCNList", result);
    }

    RETURN_IF_FAILED("CVerifyServerName::VerifyCertName",
                     CVerifyServerName::VerifyCertName(name, altNames, commonNames));
    return 0;
}

// Key usage, extended key usage and OCSP responders.

namespace {

// The numbers of an identifier read from its contents, as OBJ_obj2txt writes them; nothing for contents cut
// short or a number too large for 64 bits, which are left to it. The first number holds the first two.
std::optional<std::string> DecodedNumbers(const ASN1_OBJECT* identifier) {
    // Each content byte carries seven bits of a number, highest group first. A set top bit means
    // that more bytes of the same number follow.
    constexpr unsigned char kMore = 0x80;
    constexpr unsigned char kDigits = 0x7F;
    constexpr uint64_t kArcsUnderTwo = 40;
    constexpr uint64_t kLastTop = 2;
    const unsigned char* const contents = OBJ_get0_data(identifier);
    const size_t length = OBJ_length(identifier);
    // If the last byte still announces another one, the contents were cut short. Testing this up
    // front means that the loop below ends on a complete number.
    if (!contents || length == 0 || (contents[length - 1] & kMore) != 0)
        return std::nullopt;
    std::string text;
    uint64_t number = 0;
    for (size_t i = 0; i < length; ++i) {
        // The test must come before the shift: a number above this limit would lose its top bits
        // when moved left by seven.
        if (number > (UINT64_MAX >> 7))
            return std::nullopt;
        // The bytes 86 F7 0D give 6, then 6 * 128 + 119 = 887, then 887 * 128 + 13 = 113549.
        number = number << 7 | (contents[i] & kDigits);
        if ((contents[i] & kMore) != 0)
            continue;
        // Empty text marks the first number, which packs two as top * 40 + second. A top of 0 or 1
        // leaves the second below 40, but under 2 it may be larger, hence the cap. 42 becomes
        // "1.2", 85 becomes "2.5", and 1079, whose quotient is 26, becomes "2.999".
        if (text.empty()) {
            const uint64_t top = std::min(number / kArcsUnderTwo, kLastTop);
            text = std::to_string(top) + '.' + std::to_string(number - top * kArcsUnderTwo);
        } else {
            text.append(1, '.').append(std::to_string(number));
        }
        number = 0;
    }
    return text;
}

// Empty if the identifier cannot be read.
std::string DottedText(const ASN1_OBJECT* identifier) {
    // The direct decoding handles the usual case. OBJ_obj2txt is asked when it declines, for
    // instance for a number of more than 64 bits.
    if (std::optional<std::string> decoded = DecodedNumbers(identifier))
        return std::move(*decoded);
    // Without this flag OBJ_obj2txt may write a registered name where it knows one, and rules
    // written as dotted numbers would not match it.
    constexpr int kNumbersOnly = 1;
    const zp::ErrorQueueGuard errors;
    // The first call has no buffer and just reports the length, not counting the final NUL.
    const int length = OBJ_obj2txt(nullptr, 0, identifier, kNumbersOnly);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length), '\0');
    // The extra byte is for the NUL that OBJ_obj2txt writes. It lands on the string's own
    // terminator, which may hold that value.
    if (OBJ_obj2txt(text.data(), length + 1, identifier, kNumbersOnly) != length)
        return {};
    return text;
}

}  // namespace

// Returns the key usage bits as one number and writes usage only on success.
long COpenSSLCertUtils::GetKUFromCert(const X509* x509, unsigned long& usage) {
    if (!x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    zp::Asn1BitStringPtr bits;
    PROPAGATE_FAILURE(zp::ReadExtension(x509, NID_key_usage, bits));
    const int length = ASN1_STRING_length(bits.get());
    // A bit string without bytes names no usage and is treated like an absent extension. The test
    // also protects the read of the first byte.
    if (length == 0)
        return CERTIFICATE_ERROR_NO_SUCH_ENTRY;
    const uint8_t* bytes = ASN1_STRING_get0_data(bits.get());
    // The first byte goes low and the second high, which is the layout of OpenSSL's KU_ constants.
    // Digital signature with key encipherment is the single byte A0 and gives 0xA0; decipher only
    // sits in the second byte and gives 0x8000.
    usage = length > 1 ? bytes[0] | bytes[1] << 8 : bytes[0];
    return 0;
}

// Lists the extended usages as dotted numbers, such as "1.3.6.1.5.5.7.3.1" for server
// authentication. An identifier that cannot be read is logged and left out, so a result of 0 can
// come with a list that is shorter than the extension, or even empty.
long COpenSSLCertUtils::GetEKUFromCert(const X509* x509, std::list<std::string>& usages) {
    usages.clear();
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    zp::ExtendedKeyUsagePtr identifiers;
    PROPAGATE_FAILURE(zp::ReadExtension(x509, NID_ext_key_usage, identifiers));
    for (int i = 0; i < sk_ASN1_OBJECT_num(identifiers.get()); ++i) {
        const ASN1_OBJECT* identifier = sk_ASN1_OBJECT_value(identifiers.get(), i);
        if (!identifier)
            LOG_WARN("EKU object is NULL");
        else if (std::string text = DottedText(identifier); text.empty())
            LOG_WARN("Error while reading EKU object");
        else
            usages.push_back(std::move(text));
    }
    return 0;
}

long COpenSSLCertUtils::VerifyKeyUsage(const X509* x509, const std::string& rule) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    if (rule.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Key Usage is empty");
    unsigned long usage = 0;
    const long result = GetKUFromCert(x509, usage);
    // An absent extension gets a code of its own, so that a caller can tell a certificate that
    // states no usage from one whose usage breaks the rule.
    if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY)
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetKUFromCert", result);
    RETURN_IF_FAILED("CVerifyKeyUsage::Verify", CVerifyKeyUsage::Verify(rule, usage));
    return 0;
}

long COpenSSLCertUtils::VerifyExtKeyUsage(const X509* x509, const std::string& rule, bool matchAll) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    if (rule.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Extended Key Usage to verify is empty");
    std::list<std::string> usages;
    const long result = GetEKUFromCert(x509, usages);
    // As with the plain key usage, a missing extension is kept apart from a mismatch. The rule is
    // not consulted in that case, whatever matchAll says.
    if (result == CERTIFICATE_ERROR_NO_SUCH_ENTRY)
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetEKUFromCert", result);
    if (matchAll)
        RETURN_IF_FAILED("CVerifyExtKeyUsage::Verify", CVerifyExtKeyUsage::Verify(rule, usages));
    else
        RETURN_IF_FAILED("CVerifyExtKeyUsage::VerifyMatchOne",
                         CVerifyExtKeyUsage::VerifyMatchOne(rule, usages));
    return 0;
}

// Appends the responder addresses to urls without clearing it, so entries from an earlier call
// stay in front. The result depends on what this certificate added, not on whether the list is
// empty.
long COpenSSLCertUtils::GetOCSPExtensions(X509* x509, std::list<std::string>& urls) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    const zp::ErrorQueueGuard errors;
    const zp::StringStackPtr responders(X509_get1_ocsp(x509));
    // For a null stack the count is -1. The loop is then skipped and the certificate is reported
    // as having no responder.
    const int count = sk_OPENSSL_STRING_num(responders.get());
    for (int i = 0; i < count; ++i)
        urls.emplace_back(sk_OPENSSL_STRING_value(responders.get(), i));
    return count > 0 ? 0 : CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND;
}

// What takes or makes one of the library's certificate objects.

long COpenSSLCertUtils::GetX509(const CCertificate* certificate, X509*& into) {
    // The certificate is carried over by encoding it to DER and decoding that again. Since
    // GetX509FromDER fills an existing object, into must already point to one; null is refused
    // there and the pointer itself does not change.
    if (!certificate)
        return CERTIFICATE_ERROR_NULL_POINTER;
    zp::DerBuffer der;
    RETURN_IF_FAILED("CCertificate::GetCertDERAlloc", certificate->GetCertDERAlloc(der.length, der.bytes));
    RETURN_IF_FAILED("COpenSSLCertUtils::GetX509FromDER", GetX509FromDER(der.length, der.bytes, into));
    return 0;
}

long COpenSSLCertUtils::GetOpenSSLCertFromDER(uint32_t length, const uint8_t* der,
                                              COpenSSLCertificate*& certificate) {
    long result = 0;
    // The constructor reports its outcome through result, which must be tested before Open. The
    // pointer is handed out before either step is checked, so after a failure the caller still
    // holds the object and has to delete it.
    certificate = new COpenSSLCertificate(result);
    RETURN_IF_FAILED("COpenSSLCertificate::COpenSSLCertificate", result);
    RETURN_IF_FAILED("COpenSSLCertificate::Open", certificate->Open(length, der));
    return 0;
}

int COpenSSLCertUtils::CompareX509(const COpenSSLCertificate* a, const COpenSSLCertificate* b) {
    // This lies outside the -1, 0 and 1 of an ordering, so a failed comparison cannot be read as
    // "less than".
    constexpr int kIncomparable = -2;
    if (!a || !b)
        return FAIL_WITH(kIncomparable, "Invalid parameter");
    if (!a->GetX509Cert() || !b->GetX509Cert())
        return kIncomparable;
    const zp::ErrorQueueGuard errors;
    return X509_cmp(a->GetX509Cert(), b->GetX509Cert());
}

// Conversions, stacks and chains.

namespace {

// X509_check_issued compares what the two certificates say: names, key identifiers where present,
// and whether the issuer may sign certificates. It does not verify the signature, so true means
// that issuer fits, not that its key signed x509. Mind the argument order, which is the reverse of
// this function's.
bool IsIssuedBy(X509* x509, X509* issuer) {
    const zp::ErrorQueueGuard errors;
    return X509_check_issued(issuer, x509) == X509_V_OK;
}

// Compares certificates by content, so a second copy of the same certificate counts as held even
// though it is another object.
bool Holds(const STACK_OF(X509) * stack, const X509* x509) {
    for (int i = 0; i < sk_X509_num(stack); ++i) {
        if (X509_cmp(sk_X509_value(stack, i), x509) == 0)
            return true;
    }
    return false;
}

long ReadPkcs12(uint32_t length, const uint8_t* der, const std::string& password,
                zp::ParsedPkcs12& contents) {
    const zp::BioPtr input = zp::BioOver(der, length);
    if (!input)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "BIO_new_mem_buf failed");
    const zp::Pkcs12Ptr bundle(d2i_PKCS12_bio(input.get(), nullptr));
    if (!bundle)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_PKCS12_bio failed");

    contents = zp::ParsePkcs12(bundle.get(), password.c_str());
    // This comes before the key test, so that a bundle refused for its cost is reported as a bad
    // parameter and not as a failed parse.
    if (contents.isTooCostly)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER,
                         "PKCS12 asks for more than %llu iterations of key derivation",
                         static_cast<unsigned long long>(zp::kMostPkcs12Iterations));
    // The key is the one part insisted on, because ChangeCSPName has to attach an attribute to it.
    if (!contents.key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "PKCS12_parse failed");
    return 0;
}

}  // namespace

long COpenSSLCertUtils::GetDERFromX509(const X509* x509, uint32_t& length, uint8_t*& der) {
    if (!x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!zp::EncodeDerAlloc(i2d_X509, x509, length, der))
        return LOG_FAILURE("i2d_X509", CERTIFICATE_ERROR_PROVIDER_ERROR);
    return 0;
}

long COpenSSLCertUtils::GetX509FromDER(uint32_t length, const uint8_t* der, X509* into) {
    if (!into) {
        LOG_WARN("COpenSSLCertUtils::GetX509FromDER pX509 equal NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const zp::ErrorQueueGuard errors;
    // A failing d2i_X509 frees its target. It gets a reference of its own to give up, so that the
    // caller's stays good.
    X509* target = der ? zp::Share(into).release() : nullptr;
    // A null der leaves target null and stops before the decoder. Otherwise the decoding happens
    // inside the caller's object, so everyone who holds a reference to it sees the new contents.
    if (!target || !d2i_X509(&target, &der, length))
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_X509 return NULL");
    // After a success the extra reference is still held and must be dropped here, or the object
    // would outlive its last user.
    X509_free(target);
    return 0;
}

long COpenSSLCertUtils::CreateX509Stack(STACK_OF(X509) * &stack) {
    // The pointer is overwritten without releasing a stack it may hold, so pass one that is null
    // or already freed. FreeX509Stack is the counterpart.
    stack = sk_X509_new_null();
    if (!stack) {
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "sk_X509_new_null %s",
                         COpensslUtility::GetLastOpenSSLError().c_str());
    }
    return 0;
}

long COpenSSLCertUtils::AddToX509Stack(const std::list<std::vector<uint8_t>>& ders, STACK_OF(X509) * stack) {
    if (!stack)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Stack is NULL");
    const zp::ErrorQueueGuard errors;
    for (const std::vector<uint8_t>& der : ders) {
        auto x509 = zp::DecodeDer<zp::X509Ptr>(d2i_X509, der.data(), der.size());
        // A block that does not decode is skipped and does not fail the call: three blocks with a
        // broken second one add two certificates and return 0. A failed push does end the call,
        // and the certificates added before it stay in the stack.
        if (x509 && !zp::Push(stack, std::move(x509)))
            return LOG_FAILURE("sk_X509_push", CERTIFICATE_ERROR_MEMALLOC_FAILED);
    }
    return 0;
}

void COpenSSLCertUtils::FreeX509Stack(STACK_OF(X509) * &stack) {
    // Releases the stack's reference to each certificate along with the stack itself. Resetting
    // the pointer afterwards makes a second call harmless, as OpenSSL accepts a null stack here.
    sk_X509_pop_free(stack, X509_free);
    stack = nullptr;
}

// Unpacks a PKCS12 bundle, marks its private key with the provider name and packs everything again
// under the same password. The name has to be on the key before PKCS12_create runs, since that
// call copies the attribute from the key into the bundle.
long COpenSSLCertUtils::ChangeCSPName(uint32_t length, const uint8_t* der, const std::string& password,
                                      const std::string& cspName, std::vector<uint8_t>& rebuilt) {
    if (!der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    zp::ParsedPkcs12 contents;
    PROPAGATE_FAILURE(ReadPkcs12(length, der, password, contents));

    if (EVP_PKEY_add1_attr_by_NID(contents.key.get(), NID_ms_csp_name, MBSTRING_ASC,
                                  reinterpret_cast<const uint8_t*>(cspName.c_str()),
                                  static_cast<int>(cspName.size())) != 1)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "X509at_add1_attr_by_NID failed");

    // Zero leaves a choice to the library: here the key's encryption, both iteration counts and
    // the key type. The encryption of the certificates is the one setting named explicitly.
    constexpr int kDefault = 0;
    const zp::Pkcs12Ptr bundle(PKCS12_create(
        password.c_str(), nullptr, contents.key.get(), contents.certificate.get(), contents.authorities.get(),
        kDefault, NID_pbe_WithSHA1And3_Key_TripleDES_CBC, kDefault, kDefault, kDefault));
    if (!bundle)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "PKCS12_create failed");
    rebuilt = zp::EncodeDer(i2d_PKCS12, bundle.get());
    return rebuilt.empty() ? FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "i2d_PKCS12 failed") : 0;
}

long COpenSSLCertUtils::IsSelfSigned(X509* x509, bool& selfSigned) {
    // Self-signed here means that the certificate fits as its own issuer by the rules of
    // IsIssuedBy. For null the flag is false and an error is returned, so the flag is set in
    // either case.
    selfSigned = x509 && IsIssuedBy(x509, x509);
    return x509 ? 0 : CERTIFICATE_ERROR_NULL_POINTER;
}

// The first match in pool order wins when several certificates fit, as with a renewed authority
// that kept its name and key. The result still belongs to the pool and must not be freed by the
// caller. A null pool or certificate finds nothing.
X509* COpenSSLCertUtils::FindIssuer(const STACK_OF(X509) * pool, X509* x509) {
    for (int i = 0; x509 && i < sk_X509_num(pool); ++i) {
        X509* candidate = sk_X509_value(pool, i);
        if (candidate && IsIssuedBy(x509, candidate))
            return candidate;
    }
    return nullptr;
}

// Builds the chain from the leaf upwards into an existing stack. With a pool of root R and
// intermediate I, leaf L gives L, I, R. A missing issuer simply ends the chain, so 0 does not mean
// that a root was reached.
long COpenSSLCertUtils::GetCertChain(X509* leaf, const STACK_OF(X509) * pool, STACK_OF(X509) * &chain) {
    if (!leaf || !pool || !chain)
        return CERTIFICATE_ERROR_NULL_POINTER;
    X509* current = leaf;
    do {
        // The chain receives its own reference, so it can be freed with its certificates while
        // leaf and pool stay valid.
        if (!zp::Push(chain, zp::Share(current)))
            return LOG_FAILURE("sk_X509_push", CERTIFICATE_ERROR_MEMALLOC_FAILED);
        // A self-issued certificate ends the walk, as it would otherwise find itself. The loop
        // condition handles longer circles: if A and B issue each other, the walk stops when A
        // comes up again.
        current = IsIssuedBy(current, current) ? nullptr : FindIssuer(pool, current);
    } while (current && !Holds(chain, current));
    return 0;
}

// Digests, signature encodings and keys.

namespace {

// Differs from NID_undef, which is 0, so a refused algorithm is not confused with OpenSSL's own
// undefined value.
constexpr int kNoNid = -1;

struct HashRow {
    eHashAlg algorithm;
    int nid;
    // False for the two MD5 rows, which HashEnumToOpenSSLNid then refuses for elliptic curve keys.
    bool goesWithEcKeys;
};

constexpr HashRow kHashes[] = {
    {HASH_ALG_MD5_SHA1, NID_md5_sha1, false}, {HASH_ALG_MD5, NID_md5, false},
    {HASH_ALG_SHA1, NID_sha1, true},          {HASH_ALG_SHA256, NID_sha256, true},
    {HASH_ALG_SHA384, NID_sha384, true},      {HASH_ALG_SHA512, NID_sha512, true},
};

// One digest with the RSA and the ECDSA signature algorithm that use it. An algorithm without a
// row, such as RSA-PSS, is refused by GetDigestNidFromSigAlgNid.
struct SignatureRow {
    int rsaNid;
    int ecdsaNid;
    int digestNid;
};

constexpr SignatureRow kSignatures[] = {
    {NID_sha1WithRSAEncryption, NID_ecdsa_with_SHA1, NID_sha1},
    {NID_sha256WithRSAEncryption, NID_ecdsa_with_SHA256, NID_sha256},
    {NID_sha384WithRSAEncryption, NID_ecdsa_with_SHA384, NID_sha384},
    {NID_sha512WithRSAEncryption, NID_ecdsa_with_SHA512, NID_sha512},
};

// The key stays the certificate's. Null if OpenSSL could not decode it.
const EVP_PKEY* PublicKeyOf(const X509* x509) {
    const zp::ErrorQueueGuard errors;
    return X509_get0_pubkey(x509);
}

}  // namespace

int COpenSSLCertUtils::HashEnumToOpenSSLNid(eHashAlg algorithm, eCertKeyType keyType) {
    if (keyType != CERT_KEY_RSA && keyType != CERT_KEY_EC)
        return FAIL_WITH(kNoNid, "Unknown key type: %d", keyType);
    for (const HashRow& row : kHashes) {
        // An RSA key accepts each row, an EC key just the flagged ones. SHA-256 is found for both,
        // while MD5 with an EC key runs off the end of the table and yields kNoNid.
        if (row.algorithm == algorithm && (keyType == CERT_KEY_RSA || row.goesWithEcKeys))
            return row.nid;
    }
    return FAIL_WITH(kNoNid, "Unknown SSL hash algorithm: %d", algorithm);
}

const EVP_MD* COpenSSLCertUtils::HashEnumToOpenSSLMD(eHashAlg algorithm, eCertKeyType keyType) {
    const int nid = HashEnumToOpenSSLNid(algorithm, keyType);
    if (nid == kNoNid)
        return FAIL_WITH(nullptr, "Unknown SSL hash algorithm: %d", algorithm);
    return EVP_get_digestbynid(nid);
}

long COpenSSLCertUtils::GetX509SIGFromHashInfo(unsigned long length, const uint8_t* hash, eHashAlg algorithm,
                                               std::vector<uint8_t>& digestInfo) {
    digestInfo.clear();
    // The upper limit is there because ASN1_OCTET_STRING_set takes the length as an int.
    if (length == 0 || length > INT_MAX || !hash)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    // This pair has no object identifier, and TLS signs it bare.
    if (algorithm == HASH_ALG_MD5_SHA1) {
        digestInfo.assign(hash, hash + length);
        return 0;
    }

    const zp::ErrorQueueGuard errors;
    // The structure built here is the one that RSA signatures wrap around a digest, so the lookup
    // uses the RSA key type, whatever key the caller has in mind.
    const int nid = HashEnumToOpenSSLNid(algorithm, CERT_KEY_RSA);
    if (nid == kNoNid)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Unknown SSL hash algorithm: %d", algorithm);
    const EVP_MD* digest = EVP_get_digestbynid(nid);
    if (!digest)
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "EVP_get_digestbynid failed : %d", nid);
    if (EVP_MD_get_size(digest) <= 0)
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "EVP_MD_size failed : %d", nid);

    const zp::X509SigPtr info(X509_SIG_new());
    X509_ALGOR* identifier = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    // Both pointers lead into info, which goes on owning what they point to; neither is freed
    // separately.
    if (info)
        X509_SIG_getm(info.get(), &identifier, &value);
    // The explicit NULL parameter is part of the encoding that RSA verifiers expect. For SHA-256
    // the result is 19 bytes of header followed by the 32 bytes of the digest. Testing info first
    // keeps the null pointers away from the calls after it.
    if (!info || X509_ALGOR_set0(identifier, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(value, hash, static_cast<int>(length)) != 1)
        return FAIL_WITH(CERTIFICATE_ERROR_MEMALLOC_FAILED, "Memory allocation failure.");
    digestInfo = zp::EncodeDer(i2d_X509_SIG, info.get());
    return digestInfo.empty() ? FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "OBJ_nid2obj failed : %d", nid) : 0;
}

long COpenSSLCertUtils::AdjustECDSADigest(std::vector<uint8_t>& digest, unsigned long keyBits,
                                          eHashAlg /*unused*/) {
    const zp::Curve* curve = zp::FindCurve(keyBits);
    if (!curve) {
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "Unsupported ECDSA key size %ul",
                         static_cast<uint32_t>(keyBits));
    }
    // Fits the digest to the size that goes with the curve. Zeros go in front because the digest
    // is read as a big-endian number, whose value they leave alone: for a digestSize of 32, a
    // 20-byte digest gets 12 of them.
    if (digest.size() < curve->digestSize)
        digest.insert(digest.begin(), curve->digestSize - digest.size(), 0);
    // A longer digest loses its tail and keeps its leftmost bytes, as ECDSA prescribes: with a
    // digestSize of 32, a 48-byte digest keeps its first 32.
    digest.resize(curve->digestSize);
    return 0;
}

long COpenSSLCertUtils::GetECDSASigFromRawSig(const std::vector<uint8_t>& raw, std::vector<uint8_t>& der) {
    der.clear();
    if (raw.empty() || raw.size() > INT_MAX)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    // The raw form is r followed by s, both big-endian and equally long, so 64 bytes split into 32
    // and 32.
    const int half = static_cast<int>(raw.size() / 2);
    zp::BignumPtr r(BN_bin2bn(raw.data(), half, nullptr));
    zp::BignumPtr s(BN_bin2bn(raw.data() + half, half, nullptr));
    const zp::EcdsaSigPtr signature(ECDSA_SIG_new());
    if (!r || !s || !signature)
        return CERTIFICATE_ERROR_MEMALLOC_FAILED;
    // This takes the numbers over, and refuses only null ones.
    if (ECDSA_SIG_set0(signature.get(), r.release(), s.release()) != 1)
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    // The encoded length varies, since DER drops leading zeros and adds one where the top bit is
    // set. Two 32-byte halves take at most 72 bytes.
    der = zp::EncodeDer(i2d_ECDSA_SIG, signature.get());
    return der.empty() ? CERTIFICATE_ERROR_PROVIDER_ERROR : 0;
}

long COpenSSLCertUtils::GetRawSigFromECDSASig(uint32_t keyBits, const std::vector<uint8_t>& der,
                                              std::vector<uint8_t>& raw) {
    raw.clear();
    const zp::ErrorQueueGuard errors;
    const auto signature = zp::DecodeDer<zp::EcdsaSigPtr>(d2i_ECDSA_SIG, der.data(), der.size());
    if (!signature)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_ECDSA_SIG returned NULL");
    const zp::Curve* curve = zp::FindCurve(keyBits);
    if (!curve)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Unknown key size: %d", keyBits);

    // The halves are filled in a local buffer, so raw stays empty if either number does not fit.
    std::vector<uint8_t> halves(2 * curve->numberSize);
    const int half = static_cast<int>(curve->numberSize);
    // BN_bn2binpad restores the fixed width that DER does not keep: with a numberSize of 32, an r
    // of 31 bytes gets one leading zero. A number wider than its half yields -1, and the signature
    // is refused.
    if (BN_bn2binpad(ECDSA_SIG_get0_r(signature.get()), halves.data(), half) != half ||
        BN_bn2binpad(ECDSA_SIG_get0_s(signature.get()), halves.data() + half, half) != half)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "The signature is too long for a %u-bit key",
                         keyBits);
    raw = std::move(halves);
    return 0;
}

long COpenSSLCertUtils::GetDigestNidFromSigAlgNid(int signatureNid, int& digestNid) {
    digestNid = NID_undef;
    for (const SignatureRow& row : kSignatures) {
        if (signatureNid == row.rsaNid || signatureNid == row.ecdsaNid) {
            digestNid = row.digestNid;
            return 0;
        }
    }
    return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "Unexpected signature algorithm: %d", signatureNid);
}

// Finds the digest used in the signature on the certificate by going from signature algorithm to
// digest identifier to OpenSSL's digest object. That object is the library's and is not freed by
// the caller.
long COpenSSLCertUtils::GetDigest(const X509* x509, const EVP_MD*& digest) {
    digest = nullptr;
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    const int signatureNid = X509_get_signature_nid(x509);
    if (signatureNid == NID_undef)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "OBJ_obj2nid failed");
    int digestNid = NID_undef;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetDigestNidFromSigAlgNid",
                     GetDigestNidFromSigAlgNid(signatureNid, digestNid));
    digest = EVP_get_digestbynid(digestNid);
    return digest ? 0 : FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "EVP_get_digestbynid failed");
}

long COpenSSLCertUtils::VerifyDigest(const X509* x509, const std::list<int>& allowedNids) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    const EVP_MD* digest = nullptr;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetDigest", GetDigest(x509, digest));
    // The list holds digest identifiers, not signature algorithms: a certificate signed with
    // sha256WithRSAEncryption is looked up as NID_sha256. An empty list therefore refuses each
    // certificate.
    if (std::find(allowedNids.begin(), allowedNids.end(), EVP_MD_get_type(digest)) == allowedNids.end())
        return CERTIFICATE_ERROR_VERIFY_SIGNATURE_ALGORITHM_FAILED;
    return 0;
}

long COpenSSLCertUtils::GetModulusSize(const X509* x509, uint32_t& size) {
    size = 0;
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 pointer has not be initialized");
    const EVP_PKEY* key = PublicKeyOf(x509);
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "X509_get0_pubkey");
    // The size is in bytes: 256 for a 2048-bit RSA key. For other key types OpenSSL reports the
    // largest signature size here, which is not a modulus.
    size = EVP_PKEY_get_size(key);
    return 0;
}

long COpenSSLCertUtils::VerifyKeySize(const X509* x509, uint32_t minimumBits) {
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 is NULL");
    const EVP_PKEY* key = PublicKeyOf(x509);
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "EVP_PKEY is NULL");
    // A key that is restricted to PSS is an RSA key too, and no stronger for it.
    const int type = EVP_PKEY_get_base_id(key);
    // The minimum applies to RSA alone. An elliptic curve key passes whatever minimumBits is,
    // because its bit count is not comparable.
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_RSA_PSS)
        return 0;
    const int size = EVP_PKEY_get_size(key);
    if (size <= 0)
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "Invalid modulus size");
    // The size is in bytes and the minimum in bits. 256 bytes make 2048 bits, which meets a
    // minimum of 2048 and misses 3072. The product is formed in 64 bits, so it cannot overflow.
    if (minimumBits > static_cast<uint64_t>(size) * CHAR_BIT) {
        return FAIL_WITH(
            CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED,
            "The server certificate's RSA public key does not meet the minimum key size requirement.");
    }
    return 0;
}

long COpenSSLCertUtils::GetSubjectPublicKeyInfo(const X509* x509, std::vector<uint8_t>& der) {
    der.clear();
    if (!x509)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "X509 pointer is NULL");
    const EVP_PKEY* key = PublicKeyOf(x509);
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "X509_get_pubkey returned NULL");
    const int type = EVP_PKEY_get_base_id(key);
    // RSA keys restricted to PSS are refused here, although VerifyKeySize treats them as RSA keys.
    if (type != EVP_PKEY_RSA && type != EVP_PKEY_EC)
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_KEY_LENGTH, "Invalid key type: %d", type);

    // Setting up a key's encoder is slow, so there is no size query first.
    const zp::ErrorQueueGuard errors;
    uint8_t* encoded = nullptr;
    const int length = i2d_PUBKEY(key, &encoded);
    // With a null target i2d_PUBKEY allocates the buffer itself. It is given an owner before the
    // length is tested, so that each way out releases it.
    const zp::OpenSSLMemoryPtr<uint8_t> bytes(encoded);
    if (length <= 0) {
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_KEY_LENGTH,
                         type == EVP_PKEY_RSA ? "Invalid RSA key length: %d" : "Invalid EC key length: %d",
                         length);
    }
    der.assign(bytes.get(), bytes.get() + length);
    return 0;
}

// Validity dates and the calendar.

namespace {

constexpr int kTmBaseYear = 1900;
constexpr int kEpochYear = 1970;
constexpr int kMonths = 12;
constexpr long long kMinute = 60;
constexpr long long kHour = 60 * kMinute;
constexpr long long kDay = 24 * kHour;

// Counts the leap years from year 1 up to and including this one. For 2000 that is 500 - 20 + 5 =
// 485.
constexpr long long LeapYearsUpTo(long long year) {
    return year / 4 - year / 100 + year / 400;
}

// From 1970 to the first day of a month. Months count from 0, and 12 is the next year's first.
constexpr long long DaysBefore(long long year, int month) {
    constexpr int kDaysBeforeMonth[kMonths + 1] = {0,   31,  59,  90,  120, 151, 181,
                                                   212, 243, 273, 304, 334, 365};
    // The year's own leap day counts only from March on, so for January and February the count
    // stops at the year before. The first of March 2000 gives 30 * 365 + (485 - 477) + 59 = 11017
    // days.
    const bool pastFebruary = month > 1;
    const long long leapDays = LeapYearsUpTo(pastFebruary ? year : year - 1) - LeapYearsUpTo(kEpochYear - 1);
    return (year - kEpochYear) * 365 + leapDays + kDaysBeforeMonth[month];
}

// Takes a number of `digits` digits off the front of `text`. False unless it lies in the range.
bool TakeNumber(std::string_view& text, size_t digits, long long lowest, long long highest, int& number) {
    // Text that is too short is refused before anything is consumed.
    if (text.size() < digits)
        return false;
    number = 0;
    for (const char digit : text.substr(0, digits)) {
        // Signs and spaces are refused as well, so a field like "+1" does not pass as a number.
        if (digit < '0' || digit > '9')
            return false;
        number = number * 10 + (digit - '0');
    }
    text.remove_prefix(digits);
    return number >= lowest && number <= highest;
}

// Takes "Z", or a sign and hhmm. Anything too short for the second is UTC as well.
bool TakeZone(std::string_view& text, int& minutesAhead) {
    minutesAhead = 0;
    // The zone is mandatory: a time that ends right after its seconds is rejected.
    if (text.empty())
        return false;
    const char sign = text.front();
    text.remove_prefix(1);
    if (sign == 'Z' || text.size() < 4)
        return true;
    int hours = 0;
    int minutes = 0;
    if (!TakeNumber(text, 2, 0, 23, hours) || !TakeNumber(text, 2, 0, 59, minutes))
        return false;
    // The result is how far local time runs ahead of UTC, so "-0530" gives -330. The caller has to
    // subtract it.
    minutesAhead = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    return true;
}

// The zone's offset is taken off the minutes, which may leave their usual range.
std::optional<tm> ParseTime(std::string_view text, bool hasCentury) {
    int year = 0;
    int month = 0;
    if (!TakeNumber(text, hasCentury ? 4 : 2, 0, 9999, year) || !TakeNumber(text, 2, 1, kMonths, month))
        return std::nullopt;
    // The two-digit form covers 1950 to 2049: 49 becomes 2049 and 50 becomes 1950.
    if (!hasCentury)
        year += year > 49 ? 1900 : 2000;

    tm time{};
    time.tm_year = year - kTmBaseYear;
    time.tm_mon = month - 1;
    // The distance between two month starts gives the month's length with leap years included:
    // February 2024 has 60 - 31 = 29 days. December relies on the thirteenth table entry.
    const long long daysInMonth = DaysBefore(year, month) - DaysBefore(year, month - 1);
    // A leap second is accepted as 60, and TimeGM carries it into the next minute by plain
    // addition.
    constexpr int kLeapSecond = 60;
    int minutesAhead = 0;
    if (!TakeNumber(text, 2, 1, daysInMonth, time.tm_mday) || !TakeNumber(text, 2, 0, 23, time.tm_hour) ||
        !TakeNumber(text, 2, 0, 59, time.tm_min) || !TakeNumber(text, 2, 0, kLeapSecond, time.tm_sec) ||
        !TakeZone(text, minutesAhead))
        return std::nullopt;
    // For 10:00 at "+0200" the hour stays 10 and the minutes become -120, which TimeGM adds up to
    // 08:00. The fields are therefore meant for TimeGM and not for display.
    time.tm_min -= minutesAhead;
    return time;
}

}  // namespace

long COpenSSLCertUtils::VerifyCertDate(const X509* x509) {
    if (!x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    // Both ends of the validity period are compared with this one reading, so the clock cannot
    // move between the two tests.
    time_t now = time(nullptr);
    // X509_cmp_time gives 0 for an unusable time and -1 for one that is earlier or equal. A
    // certificate is thus already valid in the very second of its start, and already expired in
    // the second of its end.
    const int start = CompareTime(X509_get0_notBefore(x509), &now);
    if (start == 0)
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    if (start > 0)
        return CERTIFICATE_ERROR_NOT_VALID_YET;
    const int end = CompareTime(X509_get0_notAfter(x509), &now);
    if (end == 0)
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    return end < 0 ? CERTIFICATE_ERROR_EXPIRED : 0;
}

int COpenSSLCertUtils::CompareTime(const ASN1_TIME* time, time_t* reference) {
    const zp::ErrorQueueGuard errors;
    // A null time is given the same 0 as an unreadable one, so callers have a single error value
    // to test. With a null reference OpenSSL compares against the current time.
    return time ? X509_cmp_time(time, reference) : 0;
}

long long COpenSSLCertUtils::ASN1_UTCTIME_get(const ASN1_TIME* time) {
    const int type = time ? ASN1_STRING_type(time) : V_ASN1_UNDEF;
    // The value 0 stands for each failure here, and is also the true answer for the first second
    // of 1970, so the two cannot be told apart.
    if (type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME)
        return 0;
    // The type decides how many digits the year has: "240101000000Z" and "20240101000000Z" are the
    // same moment in the two forms.
    const std::optional<tm> fields = ParseTime(zp::TextOf(time), type == V_ASN1_GENERALIZEDTIME);
    if (!fields)
        return 0;
    const long long seconds = TimeGM(&*fields);
    // TimeGM already answers 0 for years before 1970, but a zone can still push the start of 1970
    // below zero: 00:00:00 on its first day at "+0100" gives -3600.
    if (seconds < 0) {
        WARN_FAILURE("TimeGM", CERTIFICATE_ERROR_INVALID_TIMESTAMP);
        return 0;
    }
    return seconds;
}

long long COpenSSLCertUtils::TimeGM(const tm* time) {
    if (!time)
        return -1;
    // Widened before the addition, because a tm_year near INT_MAX would overflow an int.
    const long long year = static_cast<long long>(time->tm_year) + kTmBaseYear;
    // Only the year and the month are checked, the month because it indexes a table. Day, hour,
    // minute and second are simply added, so values outside their usual range carry over, which
    // ParseTime relies on.
    if (year < kEpochYear || time->tm_mon < 0 || time->tm_mon >= kMonths)
        return 0;
    const long long days = DaysBefore(year, time->tm_mon) + time->tm_mday - 1;
    return days * kDay + time->tm_hour * kHour + time->tm_min * kMinute + time->tm_sec;
}

tm* COpenSSLCertUtils::GMTime(const long long* seconds) {
    // The last second of the year INT_MAX. Clamping to it keeps the year within an int, while null
    // and negative input become the start of 1970.
    constexpr long long kLastThatFits = DaysBefore(INT_MAX, kMonths) * kDay - 1;
    const long long count = std::clamp(seconds ? *seconds : 0, 0LL, kLastThatFits);
    const long long days = count / kDay;

    // The estimate is never late, and at most two years early.
    constexpr long long kDaysIn400Years = DaysBefore(kEpochYear + 400, 0);
    // Day 11017 gives 1970 + 30 - 1 = 1999. That year ends at day 10957, so the loop moves on to
    // 2000, which ends at 11323 and is kept.
    long long year = kEpochYear + days * 400 / kDaysIn400Years - 1;
    while (DaysBefore(year, kMonths) <= days)
        ++year;
    int month = 0;
    // Looks for the month whose successor starts after the day. Day 11017 passes the starts of
    // February (10988) and March (11017) but not of April (11048), so month is 2, which is March.
    while (DaysBefore(year, month + 1) <= days)
        ++month;

    // Each thread has one result, which its next call overwrites. A caller that needs two times at
    // once must copy the first.
    thread_local tm result;
    // Clears what the previous call left. The weekday and the day of the year are not computed and
    // stay 0.
    result = {};
    result.tm_year = static_cast<int>(year - kTmBaseYear);
    result.tm_mon = month;
    // The difference counts from 0 and tm_mday from 1: day 11017 minus a month start of 11017 is
    // the first of March.
    result.tm_mday = static_cast<int>(days - DaysBefore(year, month) + 1);
    result.tm_hour = static_cast<int>(count % kDay / kHour);
    result.tm_min = static_cast<int>(count % kHour / kMinute);
    result.tm_sec = static_cast<int>(count % kMinute);
    return &result;
}
