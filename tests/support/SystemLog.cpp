#include "tests/support/SystemLog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include <zp/UniqueFd.h>

namespace zp::test {
namespace {

constexpr char kJournalFolder[] = "/run/systemd/journal";
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
constexpr char kSyslogSocket[] = "/dev/log";
// What syslog puts before the identity: "<PRIORITY>Mmm dd hh:mm:ss ".
constexpr size_t kStampLength = 16;

// The syslog socket of this test program, where the system has none, and what a thread of its own has read
// from it, so that no sender ever waits for room.
int s_syslog = -1;
// What the thread has read. It is never destroyed, since the thread reads until the program has ended.
struct Reading {
    std::mutex lock;
    std::condition_variable read;
    std::string records;
    uint64_t marksSeen = 0;
};
Reading& s_reading = *new Reading;          // NOLINT(cppcoreguidelines-owning-memory): kept
constexpr std::string_view kMark = "mark";  // sent by the test program itself, to know what has come

bool TheJournalRuns() {
    struct stat status {};
    return stat(kJournalSocket, &status) == 0 && S_ISSOCK(status.st_mode);
}

sockaddr_un AddressOf(const char* path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    return address;
}

bool SyslogListens() {
    for (const int type : {SOCK_DGRAM, SOCK_STREAM}) {
        const UniqueFd probe(socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
        const sockaddr_un address = AddressOf(kSyslogSocket);
        if (probe && connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return true;
    }
    return false;
}

bool Fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    return false;
}

// Mounts that only this process and its children see, from now on.
bool EnterMountsOfOurOwn() {
    static const bool entered =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered || Fail("could not make mounts of this process's own");
}

// Puts an entry of the real /dev, which `kept` shows, in the same place of a fresh /dev.
bool CarryOver(const std::string& kept, const std::string& name) {
    const std::string from = kept + "/" + name;
    const std::string to = std::string("/dev/") + name;
    struct stat status {};
    if (lstat(from.c_str(), &status) != 0)
        return false;
    if (S_ISLNK(status.st_mode)) {
        char target[PATH_MAX];
        const ssize_t length = readlink(from.c_str(), target, sizeof target - 1);
        if (length < 0)
            return false;
        target[length] = '\0';
        return symlink(target, to.c_str()) == 0;
    }
    const bool placed =
        S_ISDIR(status.st_mode)
            ? mkdir(to.c_str(), status.st_mode & 07777) == 0
            : static_cast<bool>(UniqueFd(open(to.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)));
    return placed && mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0;
}

// Keeps what comes to this program's syslog socket, for as long as the program runs.
void ReadOurSyslog() {
    std::string datagram(64 * 1024, '\0');
    for (;;) {
        const ssize_t length = recv(s_syslog, datagram.data(), datagram.size(), 0);
        if (length < 0 && errno == EINTR)
            continue;
        if (length < 0)
            return;
        const std::string_view record(datagram.data(), length);
        const std::lock_guard<std::mutex> lock(s_reading.lock);
        const size_t priorityEnd = record.find('>');
        if (record == kMark)
            ++s_reading.marksSeen;
        else if (priorityEnd != std::string_view::npos && record.size() > priorityEnd + 1 + kStampLength)
            s_reading.records.append(record.substr(priorityEnd + 1 + kStampLength)).append("\n");
        s_reading.read.notify_all();
    }
}

// What has come to this program's syslog socket since the last call, once all that was sent before it
// has been read.
std::string TakeOurSyslog() {
    std::unique_lock<std::mutex> lock(s_reading.lock);
    const uint64_t mark = s_reading.marksSeen + 1;
    const UniqueFd sender(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_un address = AddressOf(kSyslogSocket);
    lock.unlock();
    if (!sender || sendto(sender.get(), kMark.data(), kMark.size(), 0,
                          reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0)
        return {};
    lock.lock();
    s_reading.read.wait(lock, [&] { return s_reading.marksSeen >= mark; });
    return std::exchange(s_reading.records, {});
}

// A /dev like the system's, entry for entry, with a syslog socket of this program's own in it.
bool ProvideASyslog() {
    char kept[] = "/tmp/zp-dev-XXXXXX";
    if (!mkdtemp(kept) || mount("/dev", kept, nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return Fail("could not keep /dev");
    bool carried = mount("test-dev", "/dev", "tmpfs", MS_NOSUID, "mode=0755") == 0;
    if (const std::unique_ptr<DIR, int (*)(DIR*)> entries(carried ? opendir(kept) : nullptr, closedir);
        entries) {
        while (const dirent* entry = readdir(entries.get())) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "log")
                carried = CarryOver(kept, name) && carried;
        }
    }
    umount2(kept, MNT_DETACH);
    rmdir(kept);
    if (!carried)
        return Fail("could not rebuild /dev");

    s_syslog = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(kSyslogSocket);
    if (s_syslog < 0 || bind(s_syslog, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return Fail("could not make a syslog socket");
    std::thread(ReadOurSyslog).detach();
    return true;
}

}  // namespace

void PrepareTheSystemLog() {
    if (geteuid() != 0)
        return;
    const bool journal = TheJournalRuns();
    const bool syslog = SyslogListens();
    if ((!journal && syslog) || !EnterMountsOfOurOwn())
        return;
    if (journal && mount("no-journal", kJournalFolder, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                         "mode=0755") != 0)
        Fail("could not hide the system journal");
    if (!syslog)
        ProvideASyslog();
}

std::string WhyTheSystemLogIsOutOfReach() {
    const bool ours = s_syslog >= 0;
    if (TheJournalRuns())
        return geteuid() == 0
                   ? "the system journal takes the log's entries, and could not be hidden"
                   : "the system journal takes the log's entries, and only as root can a test hide it";
    if (!ours && !SyslogListens())
        return geteuid() == 0 ? "no syslog takes the log's entries, and none could be made"
                              : "no syslog takes the log's entries, and only as root can a test make one";
    return {};
}

std::string SystemLogOf(const std::function<void()>& run) {
    if (s_syslog < 0) {
        openlog("test", LOG_PERROR, LOG_USER);
        testing::internal::CaptureStderr();
        run();
        std::string log = testing::internal::GetCapturedStderr();
        openlog(nullptr, 0, LOG_USER);
        return log;
    }
    TakeOurSyslog();  // what came before
    openlog("test", 0, LOG_USER);
    run();
    std::string log = TakeOurSyslog();
    openlog(nullptr, 0, LOG_USER);
    return log;
}

}  // namespace zp::test
