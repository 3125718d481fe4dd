/*
 * Compiles the text of a code requirement into lists of wanted values, and compares a signature's
 * fields with them. SecRequirementCreateWithString passes the text to Compile, which reads clauses
 * joined by "and" through one Scanner. Text outside this small grammar is refused whole, so no
 * clause is dropped silently. IsMetBy then answers from the lists alone.
 */
#include "platform/linux/Security/CodeRequirement.h"

#include <algorithm>

#include <Security/SecCode.h>

#include "platform/linux/CoreFoundation/Values.h"

namespace zp::security {
namespace {

constexpr char kWordCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789.-_";

// Takes tokens off the front of a text. A token is a word, a quoted text or any other single character.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_rest(text) {}

    // Looking consumes a token, so this has to be the last call on a scanner.
    bool AtEnd() { return next().empty(); }

    // Takes all of the tokens or none.
    bool Take(std::initializer_list<std::string_view> tokens) {
        // Tokens come off a copy, so a failed match leaves this scanner where it was and
        // CompileClause can try another form.
        Scanner ahead = *this;
        for (const std::string_view token : tokens) {
            if (ahead.next() != token)
                return false;
        }
        *this = ahead;
        return true;
    }

    bool TakeValue(std::vector<std::string>& values) {
        std::string_view token = next();
        // An unclosed quote is a token of one character: too short to strip, it fails the word
        // test below.
        if (token.size() >= 2 && token.front() == '"')
            token = token.substr(1, token.size() - 2);
        else if (token.find_first_of(kWordCharacters) != 0)
            return false;
        values.emplace_back(token);
        return IsPlainText(token) && token.find('\\') == std::string_view::npos;
    }

private:
    std::string_view next() {
        m_rest.remove_prefix(std::min(m_rest.find_first_not_of(' '), m_rest.size()));
        const std::string_view token = m_rest.substr(0, tokenLength());
        m_rest.remove_prefix(token.size());
        return token;
    }

    size_t tokenLength() const {
        // A symbol gives 0, raised to 1; a word that ends the text gives npos, which substr() cuts
        // to what is left. So "leaf[" is read as "leaf" and "[".
        if (m_rest.substr(0, 1) != "\"")
            return std::max<size_t>(m_rest.find_first_not_of(kWordCharacters), 1);
        const size_t closingQuote = m_rest.find('"', 1);
        return closingQuote == std::string_view::npos ? 1 : closingQuote + 1;
    }

    std::string_view m_rest;
};

bool CompileClause(Scanner& scanner, Requirement& requirement) {
    if (scanner.Take({"certificate", "leaf", "[", "subject.OU", "]", "="}))
        return scanner.TakeValue(requirement.signerUnits);
    if (scanner.Take({"identifier"}))
        return scanner.TakeValue(requirement.identifiers);
    return scanner.Take({"anchor", "apple", "generic"});
}

cf::Ref<Requirement> Compile(std::string_view text) {
    cf::Ref<Requirement> requirement = cf::Make<Requirement>();
    Scanner scanner(text);
    do {
        if (!CompileClause(scanner, *requirement))
            return nullptr;
    } while (scanner.Take({"and"}));
    // Tokens left over, such as an "or" and what follows it, refuse the whole text.
    return scanner.AtEnd() ? std::move(requirement) : nullptr;
}

// With nothing wanted this holds for any signature. An absent `actual` equals no value, and two
// different wanted values cannot both match.
bool AllEqual(const std::vector<std::string>& wanted, const std::optional<std::string>& actual) {
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](const std::string& value) { return value == actual; });
}

}  // namespace

bool Requirement::IsMetBy(const CodeSignature& signature) const {
    return AllEqual(signerUnits, signature.signerUnit) && AllEqual(identifiers, signature.identifier);
}

}  // namespace zp::security

OSStatus SecRequirementCreateWithString(CFStringRef text, SecCSFlags /*unused*/,
                                        SecRequirementRef* requirement) {
    if (!text || !requirement)
        return errSecParam;
    *requirement = zp::security::Compile(text->text).release();
    return *requirement ? errSecSuccess : errSecCSReqInvalid;
}
