// The entry points and the plug-in's life up to Start.
#include <sstream>

#include <gmock/gmock.h>

#include "tests/support/PluginHost.h"
#include "tests/support/SystemLog.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

using testing::ContainsRegex;
using testing::HasSubstr;
using testing::Not;

// Takes plug-ins from the library's entry points and checks what a host can observe: return codes,
// log lines, the process's memory map and the exported symbols. A plug-in goes through create,
// Register, Start, Stop, Unregister and dispose, and lifecycle calls made out of that order are
// expected to return -10, while a null or wrong argument gives -4. Tests of the bare lifecycle
// register an IdleCallback themselves. Those that perform browser operations use PluginHost, whose
// plug-in is already registered.
constexpr const char* kInterface = "com.pellandra.orvanta.webhelper";

// Gives Register a pointer that is not null and accepts whatever result arrives. Two instances
// differ only by address, which is what Register and Unregister are tested with.
struct IdleCallback : IWebHelperPluginCB {
    long ProcessBrowserResult(const IBrowserResult&) override { return 0; }
};

TEST(EntryPoints, OfferOneInterface) {
    const PluginLibrary library;
    const PluginInterfaceList offered = library.GetAvailableInterfaces();
    ASSERT_EQ(offered.count, 2U);
    for (uint32_t i = 0; i < offered.count; ++i) {
        EXPECT_STREQ(offered.interfaces[i].name, kInterface);
        // Entry 0 is version 2 and entry 1 is version 3. Version 1 is not listed, yet
        // SupportsInterface below still accepts it.
        EXPECT_EQ(offered.interfaces[i].version, i + 2);
    }
    // Names match in full and by case, so a capital COM or a trailing 2 yields no plug-in.
    for (const char* other : {"", "COM.pellandra.orvanta.webhelper", "com.pellandra.orvanta.webhelper2"})
        EXPECT_EQ(library.CreatePlugin(other), nullptr);
    EXPECT_EQ(library.CreatePlugin(nullptr), nullptr);
    EXPECT_TRUE(library.DisposePlugin(nullptr));

    Plugin* plugin = library.CreatePlugin(kInterface);
    for (unsigned int version = 0; version <= 4; ++version)
        EXPECT_EQ(plugin->SupportsInterface(kInterface, version), version >= 1 && version <= 3);
    // Version 2 is a supported one, so only the null name can cause the refusal.
    EXPECT_FALSE(plugin->SupportsInterface(nullptr, 2));
    EXPECT_TRUE(library.DisposePlugin(plugin));
}

TEST(EntryPoints, ThePluginKeepsItsCallsInOrder) {
    const PluginLibrary library;
    // The cast is unchecked: it relies on CreatePlugin returning an object that implements the V3
    // interface.
    auto* plugin = static_cast<IWebHelperPluginV3*>(library.CreatePlugin(kInterface));
    IdleCallback callback;
    IdleCallback other;
    const Operation operation("cookie");

    EXPECT_EQ(plugin->Start(), -10);
    EXPECT_EQ(plugin->Unregister(&callback), -10);
    // A refused Register leaves the state as it was, so the valid callback on the next line is
    // still accepted.
    EXPECT_EQ(plugin->Register(nullptr), -4);
    EXPECT_EQ(plugin->Register(&callback), 0);
    EXPECT_EQ(plugin->Register(&other), -10);

    // Registered but not started: the operation passed here is valid, so -10 can only come from
    // the state. The two calls after it report the same situation as -1.
    EXPECT_EQ(plugin->Stop(), -10);
    EXPECT_EQ(plugin->PerformBrowserOperationV2(&operation, false, nullptr, nullptr), -10);
    EXPECT_EQ(plugin->PostWebMessageAsJson("{}"), -1);
    EXPECT_EQ(plugin->InjectEventHandlingJavaScript("", ""), -1);

    EXPECT_EQ(plugin->Start(), 0);
    // The second Start is refused without disturbing the running plug-in, as the zeros below show.
    EXPECT_EQ(plugin->Start(), -10);
    EXPECT_EQ(plugin->Unregister(&callback), -10);
    EXPECT_EQ(plugin->PerformBrowserOperation(nullptr, false, nullptr, nullptr), -4);
    EXPECT_EQ(plugin->PerformBrowserOperationV2(nullptr, false, nullptr, nullptr), -4);
    EXPECT_EQ(plugin->SetVisibility(WebHelperVisibility::Show), 0);
    EXPECT_EQ(plugin->ResetBrowser(), 0);
    EXPECT_EQ(plugin->CloseBrowser(), 0);
    EXPECT_EQ(plugin->ClearBrowserCache(), -1);
    EXPECT_EQ(plugin->Stop(), 0);

    // Unregister wants the very pointer that was registered. The wrong one gives -4 and keeps the
    // registration, so the next line can still succeed.
    EXPECT_EQ(plugin->Unregister(&other), -4);
    EXPECT_EQ(plugin->Unregister(&callback), 0);
    library.DisposePlugin(plugin);
}

TEST(EntryPoints, AFailureReachesTheSystemLogWithItsName) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    const std::string log = SystemLogOf([] {
        PluginHost host;
        // No helper is installed here, and the failure arrives twice: as the return code and as a
        // result through the callback.
        EXPECT_EQ(host.Perform(Operation("cookie")), -13);
        EXPECT_EQ(host.results.Next(), "error_missing_dependency");
    });
    EXPECT_THAT(log,
                ContainsRegex("\\[com.pellandra.orvanta.vpn:qro_webhelperplugin] "
                              "Function: [A-Za-z0-9]+ File: vpn/WebHelper/Plugin/WebHelperPluginImpl.cpp .*"
                              "\\(0xFEDD000A\\) Description: WEBHELPERPLUGIN_ERROR_MISSING_DEPENDENCY"));
}

// Support staff search by the names of the host's calls. Whichever step writes a line of the plug-in, plain
// or verbose, it names the call that the host made; the classes that the plug-in calls name their own.
TEST(EntryPoints, ThePluginsLinesNameTheCallThatTheHostMade) {
    ZP_SKIP_WHERE_THE_SYSTEM_LOG_IS_OUT_OF_REACH();
    WriteFile(InstallPath("debuglogconfig.json"), R"({"web_helper": 1})");
    const std::string log = SystemLogOf([] {
        {
            PluginHost host;
            // The state is checked before the argument: the same null gives -4 on a fresh plug-in,
            // but -10 here.
            EXPECT_EQ(host->Register(nullptr), -10);
            EXPECT_EQ(host.Perform(Operation("cookie")), -13);
            InstallProgram("scripted_helper", ApplicationHelperPath());  // but without a signature
            // With a program in place, the failure moves from the missing file to the signature
            // check, hence -1 instead of -13.
            EXPECT_EQ(host.Perform(Operation("cookie")), -1);
        }
        const PluginLibrary library;
        Plugin* plugin = library.CreatePlugin(kInterface);
        IdleCallback callback;
        static_cast<IWebHelperPlugin*>(plugin)->Register(&callback);
        // Disposed of while registered but not started, which produces the destructor's "Invalid
        // state 1" line expected below.
        library.DisposePlugin(plugin);
    });

    const std::string plugin = " File: vpn/WebHelper/Plugin/WebHelperPluginImpl.cpp Line: [0-9]+ ";
    const std::string verbose = "\\[web_helper\\] WebHelperPluginImpl.cpp:[0-9]+";
    // The first element is spelled out as std::string because a braced list in a range-for needs
    // one common type.
    for (const std::string& line : {
             std::string("Function: CreatePlugin File: vpn/WebHelper/Plugin/WebHelperPlugin.cpp Line: [0-9]+ "
                         "Created"),
             "Function: Register" + plugin + "Invalid state 2 for event",
             verbose + "\\(PerformBrowserOperationV2\\) About to perform IPC browser operation",
             verbose + "\\(PerformBrowserOperationV2\\) browserPath: ",
             "Function: PerformBrowserOperationV2" + plugin + "Browser helper not found",
             "Function: PerformBrowserOperationV2" + plugin +
                 "Invoked Function: CWebHelperPluginImpl::launchBrowser",
             std::string("Function: verify File: vpn/Common/IPC/ProgramRunner.cpp "),
             "Function: ~CWebHelperPluginImpl" + plugin + "Invalid state 1 for event",
         })
        EXPECT_THAT(log, ContainsRegex(line));
    // A wrongly named line could sit beside the right ones and leave the loop above satisfied, so
    // unwanted names are searched for in the whole log.
    EXPECT_THAT(log, Not(ContainsRegex("WebHelperPluginImplBrowser")));
    EXPECT_THAT(log, Not(ContainsRegex(kLineOfAPrivateStep)));
}

TEST(EntryPoints, TheLibraryCanBeUnloadedEvenAfterARunningPluginWasDisposedOf) {
    for (int round = 0; round < 5; ++round) {
        {
            const PluginLibrary library;
            auto* plugin = static_cast<IWebHelperPlugin*>(library.CreatePlugin(kInterface));
            IdleCallback callback;
            ASSERT_EQ(plugin->Register(&callback), 0);
            ASSERT_EQ(plugin->Start(), 0);
            // Neither Stop nor Unregister comes first: disposal alone has to end whatever Start
            // began.
            library.DisposePlugin(plugin);
        }
        // The inner scope has closed the library by now. The memory map is consulted because
        // unloading can report success while the library stays mapped.
        EXPECT_THAT(ReadFile("/proc/self/maps"), Not(HasSubstr("libzpwebhelper")));
    }
}

TEST(EntryPoints, NothingInternalIsExported) {
    std::istringstream symbols(
        RunCommand("nm -DC --defined-only --format=just-symbols '" ZP_LIBRARY_FILE "'"));
    int entryPoints = 0;
    for (std::string symbol; std::getline(symbols, symbol);) {
        entryPoints +=
            symbol == "GetAvailableInterfaces" || symbol == "CreatePlugin" || symbol == "DisposePlugin";
        // Cutting at the first parenthesis or angle bracket leaves parameter types out of the
        // check: Foo::Bar(std::string const&) is judged as Foo::Bar.
        const std::string name = symbol.substr(0, symbol.find_first_of("(<"));
        EXPECT_THAT(name, Not(ContainsRegex("boost::|std::|CWebHelperPluginImpl|BrowserIpcServer|"
                                            "CJsonIpcConnection|^(bind)?textdomain")))
            << symbol;
    }
    // Also guards against nm printing nothing, which the loop would pass. The names match only
    // with C linkage, since a demangled C++ function would carry its parameter list.
    EXPECT_EQ(entryPoints, 3);
}

}  // namespace
}  // namespace zp::test
