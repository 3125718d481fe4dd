#include <sys/stat.h>

#include <gmock/gmock.h>

#include "tests/support/SystemLog.h"
#include "tests/support/TestRoot.h"

namespace {

// CTest gives each test a process; this keeps them apart when a whole program is run by hand.
class RootCleaner : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& /*test*/) override { zp::test::ClearRoot(); }
};

}  // namespace

int main(int argc, char** argv) {
    zp::test::PrepareTheSystemLog();  // while the process has one thread
    // The launcher refuses files in folders that others may write to, which a lax umask would make.
    umask(022);
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new RootCleaner);
    return RUN_ALL_TESTS();
}
