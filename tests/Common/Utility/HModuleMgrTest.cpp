#include <dlfcn.h>

#include <gmock/gmock.h>

#include "tests/support/LogCapture.h"
#include "vpn/Common/Utility/Win/HModuleMgr.h"

namespace zp::test {
namespace {

constexpr char kLibrary[] = ZP_FAKE_QUARANTINE;
constexpr char kSymbol[] = "responsibility_get_pid_responsible_for_pid";

bool IsLoaded() {
    void* handle = dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD);
    return handle && dlclose(handle) == 0;
}

TEST(HModuleMgr, FindsSymbols) {
    const LogCapture log;
    CHModuleMgr library;
    void* address = nullptr;
    EXPECT_EQ(library.STGetProcAddress(address, kSymbol, false), 0xFE000009);
    ASSERT_EQ(library.STLoadLibraryEx(kLibrary, RTLD_NOW, false), 0);
    EXPECT_EQ(library.STGetProcAddress(address, kSymbol, false), 0);
    EXPECT_EQ(library.STGetProcAddress(address, nullptr, false), 0xFE000002);
    EXPECT_NE(address, nullptr);

    EXPECT_EQ(library.STGetProcAddress(address, "absent", true), 0xFE000005);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(log.Text(), "");
    library.STGetProcAddress(address, "absent", false);
    EXPECT_TRUE(log.Has('W', "dlsym unable to retrieve 'absent': '"));
}

TEST(HModuleMgr, AFailedLoadLeavesNothingHeld) {
    const LogCapture log;
    CHModuleMgr library;
    ASSERT_EQ(library.STLoadLibrary(kLibrary, false), 0);
    EXPECT_EQ(library.STLoadLibrary("/absent.so", true), 0xFE000007);
    EXPECT_FALSE(IsLoaded());
    EXPECT_EQ(library.STLoadLibrary(nullptr, false), 0xFE000002);
    EXPECT_EQ(log.Text(), "");
    library.STLoadLibrary("/absent.so", false);
    EXPECT_TRUE(log.Has('W', "dlopen unable to load '/absent.so': '"));
}

TEST(HModuleMgr, OnlyTheLastOwnerUnloads) {
    void* handle = nullptr;
    {
        CHModuleMgr first;
        CHModuleMgr second;
        CHModuleMgr& same = second;
        ASSERT_EQ(first.STLoadLibrary(kLibrary, false), 0);
        second = first;
        second = same;
        handle = second.Detach();
    }
    EXPECT_TRUE(IsLoaded());
    CHModuleMgr().Attach(handle);
    EXPECT_FALSE(IsLoaded());
}

}  // namespace
}  // namespace zp::test
