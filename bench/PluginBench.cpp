#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "bench/Baselines.h"
#include "bench/Benchmarks.h"
#include "bench/Comparison.h"
#include "bench/HeapGrowth.h"
#include "bench/helper/InstantHelper.h"
#include "tests/support/CodeSigning.h"
#include "tests/support/PluginHost.h"
#include "vpn/Common/IPC-JSON/BrowserDataModel.h"

namespace zp::bench {
namespace {

constexpr int kRoundTripsPerTurn = 20;
constexpr auto kIdleSample = std::chrono::milliseconds(20);
constexpr auto kIdleTimeout = std::chrono::seconds(10);

// Lets the files settle too, as a helper that has been installed for a while.
std::string InstallSignedHelper() {
    std::string path = test::InstallProgram("instant_helper", test::ApplicationHelperPath());
    const test::CodeSigner signer;
    signer.InstallAnchor();
    signer.Sign(path, settings::kBrowserSigningId);
    LetSettle({path, path + ".codesig", test::CodeSigningAnchorsPath()});
    return path;
}

CBrowserOperation SignOn() {
    return {WebHelperOperation::BrowseForCookie,
            WebHelperVisibility::Show,
            /*timeout=*/0,
            "https://vpn.example/sign-on?realm=staff",
            "https://vpn.example/signed-on",
            "session",
            "session-error",
            "Orvanta/1.0",
            "Sign on",
            /*externalBrowser=*/false,
            /*options=*/{}};
}

class ThroughPlugin {
public:
    ThroughPlugin() {
        m_host.insideCallback = [this](WebHelperResult) { m_arrival = Clock::now(); };
    }

    // Launches the helper unless it is running. The host has the result when its callback is called.
    Seconds Operate() {
        const Clock::time_point start = Clock::now();
        Check(m_host->PerformBrowserOperationV2(&m_operation, false, nullptr, nullptr) == PLUGIN_SUCCESS,
              "PerformBrowserOperationV2");
        Check(m_host.results.Next() == m_expected, "the plug-in's result");
        return m_arrival - start;
    }

    void Close() {
        Check(m_host->CloseBrowser() == PLUGIN_SUCCESS && m_host->GetBrowserPid() == 0, "CloseBrowser");
    }

private:
    Clock::time_point m_arrival;
    test::PluginHost m_host;
    const CBrowserOperation m_operation = SignOn();
    const std::string m_expected = std::string("success_with_cookie ") + kCookie;
};

// The frames that the plug-in sends for SignOn and to end its helper.
std::string FrameOf(const CBrowserOperation& operation) {
    std::string json;
    Check(operation.Serialize(json), "CBrowserOperation::Serialize");
    return example::EncodeFrame(example::kOperation, json);
}

std::string TerminateFrame() {
    return FrameOf(
        {WebHelperOperation::Terminate, WebHelperVisibility::Hide, 0, {}, {}, {}, {}, {}, {}, false, {}});
}

namespace pt = boost::property_tree;

// The same members as the plug-in writes for SignOn, through a property tree.
std::string PlainFrameOf(const CBrowserOperation& signOn) {
    pt::ptree tree;
    tree.put("operation", "browse_for_cookie");
    tree.put("show", "show");
    tree.put("title", signOn.GetTitle());
    tree.put("url", signOn.GetURL());
    tree.put("final_url", signOn.GetFinalURL());
    tree.put("cookie_name", signOn.GetCookieName());
    tree.put("error_cookie_name", signOn.GetErrorCookieName());
    tree.put("user_agent", signOn.GetUserAgent());
    std::ostringstream json;
    pt::write_json(json, tree, false);
    return example::EncodeFrame(example::kOperation, json.str());
}

// Serialises the operation, and reads the answer's members, as the plug-in does.
void OperatePlainly(BareHelper& helper, const CBrowserOperation& signOn) {
    std::istringstream answer(helper.Exchange(PlainFrameOf(signOn)));
    pt::ptree tree;
    pt::read_json(answer, tree);
    Check(tree.get<std::string>("result") == "success_with_cookie" &&
              tree.get<std::string>("cookie_value") == kCookie,
          "the helper's result");
}

double EntriesOf(const char* folder) {
    const std::filesystem::directory_iterator entries(folder);
    return static_cast<double>(std::distance(begin(entries), end(entries)));
}

double OpenDescriptors() {
    return EntriesOf("/proc/self/fd");
}

double Threads() {
    return EntriesOf("/proc/self/task");
}

// Whether every thread but this one waits, for a descriptor or a lock.
bool OthersSleep() {
    const std::string self = std::to_string(gettid());
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self)
            continue;
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        // The state follows the name, which is in parentheses and may hold any character.
        const size_t state = line.rfind(')') + 2;
        if (state >= line.size() || line[state] != 'S')
            return false;
    }
    return true;
}

// Returns when the other threads, the plug-in's io thread among them, have had nothing to do for a while,
// and the descriptors have stayed the same meanwhile.
void WaitUntilIdle() {
    const Clock::time_point deadline = Clock::now() + kIdleTimeout;
    double descriptors = -1;
    for (int quietSamples = 0; quietSamples < 3;) {
        Check(Clock::now() < deadline, "waiting for the plug-in to be idle");
        std::this_thread::sleep_for(kIdleSample);
        const double now = OpenDescriptors();
        quietSamples = OthersSleep() && now == descriptors ? quietSamples + 1 : 0;
        descriptors = now;
    }
}

}  // namespace

void RoundTrip(benchmark::State& state) {
    BareHelper bare(InstallSignedHelper(), TerminateFrame());
    bare.Spawn();
    const CBrowserOperation signOn = SignOn();
    ThroughPlugin plugin;

    const Job throughPlugin = [&] { return plugin.Operate(); };
    const Job overBareSocket = Timed([&] { OperatePlainly(bare, signOn); });
    Compare(state, throughPlugin, overBareSocket, kRoundTripsPerTurn);
}

void Launch(benchmark::State& state) {
    const std::string path = InstallSignedHelper();
    AnchorsFile anchors(test::CodeSigningAnchorsPath());
    const CBrowserOperation signOn = SignOn();
    BareHelper bare(path, TerminateFrame());
    ThroughPlugin plugin;

    // Each ends its helper as the plug-in does, with "terminate" and a wait for the exit. As Compare changes
    // which goes first, each launch follows the library's close as often as the baseline's.
    const Job throughPlugin = [&] {
        const Seconds time = plugin.Operate();
        plugin.Close();
        return time;
    };
    const Job directly = [&] {
        const Seconds time = TimeOf([&] {
            CheckCodeSignature(path, anchors.Current());
            bare.Spawn();
            OperatePlainly(bare, signOn);
        });
        bare.Close();
        return time;
    };
    Compare(state, throughPlugin, directly);
}

void MemoryGrowth(benchmark::State& state) {
    InstallSignedHelper();
    ThroughPlugin plugin;
    const auto useOneHelper = [&] {
        for (int operation = 0; operation < kOperationsPerLaunch; ++operation)
            plugin.Operate();
        plugin.Close();
    };

    for (int operations = 0; operations < kWarmUpOperations; operations += kOperationsPerLaunch)
        useOneHelper();
    WaitUntilIdle();
    const double descriptors = OpenDescriptors();
    const double threads = Threads();
    const HeapGrowth heap;
    while (state.KeepRunning())
        useOneHelper();
    WaitUntilIdle();
    state.counters[kHeapGrowthKiB] = heap.KiB();
    state.counters[kDescriptorGrowth] = OpenDescriptors() - descriptors;
    state.counters[kThreadGrowth] = Threads() - threads;
}

}  // namespace zp::bench
