#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <zp/ProcessHandle.h>
#include <zp/TrustedFile.h>
#include <zp/UniqueFd.h>

#include "vpn/Common/IPC/Credentials.h"
#include "vpn/Common/IPC/ProcessApi.h"

namespace zp {

// Runs a program as CProcessApi::Launch describes: finds it, opens the file to verify once, has it
// verified, and starts the child that runs it. Everything that the child needs between fork and exec is
// worked out beforehand, for the child of a process with threads inherits their locks, held for ever, and
// so must not allocate, log or look anything up.
class ProgramRunner {
public:
    // `arguments` is not empty. With `switchUser`, the attributes name a user.
    ProgramRunner(const CProcessApi::ProcessAttributes& attributes, std::vector<std::string> arguments);

    // Verifies the file that the attributes name, if they ask for it, through `verifier`, which is then
    // not null, and starts the program. Returns 0, or a code after which nothing runs. `child` is the
    // handle of the program, opened before anybody can have reaped it; empty for a detached start, and,
    // with errno, where the program ended so soon that a host that reaps its own children got it first.
    long Run(IVerifyFileSignature* verifier, ProcessHandle& child);

    // The id of the program after Run, or 0 for a detached start or none.
    pid_t ChildId() const { return m_childId; }

private:
    // The null-terminated arrays that exec takes. They point into the runner.
    struct ExecArrays {
        std::vector<char*> arguments;
        std::vector<char*> shellArguments;
        std::vector<char*> environment;
    };

    bool prepareUser(const char* name);
    bool addToEnvironment(char* const* entries);
    std::vector<std::string> programCandidates() const;
    std::vector<std::string> searchPath() const;
    std::string absoluteInChild(const std::string& path) const;
    std::string findProgram() const;

    long verify(IVerifyFileSignature& verifier);
    long pinFile(size_t index, std::string& path);
    long checkProgramOfArgument();
    long checkInterpreter(int file, int depth, std::vector<std::string>& interpreters);
    long checkEnvArgument(const std::string& env, const std::string& argument, int depth);
    long findOnSearchPath(const std::string& name, int depth);
    long findAlong(const std::vector<std::string>& candidates, int depth, size_t& tried);
    bool childCanRun(const std::string& path) const;
    long refuse(const std::string& where, const std::string& why) const;
    long start(ProcessHandle& child);
    long finishDetaching(pid_t intermediate, ProcessHandle& handle, bool reapedByTheHost);

    // These run in the child.
    [[noreturn]] void runChild(ExecArrays& arrays) noexcept;
    bool leaveTheHostsSession() const noexcept;
    bool handOverDescriptors() const noexcept;
    int execute(ExecArrays& arrays) noexcept;

    const CProcessApi::ProcessAttributes& m_attributes;
    std::string m_program;
    std::vector<std::string> m_candidates;  // the paths to try for it, in order
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_environment;
    std::optional<std::string> m_workingFolder;
    std::optional<Credentials> m_credentials;
    UniqueFd m_nothing;             // /dev/null, for the standard streams of another user
    UniqueFd m_pinned;              // the file that was verified
    bool m_writersKeptOff = false;  // while its lease holds
    std::string m_pinnedPath;       // the path without links by which it was found
    bool m_runPinned = false;       // the program is the pinned file
    bool m_runElf = false;          // and it is run from its descriptor; a script is run by its path
    bool m_prepared = false;        // if not, the child only exits, which is how callers learn of it
    pid_t m_childId = 0;
};

}  // namespace zp
