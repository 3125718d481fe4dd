/*
 * Turns a comma-separated rule into dotted identifiers and looks for them among a certificate's
 * purposes. Verify and VerifyMatchOne both start with PrepareCheck, which deals with an empty rule
 * and a certificate without purposes before it has the rule parsed. Verify then wants every
 * testable identifier found, while VerifyMatchOne stops at the first hit. A name that the table
 * lacks travels through the parser as an empty identifier, and both comparisons step over it.
 */
#include "vpn/CommonCrypt/Certificates/VerifyExtKeyUsage.h"

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace {

using Purposes = CVerifyExtKeyUsage::Purposes;

// Both fields are compared as exact text, so an identifier has to be written just as it appears in
// a certificate's purposes.
struct NamedPurpose {
    const char* name;
    const char* oid;
};

// clang-format off
constexpr NamedPurpose sm_NameToOidTable[] = {
    {"serverAuth",      "1.3.6.1.5.5.7.3.1"},
    {"clientAuth",      "1.3.6.1.5.5.7.3.2"},
    {"codeSign",        "1.3.6.1.5.5.7.3.3"},
    {"emailProtect",    "1.3.6.1.5.5.7.3.4"},
    {"ipsecEndSystem",  "1.3.6.1.5.5.7.3.5"},
    {"ipsecTunnel",     "1.3.6.1.5.5.7.3.6"},
    {"ipsecUser",       "1.3.6.1.5.5.7.3.7"},
    {"timeStamp",       "1.3.6.1.5.5.7.3.8"},
    {"OCSPSign",        "1.3.6.1.5.5.7.3.9"},
    {"dvcs",            "1.3.6.1.5.5.7.3.10"},
    {"ikeIntermediate", "1.3.6.1.5.5.8.2.2"},
};
// clang-format on

long PrepareCheck(const std::string& rule, const Purposes& certificatePurposes, Purposes& testPurposes) {
    // The order decides the code: an empty rule is a bad parameter even if the certificate has no
    // purposes either.
    if (rule.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Extended Key Usage is empty");
    if (certificatePurposes.empty()) {
        LOG_WARN("No extended key usage");
        return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_NOT_FOUND;
    }
    RETURN_IF_FAILED("CVerifyExtKeyUsage::parseEKU", CVerifyExtKeyUsage::parseEKUs(rule, testPurposes));
    return 0;
}

// Empty identifiers stand for names that the table lacks. Callers must test this before
// compareEKU, which finds no match for an empty identifier and would make Verify fail.
bool IsTestable(const std::string& oid) {
    if (oid.empty())
        LOG_WARN("Test EKU object is empty");
    return !oid.empty();
}

}  // namespace

long CVerifyExtKeyUsage::Verify(const std::string& rule, const Purposes& certificatePurposes) {
    Purposes testPurposes;
    PROPAGATE_FAILURE(PrepareCheck(rule, certificatePurposes, testPurposes));
    if (compareEKUs(testPurposes, certificatePurposes))
        return 0;

    LOG_WARN("Extended key usage verification failed");
    return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
}

long CVerifyExtKeyUsage::VerifyMatchOne(const std::string& rule, const Purposes& certificatePurposes) {
    Purposes testPurposes;
    PROPAGATE_FAILURE(PrepareCheck(rule, certificatePurposes, testPurposes));
    // Skipped entries cannot count as the one match, so a rule of unknown names alone ends in the
    // failure below.
    for (const std::string& oid : testPurposes) {
        if (IsTestable(oid) && compareEKU(oid, certificatePurposes))
            return 0;
    }

    LOG_WARN("Unable to find any of the following extended key usages in the certificate: %s", rule.c_str());
    return CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED;
}

long CVerifyExtKeyUsage::parseEKUs(const std::string& rule, Purposes& testPurposes) {
    // What the caller had in the list is dropped, even if parsing fails.
    testPurposes.clear();
    if (rule.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Extended Key usage is empty");

    for (const std::string& token : CStringUtils::tokenize(rule, ',')) {
        // Stray commas add nothing: "clientAuth,,serverAuth" gives two identifiers.
        if (token.empty())
            continue;
        std::string oid;
        RETURN_IF_FAILED("CVerifyExtKeyUsage::getEKUObjFromStr", getEKUObjFromStr(token, oid));
        testPurposes.push_back(oid);
    }
    return 0;
}

long CVerifyExtKeyUsage::getEKUObjFromStr(const std::string& token, std::string& oid) {
    oid.clear();
    if (token.empty())
        return FAIL_WITH(CERTIFICATE_ERROR_BAD_PARAMETER, "Extended Key Usage is empty");

    // A dot marks a dotted identifier, which is taken as it stands. No name in the table has a
    // dot, so the two forms cannot be confused.
    if (token.find('.') != std::string::npos) {
        oid = token;
        return 0;
    }
    // "clientAuth" becomes "1.3.6.1.5.5.7.3.2". "clientauth" matches no entry, so `oid` stays
    // empty and the result is still 0.
    for (const NamedPurpose& purpose : sm_NameToOidTable) {
        if (token == purpose.name)
            oid = purpose.oid;
    }
    return 0;
}

bool CVerifyExtKeyUsage::compareEKUs(const Purposes& testPurposes, const Purposes& certificatePurposes) {
    for (const std::string& oid : testPurposes) {
        if (IsTestable(oid) && !compareEKU(oid, certificatePurposes))
            return FAIL_WITH(false, "EKU not found in certificate: %s", oid.c_str());
    }
    return true;
}

bool CVerifyExtKeyUsage::compareEKU(const std::string& oid, const Purposes& certificatePurposes) {
    for (const std::string& purpose : certificatePurposes) {
        if (purpose.empty())
            LOG_WARN("Cert EKU object is empty");
        else if (purpose == oid)
            return true;
    }
    return false;
}
