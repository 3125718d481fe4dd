// The vocabulary that the host, the plug-in and the browser helper share. This header needs nothing
// from the library, so a host that loads it at run time can include it.
#pragma once

#include <cstdint>

#include <zp/Export.h>

// X(enumerator, value, JSON name[, display name])
// clang-format off
#define ZP_WEB_HELPER_OPERATIONS(X)                                  \
    X(Browse,           0, "browse",            "Browse")            \
    X(BrowseForCookie, -1, "browse_for_cookie", "Browse For Cookie") \
    X(Terminate,       -2, "terminate",         "Terminate")         \
    X(Reset,           -3, "reset",             "Reset")             \
    X(SetVisibility,   -4, "set_visibility",    "Set Visibility")    \
    X(Undefined,       -5, "undefined",         "Undefined")

#define ZP_WEB_HELPER_VISIBILITIES(X)                  \
    X(Undefined,  -1, "undefined",    "Undefined")     \
    X(Hide,        0, "hide",         "Hide")          \
    X(Show,        1, "show",         "Show")          \
    X(ShowTopmost, 2, "show_topmost", "Show Topmost")

#define ZP_WEB_HELPER_RESULTS(X)                              \
    X(Ready,                    0, "ready")                   \
    X(Cancel,                  -1, "cancel")                  \
    X(Success,                 -2, "success")                 \
    X(SuccessWithCookie,       -3, "success_with_cookie")     \
    X(ErrorCookie,             -4, "error_cookie")            \
    X(ErrorNavigation,         -5, "error_navi")              \
    X(ErrorCertificate,        -6, "error_cert")              \
    X(ErrorTimeout,            -7, "error_timeout")           \
    X(ErrorMissingDependency,  -8, "error_missing_dependency") \
    X(ErrorClientTerminated,   -9, "error_client_terminated") \
    X(ErrorUnknown,           -10, "error_unknown")           \
    X(Undefined,              -11, "undefined")               \
    X(ErrorAborted,           -12, "error_aborted")           \
    X(Event,                  -13, "event")
// clang-format on

#define ZP_ENUMERATOR(name, value, ...) name = value,
enum class WebHelperOperation : int32_t { ZP_WEB_HELPER_OPERATIONS(ZP_ENUMERATOR) };
enum class WebHelperVisibility : int8_t { ZP_WEB_HELPER_VISIBILITIES(ZP_ENUMERATOR) };
enum class WebHelperResult : int32_t { ZP_WEB_HELPER_RESULTS(ZP_ENUMERATOR) };
#undef ZP_ENUMERATOR

// What the host wants the browser to do. The texts belong to the object, and null counts as empty.
class ZP_EXPORT IBrowserOperation {
public:
    virtual ~IBrowserOperation() = default;

    virtual WebHelperOperation GetOperation() const = 0;
    virtual WebHelperVisibility GetVisibility() const = 0;
    // Reaches the helper unchanged, and only with Browse. Its unit is for the host and the helper to agree.
    virtual uint32_t GetTimeout() const = 0;
    virtual const char* GetURL() const = 0;
    virtual const char* GetFinalURL() const = 0;
    virtual const char* GetCookieName() const = 0;
    virtual const char* GetErrorCookieName() const = 0;
    virtual const char* GetUserAgent() const = 0;
    virtual const char* GetTitle() const = 0;
    // Which of the two helpers to launch, if none is running.
    virtual bool IsExternalBrowser() const = 0;
};

class ZP_EXPORT IBrowserOperationV2 : public IBrowserOperation {
public:
    virtual const char* GetOptions() const = 0;
};

// What came of it. The texts belong to the object and are never null.
class ZP_EXPORT IBrowserResult {
public:
    virtual ~IBrowserResult() = default;

    virtual WebHelperResult GetResult() const = 0;
    virtual const char* GetCookieValue() const = 0;
    virtual const char* GetWebMessage() const = 0;
};
