// The plug-in's end of the channel to the browser helper. It serves that helper and nobody else.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <zp/ProcessHandle.h>

#include "vpn/Common/IPC-JSON/BrowserDataModel.h"

// Every call comes on the server's io thread, and so must not wait for anything that needs it.
class IBrowserIpcServerCB {
public:
    // `result` lives only during the call.
    virtual void OnReceivedBrowserResult(const IBrowserResult& result) = 0;
    virtual void OnReceivedInvalidBrowserResult() = 0;
    virtual void OnBrowserOperationSendComplete() = 0;
    // The operation could not be written in time, or no helper is connected.
    virtual void OnBrowserOperationSendError() = 0;
    // A connection of the helper has closed or failed, or the helper has died.
    virtual void OnConnectionClose() = 0;
    virtual ~IBrowserIpcServerCB() = default;
};

// The sending calls only queue their message. Destroying the server waits for its io thread, so the
// owner must not then hold a lock that its callbacks take.
class IBrowserIpcServer {
public:
    virtual long SendBrowserOperation(const IJSONIpcMessage& message) = 0;
    virtual uint16_t GetPort() = 0;
    // `json` is passed on byte for byte.
    virtual long PostWebMessage(const std::string& json) = 0;
    virtual long InjectEventHandlingJavaScript(const std::string& script, const std::string& handlerName) = 0;
    virtual ~IBrowserIpcServer() = default;

    // Calls `launch`, which starts the helper and returns a handle of it for the server to keep, or an
    // empty one if it could not. From then on that process and its descendants are served, until it ends.
    // A connection made meanwhile waits for the answer.
    virtual void ServeHelper(const std::function<zp::ProcessHandle()>& launch) = 0;

    // Closes the helper's connections and admits nobody. To be called once the helper has ended, or is
    // to be ended.
    virtual void DismissHelper() = 0;

    // For use inside a callback, which may have been on its way when DismissHelper was called.
    virtual bool IsAboutDismissedHelper() const = 0;
};

// After a failure `server` is null.
bool RegisterBrowserIpcServer(IBrowserIpcServerCB& callback, IBrowserIpcServer*& server);
void UnregisterBrowserIpcServer(IBrowserIpcServer* server);
