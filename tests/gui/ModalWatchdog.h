// A watchdog over every window test: a modal box or dialog that nobody
// answers would otherwise hold the test until ctest's timeout and tell
// nothing. One left open longer than any test waits for its expected boxes
// is closed, and the running test fails with its title and text.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace qlv::test {

class TModalWatchdog {
 public:
  // Tests answer their boxes within milliseconds, and wait at most a second
  // or two before they do; a sanitized build on a busy machine is slower.
  static constexpr int kDefaultLimitMs = 10000;

  TModalWatchdog() {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Check(); });
    FTimer.start(50);
  }

  // How long a modal widget may stay on top; the watchdog's own tests shorten it.
  static int& LimitMs() {
    static int limit = kDefaultLimitMs;
    return limit;
  }

  // The title and the texts a modal widget shows.
  static QString Describe(QWidget& widget) {
    QStringList texts;
    if (auto* box = qobject_cast<QMessageBox*>(&widget)) {
      texts << box->text();
      if (!box->informativeText().isEmpty()) texts << box->informativeText();
    } else {
      for (QLabel* label : widget.findChildren<QLabel*>())
        if (label->isVisible() && !label->text().isEmpty()) texts << label->text();
    }
    return "\"" + widget.windowTitle() + "\": " + texts.join(" | ");
  }

 private:
  void Check() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal != FWatched) {
      FWatched = modal;
      FSince.start();
      return;
    }
    if (modal == nullptr || FSince.elapsed() < LimitMs()) return;
    const QString seen = Describe(*modal);
    FWatched = nullptr;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    ADD_FAILURE() << "A modal window was left open for more than " << LimitMs() << " ms and closed: "
                  << seen.toStdString();
  }

  QTimer FTimer;
  QPointer<QWidget> FWatched;
  QElapsedTimer FSince;
};

}  // namespace qlv::test
