// What the distinguished-name and the template filters do alike. Each is a list of rules; a rule has an
// operator and one or more values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

namespace zp {

struct RuleText {
    size_t operatorIndex;
    std::string before;
    std::string after;
};

// Cuts `text` at the first of `operators`, in their order, that it holds anywhere.
template <size_t Count>
std::optional<RuleText> SplitAtOperator(const std::string& text, const std::string_view (&operators)[Count]) {
    for (size_t index = 0; index < Count; ++index) {
        const size_t at = text.find(operators[index]);
        if (at != std::string::npos)
            return RuleText{index, text.substr(0, at), text.substr(at + operators[index].size())};
    }
    return std::nullopt;
}

// Returns the code of the rule's constructor. A rule that fails is not appended.
template <typename Rule>
long AppendRule(std::list<Rule*>& rules, const std::string& text) {
    long result = 0;
    auto rule = std::make_unique<Rule>(result, text);
    if (result == 0) {
        rules.emplace_back();
        rules.back() = rule.release();
    }
    return result;
}

// A filter module's own codes for the outcomes of CheckRules.
struct RuleCodes {
    long nothingToCheck;
    long nullRule;
    long mismatch;
};

// 0 if every rule holds. A rule holds if one of its values does.
template <typename Rule>
long CheckRules(const std::list<Rule*>& rules, const X509* certificate, const RuleCodes& codes) {
    if (!certificate || rules.empty())
        return codes.nothingToCheck;

    for (const Rule* rule : rules) {
        if (!rule)
            return codes.nullRule;
        const auto holds = [&](const std::string& value) { return rule->testRule(certificate, value); };
        if (std::none_of(rule->GetRuleValues().begin(), rule->GetRuleValues().end(), holds))
            return codes.mismatch;
    }
    return 0;
}

template <typename Rule>
void DeleteRules(std::list<Rule*>& rules) {
    for (const Rule* rule : rules)
        delete rule;
    rules.clear();
}

// A list of rules that are deleted with it.
template <typename Rule>
class OwnedRules {
public:
    OwnedRules() = default;
    OwnedRules(const OwnedRules&) = delete;
    OwnedRules& operator=(const OwnedRules&) = delete;
    ~OwnedRules() { DeleteRules(m_rules); }

    std::list<Rule*>& get() { return m_rules; }

private:
    std::list<Rule*> m_rules;
};

}  // namespace zp
