// A helper that is a script, with no code signature: only its trailer vouches for it.

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/PluginHost.h"
#include "tests/support/ScriptForgeries.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

// Tries every forgery before the genuine script, because the trace file stays once it is written
// and would spoil the check that no forgery ran.
TEST(SignedScriptHelper, RunsOnlyIfItsTrailerIsGenuine) {
    const std::string program = InstallProgram("scripted_helper", RootPath("program"));
    const std::string trace = RootPath("script-ran");
    // The script leaves its trace before it hands over to the program, so even a script whose
    // program fails to start would be noticed.
    const ScriptSigner signer(ExternalHelperPath(), ": >" + trace + "\nexec " + program + " \"$@\"",
                              "zpextwebhelper.sh");
    Operation operation("cookie");
    operation.external = true;
    PluginHost host;

    for (const ScriptSigner::Forgery& forgery : signer.Forgeries()) {
        SCOPED_TRACE(forgery.name);
        forgery.write();
        EXPECT_EQ(host.Perform(operation), -1);
        EXPECT_EQ(host.results.Next(), "error_unknown");
        // Stops the test at the first forgery that ran, since the trace would blame the later ones
        // too.
        ASSERT_FALSE(std::filesystem::exists(trace));
    }

    signer.Write(signer.Genuine());
    EXPECT_EQ(host.Ask(operation), "success_with_cookie monster");
    EXPECT_TRUE(std::filesystem::exists(trace));
}

}  // namespace
}  // namespace zp::test
