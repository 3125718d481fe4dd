// COpenSSLCertificate: opening, encodings and the plain queries; its records, its signatures and its
// checks.
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

#include <openssl/rsa.h>

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/Fips.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/CommonCrypt/Certificates/Asn1Text.h"
#include "vpn/CommonCrypt/Certificates/Curves.h"
#include "vpn/CommonCrypt/Certificates/DerBuffer.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLSubjectAltNameParser.h"
#include "vpn/CommonCrypt/Certificates/SubjectAltName.h"
#include "vpn/CommonCrypt/Certificates/VerifyDistName.h"
#include "vpn/CommonCrypt/Certificates/VerifyTemplateIdentifier.h"
#include "vpn/CommonCrypt/Certificates/X509Extensions.h"
#include "vpn/CommonCrypt/FipsVerifier.h"
#include "vpn/CommonCrypt/OpenSSLError.h"
#include "vpn/CommonCrypt/OpenSSLHash.h"
#include "vpn/CommonCrypt/OpensslUtility.h"
#include "vpn/include/Join.h"
#include "vpn/include/SizeQuery.h"

namespace {

using AllocOperation = long (COpenSSLCertificate::*)(uint32_t&, uint8_t*&) const;

// Answers a call of the size protocol with what the matching Alloc operation makes.
long CopyEncoding(const COpenSSLCertificate& certificate, AllocOperation encode, const char* encodeName,
                  uint32_t& length, uint8_t* buffer) {
    if (!certificate.GetX509Cert())
        return CERTIFICATE_ERROR_NULL_POINTER;
    // The encoding is made afresh on each call, so asking for the size and then fetching the bytes
    // encodes twice.
    zp::DerBuffer der;
    RETURN_IF_FAILED(encodeName, (certificate.*encode)(der.length, der.bytes));
    return zp::CopyToCaller(der.bytes, der.length, buffer, length, CERTIFICATE_ERROR_INSUFFICIENT_BUFFER);
}

// `getName` picks the subject or the issuer, and `getterName` is its name for the log. The name it
// returns still belongs to the certificate and must not be freed here.
long EncodeName(const X509* x509, X509_NAME* (*getName)(const X509*), const char* getterName,
                uint32_t& length, uint8_t*& buffer) {
    // Cleared before the first check, so that a missing certificate leaves the caller with no
    // stale pointer to free.
    length = 0;
    buffer = nullptr;
    if (!x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    const X509_NAME* name = getName(x509);
    if (!name)
        return LOG_FAILURE(getterName, CERTIFICATE_ERROR_PROVIDER_ERROR);
    if (!zp::EncodeDerAlloc(i2d_X509_NAME, name, length, buffer))
        return LOG_FAILURE("i2d_X509_NAME", CERTIFICATE_ERROR_PROVIDER_ERROR);
    return 0;
}

}  // namespace

// Leaves the object without a certificate. Until one of the Open methods succeeds, the queries
// have nothing to work on and report an error.
COpenSSLCertificate::COpenSSLCertificate(long& result) {
    COpensslUtility::InitOpenSSL(/*cryptoOnly=*/true);
    result = 0;
}

// Takes a copy through Open, so the caller keeps its own certificate. The object exists even if
// that fails, and only `result` tells.
COpenSSLCertificate::COpenSSLCertificate(const X509* x509, long& result) {
    result = COpenSSLCertificate::Open(x509);
}

// Takes over the reference it is given without copying the certificate. Sharing builds on this.
COpenSSLCertificate::COpenSSLCertificate(zp::X509Ptr x509) : m_x509(std::move(x509)) {}

std::unique_ptr<COpenSSLCertificate> COpenSSLCertificate::Sharing(const COpenSSLCertificate& other) {
    auto shared = std::make_unique<COpenSSLCertificate>(zp::Share(other.m_x509.get()));
    // The decoded names go along if they have been read already; otherwise each object reads them
    // for itself when first asked. Sharing them is possible because altNames() does not change a
    // record once it has stored it. A later Open on either object replaces only that object's own
    // pointers.
    shared->m_altNames = other.m_altNames;
    return shared;
}

long COpenSSLCertificate::Open(uint32_t length, const uint8_t* der) {
    if (!der)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    // The cached names describe the certificate held so far and must go with it, or altNames()
    // would answer for the wrong one. If decoding then fails, the object holds no certificate at
    // all, not the previous one. A null `der` is refused earlier and changes nothing.
    m_altNames.reset();
    m_x509 = zp::DecodeDer<zp::X509Ptr>(d2i_X509, der, length);
    if (!m_x509) {
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "d2i_X509 %s",
                         COpensslUtility::GetLastOpenSSLError().c_str());
    }
    return 0;
}

long COpenSSLCertificate::Open(const X509* x509) {
    if (!x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    m_altNames.reset();
    // X509_dup makes a full copy, so later changes to the caller's certificate do not reach this
    // object. The copy is made before the old certificate is let go.
    m_x509.reset(X509_dup(x509));
    if (!m_x509)
        return LOG_FAILURE("X509_dup", CERTIFICATE_ERROR_PROVIDER_ERROR,
                           "Failed to duplicate X509 certificate.");
    return 0;
}

long COpenSSLCertificate::DeleteFromStore() {
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

// Accepts any password, null included, and does nothing with it.
long COpenSSLCertificate::SetPassword(const char* /*unused*/) {
    return 0;
}

long COpenSSLCertificate::Verify(eCertContextID /*unused*/, bool /*unused*/, const char* /*unused*/,
                                 uint32_t& /*unused*/) {
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long COpenSSLCertificate::AddVerificationCert(uint32_t /*unused*/, const uint8_t* /*unused*/) {
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

long COpenSSLCertificate::GetCertDER(uint32_t& length, uint8_t* buffer) const {
    return CopyEncoding(*this, &COpenSSLCertificate::GetCertDERAlloc, "COpenSSLCertificate::GetCertDERAlloc",
                        length, buffer);
}

long COpenSSLCertificate::GetCertDERAlloc(uint32_t& length, uint8_t*& buffer) const {
    length = 0;
    buffer = nullptr;
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetDERFromX509",
                     COpenSSLCertUtils::GetDERFromX509(m_x509.get(), length, buffer));
    return 0;
}

long COpenSSLCertificate::GetSubjDistNameDER(uint32_t& length, uint8_t* buffer) const {
    return CopyEncoding(*this, &COpenSSLCertificate::GetSubjDistNameDERAlloc,
                        "COpenSSLCertificate::GetSubjDistNameDERAlloc", length, buffer);
}

long COpenSSLCertificate::GetSubjDistNameDERAlloc(uint32_t& length, uint8_t*& buffer) const {
    return EncodeName(m_x509.get(), X509_get_subject_name, "X509_get_subject_name", length, buffer);
}

long COpenSSLCertificate::GetIssuerDistNameDER(uint32_t& length, uint8_t* buffer) const {
    return CopyEncoding(*this, &COpenSSLCertificate::GetIssuerDistNameDERAlloc,
                        "COpenSSLCertificate::GetIssuerDistNameDERAlloc", length, buffer);
}

long COpenSSLCertificate::GetIssuerDistNameDERAlloc(uint32_t& length, uint8_t*& buffer) const {
    return EncodeName(m_x509.get(), X509_get_issuer_name, "X509_get_issuer_name", length, buffer);
}

long COpenSSLCertificate::GetFingerprint(CERT_HASH& hash, eHashAlg algorithm) const {
    // Emptied first, and the algorithm is filled in only at the end, so a hash that names its
    // algorithm is a complete one.
    hash = {};
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    // The key type is only an argument that the lookup asks for. A fingerprint is a plain hash
    // over the DER encoding of the whole certificate, and the certificate's key plays no part in
    // it.
    const EVP_MD* digest = COpenSSLCertUtils::HashEnumToOpenSSLMD(algorithm, CERT_KEY_RSA);
    if (!digest)
        return CERTIFICATE_ERROR_NULL_POINTER;
    const zp::ErrorQueueGuard errors;
    // X509_digest writes the algorithm's full output without being told how much room there is, so
    // `hash.digest` must hold the longest digest that can be asked for.
    if (X509_digest(m_x509.get(), digest, hash.digest, &hash.length) != 1)
        return LOG_FAILURE("X509_digest", CERTIFICATE_ERROR_PROVIDER_ERROR);
    hash.algorithm = algorithm;
    return 0;
}

long COpenSSLCertificate::GetCertType(eCertType& type) const {
    type = CERT_TYPE_UNKNOWN;
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    const zp::ErrorQueueGuard errors;
    bool selfSigned = false;
    RETURN_IF_FAILED("COpenSSLCertUtils::IsSelfSigned",
                     COpenSSLCertUtils::IsSelfSigned(m_x509.get(), selfSigned));
    // Self-signed is tested first and wins, so a root CA that signed itself is reported as
    // self-signed and not as a CA.
    if (selfSigned)
        type = CERT_TYPE_SELF_SIGNED;
    else
        type = X509_check_ca(m_x509.get()) != 0 ? CERT_TYPE_CA : CERT_TYPE_CLIENT;
    return 0;
}

// The three outputs stay at unknown and 0 unless the key is RSA or EC. VerifySignature and
// GetClientSignCapabilities rely on getting a failure for other kinds, such as Ed25519.
long COpenSSLCertificate::GetKeyInfo(eCertKeyType& type, uint32_t& bits, uint32_t& signatureSize) const {
    type = CERT_KEY_UNKNOWN;
    bits = 0;
    signatureSize = 0;
    if (!m_x509)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "X509 pointer has not been initialized");
    const zp::ErrorQueueGuard errors;
    // A borrowed pointer: the key belongs to the certificate and must not be freed.
    const EVP_PKEY* key = X509_get0_pubkey(m_x509.get());
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_KEYTYPE, "X509_get_pubkey returned NULL");
    const int id = EVP_PKEY_get_base_id(key);
    if (id != EVP_PKEY_RSA && id != EVP_PKEY_EC)
        return CERTIFICATE_ERROR_BAD_KEYTYPE;
    type = id == EVP_PKEY_RSA ? CERT_KEY_RSA : CERT_KEY_EC;
    bits = EVP_PKEY_get_bits(key);
    // This is the largest size a signature can have. For RSA it is also the exact one, so a
    // 2048-bit key gives 256 bytes. For EC it is an upper bound for the DER form, whose length
    // varies from one signature to the next.
    signatureSize = EVP_PKEY_get_size(key);
    return 0;
}

long COpenSSLCertificate::getKeyType(eCertKeyType& type) const {
    uint32_t bits = 0;
    uint32_t signatureSize = 0;
    RETURN_IF_FAILED("COpenSSLCertificate::GetKeyInfo", GetKeyInfo(type, bits, signatureSize));
    return 0;
}

long COpenSSLCertificate::GetEKUFromCert(std::list<std::string>& usages) const {
    usages.clear();
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetEKUFromCert",
                     COpenSSLCertUtils::GetEKUFromCert(m_x509.get(), usages));
    return 0;
}

long COpenSSLCertificate::GetKUFromCert(unsigned long& usage) const {
    usage = 0;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetKUFromCert",
                     COpenSSLCertUtils::GetKUFromCert(m_x509.get(), usage));
    return 0;
}

uint32_t COpenSSLCertificate::GetStoreType() const {
    return CERT_STORE_OSSL;
}

long COpenSSLCertificate::GetSubjectAltName(CSubjectAltName& names) const {
    names.Clear();
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    const AltNames& decoded = altNames();
    // The result of the read goes to the parser and not to the caller. Success here therefore says
    // only that there is a certificate, and not that it has alternative names or that they could
    // be decoded.
    CSubjectAltNameParser<x509_st>::ParseExtension(names, decoded.read, decoded.extension.get());
    return 0;
}

// Decodes the extension on first use and keeps the outcome, failure included, so a missing or
// broken extension is not read again. Callers must have checked m_x509, and the reference holds
// only until the next Open.
const COpenSSLCertificate::AltNames& COpenSSLCertificate::altNames() const {
    if (!m_altNames) {
        // Filled completely before it is stored, so the cache never holds a half-read record.
        auto decoded = std::make_shared<AltNames>();
        decoded->read = zp::ReadExtension(m_x509.get(), NID_subject_alt_name, decoded->extension);
        m_altNames = std::move(decoded);
    }
    return *m_altNames;
}

// The same names as GetSubjectAltName, but a missing certificate is reported as not initialized
// instead of as a null pointer.
long COpenSSLCertificate::GetAltNameExtensions(CSubjectAltName& names) const {
    names.Clear();
    return m_x509 ? GetSubjectAltName(names) : CERTIFICATE_ERROR_NOT_INITIALIZED;
}

long COpenSSLCertificate::GetCNList(std::list<std::string>& commonNames) const {
    RETURN_IF_FAILED("COpenSSLCertUtils::GetCNList", COpenSSLCertUtils::GetCNList(m_x509.get(), commonNames));
    return 0;
}

bool COpenSSLCertificate::InFipsMode() {
    return FIPS_mode() != 0;
}

bool COpenSSLCertificate::InStrictMode() {
    return CFipsVerifier::IsStrict();
}

// The property record and the identity record.

namespace {

// Pairs a subject attribute with the record's member that receives it, so that one loop in
// ReadSubjectFields can fill them all. Another text attribute needs only a row in the table and a
// string member in the record.
struct SubjectField {
    int nid;
    std::string CERT_PROPERTIES::*field;
};

constexpr SubjectField kSubjectFields[] = {
    {NID_commonName, &CERT_PROPERTIES::commonName},
    {NID_pkcs9_emailAddress, &CERT_PROPERTIES::email},
    {NID_domainComponent, &CERT_PROPERTIES::domainComponent},
    {NID_organizationalUnitName, &CERT_PROPERTIES::organizationalUnit},
    {NID_organizationName, &CERT_PROPERTIES::organization},
    {NID_stateOrProvinceName, &CERT_PROPERTIES::state},
    {NID_countryName, &CERT_PROPERTIES::country},
};

// Prints with the same flags as AnalyzeForSecurityThreat, so the text it searches for an escaped
// NUL has the form of the subject stored in the record. Change the flags for both or for neither.
long PrintName(const X509_NAME* name, std::string& text) {
    RETURN_IF_FAILED("COpenSSLCertUtils::GetX509NameString",
                     COpenSSLCertUtils::GetX509NameString(name, COpenSSLCertUtils::kNameFlags, text));
    return 0;
}

long ReadSubjectFields(const X509_NAME* subject, CERT_PROPERTIES& properties) {
    for (const auto& [nid, field] : kSubjectFields) {
        // Starts again for each field, so that the place where one attribute was found does not
        // affect the search for the next.
        int position = -1;
        const long result =
            COpenSSLCertUtils::GetDistNameStringByNID(subject, nid, properties.*field, position);
        // An attribute that the subject lacks is no error: the loop goes on to the next one. Any
        // other failure ends the reading.
        if (result != CERTIFICATE_ERROR_NO_SUCH_ENTRY)
            RETURN_IF_FAILED("COpenSSLCertUtils::GetDistNameStringByNID", result);
    }
    // inet_addr understands only IPv4 and gives INADDR_NONE for ordinary host names, so
    // `ipAddress` is set just for a common name that is itself an IPv4 address. The common name
    // keeps the text as well.
    if (inet_addr(properties.commonName.c_str()) != INADDR_NONE)
        properties.ipAddress = properties.commonName;
    return 0;
}

// Empty if the time cannot be printed.
std::string PrintTime(const ASN1_TIME* time) {
    const zp::BioPtr memory(BIO_new(BIO_s_mem()));
    // On a time it cannot read, ASN1_TIME_print may already have written an error text to the BIO.
    // Returning an empty string keeps that text out of the record.
    if (!memory || ASN1_TIME_print(memory.get(), time) != 1)
        return {};
    // Must be a copy, since the BIO and its bytes are gone once this function returns.
    return std::string(zp::TextOf(memory.get()));
}

// Never fails. A time that cannot be read becomes 0 and an empty text, and it is left to the
// reader of the record, such as VerifySignDate, to notice.
void ReadValidity(const X509* x509, CERT_PROPERTIES& properties) {
    properties.notBefore = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notBefore(x509));
    properties.notAfter = COpenSSLCertUtils::ASN1_UTCTIME_get(X509_get0_notAfter(x509));
    properties.notBeforeText = PrintTime(X509_get0_notBefore(x509));
    properties.notAfterText = PrintTime(X509_get0_notAfter(x509));
}

long ReadSerial(const X509* x509, CERT_PROPERTIES& properties) {
    const zp::BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(x509), nullptr));
    if (!serial)
        return LOG_FAILURE("ASN1_INTEGER_to_BN", CERTIFICATE_ERROR_PROVIDER_ERROR);
    // BN_bn2hex writes whole bytes in upper case, so serial 291 becomes "0123" with its leading
    // zero. The string is allocated by OpenSSL and is released by its own pointer type after the
    // copy.
    const zp::OpenSSLMemoryPtr<char> hex(BN_bn2hex(serial.get()));
    if (!hex)
        return LOG_FAILURE("BN_bn2hex", CERTIFICATE_ERROR_PROVIDER_ERROR);
    properties.serial = hex.get();
    return 0;
}

void ReadSignature(const X509* x509, CERT_PROPERTIES& properties) {
    const ASN1_BIT_STRING* signature = nullptr;
    // Hands out a pointer into the certificate. The bytes are copied below so that the record can
    // outlive it.
    X509_get0_signature(&signature, nullptr, x509);
    const std::string_view bytes = zp::TextOf(signature);
    properties.signature = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), properties.signature.get());
}

// An LDAP location without a host means something only inside its own directory.
bool IsReachableCrlLocation(const std::string& uri) {
    const std::string lower = CStringUtils::toLower(uri);
    const auto has = [&lower](const char* word) { return lower.find(word) != std::string::npos; };
    return has("http") || (has("ldap") && !has("ldap:///"));
}

void AddCrlLocations(const GENERAL_NAMES* names, std::list<std::string>& locations) {
    // A null list is fine: its count is -1, so the loop does not run.
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // `d` is a union, so the type must be checked before the URI member is read.
        if (name->type != GEN_URI)
            continue;
        std::string uri(zp::TextOf(name->d.uniformResourceIdentifier));
        if (IsReachableCrlLocation(uri))
            locations.push_back(std::move(uri));
    }
}

}  // namespace

// Expects a null pointer and allocates the record itself. From then on the caller has to release
// it with FreeProperties, even if this method fails, because a later failure leaves the partly
// filled record in `properties`. GetEntry and VerifySignDate leave that to ScopedProperties.
long COpenSSLCertificate::GetProperties(CERT_PROPERTIES*& properties) const {
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    // Overwriting a record that is still held would leak it.
    if (properties)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    properties = new CERT_PROPERTIES;

    const zp::ErrorQueueGuard errors;
    const X509* x509 = m_x509.get();
    uint32_t signatureSize = 0;
    RETURN_IF_FAILED("COpenSSLCertificate::GetKeyInfo",
                     GetKeyInfo(properties->keyType, properties->keyBits, signatureSize));
    PROPAGATE_FAILURE(PrintName(X509_get_subject_name(x509), properties->subject));
    // An empty issuer ends the reading early with result 0. The record then has only the key
    // details and the subject, and everything read further down keeps its initial value, so
    // success does not mean a full record.
    if (X509_NAME_entry_count(X509_get_issuer_name(x509)) == 0)
        return LOG_FAILURE("X509_NAME_entry_count", 0, "The certificate names no issuer");
    PROPAGATE_FAILURE(PrintName(X509_get_issuer_name(x509), properties->issuer));
    PROPAGATE_FAILURE(ReadSubjectFields(X509_get_subject_name(x509), *properties));
    PROPAGATE_FAILURE(readAltNames(*properties));
    RETURN_IF_FAILED("COpenSSLCertificate::processCRLDistributionPoint",
                     processCRLDistributionPoint(x509, properties));
    ReadValidity(x509, *properties);
    PROPAGATE_FAILURE(ReadSerial(x509, *properties));
    ReadSignature(x509, *properties);
    PROPAGATE_FAILURE(readUsageAndType(*properties));
    return readFingerprints(*properties);
}

long COpenSSLCertificate::readAltNames(CERT_PROPERTIES& properties) const {
    CSubjectAltName names;
    RETURN_IF_FAILED("COpenSSLCertificate::GetAltNameExtensions", GetAltNameExtensions(names));
    properties.dnsNames = std::move(names.m_dnsNames);
    properties.emailNames = std::move(names.m_emailNames);
    properties.ipAddresses = std::move(names.m_ipAddresses);
    // DNS names end at their first NUL, as they would for C code that reads them.
    // AnalyzeForSecurityThreat looks at the decoded extension instead of this record, so it still
    // sees what was cut off here.
    for (std::string& name : properties.dnsNames)
        zp::CutAtNul(name);
    return 0;
}

long COpenSSLCertificate::readUsageAndType(CERT_PROPERTIES& properties) const {
    // A failure here would end a store's whole selection. The checks read the extension for themselves.
    unsigned long usage = 0;
    if (COpenSSLCertUtils::GetKUFromCert(m_x509.get(), usage) == 0)
        properties.keyUsage = static_cast<uint32_t>(usage);
    RETURN_IF_FAILED("COpenSSLCertificate::GetCertType", GetCertType(properties.certType));
    return 0;
}

long COpenSSLCertificate::readFingerprints(CERT_PROPERTIES& properties) const {
    // MD5 is not an approved algorithm under FIPS, so in FIPS or strict mode its fingerprint is
    // left out and stays at its initial value. The SHA-1 fingerprint is made in every mode.
    if (!InFipsMode() && !InStrictMode())
        RETURN_IF_FAILED("CCertificate::GetFingerprint",
                         GetFingerprint(properties.md5Fingerprint, HASH_ALG_MD5));
    RETURN_IF_FAILED("CCertificate::GetFingerprint",
                     GetFingerprint(properties.sha1Fingerprint, HASH_ALG_SHA1));
    return 0;
}

long COpenSSLCertificate::processCRLDistributionPoint(const X509* x509, CERT_PROPERTIES* properties) {
    if (!x509 || !properties)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The locations are only shown, so an extension that cannot be read simply has none.
    zp::CrlDistPointsPtr points;
    if (zp::ReadExtension(x509, NID_crl_distribution_points, points) != 0)
        return 0;
    // A distribution point's name is a union: type 0 is a list of full names, and the other type
    // is a name relative to the CRL's issuer, which holds no URI.
    constexpr int kFullName = 0;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT_NAME* point = sk_DIST_POINT_value(points.get(), i)->distpoint;
        // The name is optional in a distribution point, so `point` can be null.
        if (point && point->type == kFullName)
            AddCrlLocations(point->name.fullname, properties->crlLocations);
    }
    return 0;
}

long COpenSSLCertificate::FreeProperties(CERT_PROPERTIES*& properties) const {
    if (!properties)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    delete properties;
    // Cleared so that the same variable can go back to GetProperties, which refuses a pointer that
    // is not null.
    properties = nullptr;
    return 0;
}

long COpenSSLCertificate::GetEntry(CERT_ENTRY*& entry) const {
    entry = nullptr;
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    zp::ScopedProperties properties(*this);
    RETURN_IF_FAILED("COpenSSLCertificate::GetProperties", properties.Fetch());

    // The entry comes from calloc, so whoever receives it must release it with free and not with
    // delete. The zeroed memory also gives every field that is not set below a defined value.
    zp::MallocPtr<CERT_ENTRY> made(static_cast<CERT_ENTRY*>(std::calloc(1, sizeof(CERT_ENTRY))));
    if (!made)
        return LOG_FAILURE("calloc", CERTIFICATE_ERROR_MEMALLOC_FAILED);
    const zp::ErrorQueueGuard errors;
    // This hash is taken over the bytes of the serial number alone. It is not the certificate's
    // SHA-1 fingerprint, and comparing it with what GetFingerprint returns will not match.
    const std::string_view serial = zp::TextOf(X509_get0_serialNumber(m_x509.get()));
    if (EVP_Digest(serial.data(), serial.size(), made->hash.digest, &made->hash.length, EVP_sha1(),
                   nullptr) != 1)
        return LOG_FAILURE("EVP_Digest", CERTIFICATE_ERROR_PROVIDER_ERROR);
    made->hash.algorithm = HASH_ALG_SHA1;
    made->storeType = CERT_STORE_OSSL;
    // The entry has arrays of fixed size, so a name that is too long is cut. The full text is in
    // the property record.
    safe_strlcpyA(made->subject, properties->subject.c_str(), sizeof made->subject);
    safe_strlcpyA(made->commonName, properties->commonName.c_str(), sizeof made->commonName);
    entry = made.release();
    return 0;
}

// Signatures made with the certificate's key.

namespace {

using Bytes = std::vector<uint8_t>;

// Signature algorithms in OpenSSL's list syntax, separated by colons and with the preferred ones
// first, so PSS comes before the older RSA padding.
constexpr char kRsaAlgorithms[] =
    "RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512";
constexpr char kEcAlgorithms[] = "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512";

long FailToInitialize() {
    const zp::OpenSSLError error = zp::TakeOpenSSLError();
    return FAIL_WITH(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
                     "Signature verification initialization failed:(%u) %s",
                     static_cast<uint32_t>(error.code), error.text);
}

long VerifyWithDigest(EVP_PKEY* key, const EVP_MD* digest, const uint8_t* data, size_t dataLength,
                      const Bytes& signature) {
    const zp::EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context)
        return FAIL_WITH(CERTIFICATE_ERROR_MEMALLOC_FAILED, "Could not create MD_CTX");
    // A missing digest is refused before the call, since EVP_DigestVerifyInit may otherwise fall
    // back on the key's default digest and check something other than what was asked for.
    if (!digest || EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key) != 1)
        return FailToInitialize();
    // Only 1 means a good signature. 0 is a mismatch and a negative value another error, and both
    // end up as the same failure.
    if (EVP_DigestVerify(context.get(), signature.data(), signature.size(), data, dataLength) != 1) {
        const zp::OpenSSLError error = zp::TakeOpenSSLError();
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "Signature verification failed:(%u) %s",
                         static_cast<uint32_t>(error.code), error.text);
    }
    return 0;
}

// Only reads the name. The verification proper compares the whole block again, so nothing can hide in it.
long FindNamedDigest(EVP_PKEY* key, const Bytes& signature, const EVP_MD*& digest) {
    // As long as the signature, which VerifyRsaSignature has matched to the key size. What remains
    // without the padding is shorter: with a 2048-bit key and SHA-256 it is 51 of 256 bytes.
    Bytes block(signature.size());
    size_t blockLength = block.size();
    const zp::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    // These calls report failure with 0 or with a negative number, so a plain test for zero would
    // miss some errors.
    if (!context || EVP_PKEY_verify_recover_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) <= 0 ||
        EVP_PKEY_verify_recover(context.get(), block.data(), &blockLength, signature.data(),
                                signature.size()) <= 0)
        return FailToInitialize();

    const auto digestInfo = zp::DecodeDer<zp::X509SigPtr>(d2i_X509_SIG, block.data(), blockLength);
    if (!digestInfo) {
        return FAIL_WITH(CERTIFICATE_ERROR_UNEXPECTED, "d2i_X509_SIG %s",
                         COpensslUtility::GetLastOpenSSLError().c_str());
    }
    const X509_ALGOR* algorithm = nullptr;
    X509_SIG_get0(digestInfo.get(), &algorithm, nullptr);
    const ASN1_OBJECT* identifier = nullptr;
    int parameterType = V_ASN1_UNDEF;
    X509_ALGOR_get0(&identifier, &parameterType, nullptr, algorithm);
    // An explicit NULL parameter is required. If the parameter is absent the type stays
    // V_ASN1_UNDEF, and the signature is refused.
    if (parameterType != V_ASN1_NULL)
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_SIGNATURE, "Invalid parameter for signature algorithm");
    digest = EVP_get_digestbyobj(identifier);
    return digest ? 0 : FAIL_WITH(CERTIFICATE_ERROR_INVALID_SIGNATURE, "Could not retrieve digest algorithm");
}

long VerifyRsaSignature(EVP_PKEY* key, const uint8_t* data, size_t dataLength, const Bytes& signature) {
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "Could not retrieve key");
    // Checked before any RSA operation, because FindNamedDigest sizes its buffer by the signature.
    if (signature.size() != static_cast<size_t>(EVP_PKEY_get_size(key)))
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_SIGNATURE, "Invalid signature length");
    const EVP_MD* digest = nullptr;
    PROPAGATE_FAILURE(FindNamedDigest(key, signature, digest));
    return VerifyWithDigest(key, digest, data, dataLength, signature);
}

long VerifyEcSignature(EVP_PKEY* key, const uint8_t* data, size_t dataLength, const Bytes& signature) {
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "Could not retreive public key");
    // A raw EC signature does not say which digest was used, so the digest follows from the key's
    // size by way of the curve table.
    const zp::Curve* curve = zp::FindCurve(EVP_PKEY_get_bits(key));
    if (!curve)
        return FAIL_WITH(CERTIFICATE_ERROR_INVALID_KEY_LENGTH, "Invalid or unsupported key length");
    // EVP_DigestVerify expects an ECDSA signature in DER, so the raw form is converted first.
    Bytes der;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetECDSASigFromRawSig",
                     COpenSSLCertUtils::GetECDSASigFromRawSig(signature, der));
    const EVP_MD* digest = COpenSSLCertUtils::HashEnumToOpenSSLMD(curve->digest, CERT_KEY_EC);
    return VerifyWithDigest(key, digest, data, dataLength, der);
}

}  // namespace

// Finds the digest itself, from the signature for RSA and from the curve for EC, and takes EC
// signatures in raw form. VerifyBufferSignature differs on both points. Data of length 0 is
// accepted here as long as the pointer is not null.
long COpenSSLCertificate::VerifySignature(const uint8_t* data, uint32_t dataLength, const uint8_t* signature,
                                          uint32_t signatureLength) const {
    if (!data || !signature)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_x509)
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    eCertKeyType type = CERT_KEY_UNKNOWN;
    PROPAGATE_FAILURE(getKeyType(type));

    const zp::ErrorQueueGuard errors;
    EVP_PKEY* key = X509_get0_pubkey(m_x509.get());
    const Bytes bytes(signature, signature + signatureLength);
    switch (type) {
    case CERT_KEY_RSA:
        return VerifyRsaSignature(key, data, dataLength, bytes);
    case CERT_KEY_EC:
        return VerifyEcSignature(key, data, dataLength, bytes);
    // getKeyType already fails for other kinds of key, so this is reached only if GetKeyInfo
    // learns a new one and this switch does not.
    default:
        return FAIL_WITH(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "Invalid key type for signature");
    }
}

// Uses SHA-256 whatever the key, and hands the signature to OpenSSL as it is, so an EC signature
// must be in DER here. Unlike VerifySignature, it refuses empty data.
long COpenSSLCertificate::VerifyBufferSignature(const uint8_t* data, uint32_t dataLength,
                                                const uint8_t* signature, uint32_t signatureLength) {
    if (!data || dataLength == 0 || !signature || signatureLength == 0)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const zp::ErrorQueueGuard errors;
    const zp::EvpMdCtxPtr context(EVP_MD_CTX_new());
    if (!context)
        return FAIL_WITH(CERTIFICATE_ERROR_MEMALLOC_FAILED, "Could not create MD_CTX");
    EVP_PKEY* key = m_x509 ? X509_get0_pubkey(m_x509.get()) : nullptr;
    if (!key)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "X509_get_pubkey");

    if (EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return LOG_FAILURE("EVP_DigestInit_ex", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    if (EVP_DigestUpdate(context.get(), data, dataLength) != 1)
        return LOG_FAILURE("EVP_DigestUpdate", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED);
    // The answer has three values: 1 for a good signature, 0 for a wrong one and negative for an
    // error. It has to be compared with 1, since a negative value would pass a test for nonzero.
    const int verdict = EVP_VerifyFinal(context.get(), signature, signatureLength, key);
    if (verdict != 1)
        return LOG_FAILURE("EVP_VerifyFinal", CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, "err (%d)", verdict);
    return 0;
}

// `given` becomes true only together with a filled list. Whatever goes wrong with the key is
// reported as the one unexpected error.
long COpenSSLCertificate::GetClientSignCapabilities(std::string& algorithms, bool& given) {
    algorithms.clear();
    given = false;
    eCertKeyType type = CERT_KEY_UNKNOWN;
    if (getKeyType(type) != 0)
        return CERTIFICATE_ERROR_UNEXPECTED;
    if (type != CERT_KEY_RSA && type != CERT_KEY_EC) {
        LOG_WARN("Unknown key type %d", type);
        return CERTIFICATE_ERROR_UNEXPECTED;
    }
    algorithms = type == CERT_KEY_RSA ? kRsaAlgorithms : kEcAlgorithms;
    given = true;
    return 0;
}

long COpenSSLCertificate::SignHash(const uint8_t* /*unused*/, uint32_t /*unused*/, uint8_t* /*unused*/,
                                   uint32_t& /*unused*/, eHashAlg /*unused*/, eRSAPaddingType /*unused*/) {
    return CERTIFICATE_ERROR_NOT_IMPLEMENTED;
}

// The selection filters, and the policies for usage, FIPS, pins and names.

namespace {

constexpr uint32_t kFipsMinimumRsaBits = 2048;
// The digests that a certificate's own signature may use. IsFIPSCompliant flags a certificate
// signed with any other as having a weak signature algorithm.
constexpr int kFipsDigests[] = {NID_sha1,     NID_sha224,     NID_sha256,     NID_sha384,
                                NID_sha512,   NID_sha512_224, NID_sha512_256, NID_sha3_224,
                                NID_sha3_256, NID_sha3_384,   NID_sha3_512};

// False for a time that cannot be read.
bool IsEpochOrEarlier(const ASN1_TIME* time) {
    const zp::ErrorQueueGuard errors;
    const int order = ASN1_TIME_cmp_time_t(time, 0);
    // ASN1_TIME_cmp_time_t returns -2 for an error, so a test for less than zero would take an
    // unreadable time for an early one.
    return order == -1 || order == 0;
}

// An EC key only signs, so it needs just the digital signature bit. An RSA key must also be
// allowed key encipherment or key agreement. A usage of 0xA0, signature and encipherment, passes
// for both, while 0x80 alone passes only for EC.
long JudgeServerKeyUsage(eCertKeyType type, uint32_t usage) {
    const bool signs = (usage & KU_DIGITAL_SIGNATURE) != 0;
    const bool exchangesKeys = (usage & (KU_KEY_ENCIPHERMENT | KU_KEY_AGREEMENT)) != 0;
    switch (type) {
    case CERT_KEY_EC:
        if (signs)
            return 0;
        LOG_WARN("Unacceptable key usage extension (KU=0x%x) in ECDSA server certificate", usage);
        break;
    case CERT_KEY_RSA:
        if (signs && exchangesKeys)
            return 0;
        LOG_WARN("Unacceptable key usage extension (KU=0x%x) in RSA server certificate", usage);
        break;
    default:
        LOG_ERROR("Unable to determine server certificate key type - %d", type);
    }
    return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
}

long VerifyServerExtKeyUsage(const X509* x509, eCertContextID context) {
    // A TLS server must have serverAuth. For the other server context, IPsec, either of the two
    // usages is enough.
    const long result =
        context == CERT_CONTEXT_TLS_SERVER
            ? COpenSSLCertUtils::VerifyExtKeyUsage(x509, "serverAuth", /*matchAll=*/true)
            : COpenSSLCertUtils::VerifyExtKeyUsage(x509, "serverAuth,ikeIntermediate", /*matchAll=*/false);
    if (result == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED)
        return CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
    // A certificate without the extension is not restricted to particular purposes, so it passes
    // with a note in the log. An extension that is there but lacks the usage fails as a policy
    // error, as it does for the plain key usage.
    if (result == CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND) {
        LOG_NOTE("No enhanced key usage extension (EKU) in server certificate");
        return 0;
    }
    RETURN_IF_FAILED("COpenSSLCertUtils::VerifyExtKeyUsage", result);
    return 0;
}

// `names` is for the log.
long ComputePin(const X509* x509, const char* names, std::string& pin) {
    std::vector<uint8_t> key;
    RETURN_IF_FAILED("COpenSSLCertUtils::GetSubjectPublicKeyInfo",
                     COpenSSLCertUtils::GetSubjectPublicKeyInfo(x509, key), "CN: %s", names);
    long result = 0;
    COpenSSLHash hash(result, "sha512");
    RETURN_IF_FAILED("COpenSSLHash", result, "CN: %s", names);
    RETURN_IF_FAILED("COpenSSLHash::Update", hash.Update(key.data(), static_cast<uint32_t>(key.size())),
                     "CN: %s", names);
    RETURN_IF_FAILED("CHash::GetHash", hash.GetHash(pin), "CN: %s", names);
    return 0;
}

// A NUL as the last character hides nothing.
bool HidesNul(const ASN1_STRING* name) {
    const std::string_view text = zp::TextOf(name);
    // BMPString has two bytes for each character, and half of an ordinary letter is a zero byte.
    // Only a whole zero character counts as a NUL there.
    const size_t width = ASN1_STRING_type(name) == V_ASN1_BMPSTRING ? 2 : 1;
    if (text.size() % width != 0)
        return FAIL_WITH(false, "Bad Parameter");
    // The length is given explicitly, because a view made from the bare literal would end at its
    // first NUL and be empty.
    const std::string_view nul("\0\0", width);
    // The bound leaves out the last character: "ab\0c" is caught at 2, as 3 < 4, but "ab\0" is
    // not, as 3 < 3 fails. Going by `width` keeps to character borders, so the bytes 41 00 00 42
    // are two letters and no NUL.
    for (size_t at = 0; at + width < text.size(); at += width) {
        if (text.substr(at, width) == nul)
            return true;
    }
    return false;
}

bool AnyHidesNul(const GENERAL_NAMES* names) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // The type is checked first because `d` is a union. E-mail and DNS names are both IA5
        // strings, so one member serves for the two.
        if ((name->type == GEN_EMAIL || name->type == GEN_DNS) && HidesNul(name->d.ia5))
            return true;
    }
    return false;
}

// Whether the one-line print of `name` could hold "\0". Only an escape can: of a control character, or of a
// backslash in the text. So a name whose every value is plain printable text, as nearly all are, is not
// printed to find out; anything else is.
bool MayPrintEscapedZero(const X509_NAME* name) {
    constexpr unsigned char kFirstPrintable = 0x20;
    constexpr unsigned char kDelete = 0x7F;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
        const int type = ASN1_STRING_type(value);
        // Other string types may have wider characters or another encoding, so their bytes are not
        // judged here. Answering true too often costs only a print; answering false wrongly would
        // skip the check.
        if (type != V_ASN1_PRINTABLESTRING && type != V_ASN1_UTF8STRING && type != V_ASN1_IA5STRING)
            return true;
        const unsigned char* const text = ASN1_STRING_get0_data(value);
        const unsigned char* const end = text + ASN1_STRING_length(value);
        if (std::any_of(text, end,
                        [](unsigned char c) { return c < kFirstPrintable || c >= kDelete || c == '\\'; }))
            return true;
    }
    return false;
}

long ReportThreat() {
    return FAIL_WITH(CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED, "Null character prefix attack detected");
}

}  // namespace

long COpenSSLCertificate::VerifyKeyUsage(const char* rule) const {
    if (!rule || !m_x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    RETURN_IF_FAILED("COpenSSLCertUtils::VerifyKeyUsage",
                     COpenSSLCertUtils::VerifyKeyUsage(m_x509.get(), rule));
    return 0;
}

long COpenSSLCertificate::VerifyExtKeyUsage(const char* rule) const {
    if (!rule || !m_x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    RETURN_IF_FAILED("COpenSSLCertUtils::VerifyExtKeyUsage",
                     COpenSSLCertUtils::VerifyExtKeyUsage(m_x509.get(), rule, /*matchAll=*/true));
    return 0;
}

long COpenSSLCertificate::VerifyDistName(const char* rule) const {
    if (!rule || !m_x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    return CVerifyDistName::Verify(rule, m_x509.get());
}

long COpenSSLCertificate::VerifyTemplateIdentifier(const char* rule) const {
    if (!rule || !m_x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const long result = CVerifyTemplateIdentifier::Verify(rule, m_x509.get());
    // Turns the verifier's own code for a mismatch into the one for certificates. Other results
    // are passed on as they are.
    if (result == VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH)
        return CERTIFICATE_ERROR_VERIFY_TEMPLATE_IDENTIFIER_FAILED;
    return result;
}

long COpenSSLCertificate::VerifySignDate(unsigned long long time) const {
    zp::ScopedProperties properties(*this);
    RETURN_IF_FAILED("COpenSSLCertificate::GetProperties", properties.Fetch());
    // The record has 0 for a time that it could not read, and for both if the certificate names no issuer.
    // That must not pass for 1970.
    const bool hasStart = properties->notBefore != 0 || IsEpochOrEarlier(X509_get0_notBefore(m_x509.get()));
    const bool hasEnd = properties->notAfter != 0;
    // Both ends belong to the period, so a signature made in the very second of notAfter still
    // counts. `time` is in seconds since 1970, like the record.
    if (!hasStart || !hasEnd || time < properties->notBefore || time > properties->notAfter)
        return CERTIFICATE_ERROR_INVALID_TIMESTAMP;
    return 0;
}

// Only the two server contexts have a policy. Any other passes at once, even when no certificate
// is open. For servers the key usage is judged first and the extended usage only if that passed.
long COpenSSLCertificate::VerifyUsagePolicy(eCertContextID context) const {
    if (context != CERT_CONTEXT_TLS_SERVER && context != CERT_CONTEXT_IPSEC_SERVER)
        return 0;
    if (!m_x509)
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    PROPAGATE_FAILURE(verifyServerKeyUsage());
    return VerifyServerExtKeyUsage(m_x509.get(), context);
}

long COpenSSLCertificate::verifyServerKeyUsage() const {
    unsigned long usage = 0;
    const long result = COpenSSLCertUtils::GetKUFromCert(m_x509.get(), usage);
    // A certificate without the extension is no failure: `usage` stays 0 and the check below lets
    // it pass.
    if (result != CERTIFICATE_ERROR_NO_SUCH_ENTRY)
        RETURN_IF_FAILED("COpenSSLCertUtils::GetKUFromCert", result);
    if (usage == 0) {
        LOG_NOTE("No key usage extension (KU) in server certificate");
        return 0;
    }

    eCertKeyType type = CERT_KEY_UNKNOWN;
    PROPAGATE_FAILURE(getKeyType(type));
    return JudgeServerKeyUsage(type, static_cast<uint32_t>(usage));
}

long COpenSSLCertificate::IsFIPSCompliant(uint32_t& reasons) const {
    return IsFIPSCompliant(m_x509.get(), reasons);
}

// The verdict is in `reasons` and not in the result, which is 0 for a weak certificate too. Bits
// are only ever added, so the caller must start from a defined value and can collect the reasons
// of several certificates in it.
long COpenSSLCertificate::IsFIPSCompliant(const X509* x509, uint32_t& reasons) {
    if (!x509) {
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT;
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "NULL X509 object pointer");
    }
    // Any failure of these two checks counts as not compliant, including one where the digest or
    // the key could not be determined.
    if (COpenSSLCertUtils::VerifyDigest(x509, {std::begin(kFipsDigests), std::end(kFipsDigests)}) != 0)
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT | CONFIRM_REASON_WEAK_SIGNATURE_ALGORITHM;
    if (COpenSSLCertUtils::VerifyKeySize(x509, kFipsMinimumRsaBits) != 0)
        reasons |= CONFIRM_REASON_NOT_FIPS_COMPLIANT | CONFIRM_REASON_WEAK_KEY;
    return 0;
}

long COpenSSLCertificate::VerifyKeySize(uint32_t minimumBits) const {
    RETURN_IF_FAILED("COpenSSLCertUtils::VerifyKeySize",
                     COpenSSLCertUtils::VerifyKeySize(m_x509.get(), minimumBits));
    return 0;
}

// `pin` and `names` are filled before the comparison, so after a mismatch the caller still has
// them to show or log. An empty list of pins is an error and not a pass.
long COpenSSLCertificate::VerifyCertificatePinPolicy(const std::list<std::string>& pins, std::string& pin,
                                                     std::string& names) const {
    pin.clear();
    names.clear();
    if (pins.empty())
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    if (!m_x509)
        return FAIL_WITH(CERTIFICATE_ERROR_NULL_POINTER, "X509 pointer has not been initialized");

    std::list<std::string> commonNames;
    // The names only describe the certificate in messages, so a failure to read them is logged and
    // replaced by a placeholder. It must not decide the pin check.
    if (const long result = GetCNList(commonNames)) {
        LOG_FAILURE("COpenSSLCertificate::GetCNList", result);
        commonNames = {"Indeterminate"};
    }
    std::for_each(commonNames.begin(), commonNames.end(), zp::CutAtNul);
    names = zp::Join(commonNames, ", ");

    PROPAGATE_FAILURE(ComputePin(m_x509.get(), names.c_str(), pin));
    // Pins are compared as exact text, so a configured pin must be written just as ComputePin
    // produces it, upper and lower case included.
    if (std::find(pins.begin(), pins.end(), pin) == pins.end())
        return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
    return 0;
}

// Looks for a NUL inside a name, which makes C code that stops at the NUL see a shorter name than
// the one that was certified. The subject is judged by its printed form, and the DNS and e-mail
// names by their decoded bytes.
long COpenSSLCertificate::AnalyzeForSecurityThreat() {
    if (!m_x509)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    const X509_NAME* subject = X509_get_subject_name(m_x509.get());
    if (!subject)
        return FAIL_WITH(CERTIFICATE_ERROR_PROVIDER_ERROR, "X509_get_subject_name");
    if (MayPrintEscapedZero(subject)) {
        std::string printed;
        RETURN_IF_FAILED(
            "COpenSSLCertUtils::GetX509NameString",
            COpenSSLCertUtils::GetX509NameString(subject, COpenSSLCertUtils::kNameFlags, printed));
        if (printed.find("\\0") != std::string::npos)
            return ReportThreat();
    }

    const AltNames& names = altNames();
    // Without alternative names there is nothing left to check. An extension that is present but
    // cannot be decoded is a failure, so it does not pass as harmless, although GetSubjectAltName
    // returns success for the same certificate.
    if (names.read == CERTIFICATE_ERROR_NO_SUCH_ENTRY)
        return 0;
    PROPAGATE_FAILURE(names.read);
    return AnyHidesNul(names.extension.get()) ? ReportThreat() : 0;
}
