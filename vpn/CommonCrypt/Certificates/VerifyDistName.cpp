/*
 * Checks a certificate's subject or issuer name against a comma-separated filter. Verify has
 * parseDNFilter turn the text into rules, each with an attribute, a condition and one or more
 * values, and checkFilters then tests them through zp::CheckRules, which calls testRule for a
 * rule's values. Every rule must hold, but one matching value is enough for a rule. The rules are
 * raw pointers in a list, which Verify keeps in an OwnedRules so that they are deleted on every
 * return.
 */
#include "vpn/CommonCrypt/Certificates/VerifyDistName.h"

#include <openssl/x509.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/AsciiCase.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/CommonCrypt/Certificates/OpenSSLCertUtils.h"
#include "vpn/CommonCrypt/Certificates/RuleList.h"

namespace {

// The ordinary refusal, for a filter that cannot be parsed as well as for a name that does not
// match. Verify passes it on without logging it again.
constexpr long kFailed = CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;

// In the order of CVerifyDNRuleContext::Condition.
constexpr std::string_view sm_sFilterConditions[] = {"!*", "!", "=", "*"};
constexpr char kIgnoreCase = '^';
constexpr std::string_view kIssuerPrefix = "ISSUER-";

struct Attribute {
    std::string_view name;
    int nid;
};

// Several spellings may share one NID, as SP and ST do. Names are compared whole and without
// regard to case.
constexpr Attribute sm_NameToNIDTable[] = {
    {"CN", NID_commonName},
    {"SN", NID_surname},
    {"GN", NID_givenName},
    {"N", NID_pkcs9_unstructuredName},
    {"I", NID_initials},
    {"GENQ", NID_generationQualifier},
    {"DNQ", NID_dnQualifier},
    {"C", NID_countryName},
    {"L", NID_localityName},
    {"SP", NID_stateOrProvinceName},
    {"ST", NID_stateOrProvinceName},
    {"O", NID_organizationName},
    {"OU", NID_organizationalUnitName},
    {"T", NID_title},
    {"EA", NID_pkcs9_emailAddress},
    {"DC", NID_domainComponent},
};

int NidOfAttribute(std::string_view name) {
    for (const Attribute& attribute : sm_NameToNIDTable) {
        if (zp::EqualsIgnoringCase(name, attribute.name))
            return attribute.nid;
    }
    return NID_undef;
}

}  // namespace

// A constructor cannot return a code, so it reports through `result`. zp::AppendRule discards the
// object unless that is 0.
CVerifyDNRuleContext::CVerifyDNRuleContext(long& result, const std::string& ruleText) {
    if (ruleText.empty()) {
        result = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    result = parseRule(ruleText);
    if (result != 0)
        LOG_FAILURE("CVerifyDNRuleContext::parseRule", result);
}

bool CVerifyDNRuleContext::HasConditional(const std::string& token) {
    return zp::SplitAtOperator(token, sm_sFilterConditions).has_value();
}

long CVerifyDNRuleContext::parseRule(const std::string& ruleText) {
    // "!*" stands before "!" and "*" in the array because the first operator found wins:
    // "CN!*test" splits into "CN" and "test", while trying "!" first would leave "*test" as the
    // value.
    const auto rule = zp::SplitAtOperator(ruleText, sm_sFilterConditions);
    if (!rule)
        return LOG_FAILURE("CTokenParser::NextToken", kFailed, "Failed to parse: %s", ruleText.c_str());

    const std::string_view attribute = rule->before;
    // In "issuer-cn=Acme" the first seven characters equal the prefix, so "cn" is looked up and
    // the issuer is tested. For a shorter attribute such as "CN", substr just returns what there
    // is.
    const bool testsIssuer = zp::EqualsIgnoringCase(attribute.substr(0, kIssuerPrefix.size()), kIssuerPrefix);
    const int nid = NidOfAttribute(attribute.substr(testsIssuer ? kIssuerPrefix.size() : 0));
    if (nid == NID_undef)
        return LOG_FAILURE("CTokenParser::NextToken", kFailed, "Failed to parse: %s", rule->before.c_str());

    m_nid = nid;
    m_testsIssuer = testsIssuer;
    // The operator's index becomes the condition, so the array and the enum must be changed
    // together.
    m_condition = static_cast<Condition>(rule->operatorIndex);
    // A rule with nothing after its operator, such as "CN=", fails here.
    if (const long result = AddRuleValue(rule->after))
        return WARN_FAILURE("CVerifyDNRuleContext::AddRuleValue", result);
    return 0;
}

long CVerifyDNRuleContext::AddRuleValue(const std::string& value) {
    if (value.empty())
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    m_values.push_back(value);
    return 0;
}

bool CVerifyDNRuleContext::testRule(const X509* certificate, const std::string& value) const {
    if (!certificate || value.empty() || m_condition == Condition::Unset)
        return false;

    const X509_NAME* name =
        m_testsIssuer ? X509_get_issuer_name(certificate) : X509_get_subject_name(certificate);
    if (!name) {
        LOG_FAILURE("X509_get_some_name", CERTIFICATE_ERROR_NULL_POINTER);
        return false;
    }

    // An attribute can occur several times. With OU entries "Sales" and "Lab", "OU=Lab" holds at
    // the second entry and "OU!Lab" fails there. If the entries run out without a match, the
    // negative conditions hold, also for a name without the attribute. Any other error makes the
    // test fail under either kind.
    const bool wantsMatch = m_condition == Condition::SomeEquals || m_condition == Condition::SomeContains;
    std::string entry;
    // The search starts at -1, before the first entry, and relies on the call to move `position`
    // on; otherwise the loop would see the same entry again.
    for (int position = -1;;) {
        const long result = COpenSSLCertUtils::GetDistNameStringByNID(name, m_nid, entry, position);
        if (result != 0)
            return result == CERTIFICATE_ERROR_NO_SUCH_ENTRY && !wantsMatch;
        if (matches(entry, value))
            return wantsMatch;
    }
}

bool CVerifyDNRuleContext::matches(const std::string& entry, const std::string& value) const {
    // front() needs a value that is not empty, which testRule has checked. A leading "^" is not
    // part of the wanted text: "^acme" becomes "acme" and equals an entry "ACME", since both sides
    // are lowered.
    const bool ignoreCase = value.front() == kIgnoreCase;
    const std::string text = ignoreCase ? CStringUtils::toLower(entry) : entry;
    const std::string wanted = ignoreCase ? CStringUtils::toLower(value.substr(1)) : value;
    if (m_condition == Condition::SomeEquals || m_condition == Condition::NoneEquals)
        return text == wanted;
    return text.find(wanted) != std::string::npos;
}

long CVerifyDistName::Verify(const char* filter, const X509* certificate) {
    if (!filter || !certificate)
        return CERTIFICATE_ERROR_BAD_PARAMETER;

    zp::OwnedRules<CVerifyDNRuleContext> rules;
    if (const long result = parseDNFilter(filter, rules.get()))
        return result == kFailed ? result : LOG_FAILURE("CVerifyDistName::parseDNFilter", result);
    if (const long result = checkFilters(rules.get(), certificate))
        return result == kFailed ? result : LOG_FAILURE("CVerifyDistName::checkFilters", result);
    return 0;
}

long CVerifyDistName::parseDNFilter(const char* filter, std::list<CVerifyDNRuleContext*>& rules) {
    if (!filter)
        return CERTIFICATE_ERROR_BAD_PARAMETER;

    // A token without an operator is a further value for the latest rule. "CN=Alice,Bob,OU*Lab"
    // gives two rules: CN equal to Alice or Bob, and OU containing Lab. The list owns the rule;
    // this pointer just borrows it.
    CVerifyDNRuleContext* current = nullptr;
    for (const std::string& token : CStringUtils::tokenize(filter, ',')) {
        if (token.empty())
            return kFailed;
        if (CVerifyDNRuleContext::HasConditional(token)) {
            RETURN_IF_FAILED("CVerifyDNRuleContext::CVerifyDNRuleContext", zp::AppendRule(rules, token));
            current = rules.back();
        } else if (current) {
            PROPAGATE_FAILURE(current->AddRuleValue(token));
        }
    }
    // Values before the first rule are dropped, but there must be a rule.
    return current ? 0 : CERTIFICATE_ERROR_NULL_POINTER;
}

long CVerifyDistName::checkFilters(std::list<CVerifyDNRuleContext*>& rules, const X509* certificate) {
    // The codes are in the order of the fields of zp::RuleCodes: nothing to check, a null rule, a
    // mismatch.
    return zp::CheckRules(rules, certificate,
                          {CERTIFICATE_ERROR_BAD_PARAMETER, CERTIFICATE_ERROR_NULL_POINTER, kFailed});
}

// Also empties the list, so clearing it twice does not delete a rule twice.
void CVerifyDistName::clearFilters(std::list<CVerifyDNRuleContext*>& rules) {
    zp::DeleteRules(rules);
}
