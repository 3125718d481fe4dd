#pragma once

#include <sys/sysctl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include <zp/Export.h>
#include <zp/ProductSettings.h>

#include "vpn/Common/IPC/ManualLock.h"
#include "vpn/Common/IPC/VerifyFileSignature.h"

class CCEvent;

// Starts, waits for and ends child processes. Several threads may use one object at once, as long as
// each child is left to one thread at a time.
class ZP_EXPORT CProcessApi {
public:
    // A time limit that is never reached.
    static constexpr uint32_t kWaitForever = 0xFFFFFFFF;

    // How long Terminate gives a child after SIGTERM before it sends SIGKILL.
    static constexpr uint32_t kTerminateGraceMs = 3000;

    // The exit codes of a child that did not get as far as running its program.
    static constexpr uint32_t kExitProgramNotFound = 238;
    static constexpr uint32_t kExitCannotExecute = 239;
    static constexpr uint32_t kExitSetUpFailed = 255;  // for its user or its environment

    // The texts are needed only until Launch returns. Any of them may be null.
    struct ProcessAttributes {
        // Run as `userName` for good, starting from an empty environment. This takes root, and a name.
        bool switchUser = false;
        // Put before the first argument to form the program's path.
        const char* executableFolder = nullptr;
        // Relative paths start from here. If the child cannot enter it, it stays in the caller's.
        const char* workingFolder = nullptr;
        bool verifySignature = false;
        const char* userName = nullptr;
        // NAME=value entries to add or replace, ended by a null pointer.
        char** environment = nullptr;
        // Start the program as an orphan, which nobody has to wait for.
        bool detached = false;

        // What the verifier is asked for.
        const char* secondSigner = nullptr;
        const char* firstSigner = nullptr;
        const char* signingIdentifier = nullptr;
        uint64_t killDate = zp::settings::kDefaultKillDate;
        const char* minimumVersion = nullptr;
        // Unless 0, the argument that names the file to verify in the program's stead, such as a script.
        uint32_t fileIndex = 0;

        // Set by Launch; 0 after a failure or a detached start.
        int processId = 0;
    };

    CProcessApi() = default;
    CProcessApi(const CProcessApi&) = delete;
    CProcessApi& operator=(const CProcessApi&) = delete;
    virtual ~CProcessApi();

    // The verifier stays the caller's, and must outlive this object.
    long SetVerifyFileSignature(IVerifyFileSignature* verifier);

    // The arguments end with a null pointer.
    virtual long Launch(ProcessAttributes& attributes, const char* first, ...) __attribute__((sentinel));

    // Starts a program, found as execvp would find it. After a failure nothing runs; the verifier's code
    // is passed on as it is. What goes wrong in the child shows only in its exit code. The child starts
    // with no signal blocked and every one at its default action, whatever the caller ignores, catches or
    // blocks. It inherits the descriptors that are not close-on-exec, unless it becomes another user: then
    // it gets only the standard streams, and the file that was verified if it reads that.
    //
    // The file to verify is opened once, and refused with PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED unless
    // only root and the caller's effective user can have changed it or the folders above it; the log line
    // says which and why. A missing file gives PROCESS_API_ERROR_FILENOTFOUND. The verifier is given its
    // absolute path, and while it runs, opening that path with OpenRegularFile of <zp/Files.h> gives the open
    // file, whatever the path names by then. The child runs that very file, or, when it is an argument, gets
    // it as /dev/fd/N. A verifier that opens the path by other means reads whatever the path names when it
    // looks.
    virtual long Launch(ProcessAttributes& attributes, const std::vector<const char*>& arguments);

    // Waits for a child, and reaps it if it ends. `cancel` may be null. The wait wakes as soon as the
    // child ends or `cancel` is set.
    //   0                                    it exited with `exitCode`, which otherwise is 1
    //   PROCESS_API_ERROR_WAIT_INTERRUPTED   `cancel` was set, and is now reset
    //   PROCESS_API_ERROR_WAIT_TIMEOUT       the time is up, or a signal ended the child
    long WaitForProcess(int pid, uint32_t& exitCode, CCEvent* cancel, bool /*unused*/, uint32_t milliseconds);

    // Whether a wait reaps the child that it finds ended. One that is left keeps its id, and so can still
    // be told apart from a stranger, until a later wait, IsRunning or Terminate reaps it.
    enum class Reaping { Reap, Leave };

    // The same. `gone` tells that the id no longer names a child of ours, and may soon be a stranger's.
    long WaitForProcess(int pid, uint32_t& exitCode, CCEvent* cancel, bool /*unused*/, uint32_t milliseconds,
                        bool& gone, Reaping reaping = Reaping::Reap);

    // Restarts the time limit of the waits under way. While it is suspended, no wait's time is up.
    void ResetWaitTimer(bool suspended);

    // Sends a child SIGTERM, then SIGKILL if it has not ended kTerminateGraceMs later, and reaps it. A
    // child that has ended already is only reaped. It returns soon after the grace, and gives
    // PROCESS_API_ERROR_TERMINATE_FAILED for a child that not even SIGKILL ends at once, or that a tracer
    // keeps from being reaped, which is left unreaped. An id that does not name a child, or no longer does,
    // is not signalled and gives PROCESS_API_ERROR_UNKNOWN.
    static long Terminate(int pid);

    // 0 while a child runs. Once it has ended, this reaps it and gives PROCESS_API_ERROR_NOTRUNNING.
    static long IsRunning(int pid);

    static int GetCurrentProcessId();

    // Sets the nice value, and leaves the former one in `priority`.
    static long SetThreadPriority(int& priority);

    // The caller deletes the record.
    static bool GetProcessInfo(kinfo_proc** info, int pid);

    // In spite of its name, this gives the short command name.
    static long GetProcessPathName(int pid, char* buffer, int size);

    // False for a process that is stopped, has ended or does not exist.
    static bool ProcessIsAlive(int pid);

    // Kills the processes whose executable is `path`, but spares those younger than `maxAgeMs`.
    // `youngestAgeMs`, if given, receives the age of the youngest one spared, or 0.
    static long TerminateProcessByName(const char* path, uint64_t& killed, uint64_t maxAgeMs,
                                       uint64_t* youngestAgeMs);

    // The WebKit networking process that serves the browser `pid` or this process; 0 if there is none.
    static int GetWebKitProcessForBrowser(int pid);

    // Kills the processes whose executable is `browserPath` and that have such a networking process.
    static long TerminateBrowserWithWebKitProcess(const char* browserPath, uint64_t& killed,
                                                  uint64_t& skipped);

private:
    using Clock = std::chrono::steady_clock;

    bool timeIsUp(Clock::time_point waitStart, uint32_t milliseconds);
    uint32_t nextLook(Clock::time_point waitStart, uint32_t milliseconds, bool wakesOnEnd);
    static long pause(int endDescriptor, CCEvent* cancel, uint32_t milliseconds);

    std::atomic<IVerifyFileSignature*> m_verifier{nullptr};

    CManualLock m_timerLock;
    Clock::time_point m_timerRestart ZP_GUARDED_BY(m_timerLock) = Clock::time_point::min();
    bool m_timerSuspended ZP_GUARDED_BY(m_timerLock) = false;
};
