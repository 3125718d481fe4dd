/*
 * Turns a rule of digits into a mask of KU_ bits and checks that the certificate's usage has every
 * one of them.
 */
#include "vpn/CommonCrypt/Certificates/VerifyKeyUsage.h"

#include <openssl/x509v3.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace {

// The digit is the index, so the order must stay: entry 0 is decipherOnly and entry 8 is
// digitalSignature.
constexpr unsigned long kBitOfDigit[] = {
    KU_DECIPHER_ONLY,     KU_ENCIPHER_ONLY,    KU_CRL_SIGN,        KU_KEY_CERT_SIGN,     KU_KEY_AGREEMENT,
    KU_DATA_ENCIPHERMENT, KU_KEY_ENCIPHERMENT, KU_NON_REPUDIATION, KU_DIGITAL_SIGNATURE,
};

}  // namespace

long CVerifyKeyUsage::Verify(const std::string& rule, unsigned long certificateKeyUsage) {
    if (rule.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Required Key Usage is empty");
    if (certificateKeyUsage == 0) {
        LOG_WARN("No certificate Key Usage");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND;
    }

    unsigned long required = 0;
    RETURN_IF_FAILED("CVerifyKeyUsage::parseKU", parseKU(rule, required));
    // Bits beyond the required ones do no harm. "8,6" requires 0x80 | 0x20 = 0xA0; a usage of 0x80
    // leaves 0x20 over and fails.
    if ((required & ~certificateKeyUsage) != 0) {
        LOG_WARN("Key usage verification failed");
        return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
    }
    return 0;
}

long CVerifyKeyUsage::parseKU(const std::string& rule, unsigned long& mask) {
    if (rule.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Key Usage is empty");

    mask = 0;
    for (const std::string& token : CStringUtils::tokenize(rule, ',')) {
        // This keeps the table index within 0 to 8. An empty token, a blank or "10" ends the
        // parsing.
        if (token.size() != 1 || token[0] < '0' || token[0] > '8')
            return CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED;
        mask |= kBitOfDigit[token[0] - '0'];
    }
    return 0;
}
