#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include <os/log.h>
#include <zp/UniqueFd.h>

struct os_log_s {
    char subsystem[128];
    char category[128];
    char prefix[260];  // "[subsystem:category] ", for syslog, which has no fields
};

namespace {

constexpr size_t kLongestEntry = 1024;
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
constexpr char kSyslogSocket[] = "/dev/log";  // where syslog sends
constexpr char kCopyToStandardError[] = "ORVANTA_LOG_TO_STDERR";

os_log_s s_defaultLog{};

int PriorityOf(os_log_type_t type) {
    switch (type) {
    case OS_LOG_TYPE_FAULT:
        return LOG_CRIT;
    case OS_LOG_TYPE_ERROR:
        return LOG_ERR;
    case OS_LOG_TYPE_DEBUG:
        return LOG_DEBUG;
    default:
        return LOG_NOTICE;
    }
}

std::string WithoutAnnotations(std::string format) {
    constexpr std::string_view kPublic = "%{public}";
    for (size_t at = format.find(kPublic); at != std::string::npos; at = format.find(kPublic, at + 1))
        format.erase(at + 1, kPublic.size() - 1);
    return format;
}

// One field of the journal's native datagram. A value with a line break in it goes as its length and its
// bytes.
void AppendField(std::string& datagram, std::string_view name, std::string_view value) {
    datagram += name;
    if (value.find('\n') == std::string_view::npos) {
        datagram += '=';
    } else {
        datagram += '\n';
        uint64_t length = value.size();
        for (int byte = 0; byte < 8; ++byte, length >>= 8)
            datagram += static_cast<char>(length & 0xFF);
    }
    datagram += value;
    datagram += '\n';
}

// Where entries go. It is found at the first entry, and looked for again when a send to the journal fails,
// so that an entry costs one send and nothing more. Syslog keeps its own connection, and makes its own
// next attempt where it has none. Where neither listens an entry costs nothing, and the next look comes
// a while after the last, so that a journal or syslog that starts later is found.
enum class Destination { Unknown, Journal, Syslog, Nowhere };

constexpr auto kLookAgainAfter = std::chrono::seconds(1);

std::atomic<Destination> s_destination{Destination::Unknown};
std::atomic<std::chrono::steady_clock::rep> s_nextLook{0};

// The one socket to the journal. It stays open for the life of the process, as syslog's own does: a
// thread may be sending on it at any time, and a closed number could be reused by a file of the host's.
int JournalSocket() {
    static const int journal = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return journal;
}

sockaddr_un AddressOf(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    return address;
}

bool Connect(int socket, const char* path) {
    const sockaddr_un address = AddressOf(path);
    return connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Whether syslog's socket takes connections, of either kind that syslog tries.
bool SyslogListens() {
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const zp::UniqueFd probe(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        if (probe && Connect(probe.get(), kSyslogSocket))
            return true;
        if (errno != EPROTOTYPE)
            return false;
    }
    return false;
}

// The journal if it takes the socket, which is connected afresh, for the journal may have been restarted
// with a socket of its own, or have gone; else syslog if it listens. Two threads may look at once; each
// finds what was there when it looked.
Destination LookForDestination() {
    const int journal = JournalSocket();
    Destination destination = Destination::Nowhere;
    if (journal >= 0 && Connect(journal, kJournalSocket))
        destination = Destination::Journal;
    else if (SyslogListens())
        destination = Destination::Syslog;
    if (destination == Destination::Nowhere)
        s_nextLook = (std::chrono::steady_clock::now() + kLookAgainAfter).time_since_epoch().count();
    s_destination = destination;
    return destination;
}

Destination CurrentDestination() {
    const Destination destination = s_destination;
    const bool lookAgain = destination == Destination::Unknown ||
                           (destination == Destination::Nowhere &&
                            std::chrono::steady_clock::now().time_since_epoch().count() >= s_nextLook);
    return lookAgain ? LookForDestination() : destination;
}

bool Send(const std::string& datagram) {
    ssize_t sent;
    do {
        sent = send(JournalSocket(), datagram.data(), datagram.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0;
}

// False where the journal does not take the entry, now that it has been looked for again.
bool SendToJournal(os_log_t log, int priority, const char* text) {
    std::string datagram;
    AppendField(datagram, "MESSAGE", text);
    AppendField(datagram, "PRIORITY", std::to_string(priority));
    if (log != OS_LOG_DEFAULT) {
        AppendField(datagram, "ORVANTA_SUBSYSTEM", log->subsystem);
        AppendField(datagram, "ORVANTA_CATEGORY", log->category);
    }
    return Send(datagram) || (LookForDestination() == Destination::Journal && Send(datagram));
}

// Whether the user asked, with ORVANTA_LOG_TO_STDERR=1, for every entry on standard error too. Read at
// the first entry.
bool CopiesToStandardError() {
    static const bool copies = [] {
        const char* value = getenv(kCopyToStandardError);
        return value && std::string_view(value) == "1";
    }();
    return copies;
}

// One write, so that the entries of several threads do not mix.
void CopyToStandardError(os_log_t log, const char* text) {
    const std::string line = std::string(log->prefix) + text + "\n";
    for (size_t written = 0; written < line.size();) {
        const ssize_t count = write(STDERR_FILENO, line.data() + written, line.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        written += static_cast<size_t>(count);
    }
}

ZP_PRINTF(3, 0) void Write(os_log_t log, os_log_type_t type, const char* format, va_list arguments) {
    char text[kLongestEntry + 1];
    if (vsnprintf(text, sizeof text, format, arguments) < 0)
        return;
    const int callersError = errno;
    if (CopiesToStandardError())
        CopyToStandardError(log, text);

    const int priority = PriorityOf(type);
    const bool sent = CurrentDestination() == Destination::Journal && SendToJournal(log, priority, text);
    if (!sent && s_destination == Destination::Syslog)  // a failed send has looked again
        syslog(priority, "%s%s", log->prefix, text);
    errno = callersError;
}

}  // namespace

os_log_s* const OS_LOG_DEFAULT = &s_defaultLog;

os_log_t os_log_create(const char* subsystem, const char* category) {
    os_log_t log = subsystem && category ? new (std::nothrow) os_log_s{} : nullptr;
    if (log) {
        snprintf(log->subsystem, sizeof log->subsystem, "%s", subsystem);
        snprintf(log->category, sizeof log->category, "%s", category);
        snprintf(log->prefix, sizeof log->prefix, "[%s:%s] ", log->subsystem, log->category);
    }
    return log;
}

void os_release(os_log_t log) {
    if (log != OS_LOG_DEFAULT)
        delete log;
}

// An entry that would go nowhere is not worth making: where nothing listens, the caller is spared the
// work of writing it.
bool os_log_type_enabled(os_log_t log, os_log_type_t type) {
    if (!log || (setlogmask(0) & LOG_MASK(PriorityOf(type))) == 0)
        return false;
    const int callersError = errno;  // a look for where entries go may fail
    const bool listened = CopiesToStandardError() || CurrentDestination() != Destination::Nowhere;
    errno = callersError;
    return listened;
}

void os_log_with_type(os_log_t log, os_log_type_t type, const char* format, ...) {
    if (!log || !format)
        return;
    const std::string plainFormat = WithoutAnnotations(format);
    va_list arguments;
    va_start(arguments, format);
    Write(log, type, plainFormat.c_str(), arguments);
    va_end(arguments);
}
