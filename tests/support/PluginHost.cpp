/*
 * Loads the plug-in library and plays its host. PluginLibrary resolves the three entry points;
 * PluginHost creates the plug-in, registers itself and starts it, and its destructor undoes this
 * in reverse. Results come back through ProcessBrowserResult, which puts them as text into
 * `results`, where Ask picks them up.
 */
#include "tests/support/PluginHost.h"

#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

template <typename Function>
void Resolve(void* library, const char* name, Function*& function) {
    // If the library did not load, dlsym is not called, so dlerror below still gives the reason of
    // dlopen.
    function = library ? reinterpret_cast<Function*>(dlsym(library, name)) : nullptr;
    if (!function)
        throw std::runtime_error(dlerror());
}

}  // namespace

// RTLD_NOW makes an unresolved symbol fail here and not at some later call.
PluginLibrary::PluginLibrary() : handle(dlopen(ZP_LIBRARY_FILE, RTLD_NOW)) {
    Resolve(handle.get(), "GetAvailableInterfaces", GetAvailableInterfaces);
    Resolve(handle.get(), "CreatePlugin", CreatePlugin);
    Resolve(handle.get(), "DisposePlugin", DisposePlugin);
}

PluginHost::PluginHost()
    : m_plugin(static_cast<IWebHelperPluginV3*>(m_library.CreatePlugin(settings::kPluginInterfaceId))) {
    if (!m_plugin || m_plugin->Register(this) != 0 || m_plugin->Start() != 0)
        throw std::runtime_error("the plug-in does not start");
}

PluginHost::~PluginHost() {
    m_plugin->Stop();
    m_plugin->Unregister(this);
    m_library.DisposePlugin(m_plugin);
}

int32_t PluginHost::Perform(const Operation& operation, const char* user) const {
    return m_plugin->PerformBrowserOperationV2(&operation, user != nullptr, nullptr, user);
}

// A refused operation is not waited for. After any other status this takes the next entry of
// `results`, so entries left from earlier operations should be taken out first.
std::string PluginHost::Ask(const Operation& operation, const char* user) {
    const int32_t status = Perform(operation, user);
    return status == PLUGIN_INVALID_STATE ? "refused" : results.Next();
}

long PluginHost::ProcessBrowserResult(const IBrowserResult& result) {
#define NAME(enumerator, value, name) {WebHelperResult::enumerator, name},
    static const std::map<WebHelperResult, std::string> names = {ZP_WEB_HELPER_RESULTS(NAME)};
    // Runs before the result is put, so its effects are there when the waiting test goes on.
    if (insideCallback)
        insideCallback(result.GetResult());
    const std::string detail = std::string(result.GetCookieValue()) + result.GetWebMessage();
    // Gives the name alone, or the name, a space and the detail. A result outside the list makes
    // at() throw.
    results.Put(names.at(result.GetResult()) + (detail.empty() ? "" : " " + detail));
    return 0;
}

std::string ApplicationHelperPath() {
    return InstallPath(
        "bin/Pellandra Orvanta - Web Browser.app/Contents/MacOS/Pellandra Orvanta - Web Browser");
}

std::string ExternalHelperPath() {
    return InstallPath("bin/zpextwebhelper");
}

std::string InstallProgram(const std::string& name, const std::string& path) {
    return WriteFile(path, ReadFile(ZP_PROGRAM_FOLDER + name), 0755);
}

// A regular expression that finds a name after "Function: " or an opening bracket, and before a
// space or a closing one: "(sendCommand)" matches, "sendCommand" alone does not.
const char* const kLineOfAPrivateStep =
    "(Function: |\\()(LogOperation|provideBrowser|launchBrowser|startProcess|waitUntilReady|terminateBrowser|"
    "closeBrowser|endProcess|createReadyEvent|sendCommand|reportToHost|failOperation|hostCall|ioCallback|"
    "operator\\(\\))[ )]";

}  // namespace zp::test
