#include <gmock/gmock.h>

#include "tests/support/TestRoot.h"

namespace {

// CTest gives each test a process; this keeps them apart when a whole program is run by hand.
class RootCleaner : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo& /*test*/) override { zp::test::ClearRoot(); }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new RootCleaner);
    return RUN_ALL_TESTS();
}
