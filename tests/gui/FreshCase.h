// Every case of a GUI test program starts as it would in a process of its
// own, also when a whole suite runs in one process on one display: a new
// HOME (and XDG folders) for each case, and the application's state as it
// was before the first case (palette, style sheet, locale, Qt's
// translation, the boxes' title and help, the clipboard, the override
// cursor). After each case no window and no running timer the case made
// may be left: such a one fails that case, named, and is put out of the
// way of the next.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLocale>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"

// QtCore's table of hooks for tools that follow the life of every QObject
// (kept stable for them across Qt versions).
extern quintptr qtHookData[];

namespace qlv::test {

// The QObjects made in the main thread since Start(): the only way to find
// a timer nothing points to any more.
class TObjectsOfCase {
 public:
  static void Install() {
    // The table's fields: version, size, Qt version, add object, remove object.
    constexpr size_t kSize = 1, kAdd = 3, kRemove = 4;
    if (qtHookData[kSize] <= kRemove) return;
    State().Previous[0] = qtHookData[kAdd];
    State().Previous[1] = qtHookData[kRemove];
    qtHookData[kAdd] = reinterpret_cast<quintptr>(&Added);
    qtHookData[kRemove] = reinterpret_cast<quintptr>(&Removed);
  }
  static void Start() {
    std::lock_guard lock(State().Lock);
    State().Live.clear();
    State().Main = QThread::currentThread();
  }
  // The timers made since Start() that still run: QTimers, and the
  // single shots of QTimer::singleShot that have not fired yet.
  static std::vector<QObject*> RunningTimers() {
    std::lock_guard lock(State().Lock);
    std::vector<QObject*> running;
    for (QObject* o : State().Live) {
      auto* timer = qobject_cast<QTimer*>(o);
      if (timer != nullptr ? timer->isActive() : std::strcmp(o->metaObject()->className(), "QSingleShotTimer") == 0)
        running.push_back(o);
    }
    return running;
  }

 private:
  struct TState {
    std::mutex Lock;
    std::unordered_set<QObject*> Live;
    QThread* Main = nullptr;
    quintptr Previous[2] = {0, 0};
  };
  static TState& State() {
    static TState* state = new TState;  // hooks run until the very end
    return *state;
  }
  static void Added(QObject* o) {
    if (QThread::currentThread() == State().Main) {
      std::lock_guard lock(State().Lock);
      State().Live.insert(o);
    }
    if (State().Previous[0] != 0) reinterpret_cast<void (*)(QObject*)>(State().Previous[0])(o);
  }
  static void Removed(QObject* o) {
    {
      std::lock_guard lock(State().Lock);
      State().Live.erase(o);
    }
    if (State().Previous[1] != 0) reinterpret_cast<void (*)(QObject*)>(State().Previous[1])(o);
  }
};

class TFreshCase : public testing::EmptyTestEventListener {
 public:
  TFreshCase()
      : FHome(qEnvironmentVariable("HOME")),
        FLocale(QLocale()),
        FPalette(QApplication::palette()),
        FQuitOnLastWindowClosed(QGuiApplication::quitOnLastWindowClosed()) {
    TObjectsOfCase::Install();
  }

  void OnTestStart(const testing::TestInfo&) override {
    FCaseHome = std::make_unique<QTemporaryDir>(FHome + "/case-XXXXXX");
    const QString home = FCaseHome->path();
    QDir(home).mkdir("runtime");
    QFile::setPermissions(home + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const auto& [name, path] : {std::pair{"HOME", home}, std::pair{"XDG_RUNTIME_DIR", home + "/runtime"},
                                     std::pair{"XDG_CONFIG_HOME", home + "/.config"},
                                     std::pair{"XDG_DATA_HOME", home + "/.local/share"}})
      ::setenv(name, path.toLocal8Bit().constData(), 1);

    QLocale::setDefault(FLocale);
    if (QApplication::palette() != FPalette) QApplication::setPalette(FPalette);
    if (!qApp->styleSheet().isEmpty()) qApp->setStyleSheet(QString());
    SetQtLanguage(QString());
    SetApplicationTitle(QString());
    SetHelpHandler({});
    QGuiApplication::setQuitOnLastWindowClosed(FQuitOnLastWindowClosed);
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
    QApplication::clipboard()->clear(QClipboard::Clipboard);
    QApplication::clipboard()->clear(QClipboard::Selection);
    TObjectsOfCase::Start();
  }

  // Called before the result is printed: a failure added here counts for
  // the case that ends.
  void OnTestEnd(const testing::TestInfo&) override {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (FReported.count(w) != 0) continue;
      FReported.insert(w);
      ADD_FAILURE() << "A window was left after the case: " << w->metaObject()->className() << " \""
                    << w->windowTitle().toStdString() << "\" (" << w->objectName().toStdString() << ")";
      w->hide();
    }
    for (QObject* timer : TObjectsOfCase::RunningTimers()) {
      ADD_FAILURE() << "A timer was left running after the case: " << timer->metaObject()->className() << " of "
                    << (timer->parent() != nullptr ? timer->parent()->metaObject()->className() : "no parent");
      if (auto* t = qobject_cast<QTimer*>(timer))
        t->stop();
      else
        timer->deleteLater();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FCaseHome.reset();
  }

 private:
  const QString FHome;
  const QLocale FLocale;
  const QPalette FPalette;
  const bool FQuitOnLastWindowClosed;
  std::unique_ptr<QTemporaryDir> FCaseHome;
  std::set<QWidget*> FReported;
};

}  // namespace qlv::test
