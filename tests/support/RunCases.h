// Runs the selected cases. A run in which every case skipped ends with
// kAllSkippedStatus, which ctest reports as a skip: a process that runs a
// whole batch of cases is then shown skipped only when nothing in it ran,
// while a failure, a crash or a leak found at exit ends with its own status.
#pragma once

#include <gtest/gtest.h>

namespace qlv::test {

inline constexpr int kAllSkippedStatus = 77;

inline int RunCases() {
  const int status = RUN_ALL_TESTS();
  const testing::UnitTest& run = *testing::UnitTest::GetInstance();
  if (status == 0 && !GTEST_FLAG_GET(list_tests) && run.test_to_run_count() > 0 &&
      run.skipped_test_count() == run.test_to_run_count())
    return kAllSkippedStatus;
  return status;
}

}  // namespace qlv::test
