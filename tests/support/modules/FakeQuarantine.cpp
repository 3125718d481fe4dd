// Stands in for the system's quarantine library: a process is on the account of whoever the variable
// RESPONSIBLE_PID names.

#include <cerrno>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int responsibility_get_pid_responsible_for_pid(
    int /*pid*/) {
    if (const char* responsible = std::getenv("RESPONSIBLE_PID"))
        return std::atoi(responsible);
    errno = ESRCH;
    return -1;
}
