// CCertificate: what it forwards to the inner certificate, and signing.
#include "vpn/CommonCrypt/Certificates/Certificate.h"

#include "vpn/Common/Conversion/BinHex.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/TLV/CertificateInfoTlv.h"
#include "vpn/CommonCrypt/Certificates/CertDistName.h"
#include "vpn/CommonCrypt/Certificates/DerBuffer.h"
#include "vpn/CommonCrypt/Certificates/Forwarding.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/OpenSSLHash.h"
#include "vpn/include/Join.h"

namespace {

// Null for what data cannot be signed with.
const char* SigningDigestName(eHashAlg algorithm) {
    // HASH_ALG_NONE and HASH_ALG_MD5_SHA1 fall to the default, since neither is one digest that
    // COpenSSLHash could be asked for by name. HashAndSignData turns the null into
    // CERTIFICATE_ERROR_BAD_PARAMETER.
    switch (algorithm) {
    case HASH_ALG_MD5:
        return "md5";
    case HASH_ALG_SHA1:
        return "sha1";
    case HASH_ALG_SHA256:
        return "sha256";
    case HASH_ALG_SHA384:
        return "sha384";
    case HASH_ALG_SHA512:
        return "sha512";
    default:
        return nullptr;
    }
}

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares
// COpenSSLCertificate, and the unique_ptr member needs the complete type to delete it.
CCertificate::CCertificate() = default;

CCertificate::~CCertificate() = default;

// The old inner certificate goes first, and the new one is moved in only after both its
// constructor and Open have succeeded. No operation can therefore meet a half-opened inner
// certificate.
long CCertificate::OpenOpenSSLCert(uint32_t length, const uint8_t* der) {
    m_pOSSLCert.reset();
    long result = 0;
    auto inner = std::make_unique<COpenSSLCertificate>(result);
    RETURN_IF_FAILED("COpenSSLCertificate::COpenSSLCertificate", result);
    RETURN_IF_FAILED("COpenSSLCertificate::Open", inner->Open(length, der));
    m_pOSSLCert = std::move(inner);
    return 0;
}

// CERTIFICATE_ERROR_INSUFFICIENT_BUFFER is named as an expected result because it is the normal
// answer to a size query: call with a null buffer, allocate `length` bytes, call again. The two
// distinguished-name getters below work the same way.
long CCertificate::GetCertDER(uint32_t& length, uint8_t* buffer) const {
    return FORWARD_EXPECTING(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, GetCertDER, length, buffer);
}

long CCertificate::GetCertDERAlloc(uint32_t& length, uint8_t*& buffer) const {
    return FORWARD(GetCertDERAlloc, length, buffer);
}

long CCertificate::GetSubjDistNameDER(uint32_t& length, uint8_t* buffer) const {
    return FORWARD_EXPECTING(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, GetSubjDistNameDER, length, buffer);
}

long CCertificate::GetSubjDistNameDERAlloc(uint32_t& length, uint8_t*& buffer) const {
    return FORWARD(GetSubjDistNameDERAlloc, length, buffer);
}

long CCertificate::GetIssuerDistNameDER(uint32_t& length, uint8_t* buffer) const {
    return FORWARD_EXPECTING(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, GetIssuerDistNameDER, length, buffer);
}

long CCertificate::GetIssuerDistNameDERAlloc(uint32_t& length, uint8_t*& buffer) const {
    return FORWARD(GetIssuerDistNameDERAlloc, length, buffer);
}

long CCertificate::GetProperties(CERT_PROPERTIES*& properties) const {
    return FORWARD(GetProperties, properties);
}

long CCertificate::FreeProperties(CERT_PROPERTIES*& properties) const {
    return FORWARD(FreeProperties, properties);
}

// The inner certificate fills the entry without knowing which store this object belongs to, so the
// store type is overwritten with the answer of the derived class. After a failure `entry` is not
// touched, as it may be null.
long CCertificate::GetEntry(CERT_ENTRY*& entry) const {
    PROPAGATE_FAILURE(FORWARD(GetEntry, entry));
    entry->storeType = GetStoreType();
    return 0;
}

long CCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const {
    return FORWARD(GetFingerprint, hash, algorithm);
}

long CCertificate::GetCertType(eCertType& type) const {
    // Set before forwarding, so that the caller reads a defined value even if there is no inner
    // certificate.
    type = CERT_TYPE_UNKNOWN;
    return FORWARD(GetCertType, type);
}

long CCertificate::VerifySignature(const uint8_t* data, uint32_t dataLength, const uint8_t* signature,
                                   uint32_t signatureLength) const {
    // Arguments are checked before the inner certificate, so a null pointer gives
    // CERTIFICATE_ERROR_BAD_PARAMETER even on an object that has not been opened.
    if (!data || !signature)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_pOSSLCert)
        return CERTIFICATE_ERROR_NULL_POINTER;
    return m_pOSSLCert->VerifySignature(data, dataLength, signature, signatureLength);
}

long CCertificate::VerifyKeyUsage(const char* rule) const {
    // A null rule gives the same code as a missing inner certificate. A rule that does not match
    // has its own code, passed below as an expected result, because callers try rules to select
    // certificates.
    if (!rule)
        return CERTIFICATE_ERROR_NULL_POINTER;
    return FORWARD_EXPECTING(CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, VerifyKeyUsage, rule);
}

long CCertificate::VerifyExtKeyUsage(const char* rule) const {
    if (!rule)
        return CERTIFICATE_ERROR_NULL_POINTER;
    return FORWARD_EXPECTING(CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED, VerifyExtKeyUsage, rule);
}

long CCertificate::VerifyDistName(const char* rule) const {
    if (!rule)
        return CERTIFICATE_ERROR_NULL_POINTER;
    return FORWARD_EXPECTING(CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, VerifyDistName, rule);
}

long CCertificate::VerifyTemplateIdentifier(const char* rule) const {
    if (!rule)
        return CERTIFICATE_ERROR_NULL_POINTER;
    return FORWARD_EXPECTING(CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED, VerifyTemplateIdentifier,
                             rule);
}

long CCertificate::VerifySignDate(unsigned long long time) const {
    return FORWARD(VerifySignDate, time);
}

long CCertificate::IsFIPSCompliant(uint32_t& reasons) const {
    // Without an inner certificate `reasons` stays as it was, so clear bits mean nothing until the
    // result has been checked.
    return m_pOSSLCert ? m_pOSSLCert->IsFIPSCompliant(reasons) : CERTIFICATE_ERROR_NULL_POINTER;
}

long CCertificate::GetEKUFromCert(std::list<std::string>& usages) const {
    usages.clear();
    return FORWARD(GetEKUFromCert, usages);
}

long CCertificate::GetKUFromCert(unsigned long& usage) const {
    return FORWARD(GetKUFromCert, usage);
}

long CCertificate::GetClientSignCapabilities(std::string& algorithms, bool& given) {
    algorithms.clear();
    given = false;
    if (!m_pOSSLCert)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "Unexpected NULL m_pOSSLCert");
    return m_pOSSLCert->GetClientSignCapabilities(algorithms, given);
}

// Hashes the data here and leaves the key operation to the virtual SignHash of the derived class.
// A caller that first asks for the size has the data hashed twice, once in each call.
long CCertificate::HashAndSignData(const uint8_t* data, uint32_t dataLength, uint8_t* signature,
                                   uint32_t& signatureLength, eHashAlg algorithm, eRSAPaddingType padding) {
    const char* digestName = SigningDigestName(algorithm);
    if (!digestName)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    long result = 0;
    COpenSSLHash hash(result, digestName);
    RETURN_IF_FAILED("COpenSSLHash", result);
    RETURN_IF_FAILED("COpenSSLHash::Update", hash.Update(data, dataLength));
    uint8_t digest[CHash::kLongestDigest];
    // Goes in as the room in `digest` and comes back as the length of the digest, for example 32
    // for SHA-256. SignHash must get the latter.
    uint32_t digestLength = sizeof digest;
    RETURN_IF_FAILED("COpenSSLHash::GetHash", hash.GetHash(digest, digestLength));

    result = SignHash(digest, digestLength, signature, signatureLength, algorithm, padding);
    // Too small a signature buffer is an answer to a size query, so it is returned without being
    // logged as a failure.
    if (result != 0 && result != CERTIFICATE_ERROR_INSUFFICIENT_BUFFER)
        LOG_FAILURE("CCertificate::SignHash", result);
    return result;
}

long CCertificate::DetermineFromSmartcard() {
    return 0;
}

// The base answer is no. GetCertificateInfo asks through this virtual call, so a class whose
// certificates can live on a card has to override it.
long CCertificate::FromSmartcard(bool& fromSmartcard) {
    fromSmartcard = false;
    return 0;
}

// `name` stays null unless every step succeeds. The DER bytes are only needed while CCertDistName
// is constructed, and the DerBuffer holds them for that time.
long CCertificate::GetIssuerDistName(CCertDistName*& name) const {
    name = nullptr;
    zp::DerBuffer der;
    PROPAGATE_FAILURE(GetIssuerDistNameDERAlloc(der.length, der.bytes));
    long result = 0;
    auto issuer = std::make_unique<CCertDistName>(result, der.bytes, der.length);
    RETURN_IF_FAILED("CCertDistName::CCertDistName", result);
    name = issuer.release();
    return 0;
}

long CCertificate::GetFingerprint(std::string& hex, eHashAlg algorithm) const {
    hex.clear();
    CERT_HASH hash{};
    RETURN_IF_FAILED("CCertificate::GetFingerprint", GetFingerprint(hash, algorithm));
    // Two hex digits for each byte and a terminator: 129 characters for the longest digest of 64
    // bytes. A SHA-1 fingerprint of 20 bytes uses 40 digits of it.
    char text[2 * CERT_HASH::kLongestDigest + 1] = {};
    uint32_t size = sizeof text;
    RETURN_IF_FAILED("CBinHex::bin2hex", CBinHex::bin2hex(hash.digest, hash.length, text, size));
    hex = text;
    return 0;
}

void CCertificate::SetCertificatePinList(const std::list<std::string>& pins) {
    m_pinList = pins;
}

// False also covers a null argument and a missing inner certificate on either side, so it does not
// prove that two certificates differ.
bool CCertificate::IsX509Same(const CCertificate* other) const {
    if (!other || !m_pOSSLCert || !other->m_pOSSLCert)
        return FAIL_WITH(false, "Invalid parameter");
    return COpenSSLCertUtils::CompareX509(m_pOSSLCert.get(), other->m_pOSSLCert.get()) == 0;
}

// Puts a colon only between entries: adding "RSA+SHA256" and then "ECDSA+SHA256" to an empty list
// gives "RSA+SHA256:ECDSA+SHA256". A null name leaves the list unchanged, without a stray colon.
void CCertificate::AddSigalgToList(const char* name, std::string& list) {
    if (!name)
        return;
    if (!list.empty())
        list += ':';
    list += name;
}

// How it describes itself to people and to other components.

namespace {

// One output line: the bit that asks for it, its label, and a pointer to the CERT_PROPERTIES
// member that holds the value. `Value` is a string for single values and a list of strings for
// repeated ones.
template <typename Value>
struct DetailLine {
    eCertDetail detail;
    const char* label;
    Value CERT_PROPERTIES::*field;
};

// Both in the order of the output.
constexpr DetailLine<std::string> kTextLines[] = {
    {CERT_DETAIL_SUBJECT, "Subject: ", &CERT_PROPERTIES::subject},
    {CERT_DETAIL_SUBJECT_FIELDS, "Common Name: ", &CERT_PROPERTIES::commonName},
    {CERT_DETAIL_SUBJECT_FIELDS, "Email: ", &CERT_PROPERTIES::email},
    {CERT_DETAIL_SUBJECT_FIELDS, "Domain: ", &CERT_PROPERTIES::domainComponent},
    {CERT_DETAIL_SUBJECT_FIELDS, "Dept: ", &CERT_PROPERTIES::organizationalUnit},
    {CERT_DETAIL_SUBJECT_FIELDS, "Company: ", &CERT_PROPERTIES::organization},
    {CERT_DETAIL_SUBJECT_FIELDS, "State/Province: ", &CERT_PROPERTIES::state},
    {CERT_DETAIL_SUBJECT_FIELDS, "Country: ", &CERT_PROPERTIES::country},
    {CERT_DETAIL_SUBJECT_FIELDS, "IPAddr: ", &CERT_PROPERTIES::ipAddress},
    {CERT_DETAIL_ISSUER, "Issuer: ", &CERT_PROPERTIES::issuer},
    {CERT_DETAIL_VALIDITY, "Not Valid Before: ", &CERT_PROPERTIES::notBeforeText},
    {CERT_DETAIL_VALIDITY, "Not Valid After: ", &CERT_PROPERTIES::notAfterText},
    {CERT_DETAIL_SERIAL, "Serial: ", &CERT_PROPERTIES::serial},
    {CERT_DETAIL_SHA1, "SHA1 Fingerprint: ", &CERT_PROPERTIES::sha1Fingerprint},
    {CERT_DETAIL_MD5, "MD5 Fingerprint: ", &CERT_PROPERTIES::md5Fingerprint},
};

// Each element of such a list becomes a line of its own. The label "Email: " also stands in
// kTextLines, so with both bits set the reader cannot tell a subject's address from an alternative
// name.
constexpr DetailLine<std::list<std::string>> kListLines[] = {
    {CERT_DETAIL_DNS_NAMES, "DNS Name: ", &CERT_PROPERTIES::dnsNames},
    {CERT_DETAIL_IP_ADDRESSES, "IP Address: ", &CERT_PROPERTIES::ipAddresses},
    {CERT_DETAIL_EMAIL_NAMES, "Email: ", &CERT_PROPERTIES::emailNames},
    {CERT_DETAIL_CRL_LOCATIONS, "CDP: ", &CERT_PROPERTIES::crlLocations},
};

}  // namespace

std::string CCertificate::GetStoreTypeText() {
    return zp::DescribeStoreType(GetStoreType()).displayText;
}

// Stops at the first failure, so `info` may then hold some of the values. A caller should use it
// only if the result is 0.
long CCertificate::GetCertificateInfo(CCertificateInfoTlv& info) {
    std::string thumbprint;
    RETURN_IF_FAILED("CCertificate::GetFingerprint", GetFingerprint(thumbprint, HASH_ALG_SHA1));
    RETURN_IF_FAILED("CCertificateInfoTlv::SetThumbprint", info.SetThumbprint(thumbprint));
    RETURN_IF_FAILED("CCertificateInfoTlv::SetCertStore", info.SetCertStore(GetStoreType()));
    bool fromSmartcard = false;
    RETURN_IF_FAILED("CCertificate::FromSmartcard", FromSmartcard(fromSmartcard));
    RETURN_IF_FAILED("CCertificateInfoTlv::SetFromSmartcard", info.SetFromSmartcard(fromSmartcard));
    return 0;
}

std::string CCertificate::ToString(uint32_t details) {
    return zp::Join(GetDetailStrings(details), ", ");
}

std::list<std::string> CCertificate::GetDetailStrings(uint32_t details) {
    std::list<std::string> lines;
    const auto add = [&](eCertDetail detail, const char* label, const std::string& value) {
        if ((details & detail) != 0 && !value.empty())
            lines.push_back(label + value);
    };
    // Comes before the properties are fetched because it does not need them. If the fetch fails,
    // the store line is still returned, alone.
    add(CERT_DETAIL_STORE, "Store: ", GetStoreTypeText());

    // Releases the record on every way out, also after a failed fetch, which may leave a partly
    // filled one.
    zp::ScopedProperties properties(*this);
    if (properties.Fetch() != 0)
        return lines;
    for (const auto& line : kTextLines)
        add(line.detail, line.label, (*properties).*line.field);
    for (const auto& line : kListLines) {
        for (const std::string& value : (*properties).*line.field)
            add(line.detail, line.label, value);
    }
    return lines;
}
