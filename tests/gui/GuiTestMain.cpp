// The GUI tests run inside one application object, headless: a program
// started without run_headless.sh around it (by ctest, or by hand) starts
// itself again through it, so that every run has a display and a HOME of
// its own. Listing the tests needs neither.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  std::vector<char*> original(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (std::getenv("QLV_GUI_HEADLESS") == nullptr) {
    std::vector<char*> args{const_cast<char*>(QLV_HEADLESS_SCRIPT)};
    args.insert(args.end(), original.begin(), original.end());
    args.push_back(nullptr);
    execv(QLV_HEADLESS_SCRIPT, args.data());
    std::perror(QLV_HEADLESS_SCRIPT);
    return 1;
  }
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
