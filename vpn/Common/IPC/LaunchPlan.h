#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "vpn/Common/IPC/Credentials.h"
#include "vpn/Common/IPC/ProcessApi.h"

namespace zp {

// Everything that a child needs between fork and exec, worked out beforehand. The child of a process with
// threads inherits their locks, held for ever, so it must not allocate, log or look anything up.
class LaunchPlan {
public:
    // `arguments` is not empty. With `switchUser`, the attributes name a user.
    LaunchPlan(const CProcessApi::ProcessAttributes& attributes, std::vector<std::string> arguments);

    // Settles on one absolute path for the argument at `index`, and returns it. The child uses that path
    // and no other. An index of 0, or one past the arguments, means the program. Empty if there is no
    // such path.
    std::string PinFile(size_t index);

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
    int execute(ExecArrays& arrays) noexcept;

    std::string m_program;
    std::vector<std::string> m_candidates;  // the paths to try for it, in order
    std::vector<std::string> m_arguments;
    std::vector<std::string> m_environment;
    std::optional<std::string> m_workingFolder;
    std::optional<Credentials> m_credentials;
    bool m_detached;
    bool m_prepared = false;  // if not, the child only exits, which is how callers learn of it
};

}  // namespace zp
