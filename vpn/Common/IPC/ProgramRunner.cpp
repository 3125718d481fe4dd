#include "vpn/Common/IPC/ProgramRunner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <tuple>

#include <zp/ErrorText.h>
#include <zp/Files.h>
#include <zp/SystemCalls.h>
#include <zp/TrustedFile.h>

#include "vpn/Common/IPC/Reap.h"
#include "vpn/Common/Logging/Log.h"
#include "vpn/Common/Utility/StringUtils.h"

namespace zp {
namespace {

namespace fs = std::filesystem;

constexpr char kShell[] = "/bin/sh";
constexpr char kEnv[] = "env";
constexpr char kPathPrefix[] = "PATH=";
constexpr char kDefaultSearchPath[] = "/bin:/usr/bin";
constexpr unsigned kFirstOtherDescriptor = 3;  // after the standard streams
constexpr unsigned kLastDescriptor = ~0U;
constexpr char kElfMagic[] = {'\x7F', 'E', 'L', 'F'};
// As much of a script's first line as the kernel reads, and as many interpreters as it goes through.
constexpr size_t kFirstLineRead = 256;
constexpr int kMostInterpreters = 5;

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

// The start of the file, as much as exec looks at.
std::string FirstLineOf(int file) {
    std::string head(kFirstLineRead, '\0');
    const ssize_t length = RetryOnInterrupt([&] { return pread(file, head.data(), head.size(), 0); });
    head.resize(length > 0 ? length : 0);
    return head.substr(0, head.find('\n'));
}

bool IsElf(int file) {
    return CStringUtils::beginsWith(FirstLineOf(file), std::string(kElfMagic, sizeof kElfMagic));
}

// The interpreter that a first line "#!interpreter argument" names, and its one argument, split as the
// kernel splits them. No interpreter for a file that the shell has to run.
std::pair<std::string, std::string> InterpreterOf(const std::string& firstLine) {
    constexpr char kBlanks[] = " \t";
    if (!CStringUtils::beginsWith(firstLine, "#!"))
        return {};
    const std::string line = firstLine.substr(2, firstLine.find('\0', 2) - 2);
    const size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string::npos)
        return {};
    const size_t end = std::min(line.find_first_of(kBlanks, start), line.size());
    const size_t argument = line.find_first_not_of(kBlanks, end);
    const size_t argumentEnd = line.find_last_not_of(kBlanks);
    return {line.substr(start, end - start),
            argument == std::string::npos ? "" : line.substr(argument, argumentEnd + 1 - argument)};
}

std::vector<const char*> SignersOf(const CProcessApi::ProcessAttributes& attributes) {
    std::vector<const char*> signers;
    for (const char* signer : {attributes.firstSigner, attributes.secondSigner}) {
        if (signer)
            signers.push_back(signer);
    }
    return signers;
}

// Clear of the standard streams, which a host that closed them would otherwise hand the child.
UniqueFd AboveTheStandardStreams(UniqueFd file) {
    return file ? UniqueFd(fcntl(file.get(), F_DUPFD_CLOEXEC, kFirstOtherDescriptor)) : UniqueFd();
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

ProgramRunner::ProgramRunner(const CProcessApi::ProcessAttributes& attributes,
                             std::vector<std::string> arguments)
    : m_attributes(attributes),
      m_program(InFolder(attributes.executableFolder ? attributes.executableFolder : "", arguments.front())),
      m_arguments(std::move(arguments)) {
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

long ProgramRunner::Run(IVerifyFileSignature* verifier, ProcessHandle& child) {
    child = {};
    if (verifier)
        PROPAGATE_FAILURE(verify(*verifier));
    return start(child);
}

// The verifier goes by the name, and must read the file that will be used. It is asked about a file that
// does not exist too, and has the first word.
long ProgramRunner::verify(IVerifyFileSignature& verifier) {
    std::string file;
    const long pinned = pinFile(m_attributes.fileIndex, file);
    if (pinned != 0 && pinned != PROCESS_API_ERROR_FILENOTFOUND)
        return pinned;
    {
        std::optional<ScopedFileBinding> binding;
        if (m_pinned)
            binding.emplace(file, m_pinned.get());
        RETURN_IF_FAILED("VerifyFileSignature IsValid",
                         verifier.IsValid(file.c_str(), SignersOf(m_attributes), m_attributes.killDate,
                                          m_attributes.signingIdentifier, m_attributes.minimumVersion));
    }
    if (pinned != 0)
        return FAIL_WITH(pinned, "Found no file to verify for %s", m_arguments.front().c_str());
    return 0;
}

// Settles on one absolute path for the argument at `index`, or for the program if the index is 0 or
// past the arguments, and opens that file once for good. A missing file leaves the path that the caller
// named.
long ProgramRunner::pinFile(size_t index, std::string& path) {
    const bool isArgument = index > 0 && index < m_arguments.size();
    path = isArgument ? absoluteInChild(m_arguments[index]) : findProgram();
    if (path.empty()) {
        path = isArgument ? m_arguments[index] : m_program;
        return PROCESS_API_ERROR_FILENOTFOUND;
    }

    UniqueFd file;
    Distrust distrust;
    std::string resolved;
    if (const int error = OpenTrustedFile(path, file, distrust, &resolved))
        return error == ENOENT ? PROCESS_API_ERROR_FILENOTFOUND : refuse(distrust.where, distrust.why);
    m_pinned = AboveTheStandardStreams(std::move(file));
    if (!m_pinned) {
        LOG_FAILURE("fcntl", errno);
        return PROCESS_API_ERROR_UNKNOWN;
    }

    // Nobody else can change what the path names, but a writer who opened the file before it was made
    // safe could still change the file itself, until it is run.
    const int writers = KeepWritersOff(m_pinned.get());
    if (writers == EBUSY)
        return refuse(resolved, "is open for writing");
    m_writersKeptOff = writers == 0;

    if (isArgument) {
        m_arguments[index] = resolved;
        return 0;
    }
    m_runPinned = true;
    m_runElf = IsElf(m_pinned.get());
    m_pinnedPath = resolved;
    return m_runElf ? 0 : checkInterpreter(m_pinned.get(), 0);
}

// What runs a script must be as safe from others as the script, for it chooses what the script does.
long ProgramRunner::checkInterpreter(int file, int depth) {
    if (IsElf(file))
        return 0;
    const auto [interpreter, argument] = InterpreterOf(FirstLineOf(file));
    if (interpreter.empty())
        return checkInterpreterPath(kShell, depth);
    PROPAGATE_FAILURE(checkInterpreterPath(absoluteInChild(interpreter), depth));
    if (fs::path(interpreter).filename() != kEnv || argument.empty())
        return 0;
    if (!IsBareName(argument))
        return checkInterpreterPath(absoluteInChild(argument), depth);
    if (argument[0] == '-' || argument.find_first_of("= \t") != std::string::npos)
        return refuse("interpreter " + interpreter + " " + argument, "cannot be checked");
    return findInterpreterOnSearchPath(argument, depth);
}

long ProgramRunner::checkInterpreterPath(const std::string& interpreter, int depth) {
    if (depth >= kMostInterpreters)
        return refuse("interpreter " + interpreter, "is one interpreter too many");
    UniqueFd file;
    Distrust distrust;
    if (OpenTrustedPath(interpreter, file, distrust) != 0)
        return refuse("interpreter " + interpreter + ": " + distrust.where, distrust.why);
    return checkInterpreter(file.get(), depth + 1);
}

// As env looks for it, along the child's search path. A folder where it is missing must be one that only
// root and the host's user can add it to, or else a program put there later would run in its stead.
long ProgramRunner::findInterpreterOnSearchPath(const std::string& name, int depth) {
    for (const std::string& folder : searchPath()) {
        const std::string candidate = absoluteInChild(InFolder(folder, name));
        UniqueFd file;
        Distrust distrust;
        const int error = OpenTrustedPath(candidate, file, distrust);
        if (error == ENOENT)
            continue;
        if (error != 0)
            return refuse("interpreter " + candidate + ": " + distrust.where, distrust.why);
        if (faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0)
            return checkInterpreter(file.get(), depth + 1);
    }
    return 0;  // env will find nothing to run
}

long ProgramRunner::refuse(const std::string& where, const std::string& why) const {
    return FAIL_WITH(PROCESS_API_ERROR_INTEGRITY_CHECK_FAILED, "Will not start %s: %s %s",
                     m_arguments.front().c_str(), where.c_str(), why.c_str());
}

long ProgramRunner::start(ProcessHandle& child) {
    ExecArrays arrays{PointersTo(m_arguments), PointersTo(m_arguments), PointersTo(m_environment)};
    arrays.shellArguments.insert(arrays.shellArguments.begin(), const_cast<char*>(kShell));

    pid_t started = -1;
    {
        const ScopedSignalBlock block;
        // Copying a large host's page tables can cost more than all the rest of a launch. Borrowing its
        // memory is safe for a child that runs no handler and only goes on to exec, but not for one that
        // forks again or becomes another user, who could then stop it and with it this thread.
        // NOLINTBEGIN(*vfork,*Vfork): runChild never returns, and writes only to errno and `arrays`
        started = m_attributes.detached || m_credentials ? fork() : vfork();
        if (started == 0)
            runChild(arrays);
        // NOLINTEND(*vfork,*Vfork)
    }
    if (started < 0) {
        LOG_FAILURE("fork", errno);
        return PROCESS_API_ERROR_UNKNOWN;
    }

    // Nobody but the host can have reaped the child yet, and the handle is refused if it has.
    child = ProcessHandle::OpenChild(started);
    const int error = errno;
    if (m_attributes.detached)
        return finishDetaching(child);
    if (!child && error != ECHILD) {
        // It is still the host's child, and its id its own.
        kill(started, SIGKILL);
        Reap(started);
        LOG_FAILURE("pidfd_open", error);
        return PROCESS_API_ERROR_UNKNOWN;
    }
    m_childId = started;
    return 0;
}

// Reaps the child whose only job was to start the detached one.
long ProgramRunner::finishDetaching(ProcessHandle& intermediate) {
    const pid_t id = intermediate.Id();
    intermediate = {};
    int status = 0;
    if (id == 0 || Reap(id, 0, &status) != id)
        LOG_FAILURE("waitpid",
                    errno);  // The host may reap children itself, so this says nothing of the start.
    else if (status != 0)
        return LOG_FAILURE("fork", PROCESS_API_ERROR_UNKNOWN, "The detached process was not started");
    return 0;
}

bool ProgramRunner::prepareUser(const char* name) {
    const std::optional<Account> account = FindAccount(name);
    if (account)
        m_credentials = FindCredentials(*account);
    if (!m_credentials) {
        LOG_FAILURE(account ? "initgroups" : "getpwnam", errno, "error: %s; username: %s",
                    ErrorText(errno).c_str(), name);
        return false;
    }
    m_nothing = AboveTheStandardStreams(OpenAt(AT_FDCWD, "/dev/null", O_RDWR));
    if (!m_nothing)
        LOG_FAILURE("open", errno, "/dev/null");
    return static_cast<bool>(m_nothing);
}

bool ProgramRunner::addToEnvironment(char* const* entries) {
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
std::vector<std::string> ProgramRunner::programCandidates() const {
    if (m_program.empty() || !IsBareName(m_program))
        return {m_program};

    std::vector<std::string> candidates;
    for (const std::string& folder : searchPath())
        candidates.push_back(InFolder(folder, m_program));
    return candidates;
}

// The folders of the search path that the child will have.
std::vector<std::string> ProgramRunner::searchPath() const {
    const auto variable =
        std::find_if(m_environment.begin(), m_environment.end(),
                     [](const std::string& entry) { return CStringUtils::beginsWith(entry, kPathPrefix); });
    const std::string folders =
        variable == m_environment.end() ? kDefaultSearchPath : variable->substr(std::strlen(kPathPrefix));
    return CStringUtils::tokenize(folders, ':');
}

// Empty for an empty path, or if the current folder has gone.
std::string ProgramRunner::absoluteInChild(const std::string& path) const {
    if (path.empty())
        return {};
    const bool moves = m_workingFolder && IsUsable(*m_workingFolder, fs::file_type::directory);
    std::error_code ignored;
    return fs::absolute(moves ? fs::path(*m_workingFolder) / path : fs::path(path), ignored);
}

std::string ProgramRunner::findProgram() const {
    if (!IsBareName(m_program))
        return absoluteInChild(m_program);
    for (const std::string& candidate : m_candidates) {
        std::string path = absoluteInChild(candidate);
        if (IsUsable(path, fs::file_type::regular))
            return path;
    }
    return {};
}

void ProgramRunner::runChild(ExecArrays& arrays) noexcept {
    if (m_attributes.detached)
        Detach();
    LeaveTheHostsSignalHandling();
    if (!leaveTheHostsSession() || !handOverDescriptors())
        _exit(CProcessApi::kExitSetUpFailed);
    if (!m_prepared || (m_credentials && AssumeCredentials(*m_credentials, UserSwitch::Permanent) != nullptr))
        _exit(CProcessApi::kExitSetUpFailed);
    if (m_workingFolder)
        std::ignore = chdir(m_workingFolder->c_str());
    // A writer who has come since the check, root or the host's user, may be changing the file.
    if (m_writersKeptOff && !WritersKeptOff(m_pinned.get()))
        _exit(CProcessApi::kExitSetUpFailed);
    if (execute(arrays) == ENOENT)
        _exit(CProcessApi::kExitProgramNotFound);
    _exit(CProcessApi::kExitCannotExecute);
}

// Each program leads a process group of its own, so that its descendants can be ended with it. Another
// user also gets a session of its own, which has no terminal, and nothing of the host's streams.
bool ProgramRunner::leaveTheHostsSession() const noexcept {
    if (!m_credentials)
        return setpgid(0, 0) == 0;
    if (setsid() < 0)
        return false;
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (dup2(m_nothing.get(), stream) != stream)
            return false;
    }
    return true;
}

// Another user must not reach what the host holds open: only the pinned file stays, until exec closes it.
// Within the same user the program inherits what is not close-on-exec, as the host chose.
bool ProgramRunner::handOverDescriptors() const noexcept {
    if (!m_credentials)
        return true;
    if (!m_pinned)
        return close_range(kFirstOtherDescriptor, kLastDescriptor, 0) == 0;
    const auto pinned = static_cast<unsigned>(m_pinned.get());  // never a standard stream
    return (pinned == kFirstOtherDescriptor || close_range(kFirstOtherDescriptor, pinned - 1, 0) == 0) &&
           close_range(pinned + 1, kLastDescriptor, 0) == 0;
}

// Does what execvp does, which is not among the calls that are safe here, or runs the pinned file: an ELF
// file from its descriptor, and a script by its path, which it then sees as its own. Returns an errno
// value.
int ProgramRunner::execute(ExecArrays& arrays) noexcept {
    if (m_runPinned && m_runElf) {
        fexecve(m_pinned.get(), arrays.arguments.data(), arrays.environment.data());
        return errno;
    }
    if (m_runPinned) {
        execve(m_pinnedPath.c_str(), arrays.arguments.data(), arrays.environment.data());
        if (errno == ENOEXEC) {
            arrays.shellArguments[1] = m_pinnedPath.data();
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
