#include "vpn/Common/IPC/ProgramRunner.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <zp/BorrowingChild.h>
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
constexpr const char* kEnvFiles[] = {"/usr/bin/env", "/bin/env"};
constexpr char kPathPrefix[] = "PATH=";
constexpr char kDefaultSearchPath[] = "/bin:/usr/bin";
constexpr unsigned kFirstOtherDescriptor = 3;  // after the standard streams
constexpr unsigned kLastDescriptor = ~0U;
constexpr char kElfMagic[] = {'\x7F', 'E', 'L', 'F'};
// As much of a script's first line as the kernel reads, and as many interpreters as it goes through.
constexpr size_t kFirstLineRead = 256;
constexpr int kMostInterpreters = 5;

// The number that follows `label` in `text`, of exactly 16 hexadecimal digits, as /proc writes a set of
// signals where there are 64 of them. Safe between fork and exec.
bool SignalSetAfter(const char* text, const char* label, uint64_t& set) noexcept {
    constexpr int kDigits = 16;
    constexpr int kBitsADigit = 4;
    constexpr int kTen = 10;
    const char* at = strstr(text, label);
    if (!at)
        return false;
    at += strlen(label);
    set = 0;
    int digits = 0;
    for (;; ++at, ++digits) {
        int value = 0;
        if (*at >= '0' && *at <= '9')
            value = *at - '0';
        else if (*at >= 'a' && *at <= 'f')
            value = *at - 'a' + kTen;
        else
            break;
        set = set << kBitsADigit | static_cast<uint64_t>(value);
    }
    return digits == kDigits;
}

// The signals that the process ignores or catches, bit N - 1 for signal N, as its status in /proc gives
// them. Safe between fork and exec. False where the status cannot be read.
bool HandledSignals(uint64_t& handled) noexcept {
    constexpr size_t kLargestStatus = 4096;
    const int file = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return false;
    char text[kLargestStatus];
    const ssize_t length = read(file, text, sizeof text - 1);
    close(file);
    if (length <= 0)
        return false;
    text[length] = '\0';
    uint64_t ignored = 0;
    uint64_t caught = 0;
    if (!SignalSetAfter(text, "\nSigIgn:\t", ignored) || !SignalSetAfter(text, "\nSigCgt:\t", caught))
        return false;
    handled = ignored | caught;
    return true;
}

// Without this, an early SIGTERM would run the host's handler in the child and then be forgotten, and a
// host that ignores or blocks the signal would have children that cannot be ended. What a host ignores is
// its own business, not its helpers'. Those that cannot be changed are refused harmlessly. The process's
// status says which signals need it, which is one read in place of a call for every signal.
void LeaveTheHostsSignalHandling() noexcept {
    constexpr int kSignalsInASet = 64;
    uint64_t handled = ~uint64_t{0};
    const bool known = NSIG - 1 <= kSignalsInASet && HandledSignals(handled);
    for (int number = 1; number < NSIG; ++number) {
        if (!known || (handled >> (number - 1) & 1U) != 0)
            signal(number, SIG_DFL);
    }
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

// A folder that this process can enter.
bool CanEnter(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool IsRegularFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

struct AccessProbe {
    const gid_t* groups;
    size_t groupCount;
    gid_t gid;
    uid_t uid;
    const char* path;
};

// Runs in a child while the caller waits, and tells in its exit status whether the user could run the
// file. Plain system calls change the credentials of this child alone. Only the effective ones change, so
// that the user cannot signal or trace the child, and with them the right to ignore file permissions goes.
__attribute__((no_sanitize("address", "thread", "undefined"))) int ProbeAccess(void* argument) {
    const auto* probe = static_cast<const AccessProbe*>(argument);
    constexpr long kUnchanged = -1;
    const bool runnable = syscall(SYS_setgroups, probe->groupCount, probe->groups) == 0 &&
                          syscall(SYS_setresgid, kUnchanged, probe->gid, kUnchanged) == 0 &&
                          syscall(SYS_setresuid, kUnchanged, probe->uid, kUnchanged) == 0 &&
                          syscall(SYS_faccessat2, AT_FDCWD, probe->path, X_OK, AT_EACCESS) == 0;
    syscall(SYS_exit_group, runnable ? 0 : 1);
    return 0;
}

// Whether `credentials` allow running the file at `path`, as the kernel judges it for them, ACLs and
// mounts included. A probe that cannot tell says no. The child borrows all that the process has, runs no
// handler, and tells nobody of its end, so that a host that reaps its children does not see it either.
bool CanRun(const Credentials& credentials, const std::string& path) {
    AccessProbe probe{credentials.groups.data(), credentials.groups.size(), credentials.gid, credentials.uid,
                      path.c_str()};
    pid_t prober = -1;
    {
        const ScopedSignalBlock block;
        if (kChildrenShareMemory) {
            alignas(16) char stack[kBorrowingChildStack];
            constexpr int kShareAll =
                CLONE_VM | CLONE_VFORK | CLONE_FILES | CLONE_FS | CLONE_SIGHAND | CLONE_SYSVSEM | CLONE_IO;
            prober = clone(ProbeAccess, stack + sizeof stack, kShareAll, &probe);
        } else if ((prober = fork()) == 0) {
            ProbeAccess(&probe);
        }
    }
    if (prober < 0)
        return false;
    int status = 0;
    const int options = kChildrenShareMemory ? __WCLONE : 0;
    return RetryOnInterrupt([&] { return waitpid(prober, &status, options); }) == prober &&
           WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whether `file` is env, which takes options and settings before the program that it runs. It does what
// it does under any name; a program that does the work of many by the name it is called by is env by
// that name.
bool IsEnv(int file, const std::string& name) {
    if (fs::path(name).filename() == kEnv)
        return true;
    struct stat opened {};
    if (fstat(file, &opened) != 0)
        return true;  // taken for the stricter
    return std::any_of(std::begin(kEnvFiles), std::end(kEnvFiles), [&](const char* env) {
        struct stat status {};
        return stat(env, &status) == 0 && status.st_dev == opened.st_dev && status.st_ino == opened.st_ino;
    });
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
    if (!file || file.get() >= static_cast<int>(kFirstOtherDescriptor))
        return file;
    return UniqueFd(fcntl(file.get(), F_DUPFD_CLOEXEC, kFirstOtherDescriptor));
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
        size_t entries = 0;
        while (environ && environ[entries])
            ++entries;
        m_environment.assign(environ, environ + entries);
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
        return checkProgramOfArgument();
    }
    m_runPinned = true;
    m_runElf = IsElf(m_pinned.get());
    m_pinnedPath = resolved;
    std::vector<std::string> interpreters;
    return m_runElf ? 0 : checkInterpreter(m_pinned.get(), 0, interpreters);
}

// The program that is handed the verified file reads it and so chooses what it does, as an interpreter
// would. The child tries no folder of its search past the one where it is sure to find it.
long ProgramRunner::checkProgramOfArgument() {
    std::vector<std::string> candidates;
    for (const std::string& candidate : m_candidates)
        candidates.push_back(absoluteInChild(candidate));
    size_t tried = 0;
    PROPAGATE_FAILURE(findAlong(candidates, 0, tried));
    m_candidates.resize(tried);
    return 0;
}

// What runs a script must be as safe from others as the script, for it chooses what the script does.
// `interpreters` gets the files that exec goes through to run it, each of which the child must be able to
// run.
long ProgramRunner::checkInterpreter(int file, int depth, std::vector<std::string>& interpreters) {
    if (IsElf(file))
        return 0;
    const auto [interpreter, argument] = InterpreterOf(FirstLineOf(file));
    const std::string path = interpreter.empty() ? kShell : absoluteInChild(interpreter);
    if (depth >= kMostInterpreters)
        return refuse("interpreter " + path, "is one interpreter too many");
    UniqueFd program;
    Distrust distrust;
    if (OpenTrustedPath(path, program, distrust) != 0)
        return refuse("interpreter " + path + ": " + distrust.where, distrust.why);
    interpreters.push_back(path);
    PROPAGATE_FAILURE(checkInterpreter(program.get(), depth + 1, interpreters));
    if (interpreter.empty())
        return 0;
    if (IsEnv(program.get(), interpreter))
        return checkEnvArgument(interpreter, argument, depth);
    // Many programs run the one that their first argument names, and look for it along the search path
    // as env does: nice, nohup, a copy of env. Which do is not known here, so a name that leads to a
    // program there is taken for one that may run.
    if (!argument.empty() && IsBareName(argument) && argument[0] != '-')
        return findOnSearchPath(argument, depth);
    return 0;
}

// Options and settings can have env run what cannot be foreseen here, and with no program it runs the
// script itself, which starts env again, for ever.
long ProgramRunner::checkEnvArgument(const std::string& env, const std::string& argument, int depth) {
    if (argument.empty() || argument[0] == '-' || argument.find_first_of("= \t") != std::string::npos)
        return refuse("interpreter " + env + (argument.empty() ? "" : " " + argument), "cannot be checked");
    if (IsBareName(argument))
        return findOnSearchPath(argument, depth);
    size_t tried = 0;
    return findAlong({absoluteInChild(argument)}, depth, tried);
}

// As env looks for it, along the child's search path.
long ProgramRunner::findOnSearchPath(const std::string& name, int depth) {
    std::vector<std::string> candidates;
    for (const std::string& folder : searchPath())
        candidates.push_back(absoluteInChild(InFolder(folder, name)));
    size_t tried = 0;
    return findAlong(candidates, depth, tried);
}

// Checks the candidates, in order, up to the first that the child is sure to run. It tries the next
// after one that is not there, or that it may not be allowed to run, so each of those must be one that
// only root and the host's user can change or add, or else a program put there later would run in its
// stead. `tried` is the number of candidates that the child may try.
long ProgramRunner::findAlong(const std::vector<std::string>& candidates, int depth, size_t& tried) {
    for (tried = 0; tried < candidates.size();) {
        const std::string& candidate = candidates[tried++];
        if (candidate.empty())
            continue;
        UniqueFd file;
        Distrust distrust;
        const int error = OpenTrustedPath(candidate, file, distrust);
        if (error == ENOENT)
            continue;
        if (error != 0)
            return refuse("interpreter " + candidate + ": " + distrust.where, distrust.why);
        std::vector<std::string> interpreters{candidate};
        PROPAGATE_FAILURE(checkInterpreter(file.get(), depth + 1, interpreters));
        if (std::all_of(interpreters.begin(), interpreters.end(),
                        [&](const std::string& path) { return childCanRun(path); }))
            return 0;
    }
    return 0;  // nothing that the child can run is there
}

// As the user that the child will be.
bool ProgramRunner::childCanRun(const std::string& path) const {
    if (m_credentials)
        return CanRun(*m_credentials, path);
    return faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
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

    // Nobody but the host can have reaped the child yet, and the handle is refused if it has. Once it has,
    // the id may be anybody's, and is neither signalled nor waited for.
    child = ProcessHandle::OpenChild(started);
    const int error = errno;
    const bool reapedByTheHost = !child && (error == ECHILD || error == ESRCH);
    if (m_attributes.detached)
        return finishDetaching(started, child, reapedByTheHost);
    if (!child && !reapedByTheHost) {
        // It is still the host's child, and its id its own.
        kill(started, SIGKILL);
        Reap(started);
        LOG_FAILURE("pidfd_open", error);
        return PROCESS_API_ERROR_UNKNOWN;
    }
    m_childId = started;
    return 0;
}

// Reaps the child whose only job was to start the detached one, through its handle if it has one.
long ProgramRunner::finishDetaching(pid_t intermediate, ProcessHandle& handle, bool reapedByTheHost) {
    bool reaped = false;
    bool succeeded = false;
    if (handle) {
        siginfo_t ending{};
        reaped =
            RetryOnInterrupt([&] { return waitid(P_PIDFD, handle.Descriptor(), &ending, WEXITED); }) == 0;
        succeeded = ending.si_code == CLD_EXITED && ending.si_status == 0;
    } else if (!reapedByTheHost) {
        int status = 0;
        reaped = Reap(intermediate, 0, &status) == intermediate;
        succeeded = status == 0;
    } else {
        errno = ECHILD;
    }
    const int error = errno;
    handle = {};
    if (!reaped)
        LOG_FAILURE("waitpid",
                    error);  // The host may reap children itself, so this says nothing of the start.
    else if (!succeeded)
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

// In the working folder, which the child enters or else ends. Empty for an empty path, or if the current
// folder has gone.
std::string ProgramRunner::absoluteInChild(const std::string& path) const {
    if (path.empty())
        return {};
    // Another user enters its working folder or runs nothing; the host's user stays in the host's folder
    // where it cannot enter it.
    const bool moves = m_workingFolder && (m_credentials || CanEnter(*m_workingFolder));
    std::error_code ignored;
    return fs::absolute(moves ? fs::path(*m_workingFolder) / path : fs::path(path), ignored);
}

std::string ProgramRunner::findProgram() const {
    if (!IsBareName(m_program))
        return absoluteInChild(m_program);
    for (const std::string& candidate : m_candidates) {
        std::string path = absoluteInChild(candidate);
        if (IsRegularFile(path) && childCanRun(path))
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
    // Another user's child must not stay in the host's folder, for its names were checked in its own.
    // A child of the host's own user that cannot enter it stays where it is, as the host's user sees it.
    if (m_workingFolder && chdir(m_workingFolder->c_str()) != 0 && m_credentials)
        _exit(CProcessApi::kExitSetUpFailed);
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
