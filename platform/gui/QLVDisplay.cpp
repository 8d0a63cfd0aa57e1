/*
 * Checks the environment for a usable display before creating the application, and catches a fatal
 * Qt message during creation through a temporary message handler.
 */
#include "platform/gui/QLVDisplay.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace qlv {

namespace {

// What a failed platform ends with, while the application object is made.
const char* GNoDisplay = nullptr;
// The handler is a plain function without user data, so its text and exit code are passed in
// globals, set before it is installed.
int GExitCode = 1;
QtMessageHandler GPrevious = nullptr;

void FatalMeansNoDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (GPrevious != nullptr) GPrevious(type, context, message);
    return;
  }
  std::fprintf(stderr, "%s\n", GNoDisplay);
  std::fflush(stderr);
  // Ends the process before Qt can abort on return from the handler; _Exit runs no destructors or
  // exit handlers.
  std::_Exit(GExitCode);
}

}  // namespace

bool DisplayNamed() {
  const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY");
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
  const QString platforms = qEnvironmentVariable("QT_QPA_PLATFORM");
  if (platforms.trimmed().isEmpty()) return x11 || wayland;
  // A list of platforms tried in turn ("wayland;xcb"), each with options
  // after a colon.
  for (const QString& entry : platforms.split(';', Qt::SkipEmptyParts)) {
    // One usable entry is enough: "wayland;xcb:opt" with only DISPLAY set fails on wayland, then
    // matches "xcb".
    const QString name = entry.section(':', 0, 0).trimmed();
    if (name == "xcb") {
      if (x11) return true;
    } else if (name.startsWith("wayland")) {
      if (wayland) return true;
    } else if (!name.isEmpty()) {
      return true;
    }
  }
  return false;
}

std::unique_ptr<QApplication> StartGuiApplication(int& argc, char** argv, const char* noDisplay, int exitCode) {
  if (!DisplayNamed()) {
    std::fprintf(stderr, "%s\n", noDisplay);
    return nullptr;
  }
  GNoDisplay = noDisplay;
  GExitCode = exitCode;
  GPrevious = qInstallMessageHandler(FatalMeansNoDisplay);
  auto application = std::make_unique<QApplication>(argc, argv);
  // Put back at once, so that later fatal messages are not reported as a missing display.
  qInstallMessageHandler(GPrevious);
  GPrevious = nullptr;
  return application;
}

}  // namespace qlv
