#pragma once

#include <string>

#include <zp/Export.h>

// Key-usage rules. A rule such as "8,6" is a list of single digits, each naming a required bit:
//
//     1 encipherOnly   4 keyAgreement       7 nonRepudiation
//     2 cRLSign        5 dataEncipherment   8 digitalSignature
//     3 keyCertSign    6 keyEncipherment    0 decipherOnly
//
// Usages and masks are OpenSSL's KU_ bits.
class ZP_EXPORT CVerifyKeyUsage {
public:
    CVerifyKeyUsage() = delete;

    // A missing bit and a malformed rule both give CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED. A certificate
    // without any usage gives CERTIFICATE_ERROR_VERIFY_KEYUSAGE_NOT_FOUND.
    static long Verify(const std::string& rule, unsigned long certificateKeyUsage);

    static long parseKU(const std::string& rule, unsigned long& mask);
};
