// The two messages of the browser IPC. Each is one compact JSON object whose members are all strings,
// followed by a newline.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "vpn/Common/IPC-JSON/BrowserTypes.h"

struct ZP_EXPORT EnumClassHash {
    template <typename Enum>
    size_t operator()(Enum value) const {
        return static_cast<size_t>(value);
    }
};

template <typename Enum>
using JsonNameMap = std::unordered_map<Enum, std::string, EnumClassHash>;

extern ZP_EXPORT const JsonNameMap<WebHelperOperation> s_operationStrMap;
extern ZP_EXPORT const JsonNameMap<WebHelperVisibility> s_visibilityStrMap;
extern ZP_EXPORT const JsonNameMap<WebHelperResult> s_resultStrMap;

// The names that people read.
extern ZP_EXPORT const std::map<WebHelperOperation, std::string> g_WebHelperOperationNamesMap;
extern ZP_EXPORT const std::map<WebHelperVisibility, std::string> g_WebHelperVisibilityNamesMap;

// Both calls log why they fail. A message whose kind is "undefined" can be written but not read.
class ZP_EXPORT IJSONIpcMessage {
public:
    virtual bool Serialize(std::string& out) const = 0;
    virtual bool Deserialize(const std::string& in) = 0;
    virtual ~IJSONIpcMessage() = default;
};

class ZP_EXPORT CBrowserOperation : public IJSONIpcMessage, public IBrowserOperationV2 {
public:
    CBrowserOperation() = default;
    CBrowserOperation(WebHelperOperation operation, WebHelperVisibility visibility, uint32_t timeout,
                      const std::string& url, const std::string& finalUrl, const std::string& cookieName,
                      const std::string& errorCookieName, const std::string& userAgent,
                      const std::string& title, bool externalBrowser, const std::string& options);

    // The external flag is not part of the message: it is neither written nor changed by reading.
    bool Serialize(std::string& out) const override;
    bool Deserialize(const std::string& in) override;

    // Leaves the time-out and the options as they are.
    void Clear();

    WebHelperOperation GetOperation() const override { return m_operation; }
    WebHelperVisibility GetVisibility() const override { return m_visibility; }
    uint32_t GetTimeout() const override { return m_timeout; }
    const char* GetURL() const override { return m_url.c_str(); }
    const char* GetFinalURL() const override { return m_finalUrl.c_str(); }
    const char* GetCookieName() const override { return m_cookieName.c_str(); }
    const char* GetErrorCookieName() const override { return m_errorCookieName.c_str(); }
    const char* GetUserAgent() const override { return m_userAgent.c_str(); }
    const char* GetTitle() const override { return m_title.c_str(); }
    bool IsExternalBrowser() const override { return m_externalBrowser; }
    const char* GetOptions() const override { return m_options.c_str(); }

private:
    struct TextMember;
    static const TextMember sm_textMembers[];

    WebHelperOperation m_operation = WebHelperOperation::Undefined;
    WebHelperVisibility m_visibility = WebHelperVisibility::Hide;
    uint32_t m_timeout = 0;
    bool m_externalBrowser = false;
    std::string m_url;
    std::string m_finalUrl;
    std::string m_cookieName;
    std::string m_errorCookieName;
    std::string m_userAgent;
    std::string m_title;
    std::string m_options;
};

class ZP_EXPORT CBrowserResult : public IJSONIpcMessage, public IBrowserResult {
public:
    CBrowserResult() = default;
    explicit CBrowserResult(WebHelperResult result) : m_result(result) {}

    bool Serialize(std::string& out) const override;
    bool Deserialize(const std::string& in) override;

    void Clear();

    WebHelperResult GetResult() const override { return m_result; }
    const char* GetCookieValue() const override { return m_cookieValue.c_str(); }
    const char* GetWebMessage() const override { return m_webMessage.c_str(); }

private:
    WebHelperResult m_result = WebHelperResult::Undefined;
    std::string m_cookieValue;
    std::string m_webMessage;
};
