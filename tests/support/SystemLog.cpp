#include "tests/support/SystemLog.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zp::test {
namespace {

constexpr char kJournalFolder[] = "/run/systemd/journal";
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";

bool TheJournalRuns() {
    struct stat status {};
    return stat(kJournalSocket, &status) == 0 && S_ISSOCK(status.st_mode);
}

}  // namespace

// An empty folder over the journal's: the unified log then finds no journal and writes to syslog. Only
// this process and its children see it.
void HideTheSystemJournal() {
    if (geteuid() != 0 || !TheJournalRuns())
        return;
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("no-journal", kJournalFolder, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
              "mode=0755") != 0)
        std::fprintf(stderr, "could not hide the system journal: %s\n", std::strerror(errno));
}

std::string WhyTheSystemLogIsOutOfReach() {
    if (!TheJournalRuns())
        return {};
    return geteuid() == 0 ? "the system journal takes the log's entries, and could not be hidden"
                          : "the system journal takes the log's entries, and only as root can a test hide it";
}

std::string SystemLogOf(const std::function<void()>& run) {
    openlog("test", LOG_PERROR, LOG_USER);
    testing::internal::CaptureStderr();
    run();
    std::string log = testing::internal::GetCapturedStderr();
    openlog(nullptr, 0, LOG_USER);
    return log;
}

}  // namespace zp::test
