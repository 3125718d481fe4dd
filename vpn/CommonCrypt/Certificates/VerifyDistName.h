// Distinguished-name filters. "CN=alice,bob,O=Acme" asks for a common name of alice or bob, and for the
// organisation Acme: every rule must hold, and a rule holds if one of its values does.
//
// A rule is an attribute, an operator and a value. The attributes are CN, SN, GN, N, I, GENQ, DNQ, C, L,
// SP, ST, O, OU, T, EA and DC, in any case; "ISSUER-" before one turns from the subject to the issuer.
//
//     !*  no entry contains the value     =  some entry equals the value
//     !   no entry equals the value       *  some entry contains the value
//
// The operators are looked for in the order !*, !, =, *, so "CN!=x" says that no entry equals "=x". A
// value that begins with ^ is compared without regard to case.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include <openssl/types.h>

#include <zp/Export.h>

// One rule of a filter.
class ZP_EXPORT CVerifyDNRuleContext {
public:
    CVerifyDNRuleContext(long& result, const std::string& ruleText);

    // Whether `token` holds an operator, and so begins a rule.
    static bool HasConditional(const std::string& token);

    long parseRule(const std::string& ruleText);
    // An empty value is refused.
    long AddRuleValue(const std::string& value);
    const std::list<std::string>& GetRuleValues() const { return m_values; }

    // An entry that cannot be read fails the rule, whatever its operator.
    bool testRule(const X509* certificate, const std::string& value) const;

private:
    enum class Condition : uint32_t { NoneContains, NoneEquals, SomeEquals, SomeContains, Unset };

    bool matches(const std::string& entry, const std::string& value) const;

    int m_nid = 0;
    bool m_testsIssuer = false;
    Condition m_condition = Condition::Unset;
    std::list<std::string> m_values;
};

class ZP_EXPORT CVerifyDistName {
public:
    CVerifyDistName() = delete;

    // A mismatch gives CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, and so do most malformed filters.
    static long Verify(const char* filter, const X509* certificate);

    // Appends to `rules`. The caller deletes them with clearFilters, after a failure too.
    static long parseDNFilter(const char* filter, std::list<CVerifyDNRuleContext*>& rules);
    static long checkFilters(std::list<CVerifyDNRuleContext*>& rules, const X509* certificate);
    static void clearFilters(std::list<CVerifyDNRuleContext*>& rules);
};
