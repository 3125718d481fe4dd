// The layers: an include that points up fails to compile with the layer's include folders, and
// scripts/check-rules, over a small tree of its own, finds what the compiler cannot.
#include <fstream>

#include <gmock/gmock.h>

#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"

namespace zp::test {
namespace {

using testing::AllOf;
using testing::ContainsRegex;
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
        // Each of the four names a file that is there, from the including file's folder, through a link
        // or from an include folder, and so compiles.
        {"#include \"../../WebHelper/Plugin/WebHelperPlugin.h\"\n",
         "Clock.cpp:1: includes \"../../WebHelper/Plugin/WebHelperPlugin.h\", which steps up with .."},
        {"#  include \"vpn/Common/../WebHelper/Plugin/WebHelperPlugin.h\"\n", "which steps up with .."},
        {"#include <../../vpn/WebHelper/Plugin/WebHelperPlugin.h>\n",
         "includes <../../vpn/WebHelper/Plugin/WebHelperPlugin.h>, which steps up"},
        {"#include \"Clock.h\"\n", "which is not named from the repository's root"},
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

// Compiles `source` as a file of the layer that `target` builds, with only the include folders that it
// sees, and says how that ends.
std::string CompileAsLayer(const std::string& target, const std::string& source) {
    std::ifstream folders(ZP_LAYERS "/" + target + ".includes");
    std::string command = ZP_CXX " -std=c++17 -fsyntax-only '" + RootPath("planted.cpp") + "'";
    for (std::string folder; std::getline(folders, folder);)
        command += " -I'" + folder + "'";
    WriteFile(RootPath("planted.cpp"), source);
    return RunCommand(command + " 2>&1; echo \"status $?\"");
}

TEST(Layers, AnIncludeThatPointsUpFailsToCompile) {
    const struct {
        const char* include;
        const char* owner;  // the target of the layer that may include it
    } kIncludes[] = {
        {"#include <vpn/WebHelper/Plugin/WebHelperPlugin.h>\n", "zpvpn_webhelper"},
        {"#  include \"vpn/CommonCrypt/Hash.h\"\n", "zpvpn_commoncrypt"},
        {"#include \"platform/linux/Security/Items.h\"\n", "zpplatform"},
    };
    for (const auto& planted : kIncludes) {
        SCOPED_TRACE(planted.include);
        const std::string inCommon = CompileAsLayer("zpvpn_common", planted.include);
        EXPECT_THAT(inCommon, ContainsRegex("No such file or directory|file not found"));
        EXPECT_THAT(inCommon, HasSubstr("status 1"));
        EXPECT_THAT(CompileAsLayer(planted.owner, planted.include), HasSubstr("status 0"));
    }
    // The platform's own headers stay out of reach from above, however high.
    EXPECT_THAT(CompileAsLayer("zpvpn_webhelper", "#include \"platform/linux/Security/Items.h\"\n"),
                AllOf(ContainsRegex("No such file or directory|file not found"), HasSubstr("status 1")));
    EXPECT_THAT(CompileAsLayer("zpvpn_common",
                               "#include \"vpn/include/TokenParser.h\"\n"
                               "#include <zp/Files.h>\n"),
                HasSubstr("status 0"));
}

// Code in a header names the header from the repository's root, however the layer's folders reach it.
TEST(Layers, TheLogNamesAHeaderFromTheRepositorysRoot) {
    const std::string library = ReadFile(ZP_LIBRARY_FILE);
    const auto holds = [&](const std::string& text) {
        return library.find('\0' + text) != std::string::npos;
    };
    EXPECT_TRUE(holds(std::string("vpn/Common/Utility/TranslateFromMap.h") + '\0'));
    // The layers' folders, from the repository's root, as the map for the repository alone would leave them.
    const std::string root = std::string(ZP_SCRIPTS).substr(0, std::string(ZP_SCRIPTS).size() - 7);
    EXPECT_FALSE(holds(std::string(ZP_LAYERS).substr(root.size())));
}

}  // namespace
}  // namespace zp::test
