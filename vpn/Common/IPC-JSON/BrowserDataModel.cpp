#include "vpn/Common/IPC-JSON/BrowserDataModel.h"

#include <charconv>

#include "vpn/Common/IPC-JSON/JsonObject.h"
#include "vpn/Common/Logging/Log.h"

#define OPERATION_NAME(name, value, json, display) {WebHelperOperation::name, json},
#define OPERATION_LABEL(name, value, json, display) {WebHelperOperation::name, display},
#define VISIBILITY_NAME(name, value, json, display) {WebHelperVisibility::name, json},
#define VISIBILITY_LABEL(name, value, json, display) {WebHelperVisibility::name, display},
#define RESULT_NAME(name, value, json) {WebHelperResult::name, json},

const JsonNameMap<WebHelperOperation> s_operationStrMap = {ZP_WEB_HELPER_OPERATIONS(OPERATION_NAME)};
const JsonNameMap<WebHelperVisibility> s_visibilityStrMap = {ZP_WEB_HELPER_VISIBILITIES(VISIBILITY_NAME)};
const JsonNameMap<WebHelperResult> s_resultStrMap = {ZP_WEB_HELPER_RESULTS(RESULT_NAME)};

const std::map<WebHelperOperation, std::string> g_WebHelperOperationNamesMap = {
    ZP_WEB_HELPER_OPERATIONS(OPERATION_LABEL)};
const std::map<WebHelperVisibility, std::string> g_WebHelperVisibilityNamesMap = {
    ZP_WEB_HELPER_VISIBILITIES(VISIBILITY_LABEL)};

namespace {

// Far above any message of the browser IPC, whose frames from the helper hold at most 2 KiB: the work
// of parsing grows faster than the text.
constexpr size_t kLargestMessage = size_t{64} << 10;

template <typename Enum>
Enum FromJsonName(const JsonNameMap<Enum>& names, const std::string& wanted) {
    for (const auto& [value, name] : names) {
        if (name == wanted)
            return value;
    }
    return Enum::Undefined;
}

uint32_t NumberOrZero(const std::string& text) {
    uint32_t number = 0;
    const char* end = text.data() + text.size();
    return std::from_chars(text.data(), end, number).ptr == end ? number : 0;
}

}  // namespace

struct CBrowserOperation::TextMember {
    const char* name;
    std::string CBrowserOperation::*field;
};

// The members that any operation may carry, in the order in which they are written.
const CBrowserOperation::TextMember CBrowserOperation::sm_textMembers[] = {
    {"url", &CBrowserOperation::m_url},
    {"final_url", &CBrowserOperation::m_finalUrl},
    {"cookie_name", &CBrowserOperation::m_cookieName},
    {"error_cookie_name", &CBrowserOperation::m_errorCookieName},
    {"user_agent", &CBrowserOperation::m_userAgent},
    {"options", &CBrowserOperation::m_options},
};

CBrowserOperation::CBrowserOperation(WebHelperOperation operation, WebHelperVisibility visibility,
                                     uint32_t timeout, const std::string& url, const std::string& finalUrl,
                                     const std::string& cookieName, const std::string& errorCookieName,
                                     const std::string& userAgent, const std::string& title,
                                     bool externalBrowser, const std::string& options)
    : m_operation(operation),
      m_visibility(visibility),
      m_timeout(timeout),
      m_externalBrowser(externalBrowser),
      m_url(url),
      m_finalUrl(finalUrl),
      m_cookieName(cookieName),
      m_errorCookieName(errorCookieName),
      m_userAgent(userAgent),
      m_title(title),
      m_options(options) {}

void CBrowserOperation::Clear() {
    *this = CBrowserOperation(WebHelperOperation::Undefined, WebHelperVisibility::Hide, m_timeout, {}, {}, {},
                              {}, {}, {}, false, m_options);
}

bool CBrowserOperation::Serialize(std::string& out) const try {
    out.clear();
    const auto operation = s_operationStrMap.find(m_operation);
    if (operation == s_operationStrMap.end())
        return FAIL_WITH(false, "Undefined browser operation type.");
    const auto visibility = s_visibilityStrMap.find(m_visibility);
    if (visibility == s_visibilityStrMap.end())
        return FAIL_WITH(false, "Undefined browser visibility type.");

    const bool opensPage =
        m_operation == WebHelperOperation::Browse || m_operation == WebHelperOperation::BrowseForCookie;
    zp::JsonObject json;
    json.Add("operation", operation->second);
    if (opensPage || m_operation == WebHelperOperation::SetVisibility)
        json.Add("show", visibility->second);
    if (m_operation == WebHelperOperation::Browse)
        json.Add("timeout", std::to_string(m_timeout));
    if (opensPage)
        json.AddUnlessEmpty("title", m_title);
    for (const auto& [name, field] : sm_textMembers)
        json.AddUnlessEmpty(name, this->*field);
    out = json.ToString();
    return true;
} catch (const std::exception& exception) {
    return FAIL_WITH(false, "Caught serialization exception - %s", exception.what());
}

bool CBrowserOperation::Deserialize(const std::string& in) try {
    if (in.size() > kLargestMessage)
        return FAIL_WITH(false, "The browser message is larger than %zu bytes.", kLargestMessage);
    const auto json = zp::JsonObject::Parse(in);
    m_operation = FromJsonName(s_operationStrMap, json.Get("operation"));
    if (m_operation == WebHelperOperation::Undefined)
        return FAIL_WITH(false, "Undefined browser operation type.");
    m_visibility = FromJsonName(s_visibilityStrMap, json.Get("show", "hide"));
    if (m_visibility == WebHelperVisibility::Undefined)
        return FAIL_WITH(false, "Undefined browser visibility type.");

    m_timeout = NumberOrZero(json.Get("timeout"));
    m_title = json.Get("title");
    for (const auto& [name, field] : sm_textMembers)
        this->*field = json.Get(name);
    return true;
} catch (const std::exception& exception) {
    return FAIL_WITH(false, "Caught deserialization exception - %s", exception.what());
}

void CBrowserResult::Clear() {
    *this = CBrowserResult();
}

bool CBrowserResult::Serialize(std::string& out) const try {
    out.clear();
    const auto result = s_resultStrMap.find(m_result);
    if (result == s_resultStrMap.end())
        return FAIL_WITH(false, "Undefined browser result type: %i", static_cast<int>(m_result));

    zp::JsonObject json;
    json.Add("result", result->second);
    json.AddUnlessEmpty("cookie_value", m_cookieValue);
    json.AddUnlessEmpty("web_message", m_webMessage);
    out = json.ToString();
    return true;
} catch (const std::exception& exception) {
    return FAIL_WITH(false, "Caught serialization exception - %s", exception.what());
}

bool CBrowserResult::Deserialize(const std::string& in) try {
    if (in.size() > kLargestMessage)
        return FAIL_WITH(false, "The browser message is larger than %zu bytes.", kLargestMessage);
    const auto json = zp::JsonObject::Parse(in);
    m_result = FromJsonName(s_resultStrMap, json.Get("result"));
    if (m_result == WebHelperResult::Undefined)
        return FAIL_WITH(false, "Undefined browser result type.");

    m_cookieValue = json.Get("cookie_value");
    m_webMessage = json.Get("web_message");
    return true;
} catch (const std::exception& exception) {
    return FAIL_WITH(false, "Caught deserialization exception - %s", exception.what());
}
