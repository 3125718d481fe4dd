#include <filesystem>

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

std::string InstallSignedHelper() {
    std::string path = test::InstallProgram("instant_helper", test::ApplicationHelperPath());
    const test::CodeSigner signer;
    signer.InstallAnchor();
    signer.Sign(path, settings::kBrowserSigningId);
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

std::string SignOnFrame() {
    return FrameOf(SignOn());
}

std::string TerminateFrame() {
    return FrameOf(
        {WebHelperOperation::Terminate, WebHelperVisibility::Hide, 0, {}, {}, {}, {}, {}, {}, false, {}});
}

void Operate(BareHelper& helper, const std::string& frame) {
    Check(helper.Exchange(frame).find(kCookie) != std::string::npos, "the helper's result");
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

}  // namespace

void RoundTrip(benchmark::State& state) {
    BareHelper bare(InstallSignedHelper(), TerminateFrame());
    bare.Spawn();
    const std::string frame = SignOnFrame();
    ThroughPlugin plugin;

    const Job throughPlugin = [&] { return plugin.Operate(); };
    const Job overBareSocket = Timed([&] { Operate(bare, frame); });
    Compare(state, throughPlugin, overBareSocket, kRoundTripsPerTurn);
}

void Launch(benchmark::State& state) {
    const std::string path = InstallSignedHelper();
    const std::string anchorsPath = test::CodeSigningAnchorsPath();
    const std::string frame = SignOnFrame();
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
            CheckCodeSignature(path, anchorsPath);
            bare.Spawn();
            Operate(bare, frame);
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
    const double descriptors = OpenDescriptors();
    const double threads = Threads();
    const HeapGrowth heap;
    while (state.KeepRunning())
        useOneHelper();
    state.counters[kHeapGrowthKiB] = heap.KiB();
    state.counters[kDescriptorGrowth] = OpenDescriptors() - descriptors;
    state.counters[kThreadGrowth] = Threads() - threads;
}

}  // namespace zp::bench
