// The process table, which is all that this sysctl answers. It has C++ linkage so that it cannot be
// mistaken for the C library's retired function of the same name.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstddef>

#include <zp/Export.h>

// The names are {CTL_KERN, KERN_PROC, KERN_PROC_ALL} and {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid}.
inline constexpr int CTL_KERN = 1;
inline constexpr int KERN_PROC = 14;
inline constexpr int KERN_PROC_ALL = 0;
inline constexpr int KERN_PROC_PID = 1;

// Process states: being created, runnable, sleeping, stopped, and ended but not yet reaped.
inline constexpr char SIDL = 1;
inline constexpr char SRUN = 2;
inline constexpr char SSLEEP = 3;
inline constexpr char SSTOP = 4;
inline constexpr char SZOMB = 5;

struct kinfo_proc {
    struct {
        timeval p_starttime;
        pid_t p_pid;
        char p_stat;
        char p_comm[17];  // the start of the command's name, terminated
    } kp_proc;
    struct {
        struct {
            uid_t p_ruid;
        } e_pcred;
        pid_t e_ppid;
    } kp_eproc;
    char reserved[600];
};

static_assert(sizeof(kinfo_proc) == 648, "callers count records by this size");

// Writes one record for each process to `answer`, whose size comes in through `length`, and leaves the
// number of bytes written there: 0 if no process has the id asked for. With a null `answer` it reports a
// size that should be enough. Returns 0, or -1 and errno, which is ENOMEM when the records do not fit.
ZP_EXPORT int sysctl(const int* name, unsigned nameLength, void* answer, size_t* length, const void* newValue,
                     size_t newLength);
