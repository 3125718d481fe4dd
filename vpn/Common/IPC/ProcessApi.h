#pragma once

#include <sys/sysctl.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include <zp/Export.h>
#include <zp/ProcessHandle.h>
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
    static constexpr uint32_t kExitSetUpFailed = 255;  // for its user, environment or working folder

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
    // blocks, and leads a process group of its own. It inherits the descriptors that are not
    // close-on-exec, unless it becomes another user: then it starts a session of its own, without a
    // terminal, with /dev/null as its standard streams and no other descriptor of the caller's.
    //
    // The file to verify is opened once, and refused with PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED unless
    // only root and the caller's effective user can have changed it or the folders above it, and, where
    // the caller may lease it (as root or its owner), unless nobody has it open for writing from the check
    // until the exec; the log line says which and why. The interpreter that a script names on its first
    // line, and the program that "#!/usr/bin/env NAME" would find along the child's search path, are held
    // to the same owners. The verifier is given the file's absolute path, and while it runs, opening that
    // path with OpenRegularFile of <zp/Files.h> gives the open file, whatever the path names by then. An
    // ELF program runs from that very file; a script, and a verified argument, by the path without links
    // that led to it. A missing file is put to the verifier all the same, which then has the last word, or
    // gives PROCESS_API_ERROR_FILENOTFOUND.
    virtual long Launch(ProcessAttributes& attributes, const std::vector<const char*>& arguments);

    // The same, and `child` is the child's handle, opened before anybody can have reaped it. Only the
    // handle forms of WaitForProcess and Terminate are then to be used for it. A child that ended so soon
    // that a host that reaps its own children got it first gives PROCESS_API_ERROR_UNKNOWN.
    long Launch(ProcessAttributes& attributes, const std::vector<const char*>& arguments,
                zp::ProcessHandle& child);

    // Waits for a child, and reaps it if it ends. `cancel` may be null. The wait wakes as soon as the
    // child ends or `cancel` is set.
    //   0                                    it exited with `exitCode`, which otherwise is 1
    //   PROCESS_API_ERROR_WAIT_INTERRUPTED   `cancel` was set, and is now reset
    //   PROCESS_API_ERROR_WAIT_TIMEOUT       the time is up, or a signal ended the child
    long WaitForProcess(int pid, uint32_t& exitCode, CCEvent* cancel, bool /*unused*/, uint32_t milliseconds);

    // The same for the child that a handle names, which is not reaped: its id stays its own, and its
    // process group's, until Terminate ends them.
    long WaitForProcess(const zp::ProcessHandle& child, uint32_t& exitCode, CCEvent* cancel,
                        uint32_t milliseconds);

    // Restarts the time limit of the waits under way. While it is suspended, no wait's time is up.
    void ResetWaitTimer(bool suspended);

    // Sends a child SIGTERM, then SIGKILL if it has not ended kTerminateGraceMs later, and reaps it. A child
    // that leads a process group, as every one that Launch starts does, is ended with that group: the group
    // gets both signals, and what is left of it SIGKILL once the child has ended. A descendant that has left
    // the group is out of reach. A child that has ended already is only reaped, after its group. It
    // returns soon after the grace, and gives PROCESS_API_ERROR_TERMINATE_FAILED for a child that not even
    // SIGKILL ends at once, or that a tracer keeps from being reaped, which is left unreaped. An id that
    // does not name a child, or no longer does, is not signalled and gives PROCESS_API_ERROR_UNKNOWN.
    static long Terminate(int pid);

    // The same for the child that a handle names.
    static long Terminate(const zp::ProcessHandle& child);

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

    long start(ProcessAttributes& attributes, const std::vector<const char*>& arguments,
               zp::ProcessHandle& child);
    long waitFor(const zp::ProcessHandle& child, idtype_t idType, id_t id, int options, uint32_t& exitCode,
                 CCEvent* cancel, uint32_t milliseconds);
    bool timeIsUp(Clock::time_point waitStart, uint32_t milliseconds);
    uint32_t nextLook(Clock::time_point waitStart, uint32_t milliseconds, bool wakesOnEnd);
    static long pause(int endDescriptor, CCEvent* cancel, uint32_t milliseconds);

    std::atomic<IVerifyFileSignature*> m_verifier{nullptr};

    CManualLock m_timerLock;
    Clock::time_point m_timerRestart ZP_GUARDED_BY(m_timerLock) = Clock::time_point::min();
    bool m_timerSuspended ZP_GUARDED_BY(m_timerLock) = false;
};
