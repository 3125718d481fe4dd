/*
 * Parses a template filter into rules and tests a certificate's two template extensions against
 * them. parseTIFilter builds the rule objects, and checkFilters hands them to zp::CheckRules. For
 * a test, testRule finds each extension by its registered number, decodes it to UTF-16 text and
 * judges by the position at which the value is found. The numbers come from RegisterExtensions, so
 * a rule cannot be constructed successfully until both are registered.
 */
#include "vpn/CommonCrypt/Certificates/VerifyTemplateIdentifier.h"

#include <optional>
#include <vector>

#include <openssl/err.h>
#include <openssl/objects.h>

#include <zp/Der.h>
#include <zp/ErrorQueueGuard.h>
#include <zp/ThreadSafety.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/StringUtils.h"
#include "vpn/CommonCrypt/Certificates/RuleList.h"

namespace {

// In the order of CVerifyTIRuleContext::Condition.
constexpr std::string_view sm_sFilterConditions[] = {"=", "!", ">"};

// OpenSSL's numbers of the two extensions.
struct Registration {
    // True while at least one of the two numbers is still missing.
    bool ms_addOBJ = true;
    short ms_nameNID = NID_undef;
    short ms_infoNID = NID_undef;
};

// Gives NID_undef on failure. An identifier that OpenSSL already knows is no failure: its existing
// number is looked up and used.
short RegisterObject(const char* oid, const char* shortName, const char* longName) {
    const zp::ErrorQueueGuard errors;
    if (const int nid = OBJ_create(oid, shortName, longName))
        return static_cast<short>(nid);

    const unsigned long error = ERR_peek_last_error();
    if (ERR_GET_REASON(error) == OBJ_R_OID_EXISTS)
        return static_cast<short>(OBJ_txt2nid(oid));

    char text[512];
    ERR_error_string_n(error, text, sizeof text);
    LOG_ERROR("OBJ_create failed for OID %s with error %lXh, '%s'", oid, error, text);
    return NID_undef;
}

// Tries again on every call until it has succeeded.
Registration RegisterExtensions() {
    static zp::Mutex mutex;
    static Registration state ZP_GUARDED_BY(mutex);

    // The lock covers both the registration and the copy that is returned, so callers can read
    // their copy without it. If only one number was obtained, the next call registers both again,
    // and the one that exists comes back through the OID_EXISTS branch.
    const zp::MutexLock held(mutex);
    if (state.ms_addOBJ) {
        state.ms_infoNID = RegisterObject("1.3.6.1.4.1.311.21.7", "TI", "Template Information");
        state.ms_nameNID = RegisterObject("1.3.6.1.4.1.311.20.2", "TN", "Template Name");
        state.ms_addOBJ = state.ms_infoNID == NID_undef || state.ms_nameNID == NID_undef;
    }
    return state;
}

// One code unit for each byte.
std::u16string Widen(std::string_view text) {
    std::u16string units;
    // Without the cast, a byte such as 0xE9 would become 0xFFE9 where char is signed, instead of
    // 0x00E9.
    for (const char byte : text)
        units.push_back(static_cast<unsigned char>(byte));
    return units;
}

// A view of one DER element inside a buffer that it does not own. `content` points past the
// header, and the buffer must outlive the item.
struct DerItem {
    const uint8_t* content = nullptr;
    long length = 0;
    int tag = 0;
    int tagClass = 0;

    // The class counts as well as the number: a context-specific tag 30 is not a BMPString,
    // although the universal tag 30 is.
    bool Is(int universalTag) const { return tagClass == V_ASN1_UNIVERSAL && tag == universalTag; }
    // Compares lengths, so that no pointer past the buffer is formed. Call it before End, which
    // adds the length unchecked.
    bool EndsBy(const uint8_t* limit) const { return length >= 0 && length <= limit - content; }
    const uint8_t* End() const { return content + length; }
};

std::optional<DerItem> ReadHeader(const uint8_t* begin, const uint8_t* limit) {
    constexpr int kErrorFlag = 0x80;
    DerItem item{begin};
    // ASN1_get_object moves `content` from the start of the header to its end, and reports an
    // error through bit 0x80 of its result.
    if (ASN1_get_object(&item.content, &item.length, &item.tag, &item.tagClass, limit - begin) & kErrorFlag)
        return std::nullopt;
    return item;
}

std::u16string ReadTemplateName(const DerItem& text) {
    // The loop below reads two bytes at a time, so an odd length would take it past the end.
    if (text.length % 2 != 0)
        return FAIL_WITH(u"", "Invalid BMPString length.");

    std::u16string name;
    // BMPString units are big-endian: the bytes 0x00 0x55 give 0x0055, "U".
    for (const uint8_t* unit = text.content; unit < text.End(); unit += 2)
        name.push_back(static_cast<char16_t>(unit[0] << 8 | unit[1]));
    return name;
}

// The last object identifier of the sequence. Its other items are version numbers.
std::u16string ReadTemplateInformation(const DerItem& sequence, const uint8_t* extensionEnd) {
    std::u16string identifier;
    // Each step moves past at least a header, and EndsBy keeps every item within the sequence, so
    // the loop ends exactly at its end. One malformed item discards an identifier that was already
    // found.
    for (const uint8_t* next = sequence.content; next < sequence.End();) {
        const std::optional<DerItem> item = ReadHeader(next, sequence.End());
        if (!item)
            return FAIL_WITH(u"", "Failed to parse Template Information sequence item.");
        if (!item->EndsBy(sequence.End()))
            return FAIL_WITH(u"", "Invalid item length in Template Information.");

        if (item->Is(V_ASN1_OBJECT)) {
            // The decoder needs the whole element, header included, so it starts at `next` and not
            // at the item's content.
            const auto object = zp::DecodeDer<zp::Asn1ObjectPtr>(d2i_ASN1_OBJECT, next, item->End() - next);
            if (!object)
                return FAIL_WITH(u"", "Failed to parse OID in Template Information.");
            char text[256] = {};
            // With 0 as the last argument, OBJ_obj2txt writes a name if OpenSSL has one for the
            // object, and dotted digits otherwise. Rule values are compared with that text.
            if (OBJ_obj2txt(text, sizeof text, object.get(), 0) > 0) {
                LOG_NOTE("Template Information OID: %s", text);
                identifier = Widen(text);
            }
        }
        next = item->End();
    }
    if (sequence.End() != extensionEnd)
        LOG_NOTE("Unexpected leftover data in Template Information.");
    return identifier;
}

}  // namespace

CVerifyTIRuleContext::CVerifyTIRuleContext(long& result, const std::string& ruleText) {
    // Comes first because testRule needs both numbers. The outcome goes into `result`, which the
    // creator must check before using the rule.
    if (RegisterExtensions().ms_addOBJ) {
        result = LOG_FAILURE("CVerifyTIRuleContext::CVerifyTIRuleContext",
                             VERIFYTEMPLATEIDENTIFIER_ERROR_NOT_INITIALIZED);
    } else if (ruleText.empty()) {
        result = VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER;
    } else {
        result = parseRule(ruleText);
        if (result != 0)
            LOG_FAILURE("CVerifyTIRuleContext::parseRule", result);
    }
}

bool CVerifyTIRuleContext::HasConditional(const std::string& token) {
    return zp::SplitAtOperator(token, sm_sFilterConditions).has_value();
}

long CVerifyTIRuleContext::parseRule(const std::string& ruleText) {
    if (ruleText.empty())
        return VERIFYTEMPLATEIDENTIFIER_ERROR_NULL_POINTER;

    const auto rule = zp::SplitAtOperator(ruleText, sm_sFilterConditions);
    if (!rule)
        return LOG_FAILURE("CTokenParser::NextToken", VERIFYTEMPLATEIDENTIFIER_ERROR_OPERATOR_NOT_FOUND,
                           "Failed to parse: %s", ruleText.c_str());
    // "Machine>" stores "Machine" and then sets Contains, the operator's index being 2. "=Machine"
    // has nothing before its operator, so it is refused and the condition stays Unset.
    if (const long result = AddRuleValue(rule->before))
        return NOTE_FAILURE("CVerifyTIRuleContext::AddRuleValue", result);
    m_condition = static_cast<Condition>(rule->operatorIndex);
    return 0;
}

long CVerifyTIRuleContext::AddRuleValue(const std::string& value) {
    if (value.empty())
        return VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER;
    m_values.push_back(value);
    return 0;
}

bool CVerifyTIRuleContext::testRule(const X509* certificate, const std::string& value) const {
    // An empty value would be found at position 0 of any text, even that of a missing extension.
    if (!certificate || value.empty())
        return false;

    const Registration nids = RegisterExtensions();
    const std::u16string wanted = Widen(value);
    // find gives 0 for a text that begins with the value and npos for one that lacks it. "User" in
    // "MachineUser" is found at 7, which satisfies ">" but not "=".
    const size_t inName =
        getDataFromExtension(getExtensionFromOID(certificate, nids.ms_nameNID)).find(wanted);
    const size_t inInfo =
        getDataFromExtension(getExtensionFromOID(certificate, nids.ms_infoNID)).find(wanted);

    switch (m_condition) {
    case Condition::BeginsWith:
        return inName == 0 || inInfo == 0;
    case Condition::DoesNotBeginWith:
        // A missing or malformed extension yields an empty text, in which nothing is found, so it
        // counts as not beginning with the value.
        return inName != 0 && inInfo != 0;
    case Condition::Contains:
        return inName != std::u16string::npos || inInfo != std::u16string::npos;
    default:
        return FAIL_WITH(false, "Invalid TITEST conditional");
    }
}

X509_EXTENSION* CVerifyTIRuleContext::getExtensionFromOID(const X509* certificate, const short& nid) {
    // NID_undef is 0, so an extension that was never registered is refused here.
    if (!certificate || nid < 1)
        return nullptr;
    const zp::ErrorQueueGuard errors;
    // The search begins before the first extension. If it finds none it gives -1, for which
    // X509_get_ext returns null.
    return X509_get_ext(certificate, X509_get_ext_by_NID(certificate, nid, -1));
}

std::u16string CVerifyTIRuleContext::getDataFromExtension(X509_EXTENSION* extension) {
    if (!extension) {
        LOG_NOTE("Extension cannot be a nullptr.");
        return {};
    }
    const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(extension);
    if (!value || !ASN1_STRING_get0_data(value) || ASN1_STRING_length(value) <= 0)
        return FAIL_WITH(u"", "Extension data cannot be null or empty.");

    const zp::ErrorQueueGuard errors;
    const uint8_t* begin = ASN1_STRING_get0_data(value);
    const uint8_t* end = begin + ASN1_STRING_length(value);
    const std::optional<DerItem> item = ReadHeader(begin, end);
    if (!item)
        return FAIL_WITH(u"", "Failed to parse extension ASN.1 header.");
    // Both readers below call End, which relies on this check.
    if (!item->EndsBy(end))
        return FAIL_WITH(u"", "Invalid extension ASN.1 length.");

    // The element's type chooses the reader, not the extension it came from.
    if (item->Is(V_ASN1_BMPSTRING))
        return ReadTemplateName(*item);
    if (item->Is(V_ASN1_SEQUENCE))
        return ReadTemplateInformation(*item, end);
    return FAIL_WITH(u"", "Unexpected Template type.");
}

long CVerifyTemplateIdentifier::Verify(const char* filter, const X509* certificate) {
    if (!filter || !certificate)
        return VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER;

    // The owner exists before parsing starts, because a failed parse can leave rules in the list.
    zp::OwnedRules<CVerifyTIRuleContext> rules;
    RETURN_IF_FAILED("CVerifyTemplateIdentifier::parseTIFilter", parseTIFilter(filter, rules.get()));
    const long result = checkFilters(rules.get(), certificate);
    // A mismatch is an ordinary answer and is not logged as a failure.
    if (result != 0 && result != VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH)
        LOG_FAILURE("CVerifyTemplateIdentifier::checkFilters", result);
    return result;
}

long CVerifyTemplateIdentifier::parseTIFilter(const char* filter, std::list<CVerifyTIRuleContext*>& rules) {
    if (!filter)
        return VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER;

    // A filter may be empty, or end in a comma.
    std::vector<std::string> tokens = CStringUtils::tokenize(filter, ',');
    // back() needs at least one token, even for an empty filter. One trailing empty token is
    // forgiven; "User=,," still has another, which fails below.
    if (tokens.back().empty())
        tokens.pop_back();

    CVerifyTIRuleContext* current = nullptr;
    // For "User=,Machine,Test!", "User=" opens a rule, "Machine" joins it as a second value and
    // "Test!" opens another. A value ahead of the first operator has no rule to join and ends the
    // parse. Blanks are trimmed from a token that opens a rule, but stay on a further value.
    for (const std::string& token : tokens) {
        if (token.empty())
            return VERIFYTEMPLATEIDENTIFIER_ERROR_PARSER_FAIL;
        if (CVerifyTIRuleContext::HasConditional(token)) {
            RETURN_IF_FAILED("CVerifyTIRuleContext::CVerifyTIRuleContext",
                             zp::AppendRule(rules, CStringUtils::removeLeadingAndTrailingWhitespaces(token)));
            current = rules.back();
        } else if (current) {
            PROPAGATE_FAILURE(current->AddRuleValue(token));
        } else {
            LOG_NOTE("CVerifyTIRuleContext::AddRuleValue");
            return VERIFYTEMPLATEIDENTIFIER_ERROR_NULL_POINTER;
        }
    }
    return 0;
}

long CVerifyTemplateIdentifier::checkFilters(std::list<CVerifyTIRuleContext*>& rules,
                                             const X509* certificate) {
    constexpr zp::RuleCodes kCodes{VERIFYTEMPLATEIDENTIFIER_ERROR_BAD_PARAMETER,
                                   VERIFYTEMPLATEIDENTIFIER_ERROR_NULL_POINTER,
                                   VERIFYTEMPLATEIDENTIFIER_ERROR_FAILED_MATCH};
    const long result = zp::CheckRules(rules, certificate, kCodes);
    if (result == kCodes.nullRule)
        LOG_NOTE("Context cannot be null when checking filters");
    return result;
}

void CVerifyTemplateIdentifier::clearFilters(std::list<CVerifyTIRuleContext*>& rules) {
    zp::DeleteRules(rules);
}
