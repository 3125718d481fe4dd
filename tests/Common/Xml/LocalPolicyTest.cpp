/*
 * Checks the local policy from both sides: GenerateLocalPolicy turns arguments such as fm=true
 * into an XML file, and LoadLocalZephyranePolicy reads a file into a policy object. The fixture
 * ties them together through m_path, where a test either generates the file or writes it by hand
 * with Read. Changed() then reduces a policy to the names of the settings that differ from their
 * defaults, which shows both that a setting took effect and that no other one moved. CStoragePath
 * has to exist first, since the folder is found through it.
 */
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>

#include <gmock/gmock.h>

#include "tests/support/FailingCalls.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SmallStack.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestRoot.h"
#include "tests/support/Timing.h"
#include "vpn/Common/Utility/StoragePath.h"
#include "vpn/Common/Xml/XmlLocalZPPolMgr.h"
#include "vpn/include/InstanceSmartPtr.h"

namespace zp::test {
namespace {

using Info = LocalZPPolicyInfo;
using testing::ElementsAre;
using testing::IsEmpty;

// What an administrator's files and scripts rely on, written out again on purpose.
constexpr struct {
    // The name of the setting as an argument of GenerateLocalPolicy, as in fm=true; it is matched
    // with regard to case, so FM is unknown.
    const char* abbreviation;
    const char* element;
    bool (Info::*get)() const;
    bool byDefault;
} kFlags[] = {
    {"fm", "FipsMode", &Info::UseFIPSMode, false},
    {"bd", "BypassDownloader", &Info::BypassDownloader, false},
    {"bdl", "BypassDefaultLocalization", &Info::BypassDefaultLocalization, false},
    {"rswd", "RestrictScriptWebDeploy", &Info::RestrictScriptWebDeploy, false},
    {"rhwd", "RestrictHelpWebDeploy", &Info::RestrictHelpWebDeploy, false},
    {"rrwd", "RestrictResourceWebDeploy", &Info::RestrictResourceWebDeploy, false},
    {"rlwd", "RestrictLocalizationWebDeploy", &Info::RestrictLocalizationWebDeploy, false},
    {"rwl", "RestrictWebLaunch", &Info::RestrictWebLaunchMode, false},
    {"sct", "StrictCertificateTrust", &Info::StrictCertTrustMode, false},
    {"ecc", "EnableCRLCheck", &Info::IsCRLCheckEnabled, false},
    {"orc", "OCSPRevocation", &Info::IsOCSPRevocationEnabled, false},
    {"efn", "ExcludeFirefoxNSSCertStore", &Info::ExcludeFirefoxNSSCertStores, false},
    {"epf", "ExcludePemFileCertStore", &Info::ExcludePemFileCertStores, false},
    {"emn", "ExcludeMacNativeCertStore", &Info::ExcludeMacNativeCertStores, false},
    {"ewn", "ExcludeWinNativeCertStore", &Info::ExcludeWinNativeCertStores, false},
    {"rsc", "RestrictServerCertStore", &Info::IsRestrictServerCertStore, false},
    {"upsu", "AllowSoftwareUpdatesFromAnyServer", &Info::IsSoftwareUpdateAllowed, true},
    {"upcu", "AllowComplianceModuleUpdatesFromAnyServer", &Info::IsComplianceModuleSoftwareUpdateAllowed,
     true},
    {"upvp", "AllowVPNProfileUpdatesFromAnyServer", &Info::IsVPNProfileUpdateAllowed, true},
    {"upmv", "AllowManagementVPNProfileUpdatesFromAnyServer", &Info::IsMgmtVPNProfileUpdateAllowed, true},
    {"upip", "AllowRQWProfileUpdatesFromAnyServer", &Info::IsRQWProfileUpdateAllowed, true},
    {"upsp", "AllowServiceProfileUpdatesFromAnyServer", &Info::IsServiceProfileUpdateAllowed, true},
    {"upscr", "AllowScriptUpdatesFromAnyServer", &Info::IsScriptUpdateAllowed, true},
    {"uphlp", "AllowHelpUpdatesFromAnyServer", &Info::IsHelpUpdateAllowed, true},
    {"upres", "AllowResourceUpdatesFromAnyServer", &Info::IsResourceUpdateAllowed, true},
    {"uploc", "AllowLocalizationUpdatesFromAnyServer", &Info::IsLocalizationUpdateAllowed, true},
};

// The abbreviations of the settings that are not at their defaults.
std::set<std::string> Changed(const Info& policy) {
    std::set<std::string> changed;
    for (const auto& flag : kFlags) {
        if ((policy.*flag.get)() != flag.byDefault)
            changed.insert(flag.abbreviation);
    }
    if (policy.RestrictPrefCachingStr() != "false")
        changed.insert("rpc");
    if (policy.RestrictTunnelProtocols() != 0)
        changed.insert("rtp");
    if (!policy.GetAuthorizedServerList().empty())
        changed.insert("upal");
    return changed;
}

class LocalPolicy : public testing::Test {
protected:
    void SetUp() override {
        CStoragePath* paths = nullptr;
        ASSERT_EQ(CStoragePath::CreateSingletonInstance(paths), 0);
        m_paths.reset(paths);
    }

    bool Generate(std::vector<std::string> arguments, bool overwrite = true) {
        // The first entry takes the place of the program name in argv, so it is null and the count
        // is one more than the arguments. The arguments are taken by value because the pointers
        // are to char that may be written, and the copies outlive the call.
        std::vector<char*> pointers{nullptr};
        for (std::string& argument : arguments)
            pointers.push_back(argument.data());
        return m_manager.GenerateLocalPolicy(pointers.data(), static_cast<int>(pointers.size()), overwrite);
    }

    Info Load(long expectedResult = 0) {
        EXPECT_EQ(m_manager.LoadLocalZephyranePolicy(), expectedResult);
        return m_manager.GetLocalPolicyInfo();
    }

    Info Read(const std::string& settings, long expectedResult = 0) {
        // A stray < at the end of settings makes the document malformed, which is how tests get a
        // broken file with readable elements before the break.
        WriteFile(m_path, "<ZephyraneLocalPolicy>" + settings + "</ZephyraneLocalPolicy>");
        return Load(expectedResult);
    }

    const std::string m_path = InstallPath("ZephyraneLocalPolicy.xml");
    LogCapture m_log;
    CInstanceSmartPtr<CStoragePath> m_paths;
    XmlLocalZPPolMgr m_manager;
};

TEST_F(LocalPolicy, EveryGeneratedFlagReadsBackAlone) {
    // The 3 are rpc, rtp and upal, which have no entry in kFlags. A setting added to the table
    // fails here until it is added above.
    EXPECT_EQ(m_manager.GetPolicyTransTable().size(), std::size(kFlags) + 3);
    for (const auto& flag : kFlags) {
        const std::string abbreviation = flag.abbreviation;
        ASSERT_TRUE(Generate({abbreviation + (flag.byDefault ? "=FALSE" : "=True")}));
        // The line feed and the bracket in front make sure that the whole element name is found
        // and not the end of a longer one.
        EXPECT_THAT(ReadFile(m_path), testing::HasSubstr(std::string("\n<") + flag.element + ">"));

        // A new reader is needed for each flag: a manager keeps FIPS mode from the first good file
        // it reads, so one shared reader would still show fm after the first round.
        XmlLocalZPPolMgr reader;
        ASSERT_EQ(reader.LoadLocalZephyranePolicy(), 0);
        std::set<std::string> expected{abbreviation};
        if (abbreviation == "rsc")
            expected.insert("sct");
        EXPECT_EQ(Changed(reader.GetLocalPolicyInfo()), expected);
    }
}

TEST_F(LocalPolicy, TheOtherGeneratedSettingsReadBack) {
    // The server names hold characters that XML gives a meaning, such as & and ]]>, so they
    // survive only if the writer escapes them. The empty entry between the two semicolons is
    // dropped, leaving four names.
    ASSERT_TRUE(Generate({"rtp=ipsec", "rpc=Thumbprints,All", "efn=true", "epf=true", "emn=true", "ewn=true",
                          "upal=a&b=c,<d>;;m\xC3\xBCnchen.example;x]]>y"}));
    const Info policy = Load();
    EXPECT_EQ(policy.GetZPVersion(), "5.1.18.314");
    EXPECT_EQ(policy.RestrictTunnelProtocols(), 2U);
    EXPECT_EQ(policy.RestrictPrefCaching().to_ulong(), 0b100100U);
    EXPECT_EQ(policy.ExcludeCertStores(), 0x2DCFU);
    EXPECT_THAT(policy.GetAuthorizedServerList(),
                ElementsAre("a&b=c", "<d>", "m\xC3\xBCnchen.example", "x]]>y"));

    m_manager.ResetLocalPolicyInfo();
    EXPECT_THAT(Changed(m_manager.GetLocalPolicyInfo()), IsEmpty());
    EXPECT_EQ(m_manager.GetLocalPolicyInfo().GetZPVersion(), "");
}

TEST_F(LocalPolicy, GeneratesSortedElementsAndSkipsBadArguments) {
    const std::string start =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZephyraneLocalPolicy"
        " xmlns=\"http://schemas.xmlsoap.org/soap/encoding/\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xsi:schemaLocation=\"http://schemas.xmlsoap.org/soap/encoding/ ZephyraneLocalPolicy.xsd\""
        " zpversion=\"5.1.18.314\">\n";
    // The first fm counts and the second is a duplicate. bd= has no value and is passed over
    // without a warning, so bd=false is still the first for its setting; the four warnings are for
    // fm=false, rwl=maybe, FM and plain. The elements come out in order of name, not of argument,
    // with upsu and upal inside UpdatePolicy.
    ASSERT_TRUE(Generate({"upal=a;b", "rtp=tls", "fm=TRUE", "fm=false", "bd=", "bd=false", "rwl=maybe",
                          "FM=true", "plain", "upsu=false"}));
    EXPECT_EQ(ReadFile(m_path),
              start +
                  "<BypassDownloader>false</BypassDownloader>\n<FipsMode>true</FipsMode>\n"
                  "<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>\n<UpdatePolicy>\n"
                  "<AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer>\n"
                  "<AuthorizedServerList>\n<ServerName>a</ServerName>\n<ServerName>b</ServerName>"
                  "</AuthorizedServerList></UpdatePolicy>\n</ZephyraneLocalPolicy>\n");
    EXPECT_EQ(m_log.Lines().size(), 4U);
    EXPECT_TRUE(m_log.Has('W', "ignoring duplicate policy arg FipsMode."));
    EXPECT_TRUE(m_log.Has('W', "maybe is not an allowed value for policy RestrictWebLaunch"));
    EXPECT_TRUE(m_log.Has('W', "ignoring undefined abbreviation FM"));
    EXPECT_TRUE(m_log.Has('W', "ignoring invalid argument plain."));

    ASSERT_TRUE(Generate({}));
    EXPECT_EQ(ReadFile(m_path), start + "</ZephyraneLocalPolicy>\n");
}

TEST_F(LocalPolicy, AWorkingFileIsNotReplacedUnaskedOrByABrokenOne) {
    ASSERT_TRUE(Generate({"bd=true"}, false));
    const std::string working = ReadFile(m_path);
    EXPECT_TRUE(Generate({"bd=false"}, false));
    EXPECT_TRUE(m_log.Has('W', "already exists and therefore will not be generated"));
    // A lone 0xFC byte is not UTF-8 and 0x01 is not allowed in XML 1.0, so these would give a
    // malformed file; they have to fail before the old one is replaced.
    EXPECT_FALSE(Generate({"upal=m\xFCnchen.example"}));
    EXPECT_FALSE(Generate({"rpc=\x01"}));
    EXPECT_FALSE(m_manager.GenerateLocalPolicy(nullptr, 0, true));
    EXPECT_EQ(ReadFile(m_path), working);
}

// Whether anything but the policy is in its folder, if there is one.
bool HasSiblings(const std::string& policy) {
    const std::filesystem::path folder = std::filesystem::path(policy).parent_path();
    std::error_code missing;
    const std::filesystem::directory_iterator entries(folder, missing);
    return std::distance(entries, {}) > (std::filesystem::exists(policy) ? 1 : 0);
}

TEST_F(LocalPolicy, AWriteThatFailsAtAnyCallIsToldAndLeavesTheOldFileOrTheNew) {
    for (const bool hadFile : {true, false}) {
        SCOPED_TRACE(hadFile ? "replacing" : "making the folders too");
        std::string written;
        const auto prepare = [&] {
            std::filesystem::remove_all(InstallPath(""));
            if (hadFile)
                WriteFile(m_path, "old");
        };
        const auto generate = [&] { return Generate({"fm=true"}); };
        ForEachFault(prepare, generate, [&](const FaultCase& fault, bool succeeded) {
            const bool isHarmless = fault.fault == Fault::Interrupted || fault.fault == Fault::Short;
            const bool isBestEffort = fault.call.call == SystemCall::OpenAt && fault.call.path == ".";
            EXPECT_EQ(succeeded, isHarmless || isBestEffort);
            const std::optional<std::string> contents =
                std::filesystem::exists(m_path) ? std::optional(ReadFile(m_path)) : std::nullopt;
            if (written.empty() && succeeded)
                written = *contents;
            // Where there was no file, the old state is the empty optional, so a failed write must
            // not leave an empty or partial file.
            const std::optional<std::string> old = hadFile ? std::optional<std::string>("old") : std::nullopt;
            EXPECT_TRUE(contents == written || (!succeeded && contents == old));
            EXPECT_FALSE(HasSiblings(m_path));
        });
    }
}

TEST_F(LocalPolicy, AWriterKilledAtAnyCallLeavesAWholeFileAndTheNextWriteClearsUp) {
    ASSERT_TRUE(Generate({"fm=true"}));
    const std::string written = ReadFile(m_path);
    ForEachKill([&] { WriteFile(m_path, "old"); }, [&] { Generate({"fm=true"}); },
                [&](size_t /*position*/) {
                    const std::string contents = ReadFile(m_path);
                    EXPECT_TRUE(contents == "old" || contents == written) << contents;
                    EXPECT_TRUE(Generate({"bd=true"}));
                    EXPECT_FALSE(HasSiblings(m_path));
                });
}

TEST_F(LocalPolicy, WithoutAFileOrAFolderTheDefaultsHold) {
    EXPECT_FALSE(m_manager.LocalPolicyFileExists());
    EXPECT_THAT(Changed(Load()), IsEmpty());
    EXPECT_THAT(Changed(Read("<BypassDownloader>true</BypassDownloader>")), ElementsAre("bd"));
    std::string folder;
    std::string file;
    EXPECT_EQ(m_manager.GetLocalPolicyLocation(folder, file), 0);
    EXPECT_EQ(folder + file, m_path);

    // Without CStoragePath the folder is unknown. Loading treats that like a missing file and
    // still returns 0, but asking for the location and generating fail.
    m_paths.reset(nullptr);
    EXPECT_THAT(Changed(Load()), IsEmpty());
    EXPECT_TRUE(m_log.Has('E', "CInstanceSmartPtr<StoragePath>"));
    EXPECT_EQ(m_manager.GetLocalPolicyLocation(folder, file), 0xFE9E000A);
    EXPECT_FALSE(Generate({"fm=true"}));
}

TEST_F(LocalPolicy, TheFirstGoodFileFixesFipsMode) {
    // The stray < ends the parse with an error. RestrictWebLaunch, read before it, still takes
    // effect, but FipsMode false is not fixed, so the next good file can turn FIPS mode on; from
    // then on a good file that says false no longer changes it.
    const Info partial =
        Read("<FipsMode>false</FipsMode><RestrictWebLaunch>true</RestrictWebLaunch><", 0xFE000009);
    EXPECT_THAT(Changed(partial), ElementsAre("rwl"));
    EXPECT_TRUE(m_log.Has('E', "XmlParser::parseFile"));

    EXPECT_TRUE(Read("<FipsMode>\n true <!-- audit --> \n</FipsMode>").UseFIPSMode());
    EXPECT_TRUE(m_log.Has('I', "FIPS mode is enabled."));
    EXPECT_TRUE(Read("<FipsMode>false</FipsMode>").UseFIPSMode());
}

TEST_F(LocalPolicy, ABrokenOrMissingFileShowsFipsModeOffButDoesNotUnfixIt) {
    ASSERT_TRUE(Read("<FipsMode>true</FipsMode>").UseFIPSMode());
    // The fixed value is hidden, not lost: the broken file and the missing one give false, and the
    // last good file gives true again although it says false.
    EXPECT_FALSE(Read("<FipsMode>true</FipsMode><", 0xFE000009).UseFIPSMode());
    ASSERT_EQ(std::remove(m_path.c_str()), 0);
    EXPECT_FALSE(Load().UseFIPSMode());
    EXPECT_TRUE(Read("<FipsMode>false</FipsMode>").UseFIPSMode());
}

TEST_F(LocalPolicy, ReadsValuesAsTheyAreSpelt) {
    // The reader accepts neither TRUE nor 1 as true, unlike the generator, which takes True or
    // TRUE as an argument and writes true.
    EXPECT_THAT(Changed(Read("<FipsMode>TRUE</FipsMode><BypassDownloader>1</BypassDownloader>")), IsEmpty());

    // The options are printed in an order of their own, not that of the file. One false or one
    // unknown name, here credentials in small letters, sets the whole list to false.
    for (const auto& [text, options] : {std::pair{"Thumbprints,Credentials", "Credentials,Thumbprints"},
                                        {"Credentials,false,All", "false"},
                                        {"credentials,All", "false"}}) {
        const Info policy =
            Read(std::string("<RestrictPreferenceCaching>") + text + "</RestrictPreferenceCaching>");
        EXPECT_EQ(policy.RestrictPrefCachingStr(), options);
    }
    // The first element gives TLS, which is 1. The second replaces it with 0 for False or 2 for
    // IPSEC, but an unknown word changes nothing, so other leaves 1.
    for (const auto& [text, option] : {std::pair{"False", 0U}, {"IPSEC", 2U}, {"other", 1U}}) {
        const Info policy = Read(std::string("<RestrictTunnelProtocols>tls</RestrictTunnelProtocols>") +
                                 "<RestrictTunnelProtocols>" + text + "</RestrictTunnelProtocols>");
        EXPECT_EQ(policy.RestrictTunnelProtocols(), option) << text;
    }
}

TEST_F(LocalPolicy, UpdateSettingsCountOnlyInTheirPlace) {
    // A file that broke off inside the list must not leave the next one there.
    Read("<UpdatePolicy><AuthorizedServerList>", 0xFE000009);
    // Only e counts, as the one server name inside a list inside UpdatePolicy: a, b, c and g are
    // outside such a list and d and f are bare text. The two Allow settings stand outside
    // UpdatePolicy and keep their defaults, while BypassDownloader is read even inside it.
    const Info policy = Read(
        "<ServerName>a</ServerName><AllowScriptUpdatesFromAnyServer>false</AllowScriptUpdatesFromAnyServer>"
        "<AuthorizedServerList><ServerName>b</ServerName></AuthorizedServerList>"
        "<UpdatePolicy><ServerName>c</ServerName><BypassDownloader>true</BypassDownloader>"
        "<AuthorizedServerList>d<ServerName>e</ServerName>f</AuthorizedServerList><ServerName>g</ServerName>"
        "</UpdatePolicy><AllowHelpUpdatesFromAnyServer>false</AllowHelpUpdatesFromAnyServer>");
    EXPECT_THAT(Changed(policy), ElementsAre("bd", "upal"));
    EXPECT_THAT(policy.GetAuthorizedServerList(), ElementsAre("e"));
    EXPECT_TRUE(m_log.Has('W', "Local Policy XML structure is incorrect."));
}

TEST_F(LocalPolicy, WarnsOfANewerVersion) {
    const std::pair<std::string, bool> cases[] = {
        {"5.2.0", true}, {"5,1,18,315", true}, {"5.1.18.314", false}, {"5.1.9", false}};
    for (const auto& [version, isNewer] : cases) {
        m_log.Clear();
        WriteFile(m_path, "<ZephyraneLocalPolicy zpversion='" + version +
                              "'><A zpversion='9'/></ZephyraneLocalPolicy>");
        EXPECT_EQ(Load().GetZPVersion(), version);
        EXPECT_EQ(m_log.Has('W', "version is newer"), isNewer) << version;
    }
}

TEST_F(LocalPolicy, ReadsALongVersionInLinearTimeAndRefusesACrowdedElementAtOnce) {
    std::string version;
    // Each reference stands for one character, so the version is 400000 characters long; copying
    // the whole text for each of them would take time that grows with the square of the length.
    for (int count = 0; count < 400000; ++count)
        version += "&amp;";
    std::string crowded;
    // Comparing each of 100000 names with those before it would take about 5 billion steps, so the
    // element has to be refused at the limit of 128 attributes.
    for (int index = 0; index < 100000; ++index)
        crowded += " a" + std::to_string(index) + "=''";
    const std::pair<std::string, long> cases[] = {
        {"<ZephyraneLocalPolicy zpversion='" + version + "'/>", 0},
        {"<ZephyraneLocalPolicy" + crowded + "><FipsMode>true</FipsMode></ZephyraneLocalPolicy>", 0xFE000009},
    };
    for (const auto& [document, code] : cases) {
        const long result = code;  // a lambda may not capture a structured binding before C++20
        WriteFile(m_path, document);
        Info policy;
        int64_t taken = 0;
        OnSmallStack([&] { taken = ProcessorMillisecondsTakenBy([&] { policy = Load(result); }); });
        EXPECT_LT(taken, 2000);
        EXPECT_EQ(policy.GetZPVersion(), result == 0 ? std::string(400000, '&') : "");
    }
    EXPECT_TRUE(m_log.Has('E', "An XML element has more than 128 attributes"));
}

TEST(LocalPolicyInstance, IsCreatedOnceAndCounted) {
    EXPECT_EQ(XmlLocalZPPolMgr::acquireInstance(), nullptr);
    XmlLocalZPPolMgr* first = nullptr;
    ASSERT_EQ(XmlLocalZPPolMgr::createSingletonInstance(first), 0);
    // Starts out as a valid pointer, so that the null below shows that a refused creation clears
    // it.
    XmlLocalZPPolMgr* second = first;
    EXPECT_EQ(XmlLocalZPPolMgr::createSingletonInstance(second), 0xFEB60008);
    EXPECT_EQ(second, nullptr);

    (new XmlLocalZPPolMgr)->releaseInstance();
    // Releasing a separate object, made with new, has left the instance alone: it is still first,
    // and the count of 2 is from its creation and this acquisition.
    EXPECT_EQ(XmlLocalZPPolMgr::acquireInstance(), first);
    EXPECT_EQ(XmlLocalZPPolMgr::GetAcquisitionCount(), 2U);
    first->releaseInstance();
    // The second release matches the creation and gives the instance up, after which first may not
    // be used and a new one can be created.
    first->releaseInstance();
    ASSERT_EQ(XmlLocalZPPolMgr::createSingletonInstance(second), 0);
    second->releaseInstance();
}

}  // namespace
}  // namespace zp::test
