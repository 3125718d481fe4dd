#pragma once

#include <cstdint>

#include <zp/Export.h>

// Owns the handle of one dynamically loaded library. With `quiet`, a library or a symbol that cannot be
// found is not logged.
class ZP_EXPORT CHModuleMgr {
public:
    CHModuleMgr() = default;
    CHModuleMgr(const CHModuleMgr&) = delete;
    // Takes the handle away from `other`.
    CHModuleMgr& operator=(CHModuleMgr& other);
    ~CHModuleMgr();

    // Both free the library held so far, even if they then fail. `flags` are those of dlopen; the first
    // form binds lazily.
    long STLoadLibrary(const char* path, bool quiet);
    long STLoadLibraryEx(const char* path, uint32_t flags, bool quiet);

    // The address is good for as long as the library stays loaded.
    long STGetProcAddress(void*& address, const char* symbol, bool quiet) const;

    // Nothing is held afterwards, whatever the result.
    long STFreeLibrary();

    // Takes a handle of dlopen over, and hands it back.
    void Attach(void* handle);
    void* Detach();

private:
    long load(const char* path, uint32_t flags);

    void* m_handle = nullptr;
};
