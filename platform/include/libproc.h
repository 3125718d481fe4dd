#pragma once

#include <cstdint>

#include <zp/Export.h>

inline constexpr uint32_t PROC_PIDPATHINFO_MAXSIZE = 4096;

// Writes the full path of a process's executable, terminated, and returns its length. After a failure it
// returns 0 and sets errno. Only root may ask about another user's process.
ZP_EXPORT int proc_pidpath(int pid, void* buffer, uint32_t size);
