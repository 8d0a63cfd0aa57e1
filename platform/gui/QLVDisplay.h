// The start of the Qt application. Qt's window-system plugin ends the
// process with an abort when it finds no display; a program started
// without one ends instead with a sentence of its own and a plain exit
// code.
#pragma once

#include <QApplication>
#include <memory>

namespace qlv {

// Whether the window system Qt will use has its display named: DISPLAY
// for X11 ("xcb"), WAYLAND_DISPLAY for Wayland, either when QT_QPA_PLATFORM
// names none. A platform that draws nowhere ("offscreen") needs none.
bool DisplayNamed();

// The application object, made when a display is named. Otherwise prints
// `noDisplay` on stderr and answers nothing. A display named but out of
// reach ends the process with `noDisplay` and `exitCode`: Qt gives no way
// back from a platform that failed.
std::unique_ptr<QApplication> StartGuiApplication(int& argc, char** argv, const char* noDisplay, int exitCode);

}  // namespace qlv
