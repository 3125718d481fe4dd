/*
 * Keeps one dlopen handle and closes it when it is replaced or the object goes away. Both public
 * load methods go through load(), which frees the old library before it opens the new one. Detach
 * empties the member and passes the duty to close on to its caller; assignment and STFreeLibrary
 * are built on it.
 */
#include "vpn/Common/Utility/Win/HModuleMgr.h"

#include <dlfcn.h>

#include <utility>

#include "vpn/Common/Logging/Log.h"

namespace {

constexpr char kCannotLoad[] = "dlopen unable to load '%s': '%s'";

// The loader has no complaint about a symbol that exists but is null.
const char* LoaderError() {
    const char* text = dlerror();
    return text ? text : "";
}

}  // namespace

// NOLINTNEXTLINE(cert-oop58-cpp): assigning hands the library over
CHModuleMgr& CHModuleMgr::operator=(CHModuleMgr& other) {
    if (this != &other)
        Attach(other.Detach());
    return *this;
}

CHModuleMgr::~CHModuleMgr() {
    STFreeLibrary();
}

long CHModuleMgr::STLoadLibrary(const char* path, bool quiet) {
    const long result = load(path, RTLD_LAZY);
    // Of the results of load(), this code stands for a failed dlopen, so `path` is not null here.
    if (result == GLOBAL_ERROR_NOT_INITIALIZED && !quiet)
        LOG_WARN(kCannotLoad, path, LoaderError());
    return result;
}

long CHModuleMgr::STLoadLibraryEx(const char* path, uint32_t flags, bool quiet) {
    const long result = load(path, flags);
    if (result == GLOBAL_ERROR_NOT_INITIALIZED && !quiet)
        LOG_WARN(kCannotLoad, path, LoaderError());
    return result;
}

long CHModuleMgr::STGetProcAddress(void*& address, const char* symbol, bool quiet) const {
    if (!m_handle)
        return GLOBAL_ERROR_UNEXPECTED;
    if (!symbol)
        return GLOBAL_ERROR_BAD_PARAMETER;
    // After a failed lookup the caller's `address` is null; the two returns above leave it as it
    // was.
    address = dlsym(m_handle, symbol);
    if (address)
        return 0;
    if (!quiet)
        LOG_WARN("dlsym unable to retrieve '%s': '%s'", symbol, LoaderError());
    return GLOBAL_ERROR_NULL_POINTER;
}

long CHModuleMgr::STFreeLibrary() {
    // Detach runs before dlclose, so the handle is forgotten even when closing fails, and is not
    // closed twice.
    if (!m_handle || dlclose(Detach()) == 0)
        return 0;
    LOG_FAILURE("dlclose", -1);
    return GLOBAL_ERROR_UNEXPECTED;
}

void CHModuleMgr::Attach(void* handle) {
    // This closes the handle held before. If `handle` is the same value, it needs a dlopen
    // reference of its own.
    STFreeLibrary();
    m_handle = handle;
}

void* CHModuleMgr::Detach() {
    return std::exchange(m_handle, nullptr);
}

long CHModuleMgr::load(const char* path, uint32_t flags) {
    STFreeLibrary();
    if (!path)
        return GLOBAL_ERROR_BAD_PARAMETER;
    m_handle = dlopen(path, static_cast<int>(flags));
    return m_handle ? 0 : GLOBAL_ERROR_NOT_INITIALIZED;
}
