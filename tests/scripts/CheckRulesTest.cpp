// scripts/check-rules over a small tree of its own: a clean one passes, and each kind of breach fails.
#include <gmock/gmock.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

using testing::HasSubstr;

class CheckRules : public testing::Test {
protected:
    void SetUp() override {
        WriteFile(In("scripts/check-rules"), ReadFile(ZP_SCRIPTS "/check-rules"), 0755);
        WriteFile(In("vpn/Common/Utility/Clock.h"), "class CClock {\n};\n");
        RunCommand("git init -q '" + m_tree + "'");
    }

    // What the script says of the tree with `clock` as Clock.cpp, and how it ends.
    std::string Check(const std::string& clock) {
        WriteFile(In("vpn/Common/Utility/Clock.cpp"), clock);
        return RunCommand("cd '" + m_tree +
                          "' && git add -A && scripts/check-rules 2>&1; echo \"status $?\"");
    }

    std::string In(const std::string& relative) const { return m_tree + "/" + relative; }

    const std::string m_tree = RootPath("tree");
};

TEST_F(CheckRules, PassesACleanTree) {
    EXPECT_THAT(Check("#include \"vpn/Common/Utility/Clock.h\"\n\n"
                      "CClock::CClock() {\n    LOG_ERROR(\"x\");\n}\n"),
                HasSubstr("The house rules hold\nstatus 0"));
}

TEST_F(CheckRules, FindsEachKindOfBreach) {
    const struct {
        const char* clock;
        const char* finding;
    } kBreaches[] = {
        {"#include \"vpn/WebHelper/Plugin/WebHelperPlugin.h\"\n", "vpn/Common includes vpn/WebHelper"},
        {"#if defined(__linux__)\n#endif\n", "asks which system it is on"},
        {"#if 1 && \\\n    defined(__APPLE__)\n#endif\n",
         "Clock.cpp:1:#if 1 &&     defined(__APPLE__): asks"},
        {"#define ON_LINUX defined(__linux__)\n", "asks which system it is on"},
    };
    for (const auto& breach : kBreaches) {
        SCOPED_TRACE(breach.clock);
        const std::string said = Check(breach.clock);
        EXPECT_THAT(said, HasSubstr(breach.finding));
        EXPECT_THAT(said, HasSubstr("status 1"));
    }
}

}  // namespace
}  // namespace zp::test
