/*
 * Keeps an event's state in a non-blocking pipe: bytes in it mean that the event is set, and
 * draining them resets it. The event may watch a further descriptor, whose readiness counts as a
 * signal too. WaitEvent polls both by itself, while addTo and claimFrom let several events share
 * one poll set. A signal is handled by processSignaledEvent, which resets the event and then runs
 * its callback.
 */
#include "vpn/Common/IPC/Event.h"

#include <fcntl.h>

#include <zp/Pipe.h>
#include <zp/SystemCalls.h>

#include "vpn/Common/IPC/EventList.h"
#include "vpn/Common/IPC/PollSet.h"
#include "vpn/Common/Logging/Log.h"

namespace {

// sizeof counts the terminator, so each signal writes two bytes, and one read of 16 drains up to
// eight signals.
constexpr char kToken[] = "x";
constexpr size_t kDrainSize = 16;
constexpr int kMostInterruptions = 100;

bool IsWatchable(int descriptor, CCEvent::EVENT_HANDLE_TYPE handleType) {
    // Descriptor 0 counts as none, like a negative one.
    return descriptor > 0 && handleType <= CCEvent::EVENT_HANDLE_WRITE;
}

zp::PollSet::Readiness ReadinessFor(CCEvent::EVENT_HANDLE_TYPE handleType) {
    return handleType == CCEvent::EVENT_HANDLE_WRITE ? zp::PollSet::Writable : zp::PollSet::Readable;
}

bool MakeNonBlocking(const zp::UniqueFd& end) {
    const int flags = fcntl(end.get(), F_GETFL);
    if (flags == -1) {
        LOG_FAILURE("::fcntl(F_GETFL)", errno);
        return false;
    }
    if (fcntl(end.get(), F_SETFL, flags | O_NONBLOCK) == -1) {
        LOG_FAILURE("::fcntl(F_SETFL)", errno);
        return false;
    }
    return true;
}

}  // namespace

CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, Callback callback, void* context,
                 unsigned long value, int descriptor, EVENT_HANDLE_TYPE handleType, const char* /*name*/)
    : m_type(type),
      m_callbackFunction(callback),
      m_context(context),
      m_value(value),
      m_descriptor(descriptor),
      m_handleType(handleType) {
    result = constructWithCallback(list);
}

CCEvent::CCEvent(long& result, CEventList* list, EVENT_TYPE type, IEventCB* callback, void* context,
                 unsigned long value, int descriptor, EVENT_HANDLE_TYPE handleType, const char* /*name*/)
    : m_type(type),
      m_callbackObject(callback),
      m_context(context),
      m_value(value),
      m_descriptor(descriptor),
      m_handleType(handleType) {
    result = constructWithCallback(list);
}

CCEvent::CCEvent(long& result, int descriptor, EVENT_HANDLE_TYPE handleType, const char* /*name*/)
    : m_descriptor(descriptor), m_handleType(handleType) {
    result = basicConstructor(nullptr);
}

CCEvent::~CCEvent() {
    // The list was given a bare pointer to this event, which must not outlive it.
    if (const long result = m_list ? m_list->RemoveEvent(this) : 0)
        LOG_FAILURE("CEventList::RemoveEvent", result);
}

long CCEvent::SetEvent(bool logFailure) {
    // The qualified name calls this class's Signal even where a derived class overrides it.
    if (CCEvent::Signal() > 0)
        return 0;
    if (logFailure)
        LOG_FAILURE("::write", errno);
    return EVENT_ERROR_SET_FAILED;
}

long CCEvent::Signal() {
    const ssize_t count =
        zp::RetryOnInterrupt([this] { return ::write(m_writeEnd.get(), kToken, sizeof kToken); });
    const bool pipeIsFull = count < 0 && errno == EAGAIN;  // and so the event is set already
    // Has to be above 0 for a full pipe, as SetEvent takes anything else for a failure.
    return pipeIsFull ? static_cast<long>(sizeof kToken) : count;
}

long CCEvent::ResetEvent() {
    m_pending = false;
    for (int interruptions = 0;;) {
        char tokens[kDrainSize];
        const ssize_t count = ::read(m_readEnd.get(), tokens, sizeof tokens);
        // Reads on until the pipe is empty, so signals that piled up end in one reset and one
        // callback.
        if (count > 0)
            continue;
        // A count of 0 means that the write end is closed; read sets no errno then, so EPIPE
        // stands in.
        const int error = count < 0 ? errno : EPIPE;
        if (error == EAGAIN)
            return 0;
        // The 101st interruption gives up, so that constant interruptions cannot hold the caller
        // here.
        if (error != EINTR || ++interruptions > kMostInterruptions) {
            LOG_FAILURE("::read", error);
            return EVENT_ERROR_RESET_FAILED;
        }
    }
}

long CCEvent::WaitEvent(uint32_t milliseconds, bool /*unused*/, bool runCallback) {
    if (!m_readEnd)
        return EVENT_ERROR_NOT_INITIALIZED;

    zp::PollSet descriptors;
    addTo(descriptors);
    const int ready = descriptors.Wait(milliseconds);
    if (ready == 0)
        return EVENT_ERROR_WAIT_TIMEOUT;
    if (ready < 0) {
        LOG_FAILURE("trk_select", errno);
        return EVENT_ERROR_WAIT_FAILED;
    }
    // The wake-up may have come from the watched descriptor alone; the reset then finds an empty
    // pipe and succeeds. Nothing here reads that descriptor, so it stays ready until the callback
    // or someone else deals with it.
    RETURN_IF_FAILED("CCEvent::processSignaledEvent", processSignaledEvent(runCallback));
    return 0;
}

long CCEvent::processSignaledEvent(bool runCallback) {
    // Resetting first preserves a SetEvent or SetOperationPending made by the callback, which a
    // later reset would wipe out.
    RETURN_IF_FAILED("CCEvent::ResetEvent", ResetEvent());
    if (!runCallback)
        return 0;
    if (m_callbackObject)
        m_callbackObject->OnEventSignaled(m_context, m_value);
    else if (m_callbackFunction)
        m_callbackFunction(m_context, static_cast<int>(m_value));
    else
        return EVENT_ERROR_NO_CALLBACK;
    return 0;
}

CCEvent::EVENT_TYPE CCEvent::GetEventType() const {
    return m_type;
}

void CCEvent::SetOperationPending() {
    m_pending = true;
}

bool CCEvent::IsOperationPending() const {
    return m_pending;
}

long CCEvent::SetDescriptor(int descriptor, EVENT_HANDLE_TYPE handleType) {
    // A refused pair leaves the earlier one in place.
    if (!IsWatchable(descriptor, handleType))
        return EVENT_ERROR_BAD_PARAMETER;
    m_descriptor = descriptor;
    m_handleType = handleType;
    return 0;
}

long CCEvent::setEventList(CEventList* list) {
    // An event must leave its list before it joins another. A null list takes it off and passes
    // all three checks.
    if (list && m_list)
        return EVENT_ERROR_EVENT_IS_ALREADY_ON_A_LIST;
    if (list && !hasCallback())
        return EVENT_ERROR_NO_CALLBACK;
    if (list && m_type != EVENT_TYPE_ALWAYS && m_type != EVENT_TYPE_WHEN_PENDING)
        return EVENT_ERROR_EVENT_TYPE_INVALID_FOR_LISTS;
    m_list = list;
    return 0;
}

long CCEvent::constructWithCallback(CEventList* list) {
    RETURN_IF_FAILED("CCEvent::basicConstructor", basicConstructor(list));
    return hasCallback() ? 0 : EVENT_ERROR_BAD_PARAMETER;
}

long CCEvent::basicConstructor(CEventList* list) {
    if (m_type > EVENT_TYPE_WHEN_PENDING || (list && m_type == EVENT_TYPE_STANDALONE))
        return EVENT_ERROR_BAD_PARAMETER;
    // The pipe has to exist before AddEvent, so that the list is not handed an event without one.
    if (!createPipe())
        return LOG_FAILURE("createPipe", EVENT_ERROR_CREATE_FAILED);
    if (list)
        RETURN_IF_FAILED("CEventList::AddEvent", list->AddEvent(this));
    return 0;
}

bool CCEvent::createPipe() {
    if (const int error = zp::OpenPipe(m_readEnd, m_writeEnd)) {
        LOG_FAILURE("::pipe", error);
        return false;
    }
    if (MakeNonBlocking(m_readEnd) && MakeNonBlocking(m_writeEnd))
        return true;
    // Both ends go, so that WaitEvent sees an empty m_readEnd and returns
    // EVENT_ERROR_NOT_INITIALIZED.
    m_readEnd.reset();
    m_writeEnd.reset();
    return false;
}

bool CCEvent::hasCallback() const {
    return m_callbackObject || m_callbackFunction;
}

bool CCEvent::hasBadHandleType() const {
    // Having no descriptor is not an error; only a real one with an unknown type is.
    return m_descriptor > 0 && !IsWatchable(m_descriptor, m_handleType);
}

void CCEvent::addTo(zp::PollSet& descriptors) const {
    descriptors.Add(m_readEnd.get(), zp::PollSet::Readable);
    if (IsWatchable(m_descriptor, m_handleType))
        descriptors.Add(m_descriptor, ReadinessFor(m_handleType));
}

bool CCEvent::claimFrom(zp::PollSet& descriptors) const {
    const bool hasExtra = IsWatchable(m_descriptor, m_handleType);
    const bool signalled = descriptors.IsReady(m_readEnd.get(), zp::PollSet::Readable) ||
                           (hasExtra && descriptors.IsReady(m_descriptor, ReadinessFor(m_handleType)));
    if (signalled) {
        // Both are dismissed even if only one of them was ready.
        descriptors.Dismiss(m_readEnd.get());
        if (hasExtra)
            descriptors.Dismiss(m_descriptor);
    }
    return signalled;
}
