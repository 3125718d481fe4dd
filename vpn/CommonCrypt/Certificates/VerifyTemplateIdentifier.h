// Certificate-template filters. They test the two extensions that name the template a certificate was
// issued from: Template Name, a text, and Template Information, which holds an object identifier.
//
// A rule's value stands BEFORE its operator, and what follows the operator is not read. So
// "User=,Machine,Test!" asks for a template that begins with User or Machine, and not with Test: every
// rule must hold, and a rule holds if one of its values does. Case counts.
//
//     =  one of the two extensions begins with the value
//     !  neither does
//     >  one of the two contains the value
//
// The operators are looked for in this order.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <openssl/x509.h>

#include <zp/Export.h>

// One rule of a filter. The first one registers the two extensions with OpenSSL, for the life of the
// process; any thread may be the first.
class ZP_EXPORT CVerifyTIRuleContext {
public:
    CVerifyTIRuleContext(long& result, const std::string& ruleText);

    // Whether `token` holds an operator, and so begins a rule.
    static bool HasConditional(const std::string& token);

    long parseRule(const std::string& ruleText);
    // An empty value is refused.
    long AddRuleValue(const std::string& value);
    const std::list<std::string>& GetRuleValues() const { return m_values; }

    bool testRule(const X509* certificate, const std::string& value) const;

    // Null if there is none. The extension stays the certificate's.
    static X509_EXTENSION* getExtensionFromOID(const X509* certificate, const short& nid);
    // The template's name or identifier; empty for an extension that is missing or malformed.
    static std::u16string getDataFromExtension(X509_EXTENSION* extension);

private:
    enum class Condition : uint32_t { BeginsWith, DoesNotBeginWith, Contains, Unset };

    Condition m_condition = Condition::Unset;
    std::list<std::string> m_values;
};

class ZP_EXPORT CVerifyTemplateIdentifier {
public:
    CVerifyTemplateIdentifier() = delete;

    // A mismatch gives VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH.
    static long Verify(const char* filter, const X509* certificate);

    // Appends to `rules`. The caller deletes them with clearFilters, after a failure too.
    static long parseTIFilter(const char* filter, std::list<CVerifyTIRuleContext*>& rules);
    static long checkFilters(std::list<CVerifyTIRuleContext*>& rules, const X509* certificate);
    static void clearFilters(std::list<CVerifyTIRuleContext*>& rules);
};
