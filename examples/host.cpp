// A host: it loads the library, asks for one cookie and prints the result.

#include <dlfcn.h>

#include <future>
#include <iostream>
#include <vector>

#include <zp/Owner.h>

#include "vpn/WebHelper/Plugin/WebHelperPlugin.h"

namespace {

const char* JsonName(WebHelperResult result) {
    switch (result) {
#define NAME_CASE(enumerator, value, name) \
    case WebHelperResult::enumerator:      \
        return name;
        ZP_WEB_HELPER_RESULTS(NAME_CASE)
    }
    return "undefined";
}

class SignOn : public IBrowserOperation {
public:
    SignOn(const char* url, const char* cookieName) : m_url(url), m_cookieName(cookieName) {}

    WebHelperOperation GetOperation() const override { return WebHelperOperation::BrowseForCookie; }
    WebHelperVisibility GetVisibility() const override { return WebHelperVisibility::Show; }
    uint32_t GetTimeout() const override { return 0; }
    const char* GetURL() const override { return m_url; }
    const char* GetFinalURL() const override { return ""; }
    const char* GetCookieName() const override { return m_cookieName; }
    const char* GetErrorCookieName() const override { return ""; }
    const char* GetUserAgent() const override { return "Orvanta example host"; }
    const char* GetTitle() const override { return "Sign on"; }
    bool IsExternalBrowser() const override { return false; }

private:
    const char* m_url;
    const char* m_cookieName;
};

struct Outcome {
    WebHelperResult result;
    std::string cookie;
};

// The callback comes on another thread and holds the plug-in up, so it only passes a copy on.
class FirstResult : public IWebHelperPluginCB {
public:
    long ProcessBrowserResult(const IBrowserResult& result) override {
        std::call_once(m_first, [&] { m_promise.set_value({result.GetResult(), result.GetCookieValue()}); });
        return 0;
    }

    Outcome Wait() { return m_outcome.get(); }

private:
    std::once_flag m_first;
    std::promise<Outcome> m_promise;
    std::future<Outcome> m_outcome = m_promise.get_future();
};

Outcome Run(IWebHelperPlugin& plugin, const SignOn& signOn) {
    FirstResult callback;
    Outcome outcome{WebHelperResult::ErrorUnknown, {}};
    plugin.Register(&callback);
    if (plugin.Start() == PLUGIN_SUCCESS) {
        // A helper that cannot be launched is reported to the callback too.
        const int32_t status = plugin.PerformBrowserOperation(&signOn, false, nullptr, nullptr);
        if (status != PLUGIN_INVALID_STATE && status != PLUGIN_BAD_ARGUMENT)
            outcome = callback.Wait();
        plugin.Stop();
    }
    plugin.Unregister(&callback);
    return outcome;
}

int Complain(const char* text) {
    std::cerr << text << '\n';
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<const char*> arguments(argv + 1, argv + argc);
    if (arguments.size() != 3)
        return Complain("usage: example_host LIBRARY URL COOKIE_NAME");

    const zp::Owner<void, dlclose> library(dlopen(arguments[0], RTLD_NOW));
    if (!library)
        return Complain(dlerror());
    const auto create = reinterpret_cast<decltype(&CreatePlugin)>(dlsym(library.get(), "CreatePlugin"));
    const auto dispose = reinterpret_cast<decltype(&DisposePlugin)>(dlsym(library.get(), "DisposePlugin"));
    Plugin* plugin = create && dispose ? create(zp::settings::kPluginInterfaceId) : nullptr;
    if (!plugin)
        return Complain("The library offers no web-helper plug-in.");

    const Outcome outcome = Run(static_cast<IWebHelperPlugin&>(*plugin), SignOn(arguments[1], arguments[2]));
    dispose(plugin);

    std::cout << JsonName(outcome.result) << (outcome.cookie.empty() ? "" : " ") << outcome.cookie << '\n';
    return outcome.result == WebHelperResult::SuccessWithCookie ? 0 : 1;
}
