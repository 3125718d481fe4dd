#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <zp/Files.h>
#include <zp/Loopback.h>
#include <zp/SystemCalls.h>

#include "platform/linux/ProcessFolders.h"

namespace zp {
namespace {

// A process of the family, known through its folder in /proc.
struct Member {
    pid_t id;
    UniqueFd folder;
};

std::string_view ReadLink(int folder, const std::string& name, char (&buffer)[64]) {
    const ssize_t length = readlinkat(folder, name.c_str(), buffer, sizeof buffer);
    return length > 0 ? std::string_view(buffer, length) : std::string_view();
}

// A new socket takes the lowest number that is free, and a helper connects as it starts: so the first few
// numbers above the standard streams are looked at before the process's list is read, which in /proc costs
// several times as much.
constexpr int kFirstLikelyDescriptor = 3;
constexpr int kLikelyDescriptors = 4;

// Whether one of the process's descriptors is the socket that /proc calls `socketName`.
bool Holds(int processFolder, const std::string& socketName) {
    char target[64];
    for (int descriptor = kFirstLikelyDescriptor; descriptor < kFirstLikelyDescriptor + kLikelyDescriptors;
         ++descriptor) {
        if (ReadLink(processFolder, "fd/" + std::to_string(descriptor), target) == socketName)
            return true;
    }
    const UniqueFd descriptors = OpenAt(processFolder, "fd", O_RDONLY | O_DIRECTORY);
    const std::vector<std::string> names = FolderEntries(descriptors.get());
    // /proc lists them in order, and otherwise a connection is most likely among the newest.
    return std::any_of(names.rbegin(), names.rend(), [&](const std::string& descriptor) {
        return ReadLink(descriptors.get(), descriptor, target) == socketName;
    });
}

// Whether `user` is one that the process runs as. /proc gives a process's folder to its effective user,
// which answers at once; but some kernels give root the folder of a process that has made itself
// undumpable, and then only the status tells. So there root's sockets are not refused here for such a
// process, only later.
bool RunsAs(int processFolder, uid_t user) {
    struct stat folder {};
    if (fstat(processFolder, &folder) == 0 && folder.st_uid == user)
        return true;
    ProcessUsers users{};
    return ReadUsers(processFolder, users) == 0 && std::find(users.begin(), users.end(), user) != users.end();
}

// The ids that the threads of the process list as their children; as many as can be read, since
// threads and children come and go.
std::vector<pid_t> ChildrenOf(int processFolder) {
    std::vector<pid_t> children;
    const UniqueFd threads = OpenAt(processFolder, "task", O_RDONLY | O_DIRECTORY);
    for (const std::string& thread : FolderEntries(threads.get())) {
        const UniqueFd list = OpenAt(threads.get(), (thread + "/children").c_str(), O_RDONLY);
        std::string ids;
        if (!list || ReadAll(list.get(), ids) != 0)
            continue;
        for (const char *next = ids.data(), *end = next + ids.size(); next < end; ++next) {
            pid_t child = 0;
            next = std::from_chars(next, end, child).ptr;
            if (child > 0)
                children.push_back(child);
        }
    }
    return children;
}

// The process that `id` names, if it is a child of `parent`. The parent is looked at again once the
// child's parent id has been read: had it been reaped meanwhile, its id could name another process.
std::optional<Member> ChildOf(const Member& parent, pid_t id) {
    Member child{id, OpenProcessFolder(id)};
    pid_t parentId = 0;
    if (!child.folder || ReadParent(child.folder.get(), parentId) != 0 || parentId != parent.id ||
        faccessat(parent.folder.get(), "stat", F_OK, 0) != 0)
        return std::nullopt;
    return child;
}

// Whether a descendant of the process holds the socket. The family is walked from the top down, so that
// each member is known to descend from the process and only the family is read, however many others run.
bool DescendantHolds(Member ancestor, const std::string& socketName) {
    std::vector<Member> family;
    family.push_back(std::move(ancestor));
    // The tree changes while it is read; each id is taken once, so that the walk ends all the same.
    std::unordered_set<pid_t> seen = {family.front().id};
    for (size_t next = 0; next < family.size(); ++next) {
        for (const pid_t id : ChildrenOf(family[next].folder.get())) {
            if (!seen.insert(id).second)
                continue;
            std::optional<Member> child = ChildOf(family[next], id);
            if (!child)
                continue;
            if (Holds(child->folder.get(), socketName))
                return true;
            family.push_back(std::move(*child));
        }
        family[next].folder.reset();  // Its children are known now.
    }
    return false;
}

}  // namespace

// The kernel's answer about the other end of a connection.
struct PeerCheck::Socket {
    uid_t owner;
    std::string name;  // as /proc calls it among a process's descriptors
};

UniqueFd OpenTcpSocket() {
    return UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

UniqueFd AcceptConnection(int listener, sockaddr_in& peer) {
    peer = {};
    return UniqueFd(RetryOnInterrupt([&] {
        socklen_t size = sizeof peer;
        return accept4(listener, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }));
}

bool PeerCheck::diagnose(int connection, const sockaddr_in& peer, Socket& socket) {
    sockaddr_in own{};
    socklen_t size = sizeof own;
    if (getsockname(connection, reinterpret_cast<sockaddr*>(&own), &size) != 0 || own.sin_family != AF_INET ||
        peer.sin_family != AF_INET)
        return false;

    // The question is about the peer's socket, so its address comes first.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++m_sequence;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.id = {peer.sin_port,
                       own.sin_port,
                       {peer.sin_addr.s_addr},
                       {own.sin_addr.s_addr},
                       0,
                       {INET_DIAG_NOCOOKIE, INET_DIAG_NOCOOKIE}};

    // A longer answer is cut to what is asked for here, so no rest of it is left for the next question.
    struct {
        nlmsghdr header;
        inet_diag_msg body;
    } reply{};
    sockaddr_nl sender{};
    socklen_t senderSize = sizeof sender;

    if (!m_kernel)
        m_kernel.reset(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_SOCK_DIAG));
    // The kernel has queued its answer by the time that send returns.
    const bool answered = m_kernel && send(m_kernel.get(), &request, sizeof request, 0) == sizeof request &&
                          recvfrom(m_kernel.get(), &reply, sizeof reply, 0,
                                   reinterpret_cast<sockaddr*>(&sender), &senderSize) == sizeof reply &&
                          sender.nl_pid == 0 && reply.header.nlmsg_seq == request.header.nlmsg_seq;
    if (!answered) {
        // Whatever went wrong, the next question starts on a socket with nothing queued.
        m_kernel.reset();
        return false;
    }
    // An answer that is no diagnosis says that the kernel knows no such socket. Where the connection is
    // gone it falls back on a listener with the same port, which has no destination. A socket that its
    // process has closed has no inode.
    if (reply.header.nlmsg_type != SOCK_DIAG_BY_FAMILY || reply.body.id.idiag_dport != own.sin_port ||
        reply.body.idiag_inode == 0)
        return false;
    socket = {reply.body.idiag_uid, "socket:[" + std::to_string(reply.body.idiag_inode) + "]"};
    return true;
}

bool PeerCheck::BelongsTo(int connection, const sockaddr_in& peer, const ProcessHandle& process) {
    Socket socket;
    if (!process || !diagnose(connection, peer, socket))
        return false;

    // What is read through its folder is the process's own if it still lives at the end.
    Member helper{process.Id(), OpenProcessFolder(process.Id())};
    if (!helper.folder || !RunsAs(helper.folder.get(), socket.owner))
        return false;
    const bool held =
        Holds(helper.folder.get(), socket.name) || DescendantHolds(std::move(helper), socket.name);
    // Only while the process lives can its id have named nobody else, all the time that /proc was read.
    return held && !process.HasEnded();
}

}  // namespace zp
