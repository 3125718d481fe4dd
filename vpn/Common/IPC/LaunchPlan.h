#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <zp/UniqueFd.h>

#include "vpn/Common/IPC/Credentials.h"
#include "vpn/Common/IPC/ProcessApi.h"

namespace zp {

// Everything that a child needs between fork and exec, worked out beforehand. The child of a process with
// threads inherits their locks, held for ever, so it must not allocate, log or look anything up.
class LaunchPlan {
public:
    // `arguments` is not empty. With `switchUser`, the attributes name a user.
    LaunchPlan(const CProcessApi::ProcessAttributes& attributes, std::vector<std::string> arguments);

    // Settles on one absolute path for the argument at `index`, leaves it in `path`, and opens that file
    // once for good. An index of 0, or one past the arguments, means the program, which the child then
    // runs from this open file; any other argument becomes /dev/fd/N, so that the program reads it. A file
    // that another user than root and the effective one could have changed is refused (OpenTrustedFile)
    // with PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED, and a missing one with PROCESS_API_ERROR_FILENOTFOUND.
    long PinFile(size_t index, std::string& path);

    // The file that PinFile opened, or -1.
    int PinnedFile() const { return m_pinned.get(); }

    // Forks. Returns the child's id, or -1 and errno. When detached, that child exits at once, with 0 if
    // it could start the grandchild that runs the program.
    pid_t Start();

private:
    // The null-terminated arrays that exec takes. They point into the plan.
    struct ExecArrays {
        std::vector<char*> arguments;
        std::vector<char*> shellArguments;
        std::vector<char*> environment;
    };

    bool prepareUser(const char* name);
    bool addToEnvironment(char* const* entries);
    std::vector<std::string> programCandidates() const;
    std::string absoluteInChild(const std::string& path) const;
    std::string findProgram() const;

    // These run in the child.
    [[noreturn]] void runChild(ExecArrays& arrays) noexcept;
    bool handOverDescriptors() const noexcept;
    int execute(ExecArrays& arrays) noexcept;

    std::string m_program;
    std::vector<std::string> m_candidates;  // the paths to try for it, in order
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_environment;
    std::optional<std::string> m_workingFolder;
    std::optional<Credentials> m_credentials;
    bool m_detached;
    UniqueFd m_pinned;
    std::string m_pinnedName;   // /dev/fd/N
    bool m_runPinned = false;   // the program is the pinned file
    bool m_passPinned = false;  // the program reads the pinned file, so it stays open across exec
    bool m_prepared = false;    // if not, the child only exits, which is how callers learn of it
};

}  // namespace zp
