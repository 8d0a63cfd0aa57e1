/*
 * Starts GoogleTest from the command line, then returns RunCases' exit code.
 */
#include "support/RunCases.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return qlv::test::RunCases();
}
