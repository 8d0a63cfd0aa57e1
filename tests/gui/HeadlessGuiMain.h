// The main of a GUI test program: it runs inside one application object,
// headless: started without run_headless.sh around it (by ctest, or by
// hand) it starts itself again through it, so that every run has a display
// and a HOME of its own. Listing the tests needs neither.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gui/ModalWatchdog.h"
#include "support/RunCases.h"
#include "support/TestPaths.h"

namespace qlv::test {

inline int RunHeadlessGuiTests(int argc, char** argv) {
  std::vector<char*> original(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RunCases();
  if (std::getenv("QLV_GUI_HEADLESS") == nullptr) {
    std::vector<char*> args{const_cast<char*>(QLV_HEADLESS_SCRIPT)};
    args.insert(args.end(), original.begin(), original.end());
    args.push_back(nullptr);
    execv(QLV_HEADLESS_SCRIPT, args.data());
    std::perror(QLV_HEADLESS_SCRIPT);
    return 1;
  }
  QApplication app(argc, argv);
  TModalWatchdog watchdog;
  return RunCases();
}

}  // namespace qlv::test
