#include "vpn/Common/IPC/LaunchPlan.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <tuple>

#include <zp/ErrorText.h>
#include <zp/TrustedFile.h>

#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

constexpr char kShell[] = "/bin/sh";
constexpr char kPathPrefix[] = "PATH=";
constexpr char kDefaultSearchPath[] = "/bin:/usr/bin";
constexpr unsigned kFirstOtherDescriptor = 3;  // after the standard streams
constexpr unsigned kLastDescriptor = ~0U;
constexpr char kElfMagic[] = {'\x7F', 'E', 'L', 'F'};

// Keeps the calling thread's signals waiting for as long as it lives.
class ScopedSignalBlock {
public:
    ScopedSignalBlock() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &m_previous);
    }
    ScopedSignalBlock(const ScopedSignalBlock&) = delete;
    ScopedSignalBlock& operator=(const ScopedSignalBlock&) = delete;
    ~ScopedSignalBlock() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }

private:
    sigset_t m_previous{};
};

// Without this, an early SIGTERM would run the host's handler in the child and then be forgotten, and a
// host that ignores or blocks the signal would have children that cannot be ended. What a host ignores is
// its own business, not its helpers'. Those that cannot be changed are refused harmlessly.
void LeaveTheHostsSignalHandling() noexcept {
    for (int number = 1; number < NSIG; ++number)
        signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Only the grandchild returns.
void Detach() noexcept {
    const pid_t grandchild = fork();
    if (grandchild != 0)
        _exit(grandchild > 0 ? 0 : CProcessApi::kExitSetUpFailed);
}

std::string InFolder(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool IsBareName(const std::string& program) {
    return program.find('/') == std::string::npos;
}

// A file that can be run, or a folder that can be entered.
bool IsUsable(const fs::path& path, fs::file_type type) {
    std::error_code ignored;
    return fs::status(path, ignored).type() == type &&
           faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool IsElf(int file) {
    char magic[sizeof kElfMagic] = {};
    return RetryOnInterrupt([&] { return pread(file, magic, sizeof magic, 0); }) == sizeof magic &&
           std::memcmp(magic, kElfMagic, sizeof magic) == 0;
}

std::vector<char*> PointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

LaunchPlan::LaunchPlan(const CProcessApi::ProcessAttributes& attributes, std::vector<std::string> arguments)
    : m_program(InFolder(attributes.executableFolder ? attributes.executableFolder : "", arguments.front())),
      m_arguments(std::move(arguments)),
      m_detached(attributes.detached) {
    if (attributes.workingFolder)
        m_workingFolder = attributes.workingFolder;
    if (!attributes.switchUser) {
        for (char** entry = environ; entry && *entry; ++entry)
            m_environment.emplace_back(*entry);
    }
    m_prepared = addToEnvironment(attributes.environment) &&
                 (!attributes.switchUser || prepareUser(attributes.userName));
    m_candidates = programCandidates();
}

long LaunchPlan::PinFile(size_t index, std::string& path) {
    const bool isArgument = index > 0 && index < m_arguments.size();
    path = isArgument ? absoluteInChild(m_arguments[index]) : findProgram();
    if (path.empty())
        return FAIL_WITH(PROCESS_API_ERROR_FILENOTFOUND, "Found no file to verify for %s",
                         m_arguments.front().c_str());

    UniqueFd file;
    Distrust distrust;
    if (const int error = OpenTrustedFile(path, file, distrust))
        return FAIL_WITH(
            error == ENOENT ? PROCESS_API_ERROR_FILENOTFOUND : PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED,
            "Will not start %s: %s %s", m_arguments.front().c_str(), distrust.where.c_str(),
            distrust.why.c_str());
    // Clear of the standard streams, which a host that closed them would otherwise hand the child.
    m_pinned = UniqueFd(fcntl(file.get(), F_DUPFD_CLOEXEC, kFirstOtherDescriptor));
    if (!m_pinned) {
        LOG_FAILURE("fcntl", errno);
        return PROCESS_API_ERROR_UNKNOWN;
    }

    m_pinnedName = "/dev/fd/" + std::to_string(m_pinned.get());
    if (isArgument) {
        m_arguments[index] = m_pinnedName;
        m_passPinned = true;
    } else {
        // The kernel hands a script to its interpreter as /dev/fd/N, and so does the shell's fallback.
        m_runPinned = true;
        m_passPinned = !IsElf(m_pinned.get());
    }
    return 0;
}

pid_t LaunchPlan::Start() {
    ExecArrays arrays{PointersTo(m_arguments), PointersTo(m_arguments), PointersTo(m_environment)};
    arrays.shellArguments.insert(arrays.shellArguments.begin(), const_cast<char*>(kShell));

    const ScopedSignalBlock block;
    // Copying a large host's page tables can cost more than all the rest of a launch. Borrowing its memory
    // is safe for a child that runs no handler and only goes on to exec, but not for one that forks again or
    // becomes another user, who could then stop it and with it this thread.
    // NOLINTBEGIN(*vfork,*Vfork): runChild never returns, and writes only to errno and `arrays`
    const pid_t child = m_detached || m_credentials ? fork() : vfork();
    if (child == 0)
        runChild(arrays);
    // NOLINTEND(*vfork,*Vfork)
    return child;
}

bool LaunchPlan::prepareUser(const char* name) {
    const std::optional<Account> account = FindAccount(name);
    if (account)
        m_credentials = FindCredentials(*account);
    if (!m_credentials)
        LOG_FAILURE(account ? "initgroups" : "getpwnam", errno, "error: %s; username: %s",
                    ErrorText(errno).c_str(), name);
    return m_credentials.has_value();
}

bool LaunchPlan::addToEnvironment(char* const* entries) {
    for (; entries && *entries; ++entries) {
        const std::string entry = *entries;
        const size_t equals = entry.find('=');
        if (equals == 0 || equals == std::string::npos)
            return FAIL_WITH(false, "An environment entry is not of the form NAME=value");
        const std::string prefix = entry.substr(0, equals + 1);
        const auto sameName = [&](const std::string& other) {
            return CStringUtils::beginsWith(other, prefix);
        };
        m_environment.erase(std::remove_if(m_environment.begin(), m_environment.end(), sameName),
                            m_environment.end());
        m_environment.push_back(entry);
    }
    return true;
}

// A bare name is looked for along the search path that the child will have, which need not be ours.
std::vector<std::string> LaunchPlan::programCandidates() const {
    if (m_program.empty() || !IsBareName(m_program))
        return {m_program};

    const auto variable =
        std::find_if(m_environment.begin(), m_environment.end(),
                     [](const std::string& entry) { return CStringUtils::beginsWith(entry, kPathPrefix); });
    const std::string searchPath =
        variable == m_environment.end() ? kDefaultSearchPath : variable->substr(std::strlen(kPathPrefix));

    std::vector<std::string> candidates;
    for (const std::string& folder : CStringUtils::tokenize(searchPath, ':'))
        candidates.push_back(InFolder(folder, m_program));
    return candidates;
}

// Empty for an empty path, or if the current folder has gone.
std::string LaunchPlan::absoluteInChild(const std::string& path) const {
    if (path.empty())
        return {};
    const bool moves = m_workingFolder && IsUsable(*m_workingFolder, fs::file_type::directory);
    std::error_code ignored;
    return fs::absolute(moves ? fs::path(*m_workingFolder) / path : fs::path(path), ignored);
}

std::string LaunchPlan::findProgram() const {
    if (!IsBareName(m_program))
        return absoluteInChild(m_program);
    for (const std::string& candidate : m_candidates) {
        std::string path = absoluteInChild(candidate);
        if (IsUsable(path, fs::file_type::regular))
            return path;
    }
    return {};
}

void LaunchPlan::runChild(ExecArrays& arrays) noexcept {
    if (m_detached)
        Detach();
    LeaveTheHostsSignalHandling();
    if (!handOverDescriptors())
        _exit(CProcessApi::kExitSetUpFailed);
    if (!m_prepared || (m_credentials && AssumeCredentials(*m_credentials, UserSwitch::Permanent) != nullptr))
        _exit(CProcessApi::kExitSetUpFailed);
    if (m_workingFolder)
        std::ignore = chdir(m_workingFolder->c_str());
    if (execute(arrays) == ENOENT)
        _exit(CProcessApi::kExitProgramNotFound);
    _exit(CProcessApi::kExitCannotExecute);
}

// Another user must not reach what the host holds open, so it gets the standard streams and the pinned
// file alone. Within the same user the program inherits what is not close-on-exec, as the host chose.
bool LaunchPlan::handOverDescriptors() const noexcept {
    if (m_passPinned && fcntl(m_pinned.get(), F_SETFD, 0) != 0)
        return false;
    if (!m_credentials)
        return true;
    if (!m_pinned)
        return close_range(kFirstOtherDescriptor, kLastDescriptor, 0) == 0;
    const auto pinned = static_cast<unsigned>(m_pinned.get());  // never a standard stream
    return (pinned == kFirstOtherDescriptor || close_range(kFirstOtherDescriptor, pinned - 1, 0) == 0) &&
           close_range(pinned + 1, kLastDescriptor, 0) == 0;
}

// Does what execvp does, which is not among the calls that are safe here, or runs the pinned file.
// Returns an errno value.
int LaunchPlan::execute(ExecArrays& arrays) noexcept {
    if (m_runPinned) {
        fexecve(m_pinned.get(), arrays.arguments.data(), arrays.environment.data());
        if (errno == ENOEXEC) {
            arrays.shellArguments[1] = m_pinnedName.data();
            execve(kShell, arrays.shellArguments.data(), arrays.environment.data());
        }
        return errno;
    }

    int error = ENOENT;
    bool denied = false;
    for (std::string& path : m_candidates) {
        execve(path.c_str(), arrays.arguments.data(), arrays.environment.data());
        if (errno == ENOEXEC) {
            arrays.shellArguments[1] = path.data();
            execve(kShell, arrays.shellArguments.data(), arrays.environment.data());
        }
        error = errno;
        if (error == EACCES)
            denied = true;
        else if (error != ENOENT && error != ENOTDIR && error != ESTALE)
            return error;
    }
    return denied ? EACCES : error;
}

}  // namespace zp
