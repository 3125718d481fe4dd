#pragma once

#include <cstdint>

#include <zp/Export.h>
#include <zp/UniqueFd.h>

class CEventList;

namespace zp {
class PollSet;
}

class ZP_EXPORT ISignalable {
public:
    virtual long Signal() = 0;
    virtual ~ISignalable() = default;
};

class ZP_EXPORT IEventCB {
public:
    virtual void OnEventSignaled(void* context, unsigned long value) = 0;
    virtual ~IEventCB() = default;
};

// An event made of a pipe. It is signalled from the first set until a reset, and a wait that finds it
// so resets it. It also counts as signalled while its extra descriptor, if it has one, is ready.
//
// Any thread may set it. Everything else is for the one thread that waits.
class ZP_EXPORT CCEvent : public ISignalable {
public:
    enum EVENT_TYPE : uint32_t {
        EVENT_TYPE_STANDALONE = 0,    // cannot be put on a list
        EVENT_TYPE_ALWAYS = 1,        // its list always waits for it
        EVENT_TYPE_WHEN_PENDING = 2,  // its list waits for it while an operation is pending
    };

    // What the extra descriptor has to be ready for.
    enum EVENT_HANDLE_TYPE : uint32_t {
        EVENT_HANDLE_READ = 0,
        EVENT_HANDLE_WRITE = 1,
        EVENT_HANDLE_NONE = 0xFFFFFFFF,
    };

    using Callback = void (*)(void* context, int value);

    // With a `list`, the event adds itself to it. `descriptor` is the extra one, or 0 for none, and
    // stays the caller's.
    CCEvent(long& result, CEventList* list, EVENT_TYPE type, Callback callback, void* context,
            unsigned long value, int descriptor, EVENT_HANDLE_TYPE handleType, const char* name);
    CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callback, void* context,
            unsigned long value, int descriptor, EVENT_HANDLE_TYPE handleType, const char* name);
    // A stand-alone event without a callback.
    CCEvent(long& result, int descriptor, EVENT_HANDLE_TYPE handleType, const char* name);
    CCEvent(const CCEvent&) = delete;
    CCEvent& operator=(const CCEvent&) = delete;
    ~CCEvent() override;

    // Neither ever blocks. Signal is safe in a signal handler; it returns a positive count, or -1.
    long SetEvent(bool logFailure);
    long Signal() override;

    // Also clears the pending flag.
    long ResetEvent();

    // EVENT_ERROR_WAIT_TIMEOUT, which is not logged, or else what processSignaledEvent returns.
    long WaitEvent(uint32_t milliseconds, bool /*unused*/, bool runCallback);

    // Resets the event, then runs its callback if asked to. The callback may destroy the event.
    long processSignaledEvent(bool runCallback);

    EVENT_TYPE GetEventType() const;
    void SetOperationPending();
    bool IsOperationPending() const;
    long SetDescriptor(int descriptor, EVENT_HANDLE_TYPE handleType);

    // For CEventList: records the list that the event is on, or null.
    long setEventList(CEventList* list);

private:
    // Both wait for an event among other descriptors.
    friend class CEventList;
    friend class CProcessApi;

    long constructWithCallback(CEventList* list);
    long basicConstructor(CEventList* list);
    bool createPipe();
    bool hasCallback() const;

    // Whether there is an extra descriptor, but no valid way to watch it.
    bool hasBadHandleType() const;
    void addTo(zp::PollSet& descriptors) const;
    // Whether the wait found this event signalled. If so, its descriptors count for no other event.
    bool claimFrom(zp::PollSet& descriptors) const;

    CEventList* m_list = nullptr;
    EVENT_TYPE m_type = EVENT_TYPE_STANDALONE;
    IEventCB* m_callbackObject = nullptr;
    Callback m_callbackFunction = nullptr;
    void* m_context = nullptr;
    unsigned long m_value = 0;
    bool m_pending = false;
    zp::UniqueFd m_readEnd;
    zp::UniqueFd m_writeEnd;
    int m_descriptor;
    EVENT_HANDLE_TYPE m_handleType;
};
