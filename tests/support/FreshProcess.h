#pragma once

#include <cstdlib>
#include <iostream>

#include <gtest/gtest.h>

namespace zp::test {

// Runs `body` in a new instance of the test program, for what happens only once in a process.
template <typename Body>
void InFreshProcess(Body body) {
    const auto runAndExit = [&] {
        body();
        const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
        for (int index = 0; index < result.total_part_count(); ++index)
            std::cerr << result.GetTestPartResult(index);
        std::exit(result.Failed() ? EXIT_FAILURE : EXIT_SUCCESS);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runAndExit(), testing::ExitedWithCode(EXIT_SUCCESS), "");
}

}  // namespace zp::test
