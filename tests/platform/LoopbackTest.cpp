#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>

#include <gmock/gmock.h>

#include <zp/Accounts.h>
#include <zp/Loopback.h>

#include "tests/support/Crowd.h"
#include "tests/support/Sleeper.h"

namespace zp::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Far more than turning a stranger away takes, even under a sanitizer on a busy machine, and far less
// than a look at every process of a crowd.
constexpr milliseconds kQuickRefusal(100);

// A listener on 127.0.0.1, and the end that it accepted of each connection made to it.
class Listener {
public:
    Listener() {
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof m_address;
        EXPECT_EQ(bind(m_socket.get(), reinterpret_cast<sockaddr*>(&m_address), size), 0);
        EXPECT_EQ(listen(m_socket.get(), 1), 0);
        EXPECT_EQ(getsockname(m_socket.get(), reinterpret_cast<sockaddr*>(&m_address), &size), 0);
    }

    // A blocking socket that is to be inherited, connected.
    int Connect() const {
        const int client = socket(AF_INET, SOCK_STREAM, 0);
        return connect(client, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) == 0 ? client
                                                                                                     : -1;
    }

    // The newest connection, whose peer is to be checked.
    void Accept() {
        m_accepted = AcceptConnection(m_socket.get(), m_peer);
        EXPECT_TRUE(m_accepted) << strerror(errno);
    }

    bool PeerBelongsTo(const ProcessHandle& process) {
        return m_check.BelongsTo(m_accepted.get(), m_peer, process);
    }

private:
    const UniqueFd m_socket = OpenTcpSocket();
    sockaddr_in m_address{};
    UniqueFd m_accepted;
    sockaddr_in m_peer{};
    PeerCheck m_check;  // one for all questions, as a server keeps it
};

// A child that holds the client end of a new connection alone, and ends only on SIGKILL. `id` asks for
// the id it is to have, which takes privileges.
pid_t StartHolder(Listener& listener, pid_t id = 0) {
    const UniqueFd client(listener.Connect());
    const pid_t child = client ? StartSleeper(id) : -1;
    listener.Accept();
    return child;
}

// A child in a process group of its own that waits for SIGKILL, with a grandchild that connects, or
// without one that connects itself. With a user, the one that connects becomes that user before it makes
// its socket, which also makes it undumpable. Returns once it has connected.
pid_t StartFamily(const Listener& listener, uid_t user = 0, bool grandchild = true) {
    int connected[2];
    if (pipe(connected) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if ((!grandchild || fork() == 0) && (user == 0 || setuid(user) == 0))
            listener.Connect();  // and keeps the socket
        close(connected[1]);
        for (;;)
            pause();
    }
    close(connected[1]);
    char nothing;
    const bool ended = read(connected[0], &nothing, 1) == 0;  // once both have closed their end
    close(connected[0]);
    return ended ? child : -1;
}

void End(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

void EndFamily(pid_t child) {
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(Loopback, ThePeerIsTheProcessThatHoldsTheOtherEndWhileItLives) {
    Listener listener;
    const pid_t holder = StartHolder(listener);
    ASSERT_GT(holder, 0);
    const ProcessHandle handle = ProcessHandle::Open(holder);

    EXPECT_TRUE(listener.PeerBelongsTo(handle));
    EXPECT_TRUE(listener.PeerBelongsTo(handle));  // the kernel is asked again on the same socket
    EXPECT_FALSE(listener.PeerBelongsTo(ProcessHandle()));

    kill(holder, SIGKILL);
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, holder, &ended, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(handle.HasEnded());
    EXPECT_FALSE(listener.PeerBelongsTo(handle));
    waitpid(holder, nullptr, 0);
}

// What the id of a process that has been reaped names next is nothing to its handle.
TEST(Loopback, AStrangerWithTheIdOfAnEndedProcessIsNotItsPeer) {
    if (geteuid() != 0)
        GTEST_SKIP() << "choosing a process's id needs root";
    Listener former;
    const pid_t id = StartHolder(former);
    ASSERT_GT(id, 0);
    const ProcessHandle handle = ProcessHandle::Open(id);
    End(id);

    Listener listener;
    const pid_t stranger = StartHolder(listener, id);
    if (stranger < 0)
        GTEST_SKIP() << "the id was taken again at once, or cannot be chosen here: " << strerror(errno);
    ASSERT_EQ(stranger, id);
    EXPECT_TRUE(listener.PeerBelongsTo(ProcessHandle::Open(id)));
    EXPECT_FALSE(listener.PeerBelongsTo(handle));
    End(stranger);
}

TEST(Loopback, ADescendantOfTheSameUserIsAPeerAndNobodyElse) {
    Listener listener;
    const pid_t family = StartFamily(listener);
    ASSERT_GT(family, 0);
    listener.Accept();
    const ProcessHandle head = ProcessHandle::Open(family);
    EXPECT_TRUE(listener.PeerBelongsTo(head));

    // The connection is this process's own, which is no descendant of the family's.
    const UniqueFd mine(listener.Connect());
    listener.Accept();
    EXPECT_FALSE(listener.PeerBelongsTo(head));

    const auto nobody = FindAccount("nobody");
    if (geteuid() != 0 || !nobody) {
        EndFamily(family);
        GTEST_SKIP() << "another user's sockets take root to make";
    }
    // A descendant of the family's that has become another user, and a stranger of another user.
    const pid_t switched = StartFamily(listener, nobody->uid);
    ASSERT_GT(switched, 0);
    listener.Accept();
    EXPECT_FALSE(listener.PeerBelongsTo(ProcessHandle::Open(switched)));
    EXPECT_FALSE(listener.PeerBelongsTo(head));
    EndFamily(switched);
    EndFamily(family);

    // A process that has become another user, and so undumpable, holds its own socket, though /proc shows
    // its descriptors and status as root's.
    const pid_t alone = StartFamily(listener, nobody->uid, false);
    ASSERT_GT(alone, 0);
    listener.Accept();
    EXPECT_TRUE(listener.PeerBelongsTo(ProcessHandle::Open(alone)));
    EndFamily(alone);
}

// However many processes run, a stranger is turned away after a look at the helper's family alone, and
// another user's at once. The fastest of a few tries counts, so that a stall of the machine does not.
TEST(Loopback, AStrangerIsRefusedWithoutALookAtEveryProcess) {
    const Crowd crowd(5000);
    Listener listener;
    const pid_t helper = StartHolder(listener);
    ASSERT_GT(helper, 0);
    const ProcessHandle handle = ProcessHandle::Open(helper);
    const auto fastestRefusal = [&] {
        auto fastest = steady_clock::duration::max();
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto start = steady_clock::now();
            EXPECT_FALSE(listener.PeerBelongsTo(handle));
            fastest = std::min(fastest, steady_clock::now() - start);
        }
        return fastest;
    };

    const UniqueFd mine(listener.Connect());
    listener.Accept();
    EXPECT_LT(fastestRefusal(), kQuickRefusal) << "a stranger of the same user";

    const auto nobody = FindAccount("nobody");
    if (geteuid() == 0 && nobody) {
        const pid_t other = StartFamily(listener, nobody->uid);
        ASSERT_GT(other, 0);
        listener.Accept();
        EXPECT_LT(fastestRefusal(), kQuickRefusal) << "a stranger of another user";
        EndFamily(other);
    }
    End(helper);
}

}  // namespace
}  // namespace zp::test
