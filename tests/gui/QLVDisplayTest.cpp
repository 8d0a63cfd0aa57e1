/*
 * Checks that DisplayNamed() tells from three environment variables whether the chosen window
 * system has a display to go to. The environment belongs to the whole process, so the fixture
 * saves the variables before the test and puts them back after it. In between, the rows of a table
 * are written into the environment one by one and compared with the answer.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>
#include <optional>

#include "platform/gui/QLVDisplay.h"

namespace qlv {
namespace {

// The variables Qt's choice of window system reads, set for one case and
// put back afterwards.
class DisplayNamedTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i)
      if (qEnvironmentVariableIsSet(kNames[i])) FSaved[i] = qgetenv(kNames[i]);
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i) Set(kNames[i], FSaved[i] ? FSaved[i]->constData() : nullptr);
  }
  static void Set(const char* name, const char* value) {
    if (value != nullptr)
      qputenv(name, value);
    else
      qunsetenv(name);
  }
  static constexpr const char* kNames[3] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"};
  // An empty optional stands for a variable that was not set, which differs from one set to an
  // empty text.
  std::optional<QByteArray> FSaved[3];
};

TEST_F(DisplayNamedTest, EachWindowSystemNeedsItsOwnDisplayAndOffscreenNone) {
  struct TCase {
    const char* Platform;  // nullptr: not set
    const char* Display;
    const char* Wayland;
    bool Named;
  };
  // In "wayland;xcb" one entry with a display is enough, and the option after the colon in
  // "xcb:nograb" does not count.
  const TCase cases[] = {
      {nullptr, nullptr, nullptr, false},    {nullptr, ":1", nullptr, true},
      {nullptr, nullptr, "wayland-0", true}, {"xcb", nullptr, "wayland-0", false},
      {"xcb", ":1", nullptr, true},          {"wayland", ":1", nullptr, false},
      {"wayland;xcb", ":1", nullptr, true},  {"xcb:nograb", ":1", nullptr, true},
      {"offscreen", nullptr, nullptr, true}, {"", nullptr, nullptr, false},
  };
  for (const TCase& c : cases) {
    Set("QT_QPA_PLATFORM", c.Platform);
    Set("DISPLAY", c.Display);
    Set("WAYLAND_DISPLAY", c.Wayland);
    EXPECT_EQ(DisplayNamed(), c.Named) << (c.Platform ? c.Platform : "-") << " " << (c.Display ? c.Display : "-")
                                       << " " << (c.Wayland ? c.Wayland : "-");
  }
}

}  // namespace
}  // namespace qlv
