// What the GUI tests share: the application every test runs in, paths to
// the program's shipped files and the screenshot folder, and a watcher that
// answers the next modal box.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include "support/TestPaths.h"

// Readable texts in the tests' failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '{' << l.join("|").toStdString() << '}'; }

namespace qlv::test {

// The program's own language and settings files.
inline QString ShippedFile(const QString& name) { return QString(QLV_SOURCE_DIR) + "/app/files/" + name; }

// Saves a picture of `widget` as build/.../screenshots/<name>.png.
inline void SaveScreenshot(QWidget& widget, const QString& name) {
  QDir().mkpath(QLV_SCREENSHOT_DIR);
  widget.grab().save(QString(QLV_SCREENSHOT_DIR) + "/" + name + ".png");
}

// What a box showed before the watcher answered it.
struct TBoxSeen {
  bool Shown = false;
  QString Caption, Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons Buttons;
  QMessageBox::StandardButton Default = QMessageBox::NoButton;
  // The texts as shown, "&" marks included: of the standard buttons, and
  // of every button.
  std::map<QMessageBox::StandardButton, QString> StandardTexts;
  QStringList ButtonTexts;
};

// Answers every message box shown while it lives: presses `press`, or
// closes the box with its window button when `press` is NoButton; with a
// screenshot name, a picture of the box is saved first.
class TBoxWatcher {
 public:
  explicit TBoxWatcher(QMessageBox::StandardButton press = QMessageBox::Ok, QString screenshot = {})
      : FPress(press), FScreenshot(std::move(screenshot)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Answer(); });
    FTimer.start(10);
  }
  // Presses the button that shows `text` (a button of the caller's own
  // text); a box without one is closed.
  explicit TBoxWatcher(QString text, QString screenshot = {})
      : TBoxWatcher(QMessageBox::NoButton, std::move(screenshot)) {
    FPressText = std::move(text);
  }
  const TBoxSeen& Seen() const { return FSeen; }
  int Boxes() const { return FBoxes; }
  // Every text shown, in order.
  const QStringList& Texts() const { return FTexts; }

 private:
  void Answer() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || box == FAnswered) return;
    FAnswered = box;
    ++FBoxes;
    FSeen = {true,
             box->windowTitle(),
             box->text(),
             box->icon(),
             box->standardButtons(),
             box->defaultButton() != nullptr ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton,
             {},
             {}};
    for (QAbstractButton* button : box->buttons()) {
      if (box->standardButton(button) != QMessageBox::NoButton)
        FSeen.StandardTexts[box->standardButton(button)] = button->text();
      FSeen.ButtonTexts << button->text();
    }
    FTexts << box->text();
    if (!FScreenshot.isEmpty()) SaveScreenshot(*box, FScreenshot);
    // A box without the button to press (an error box while a question
    // is expected) is closed instead.
    if (!FPressText.isEmpty()) {
      for (QAbstractButton* button : box->buttons())
        if (button->text() == FPressText) return button->click();
      box->close();
    } else if (FPress == QMessageBox::NoButton || box->button(FPress) == nullptr) {
      box->close();
    } else {
      box->button(FPress)->click();
    }
  }

  QMessageBox::StandardButton FPress;
  QString FPressText;
  QString FScreenshot;
  QTimer FTimer;
  QPointer<QMessageBox> FAnswered;  // a box is answered once, even while it closes
  TBoxSeen FSeen;
  QStringList FTexts;
  int FBoxes = 0;
};

}  // namespace qlv::test
