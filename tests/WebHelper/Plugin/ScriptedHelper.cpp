// A browser helper that behaves and misbehaves to order. The file "<its path>.mode" says how it starts,
// and the URL of an operation what it does then. It leaves its process id in "<its path>.ran".

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "examples/Channel.h"

namespace {

using example::Channel;
using example::EncodeFrame;
using example::Member;
using example::ResultJson;

void Crash() {
    raise(SIGKILL);
}

void WaitForSignal() {
    for (;;)
        pause();
}

// Returns only in the child. Its parent waits for it, or not.
void ContinueInChild(bool parentWaits) {
    if (fork() == 0)
        return;
    if (parentWaits)
        wait(nullptr);
    _exit(0);
}

// Ends the conversation but not the process, as a helper that has lost its way might.
void HangUpAndStay() {
    signal(SIGTERM, SIG_IGN);
    for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd")) {
        if (descriptor.is_socket())
            shutdown(std::stoi(descriptor.path().filename()), SHUT_RDWR);
    }
    WaitForSignal();
}

// Starts a child that ignores SIGTERM and holds nothing of the conversation, as a browser's might, and
// leaves its id in "<its path>.child".
void LeaveAChild(const std::string& self) {
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGTERM, SIG_IGN);
        close_range(STDERR_FILENO + 1, ~0U, 0);
        WaitForSignal();
    }
    std::ofstream(self + ".child") << child;
}

int CountSockets() {
    int count = 0;
    for (const auto& descriptor : std::filesystem::directory_iterator("/proc/self/fd"))
        count += std::stoi(descriptor.path().filename()) > STDERR_FILENO && descriptor.is_socket();
    return count;
}

struct Script {
    void Browse(const std::string& json) {
        const std::string order = Member(json, "url");
        lastOrder = order;
        if (order == "cookie")
            plugin.SendResult(ResultJson("success_with_cookie", "monster"));
        else if (order == "describe")
            plugin.SendResult(
                ResultJson("success", {}, description + " sockets=" + std::to_string(CountSockets())));
        else if (order == "port")
            plugin.SendResult(ResultJson("success", {}, port));
        else if (order == "echo")
            plugin.SendResult(ResultJson("success", {}, json));
        else if (order == "empty")
            plugin.SendResult("");
        else if (order == "garbage")
            plugin.SendResult("{\"result\":");
        else if (order == "bad-id")
            plugin.SendBytes(EncodeFrame(1, "{}"));
        else if (order == "oversized")
            plugin.SendResult(std::string(example::kLargestResult + 1, ' '));
        else if (order == "outlive-sigterm")
            signal(SIGTERM, SIG_IGN);
        else if (order == "leave-a-child" && (LeaveAChild(self), true))
            plugin.SendResult(ResultJson("success"));
        else if (order == "hang-up-and-stay" && plugin.SendResult(ResultJson("success")))
            HangUpAndStay();
        else
            Die(order);
    }

    void Die(const std::string& order) {
        if (order == "crash-mid-frame")
            plugin.SendBytes(EncodeFrame(0, ResultJson("success")).substr(0, 12));
        if (order == "crash-after-cookie")
            plugin.SendResult(ResultJson("success_with_cookie", "last"));
        if (order.rfind("crash", 0) == 0)
            Crash();
        if (order == "leave-an-heir")
            ContinueInChild(false);
    }

    // False when it is time to exit.
    bool Handle(const example::Frame& frame) {
        const std::string operation =
            frame.id == example::kOperation ? Member(frame.payload, "operation") : "";
        if (operation == "browse_for_cookie") {
            Browse(frame.payload);
        } else if (operation == "reset") {
            if (lastOrder == "die-on-reset")
                Crash();
            if (lastOrder != "ignore-reset")
                plugin.SendResult(ResultJson("ready"));
        } else if (operation == "terminate") {
            if (lastOrder == "answer-late")
                plugin.SendResult(ResultJson("success_with_cookie", "stale"));
            if (lastOrder == "ignore-terminate" || lastOrder == "outlive-sigterm")
                WaitForSignal();
            return false;
        } else {
            plugin.SendResult(ResultJson("event", {}, std::to_string(frame.id) + ":" + frame.payload));
        }
        return true;
    }

    Channel plugin;
    std::string port;
    std::string description;
    std::string lastOrder;
    std::string self;
};

}  // namespace

int main(int argc, char** argv) try {
    const std::filesystem::path path = argv[0];
    std::string mode;
    std::ifstream(path.string() + ".mode") >> mode;
    std::ofstream(path.string() + ".ran") << getpid();

    if (mode == "exit-at-once")
        return 3;
    if (mode == "crash-at-once")
        Crash();
    if (mode == "delegate")
        ContinueInChild(true);
    if (mode == "connect-when-told") {
        while (!std::filesystem::exists(path.string() + ".go"))
            usleep(1000);
    }

    const std::string description =
        path.filename().string() + " argc=" + std::to_string(argc) + " uid=" + std::to_string(getuid());
    Script script{
        Channel(static_cast<uint16_t>(std::stoul(argv[1]))), argv[1], description, {}, path.string()};
    if (mode == "crash-when-connected")
        Crash();
    if (mode == "never-ready") {
        script.plugin.SendResult(ResultJson("event", {}, "starting"));
        WaitForSignal();
    }
    script.plugin.SendResult(ResultJson("ready"));
    if (mode == "crash-when-ready")
        Crash();

    while (const auto frame = script.plugin.Receive()) {
        if (!script.Handle(*frame))
            break;
    }
    _exit(0);  // It may be an orphan whose folder is gone, where a leak checker cannot work.
} catch (const std::exception&) {
    return 1;
}
