// The JSON IPC transport's messages. In both directions a frame is one byte of message id, the
// payload's length in eight little-endian bytes, and the payload.
#pragma once

#include <cstdint>

#include <zp/Export.h>

enum class JSON_IPC_TO_CLIENT_MSG : uint32_t { BrowserOperation, WebMessage, InjectEventHandler };
enum class JSON_IPC_FROM_CLIENT_MSG : uint32_t { BrowserResult };

// What happens on a connection. Every call comes on the server's io thread, and holds up all of its
// traffic until it returns.
class ZP_EXPORT IJsonIpcConCB {
public:
    virtual void OnConnectionClose(unsigned int connectionNumber) = 0;
    // `payload` is null for an empty message, and valid only during the call.
    virtual void OnReceiveMsg(JSON_IPC_FROM_CLIENT_MSG id, const unsigned char* payload,
                              unsigned long size) = 0;
    virtual void OnIpcSendComplete(JSON_IPC_TO_CLIENT_MSG id) = 0;
    // Comes twice for a frame that timed out: for the time-out, then for the abandoned write.
    virtual void OnIpcSendError(JSON_IPC_TO_CLIENT_MSG id) = 0;
    virtual ~IJsonIpcConCB() = default;
};
