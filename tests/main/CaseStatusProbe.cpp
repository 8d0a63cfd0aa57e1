// Cases of every outcome, for the test main's exit status
// (check_status.cmake runs them in the mixes a batch of cases can hold).
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

void* volatile gLost = nullptr;

}  // namespace

TEST(Skips, First) { GTEST_SKIP() << "skipped on purpose"; }
TEST(Skips, Second) { GTEST_SKIP() << "skipped on purpose"; }
TEST(Passes, One) { EXPECT_EQ(2, 1 + 1); }
TEST(Fails, One) { EXPECT_EQ(3, 1 + 1) << "failed on purpose"; }
TEST(FailsThenSkips, One) {
  ADD_FAILURE() << "failed on purpose";
  GTEST_SKIP();
}
TEST(LeaksAndSkips, One) {
  gLost = std::malloc(64);
  gLost = nullptr;
  GTEST_SKIP();
}
