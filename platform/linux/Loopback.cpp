#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/sysctl.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zp/Loopback.h>

namespace zp {
namespace {

namespace fs = std::filesystem;

std::optional<sockaddr_in> AddressOf(int connection, decltype(getsockname) query) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (query(connection, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET)
        return std::nullopt;
    return address;
}

// Asks the kernel's socket diagnostics about the one TCP socket with these two addresses.
std::optional<inet_diag_msg> Diagnose(const sockaddr_in& own, const sockaddr_in& other) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.id = {own.sin_port,
                       other.sin_port,
                       {own.sin_addr.s_addr},
                       {other.sin_addr.s_addr},
                       0,
                       {INET_DIAG_NOCOOKIE, INET_DIAG_NOCOOKIE}};

    struct {
        nlmsghdr header;
        inet_diag_msg body;
    } reply{};
    sockaddr_nl sender{};
    socklen_t senderSize = sizeof sender;

    // The kernel has queued its answer by the time that send returns.
    const UniqueFd kernel(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
    if (!kernel || send(kernel.get(), &request, sizeof request, 0) != sizeof request ||
        recvfrom(kernel.get(), &reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&sender), &senderSize) !=
            sizeof reply)
        return std::nullopt;
    if (sender.nl_pid != 0 || reply.header.nlmsg_type != SOCK_DIAG_BY_FAMILY)
        return std::nullopt;
    return reply.body;
}

// What /proc calls the socket at the other end of `connection`.
std::optional<fs::path> NameOfPeerSocket(int connection) {
    const auto local = AddressOf(connection, getsockname);
    const auto remote = AddressOf(connection, getpeername);
    const auto peer = local && remote ? Diagnose(*remote, *local) : std::nullopt;
    // Where the connection is gone the kernel falls back on a listener with the same port, which has
    // no destination. A socket that its process has closed has no inode.
    if (!peer || peer->id.idiag_dport != local->sin_port || peer->idiag_inode == 0)
        return std::nullopt;
    return "socket:[" + std::to_string(peer->idiag_inode) + "]";
}

// As many entries as can be read: processes and descriptors come and go.
std::vector<fs::path> List(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        entries.push_back(entry->path());
    return entries;
}

bool Holds(pid_t process, const fs::path& socketName) {
    for (const fs::path& descriptor : List("/proc/" + std::to_string(process) + "/fd")) {
        std::error_code closedMeanwhile;
        if (fs::read_symlink(descriptor, closedMeanwhile) == socketName)
            return true;
    }
    return false;
}

// Empty if the table cannot be read.
std::vector<kinfo_proc> AllProcesses() {
    const int name[] = {CTL_KERN, KERN_PROC, KERN_PROC_ALL};
    std::vector<kinfo_proc> processes;
    size_t size = 0;
    while (sysctl(name, std::size(name), nullptr, &size, nullptr, 0) == 0) {
        processes.resize(size / sizeof(kinfo_proc));
        if (sysctl(name, std::size(name), processes.data(), &size, nullptr, 0) == 0) {
            processes.resize(size / sizeof(kinfo_proc));
            return processes;
        }
        if (errno != ENOMEM)
            break;
    }
    return {};
}

std::vector<pid_t> DescendantsOf(pid_t ancestor) {
    std::multimap<pid_t, pid_t> children;
    for (const kinfo_proc& process : AllProcesses())
        children.emplace(process.kp_eproc.e_ppid, process.kp_proc.p_pid);

    // The table is not read in one instant. Taking each entry out keeps the walk finite all the same.
    std::vector<pid_t> family = {ancestor};
    for (size_t next = 0; next < family.size(); ++next) {
        while (const auto child = children.extract(family[next]))
            family.push_back(child.mapped());
    }
    return {family.begin() + 1, family.end()};
}

bool IsDescendant(pid_t process, pid_t ancestor) {
    const std::vector<pid_t> descendants = DescendantsOf(ancestor);
    return std::find(descendants.begin(), descendants.end(), process) != descendants.end();
}

}  // namespace

UniqueFd OpenTcpSocket() {
    return UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

UniqueFd AcceptConnection(int listener) {
    return UniqueFd(
        RetryOnInterrupt([&] { return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }));
}

bool PeerBelongsTo(int connection, const ProcessHandle& process) {
    const auto peer = NameOfPeerSocket(connection);
    if (!peer || !process)
        return false;
    const pid_t id = process.Id();
    bool held = Holds(id, *peer);
    if (!held) {
        // Reading the table takes long enough for a descendant to end and a stranger to get its id, so a
        // holder's descent is looked up once more.
        const std::vector<pid_t> descendants = DescendantsOf(id);
        held = std::any_of(descendants.begin(), descendants.end(), [&](pid_t candidate) {
            return Holds(candidate, *peer) && IsDescendant(candidate, id);
        });
    }
    // Only while the process lives can its id have named nobody else, all the time that /proc was read.
    return held && !process.HasEnded();
}

}  // namespace zp
