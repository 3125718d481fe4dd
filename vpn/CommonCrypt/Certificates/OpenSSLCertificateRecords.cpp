// COpenSSLCertificate: the property record and the identity record.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/OpenSSLCertificate.cpp"

#include <arpa/inet.h>

#include <zp/ErrorQueueGuard.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/SafeStrings.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/CommonCrypt/Certificates/Asn1Text.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertificate.h"
#include "vpn/CommonCrypt/Certificates/SubjectAltName.h"
#include "vpn/CommonCrypt/Certificates/X509Extensions.h"

namespace {

// Builds a detailed property record from a certificate, and from that record a short identity
// record with fixed-size fields. GetProperties allocates the record and fills it step by step
// through the helpers; a step that reports a failure ends the work and leaves the later fields
// unset. GetEntry fetches such a record for a short time, copies the subject and common name out
// of it, and adds a hash of the serial number. The two records are released differently: the first
// with FreeProperties, the second as memory from calloc.
struct SubjectField {
    int nid;
    std::string CERT_PROPERTIES::*field;
};

// Each row ties an attribute to the string that receives it, through a pointer to member, so
// ReadSubjectFields needs no code of its own for a further attribute.
constexpr SubjectField kSubjectFields[] = {
    {NID_commonName, &CERT_PROPERTIES::commonName},
    {NID_pkcs9_emailAddress, &CERT_PROPERTIES::email},
    {NID_domainComponent, &CERT_PROPERTIES::domainComponent},
    {NID_organizationalUnitName, &CERT_PROPERTIES::organizationalUnit},
    {NID_organizationName, &CERT_PROPERTIES::organization},
    {NID_stateOrProvinceName, &CERT_PROPERTIES::state},
    {NID_countryName, &CERT_PROPERTIES::country},
};

long PrintName(const X509_NAME* name, std::string& text) {
    RETURN_IF_FAILED("COpenSSLCertUtils::GetX509NameString",
                     COpenSSLCertUtils::GetX509NameString(name, COpenSSLCertUtils::kNameFlags, text));
    return 0;
}

long ReadSubjectFields(const X509_NAME* subject, CERT_PROPERTIES& properties) {
    for (const auto& [nid, field] : kSubjectFields) {
        // OpenSSL's name searches look after the given index, so -1 takes in the first entry. It
        // is set anew for each attribute, as these may stand in any order in the name.
        int position = -1;
        const long result =
            COpenSSLCertUtils::GetDistNameStringByNID(subject, nid, properties.*field, position);
        // Subjects seldom have all of these attributes. A missing one is skipped, and any other
        // error ends the record.
        if (result != CERTIFICATE_ERROR_NO_SUCH_ENTRY)
            RETURN_IF_FAILED("COpenSSLCertUtils::GetDistNameStringByNID", result);
    }
    // A common name that is an IPv4 address is also stored as the address. A host name gives
    // INADDR_NONE, and so does IPv6 text, which inet_addr does not read.
    if (inet_addr(properties.commonName.c_str()) != INADDR_NONE)
        properties.ipAddress = properties.commonName;
    return 0;
}

// Empty if the time cannot be printed.
std::string PrintTime(const ASN1_TIME* time) {
    const zp::BioPtr memory(BIO_new(BIO_s_mem()));
    if (!memory || ASN1_TIME_print(memory.get(), time) != 1)
        return {};
    // The text belongs to the memory BIO, so it is copied into a string before `memory` frees it
    // on return.
    return std::string(zp::TextOf(memory.get()));
}

// Nothing here reports a failure: a time that cannot be read shows up as 0 and one that cannot be
// printed as empty text. VerifySignDate has to sort out what a 0 means.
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
    // BN_bn2hex writes whole bytes in capitals, so serial 300 becomes "012C". OpenSSL allocates
    // the text, which is why its owner is an OpenSSLMemoryPtr and the record takes a copy.
    const zp::OpenSSLMemoryPtr<char> hex(BN_bn2hex(serial.get()));
    if (!hex)
        return LOG_FAILURE("BN_bn2hex", CERTIFICATE_ERROR_PROVIDER_ERROR);
    properties.serial = hex.get();
    return 0;
}

// The signature pointer is borrowed from the certificate, so the bytes are copied to let the
// record outlive it. Their count is not stored here.
void ReadSignature(const X509* x509, CERT_PROPERTIES& properties) {
    const ASN1_BIT_STRING* signature = nullptr;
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
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // `d` is a union, so the location may be read only once the type is known to be GEN_URI.
        if (name->type != GEN_URI)
            continue;
        std::string uri(zp::TextOf(name->d.uniformResourceIdentifier));
        if (IsReachableCrlLocation(uri))
            locations.push_back(std::move(uri));
    }
}

}  // namespace

long COpenSSLCertificate::GetProperties(CERT_PROPERTIES*& properties) const {
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    // The caller must pass a null pointer. Overwriting an existing record would leak it.
    if (properties)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    // The record is handed over before any step can fail, so the caller must release it with
    // FreeProperties even after an error from the steps below.
    properties = new CERT_PROPERTIES;

    const zp::ErrorQueueGuard errors;
    const X509* x509 = m_x509.get();
    uint32_t signatureSize = 0;
    RETURN_IF_FAILED("COpenSSLCertificate::GetKeyInfo",
                     GetKeyInfo(properties->keyType, properties->keyBits, signatureSize));
    PROPAGATE_FAILURE(PrintName(X509_get_subject_name(x509), properties->subject));
    // The key and the subject are read before this test so that a certificate without an issuer
    // still has them. The return value is 0, so the caller cannot tell from it that the serial,
    // the times and the fingerprints were not read.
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
    // A DNS name "a.example\0b" is stored as "a.example". AnalyzeForSecurityThreat reads the
    // extension itself, so it still sees the full name.
    for (std::string& name : properties.dnsNames)
        zp::CutAtNul(name);
    return 0;
}

long COpenSSLCertificate::readUsageAndType(CERT_PROPERTIES& properties) const {
    // A failure here would end a store's whole selection. The checks read the extension for themselves.
    unsigned long usage = 0;
    if (COpenSSLCertUtils::GetKUFromCert(m_x509.get(), usage) == 0)
        properties.keyUsage = static_cast<uint32_t>(usage);
    // Unlike the key usage, a type that cannot be determined makes GetProperties fail.
    RETURN_IF_FAILED("COpenSSLCertificate::GetCertType", GetCertType(properties.certType));
    return 0;
}

long COpenSSLCertificate::readFingerprints(CERT_PROPERTIES& properties) const {
    // MD5 is not an approved digest under FIPS, and a failed fingerprint would end the whole
    // record. In either mode the MD5 field stays unset, so its readers must cope with that; SHA-1
    // is computed in every mode.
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
    constexpr int kFullName = 0;
    for (int i = 0; i < sk_DIST_POINT_num(points.get()); ++i) {
        const DIST_POINT_NAME* point = sk_DIST_POINT_value(points.get(), i)->distpoint;
        // The name is optional in a distribution point, hence the null test. Type 0 marks a full
        // name; the other kind is relative to the issuer of the list, uses another member of the
        // union and holds no location.
        if (point && point->type == kFullName)
            AddCrlLocations(point->name.fullname, properties->crlLocations);
    }
    return 0;
}

long COpenSSLCertificate::FreeProperties(CERT_PROPERTIES*& properties) const {
    if (!properties)
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    delete properties;
    // Resetting the pointer makes a second call return an error instead of deleting twice, and
    // lets the same variable go back to GetProperties, which refuses one that is not null.
    properties = nullptr;
    return 0;
}

long COpenSSLCertificate::GetEntry(CERT_ENTRY*& entry) const {
    // The old value is overwritten without being freed, so the caller must not own an entry
    // through it. After any failure the pointer is null.
    entry = nullptr;
    if (!m_x509)
        return CERTIFICATE_ERROR_NULL_POINTER;
    zp::ScopedProperties properties(*this);
    RETURN_IF_FAILED("COpenSSLCertificate::GetProperties", properties.Fetch());

    // The entry comes from calloc, so it must be released with free, not delete. Zeroing also
    // gives the fields that are not set below a defined value.
    zp::MallocPtr<CERT_ENTRY> made(static_cast<CERT_ENTRY*>(std::calloc(1, sizeof(CERT_ENTRY))));
    if (!made)
        return LOG_FAILURE("calloc", CERTIFICATE_ERROR_MEMALLOC_FAILED);
    const zp::ErrorQueueGuard errors;
    const std::string_view serial = zp::TextOf(X509_get0_serialNumber(m_x509.get()));
    // The hash covers only the bytes of the serial number, so certificates from different issuers
    // with the same serial get the same hash. It is not the SHA-1 fingerprint in the property
    // record.
    if (EVP_Digest(serial.data(), serial.size(), made->hash.digest, &made->hash.length, EVP_sha1(),
                   nullptr) != 1)
        return LOG_FAILURE("EVP_Digest", CERTIFICATE_ERROR_PROVIDER_ERROR);
    made->hash.algorithm = HASH_ALG_SHA1;
    made->storeType = CERT_STORE_OSSL;
    // sizeof gives the room for the text only while these members are arrays; for a pointer it
    // would give the pointer's size. For a certificate without an issuer the common name is empty,
    // since GetProperties stops before reading it.
    safe_strlcpyA(made->subject, properties->subject.c_str(), sizeof made->subject);
    safe_strlcpyA(made->commonName, properties->commonName.c_str(), sizeof made->commonName);
    entry = made.release();
    return 0;
}
