/*
 * Keeps count of the starts, loads and attached handles of two built-in modules, and does no
 * cryptography itself. The calls nest: CSSM_Init, CSSM_ModuleLoad and CSSM_ModuleAttach, then
 * detach, unload and terminate in the reverse order. The counts sit in one registry under one
 * lock. Apart from CSSM_Init, the calls that use it go through WhileStarted, which turns them away
 * while no start is outstanding.
 */
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <set>

#include <Security/cssm.h>
#include <zp/ThreadSafety.h>

// The values only have to differ: they never leave the process.
const CSSM_GUID gGuidAppleX509CL{1, 0, 0, {}};
const CSSM_GUID gGuidAppleCSP{2, 0, 0, {}};

namespace {

constexpr uint32_t kMajorVersion = 2;

// Handles exist only while `loads` is above 0: attaching needs a load, and the last unload needs
// an empty set.
struct Module {
    const CSSM_GUID* guid;
    CSSM_SERVICE_TYPE service;
    size_t loads = 0;
    std::set<CSSM_MODULE_HANDLE> handles{};
};

struct Registry {
    template <typename Predicate>
    Module* Find(Predicate matches) ZP_REQUIRES(lock) {
        const auto found = std::find_if(modules.begin(), modules.end(), matches);
        // The array never grows or moves, so the pointer stays valid, but what it points to may be
        // used only under the lock.
        return found == modules.end() ? nullptr : &*found;
    }

    // Compares contents, so a caller's own copy of a GUID will do. A null `guid` matches no
    // module, which spares the callers a check of their own.
    Module* WithGuid(const CSSM_GUID* guid) ZP_REQUIRES(lock) {
        return Find(
            [&](const Module& module) { return guid && std::memcmp(guid, module.guid, sizeof *guid) == 0; });
    }

    // At most one module can match, since both draw their handles from the same counter.
    Module* WithHandle(CSSM_MODULE_HANDLE handle) ZP_REQUIRES(lock) {
        return Find([&](const Module& module) { return module.handles.count(handle) > 0; });
    }

    zp::Mutex lock;
    size_t starts ZP_GUARDED_BY(lock) = 0;
    // Counts up for both modules together and is not set back by a detach, so a handle just given
    // up is not the next one handed out.
    CSSM_MODULE_HANDLE lastHandle ZP_GUARDED_BY(lock) = CSSM_INVALID_HANDLE;
    std::array<Module, 2> modules ZP_GUARDED_BY(lock){
        {{&gGuidAppleX509CL, CSSM_SERVICE_CL}, {&gGuidAppleCSP, CSSM_SERVICE_CSP}}};
};

// Never destroyed: a host may stop its modules from a static destructor. Made when the library is loaded,
// before anybody can call it.
Registry& g_registry = *new Registry;

// Runs `step` under the lock, provided that CSSM has been started.
template <typename Step>
CSSM_RETURN WhileStarted(Step step) {
    // Held until `step` returns, so no other thread can come between a check in it and the change
    // that rests on the check.
    const zp::MutexLock held(g_registry.lock);
    return g_registry.starts > 0 ? step() : CSSMERR_CSSM_NOT_INITIALIZED;
}

}  // namespace

CSSM_RETURN CSSM_Init(const CSSM_VERSION* version, CSSM_PRIVILEGE_SCOPE /*scope*/, const CSSM_GUID* caller,
                      CSSM_KEY_HIERARCHY /*hierarchy*/, CSSM_PVC_MODE* policy, const void* /*reserved*/) {
    if (!version || !caller || !policy)
        return CSSMERR_CSSM_INVALID_POINTER;
    // Only the major number has to match; the minor one is not looked at.
    if (version->Major != kMajorVersion)
        return CSSMERR_CSSM_INCOMPATIBLE_VERSION;
    const zp::MutexLock held(g_registry.lock);
    // Starts add up: after two calls of CSSM_Init it takes two of CSSM_Terminate to end.
    ++g_registry.starts;
    return CSSM_OK;
}

CSSM_RETURN CSSM_ModuleLoad(const CSSM_GUID* guid, CSSM_KEY_HIERARCHY /*hierarchy*/, void* /*eventHandler*/,
                            void* /*eventContext*/) {
    return WhileStarted([&]() ZP_REQUIRES(g_registry.lock) {
        Module* module = g_registry.WithGuid(guid);
        if (!module)
            return CSSMERR_CSSM_INVALID_GUID;
        ++module->loads;
        return CSSM_OK;
    });
}

CSSM_RETURN CSSM_ModuleAttach(const CSSM_GUID* guid, const CSSM_VERSION* version,
                              const CSSM_API_MEMORY_FUNCS* memory, uint32_t /*subservice*/,
                              CSSM_SERVICE_TYPE service, uint32_t /*flags*/, CSSM_KEY_HIERARCHY /*hierarchy*/,
                              void* /*functionTable*/, uint32_t /*functionCount*/, const void* /*reserved*/,
                              CSSM_MODULE_HANDLE* handle) {
    // Checked before the lock is taken, so a null pointer is reported as such even if CSSM has not
    // been started.
    if (!version || !memory || !handle)
        return CSSMERR_CSSM_INVALID_POINTER;
    if (version->Major != kMajorVersion)
        return CSSMERR_CSSM_INCOMPATIBLE_VERSION;
    return WhileStarted([&]() ZP_REQUIRES(g_registry.lock) {
        Module* module = g_registry.WithGuid(guid);
        // An unknown GUID and a known module that nobody has loaded get the same answer.
        if (!module || module->loads == 0)
            return CSSMERR_CSSM_MODULE_NOT_LOADED;
        if (service != module->service)
            return CSSMERR_CSSM_INVALID_SERVICE_MASK;
        *handle = *module->handles.insert(++g_registry.lastHandle).first;
        return CSSM_OK;
    });
}

CSSM_RETURN CSSM_ModuleDetach(CSSM_MODULE_HANDLE handle) {
    return WhileStarted([&]() ZP_REQUIRES(g_registry.lock) {
        Module* module = g_registry.WithHandle(handle);
        if (!module)
            return CSSMERR_CSSM_INVALID_ADDIN_HANDLE;
        module->handles.erase(handle);
        return CSSM_OK;
    });
}

CSSM_RETURN CSSM_ModuleUnload(const CSSM_GUID* guid, void* /*eventHandler*/, void* /*eventContext*/) {
    return WhileStarted([&]() ZP_REQUIRES(g_registry.lock) {
        Module* module = g_registry.WithGuid(guid);
        if (!module || module->loads == 0)
            return CSSMERR_CSSM_MODULE_NOT_LOADED;
        // Handles hold back only the last unload. With two loads and one handle attached, the
        // first unload brings the count to 1, and the second is refused until the handle is
        // detached.
        if (module->loads == 1 && !module->handles.empty())
            return CSSMERR_CSSM_IN_USE;
        --module->loads;
        return CSSM_OK;
    });
}

CSSM_RETURN CSSM_Terminate() {
    return WhileStarted([&]() ZP_REQUIRES(g_registry.lock) {
        // Only the last start is held back by loaded modules. Once it has ended, no module is
        // loaded, and so no handle is left either.
        if (g_registry.starts == 1 && g_registry.Find([](const Module& module) { return module.loads > 0; }))
            return CSSMERR_CSSM_IN_USE;
        --g_registry.starts;
        return CSSM_OK;
    });
}

CSSM_RETURN CSSM_GetSubserviceUIDFromHandle(CSSM_MODULE_HANDLE handle, CSSM_SUBSERVICE_UID* identifier) {
    if (!identifier)
        return CSSMERR_CSSM_INVALID_POINTER;
    return WhileStarted([&]() ZP_REQUIRES(g_registry.lock) {
        const Module* module = g_registry.WithHandle(handle);
        if (!module)
            return CSSMERR_CSSM_INVALID_ADDIN_HANDLE;
        *identifier = {*module->guid, module->service};
        return CSSM_OK;
    });
}

// Writes to standard error, with the code as eight hexadecimal digits; a null title becomes
// "error".
void cssmPerror(const char* title, CSSM_RETURN code) {
    std::fprintf(stderr, "%s: CSSM status 0x%08X\n", title ? title : "error", code);
}
