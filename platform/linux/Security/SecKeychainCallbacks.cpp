/*
 * Keeps the process-wide table of keychain callbacks and calls those whose mask includes an event.
 * One lock covers adding, removing and notifying.
 */
#include <map>

#include <Security/SecKeychain.h>
#include <zp/ThreadSafety.h>

#include "platform/linux/Security/Items.h"

namespace {

struct Subscription {
    SecKeychainEventMask mask;
    void* context;
};

struct Callbacks {
    zp::Mutex lock;
    std::map<SecKeychainCallback, Subscription> subscriptions ZP_GUARDED_BY(lock);
};

// Never destroyed: a host may remove its callback from a static destructor.
Callbacks& TheCallbacks() {
    static Callbacks& callbacks = *new Callbacks;
    return callbacks;
}

}  // namespace

OSStatus SecKeychainAddCallback(SecKeychainCallback callback, SecKeychainEventMask mask, void* context) {
    if (!callback)
        return errSecParam;
    const zp::MutexLock held(TheCallbacks().lock);
    // A callback that is already there keeps its first mask and context; to change them it has to
    // be removed and added again.
    const bool added = TheCallbacks().subscriptions.emplace(callback, Subscription{mask, context}).second;
    return added ? errSecSuccess : errSecDuplicateCallback;
}

OSStatus SecKeychainRemoveCallback(SecKeychainCallback callback) {
    const zp::MutexLock held(TheCallbacks().lock);
    return TheCallbacks().subscriptions.erase(callback) > 0 ? errSecSuccess : errSecInvalidCallback;
}

void zp::security::NotifyCallbacks(SecKeychainEvent event, Certificate* item) {
    // Held during the calls as well, so once another thread's removal returns, the callback is no
    // longer running.
    const zp::MutexLock held(TheCallbacks().lock);
    for (const auto& [callback, subscription] : TheCallbacks().subscriptions) {
        SecKeychainCallbackInfo info{item};
        // The event's number is a bit position in the mask: event 3 is tested with 1 << 3 = 8.
        if (subscription.mask & (1U << event))
            callback(event, &info, subscription.context);
    }
}
