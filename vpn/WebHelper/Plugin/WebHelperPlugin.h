// The web-helper plug-in, as its host sees it. The host finds the three functions at the end with dlsym,
// and then calls, in this order:
//
//     GetAvailableInterfaces, CreatePlugin, Register, Start, operations, Stop, Unregister, DisposePlugin
//
// Any thread may call the operations. Start, Stop and DisposePlugin must not overlap any other call on
// the same plug-in.
#pragma once

#include <cstdint>
#include <string>

#include <zp/Export.h>
#include <zp/ProductSettings.h>

#include "vpn/Common/IPC-JSON/BrowserTypes.h"

// What the plug-in's operations return.
enum PluginResult : int32_t {
    PLUGIN_SUCCESS = 0,
    PLUGIN_FAILURE = -1,
    PLUGIN_BAD_ARGUMENT = -4,
    PLUGIN_INVALID_STATE = -10,  // also for an operation or a visibility that has no name
    PLUGIN_MISSING_DEPENDENCY = -13,
};

class ZP_EXPORT Plugin {
public:
    virtual bool SupportsInterface(const char* name, unsigned int version) = 0;
    virtual ~Plugin() = default;
};

// Implemented by the host.
class ZP_EXPORT IWebHelperPluginCB {
public:
    // `result` lives only during the call. A return value other than 0 is logged.
    //
    // The call comes with the plug-in's lock held: on the plug-in's io thread or, for an operation that
    // fails at once, on the thread that asked for it. Nothing is heard from the helper until it returns,
    // so it is best to copy the result and act on it elsewhere. From inside the call:
    //  - Stop and DisposePlugin must never be called.
    //  - Whatever only queues a message is fine: SetVisibility, PostWebMessageAsJson,
    //    InjectEventHandlingJavaScript, and an operation while GetBrowserPid is not 0.
    //  - CloseBrowser works, but may take 10 seconds and end the helper with SIGTERM.
    //  - ResetBrowser fails after 5 seconds and then closes the browser in the same way.
    //  - An operation that has to launch a helper fails after 45 seconds.
    virtual long ProcessBrowserResult(const IBrowserResult& result) = 0;

    virtual ~IWebHelperPluginCB() = default;
};

class ZP_EXPORT IWebHelperPlugin : public Plugin {
public:
    // `callback` stays the host's, and must live until it is unregistered.
    virtual int32_t Register(IWebHelperPluginCB* callback) = 0;
    virtual int32_t Unregister(IWebHelperPluginCB* callback) = 0;

    // Open and close the listener for the helper. Stop first does what CloseBrowser does.
    virtual int32_t Start() = 0;
    virtual int32_t Stop() = 0;

    // Hands the operation to the helper; its result comes through the callback, also if the helper dies.
    // One operation runs at a time: until then, and during a launch, another gets PLUGIN_INVALID_STATE.
    //
    // If no helper is running, its signature is checked and it is launched, as `userName` if `runAsUser`
    // is set. The call then waits up to 45 seconds for it to be ready. PLUGIN_FAILURE and
    // PLUGIN_MISSING_DEPENDENCY are reported to the callback too, before the call returns.
    //
    // Only a connection that is seen to be the helper's is served. On Linux, seeing that of another user's
    // helper takes CAP_SYS_PTRACE, which root in a container often lacks.
    virtual int32_t PerformBrowserOperation(const IBrowserOperation* operation, bool runAsUser,
                                            const void* unused, const char* userName) = 0;

    // With no helper running, these three succeed and do nothing.
    virtual int32_t SetVisibility(WebHelperVisibility visibility) = 0;
    // Waits up to 5 seconds for the helper to be ready again, and otherwise ends it.
    virtual int32_t ResetBrowser() = 0;
    // Gives the helper 10 seconds to exit, then sends SIGTERM and waits without limit. The operation
    // under way, if any, gets no result.
    virtual int32_t CloseBrowser() = 0;

    // 0 when no helper is running. Never blocks.
    virtual uint32_t GetBrowserPid() const = 0;

    // Not offered on this platform: always PLUGIN_FAILURE.
    virtual int32_t ClearBrowserCache() = 0;
};

class ZP_EXPORT IWebHelperPluginV2 : public IWebHelperPlugin {
public:
    virtual int32_t PerformBrowserOperationV2(const IBrowserOperationV2* operation, bool runAsUser,
                                              const void* unused, const char* userName) = 0;
};

class ZP_EXPORT IWebHelperPluginV3 : public IWebHelperPluginV2 {
public:
    // Success means that the message is queued. If it then cannot be delivered, that is only logged.
    virtual int32_t PostWebMessageAsJson(const std::string& json) = 0;
    virtual int32_t InjectEventHandlingJavaScript(const std::string& script,
                                                  const std::string& handlerName) = 0;
};

struct PluginInterface {
    const char* name;  // zp::settings::kPluginInterfaceId
    uint32_t version;
};

struct PluginInterfaceList {
    const PluginInterface* interfaces;
    size_t count;
};

extern "C" {

ZP_EXPORT PluginInterfaceList GetAvailableInterfaces();

// Null for another interface's name, and after a failure.
ZP_EXPORT Plugin* CreatePlugin(const char* interfaceName);

// Always true. A helper that is still running is not ended: call Stop first.
ZP_EXPORT bool DisposePlugin(Plugin* plugin);

}  // extern "C"
