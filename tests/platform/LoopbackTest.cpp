#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>

#include <gmock/gmock.h>

#include <zp/Loopback.h>

#include "tests/support/Sleeper.h"

namespace zp::test {
namespace {

// A connection to ourselves, and the end that the listener accepted.
struct Connection {
    Connection() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        const UniqueFd listener = OpenTcpSocket();
        EXPECT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(listen(listener.get(), 1), 0);
        EXPECT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &size), 0);

        client.reset(socket(AF_INET, SOCK_STREAM, 0));  // to be inherited
        EXPECT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), size), 0);
        accepted.reset(accept(listener.get(), nullptr, nullptr));
    }

    UniqueFd client;
    UniqueFd accepted;
};

// A child that holds the client end of the connection alone, and ends only on SIGKILL. `id` asks for
// the id it is to have, which takes privileges.
pid_t StartHolder(Connection& connection, pid_t id = 0) {
    const pid_t child = StartSleeper(id);
    connection.client.reset();
    return child;
}

void End(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(Loopback, ThePeerIsTheProcessThatHoldsTheOtherEndWhileItLives) {
    Connection connection;
    const pid_t holder = StartHolder(connection);
    ASSERT_GT(holder, 0);
    const ProcessHandle handle = ProcessHandle::Open(holder);

    EXPECT_TRUE(PeerBelongsTo(connection.accepted.get(), handle));
    EXPECT_FALSE(PeerBelongsTo(connection.accepted.get(), ProcessHandle()));

    kill(holder, SIGKILL);
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, holder, &ended, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(handle.HasEnded());
    EXPECT_FALSE(PeerBelongsTo(connection.accepted.get(), handle));
    waitpid(holder, nullptr, 0);
}

// What the id of a process that has been reaped names next is nothing to its handle.
TEST(Loopback, AStrangerWithTheIdOfAnEndedProcessIsNotItsPeer) {
    if (geteuid() != 0)
        GTEST_SKIP() << "choosing a process's id needs root";
    Connection former;
    const pid_t id = StartHolder(former);
    ASSERT_GT(id, 0);
    const ProcessHandle handle = ProcessHandle::Open(id);
    End(id);

    Connection connection;
    const pid_t stranger = StartHolder(connection, id);
    if (stranger < 0)
        GTEST_SKIP() << "the id was taken again at once, or cannot be chosen here: " << strerror(errno);
    ASSERT_EQ(stranger, id);
    EXPECT_TRUE(PeerBelongsTo(connection.accepted.get(), ProcessHandle::Open(id)));
    EXPECT_FALSE(PeerBelongsTo(connection.accepted.get(), handle));
    End(stranger);
}

}  // namespace
}  // namespace zp::test
