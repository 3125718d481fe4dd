#pragma once

#include <list>
#include <string>

#include <zp/Export.h>

// Extended-key-usage rules. A rule such as "clientAuth,1.3.6.1.4.1.311.20.2.2" is a list of purposes,
// by name or by dotted object identifier. Case and blanks count. A certificate's purposes are dotted
// identifiers.
//
// An unknown name is skipped, because stored filters may hold one. So a rule of nothing but unknown or
// misspelt names asks Verify for nothing, and every certificate with some purpose passes it.
class ZP_EXPORT CVerifyExtKeyUsage {
public:
    using Purposes = std::list<std::string>;

    CVerifyExtKeyUsage() = delete;

    // Verify asks for all of the rule's purposes, VerifyMatchOne for one. A mismatch gives
    // CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED, and a certificate without any purpose
    // CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND.
    static long Verify(const std::string& rule, const Purposes& certificatePurposes);
    static long VerifyMatchOne(const std::string& rule, const Purposes& certificatePurposes);

    // An unknown name becomes an empty identifier.
    static long parseEKUs(const std::string& rule, Purposes& testPurposes);
    static long getEKUObjFromStr(const std::string& token, std::string& oid);

    static bool compareEKUs(const Purposes& testPurposes, const Purposes& certificatePurposes);
    static bool compareEKU(const std::string& oid, const Purposes& certificatePurposes);
};
