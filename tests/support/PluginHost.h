// The plug-in as a host has it: loaded with dlopen and known only by its public header.
#pragma once

#include <dlfcn.h>

#include <functional>
#include <string>

#include <zp/Owner.h>

#include "tests/support/Mailbox.h"
#include "vpn/WebHelper/Plugin/WebHelperPlugin.h"

namespace zp::test {

struct PluginLibrary {
    PluginLibrary();

    Owner<void, dlclose> handle;
    decltype(&::GetAvailableInterfaces) GetAvailableInterfaces;
    decltype(&::CreatePlugin) CreatePlugin;
    decltype(&::DisposePlugin) DisposePlugin;
};

// The texts that a test leaves out are null.
struct Operation : IBrowserOperationV2 {
    explicit Operation(std::string startUrl) : url(std::move(startUrl)) {}

    WebHelperOperation GetOperation() const override { return operation; }
    WebHelperVisibility GetVisibility() const override { return visibility; }
    uint32_t GetTimeout() const override { return timeout; }
    const char* GetURL() const override { return url.c_str(); }
    const char* GetFinalURL() const override { return nullptr; }
    const char* GetCookieName() const override { return cookieName; }
    const char* GetErrorCookieName() const override { return nullptr; }
    const char* GetUserAgent() const override { return nullptr; }
    const char* GetTitle() const override { return nullptr; }
    bool IsExternalBrowser() const override { return external; }
    const char* GetOptions() const override { return options; }

    WebHelperOperation operation = WebHelperOperation::BrowseForCookie;
    WebHelperVisibility visibility = WebHelperVisibility::Show;
    uint32_t timeout = 0;
    std::string url;
    const char* cookieName = nullptr;
    const char* options = nullptr;
    bool external = false;
};

// Owns a plug-in that is registered and started, and takes it down in the proper order.
class PluginHost : public IWebHelperPluginCB {
public:
    PluginHost();
    ~PluginHost() override;

    IWebHelperPluginV3* operator->() const { return m_plugin; }

    int32_t Perform(const Operation& operation, const char* user = nullptr) const;
    // Performs the operation and waits for the next result.
    std::string Ask(const Operation& operation, const char* user = nullptr);

    // Each is the result's JSON name, then its cookie or its web message after a blank.
    Mailbox results;
    // If set before the operation, runs inside the callback.
    std::function<void(WebHelperResult)> insideCallback;

private:
    long ProcessBrowserResult(const IBrowserResult& result) override;

    PluginLibrary m_library;
    IWebHelperPluginV3* m_plugin;
};

// Where the plug-in looks for its two helpers.
std::string ApplicationHelperPath();
std::string ExternalHelperPath();

// Copies one of the programs built with the tests to `path`, which it returns.
std::string InstallProgram(const std::string& name, const std::string& path);

// Finds a line of the plug-in's, plain or verbose, that names one of its private steps where it should
// name the call that the host or the io thread made.
extern const char* const kLineOfAPrivateStep;

}  // namespace zp::test
