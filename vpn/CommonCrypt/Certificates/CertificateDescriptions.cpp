// CCertificate: how it describes itself to people and to other components.
#define ZP_LOG_SOURCE "vpn/CommonCrypt/Certificates/Certificate.cpp"

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/TLV/CertificateInfoTlv.h"
#include "vpn/CommonCrypt/Certificates/Certificate.h"
#include "vpn/include/Join.h"

namespace {

// Turns a certificate's properties into labelled lines for people, and its identity into a TLV
// record for other components. Two tables of detail bit, label and member pointer drive the text:
// GetDetailStrings fetches one property record, walks the single values and then the lists, and
// ToString joins the resulting lines. The TLV path does not use the tables; it asks the
// certificate for its fingerprint, store type and smart-card flag. Store type and flag come from
// virtual calls, so the answers of a derived class show up in the output.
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

long CCertificate::GetCertificateInfo(CCertificateInfoTlv& info) {
    std::string thumbprint;
    // The string overload of GetFingerprint is chosen here, so the thumbprint is passed on as 40
    // upper-case hex digits and not as raw bytes.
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
    // A line needs both its bit and a value. With CERT_DETAIL_STORE | CERT_DETAIL_SUBJECT_FIELDS
    // and a subject that has only a common name, the output is the "Store: " line and the "Common
    // Name: " line.
    const auto add = [&](eCertDetail detail, const char* label, const std::string& value) {
        if ((details & detail) != 0 && !value.empty())
            lines.push_back(label + value);
    };
    add(CERT_DETAIL_STORE, "Store: ", GetStoreTypeText());

    zp::ScopedProperties properties(*this);
    // `properties` may hold null after a failure, so nothing below may run.
    if (properties.Fetch() != 0)
        return lines;
    for (const auto& line : kTextLines)
        add(line.detail, line.label, (*properties).*line.field);
    // To add a line for another list member, a new row in kListLines is enough; its place in the
    // table is its place in the output.
    for (const auto& line : kListLines) {
        for (const std::string& value : (*properties).*line.field)
            add(line.detail, line.label, value);
    }
    return lines;
}
