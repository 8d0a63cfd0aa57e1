// The main of a GUI test program: it runs inside one application object,
// headless: started without run_headless.sh around it (by ctest, or by
// hand) it starts itself again through it, so that every run has a display
// and a HOME of its own; each case then gets a HOME of its own and the
// application as it was at the start (gui/FreshCase.h), so the cases of a
// batch meet nothing another left. Listing the tests needs neither.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "gui/FreshCase.h"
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
  // Appended last: its check at a case's end comes before the result is printed.
  testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
  auto* fresh = new TFreshCase;
  listeners.Append(fresh);
  const int status = RunCases();
  delete listeners.Release(fresh);
  return status;
}

}  // namespace qlv::test
