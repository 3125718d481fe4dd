/*
 * Fills a CSubjectAltName from a certificate's subject alternative name extension. ParseContext
 * reads the extension and hands it, with the result of the read, to ParseExtension, which empties
 * the target and sorts the entries into its lists. Problems with the extension or a single address
 * do not fail the call: the first sets a flag, the second is logged and the address skipped.
 */
#include "vpn/CommonCrypt/Certificates/OpenSSLSubjectAltNameParser.h"

#include <zp/OpenSSLOwners.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/ipaddr.h"
#include "vpn/CommonCrypt/Certificates/Asn1Text.h"
#include "vpn/CommonCrypt/Certificates/X509Extensions.h"

namespace {

void AppendAddress(std::list<std::string>& addresses, const ASN1_OCTET_STRING* value) {
    const auto length = static_cast<uint32_t>(ASN1_STRING_length(value));
    if (length != CIPAddr::kIPv4Size && length != CIPAddr::kIPv6Size) {
        LOG_ERROR("Unexpected size for IP address");
        return;
    }

    long result = 0;
    const CIPAddr address(result, ASN1_STRING_get0_data(value), length);
    if (result != 0)
        WARN_FAILURE("CIPAddr::CIPAddr", result);
    else
        addresses.emplace_back(address.getIPAddrStr());
}

}  // namespace

long CSubjectAltNameParser<x509_st>::ParseContext(CSubjectAltName& names, const x509_st* certificate) {
    if (!certificate)
        return SUBJECTALTNAME_ERROR_BAD_PARAMETER;
    zp::GeneralNamesPtr extension;
    const long read = zp::ReadExtension(certificate, NID_subject_alt_name, extension);
    ParseExtension(names, read, extension.get());
    return 0;
}

void CSubjectAltNameParser<x509_st>::ParseExtension(CSubjectAltName& names, long read,
                                                    const GENERAL_NAMES* extension) {
    names.Clear();
    if (read != 0) {
        // A missing extension is normal and leaves the flag false; any other read error sets it.
        names.m_unreadable = read != CERTIFICATE_ERROR_NO_SUCH_ENTRY;
        return;
    }

    for (int index = 0; index < sk_GENERAL_NAME_num(extension); ++index) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(extension, index);
        // An e-mail name is cut at its first NUL, whereas a DNS name loses just a final one and
        // keeps those inside.
        if (name->type == GEN_EMAIL)
            zp::CutAtNul(names.m_emailNames.emplace_back(zp::TextOf(name->d.rfc822Name)));
        else if (name->type == GEN_DNS)
            names.m_dnsNames.emplace_back(zp::WithoutFinalNul(zp::TextOf(name->d.dNSName)));
        else if (name->type == GEN_IPADD)
            AppendAddress(names.m_ipAddresses, name->d.iPAddress);
    }
}
