/*
 * Builds a fresh modal box per call and turns the button that ended it into a plain answer. The
 * Show functions and AskQuestion differ in icon, buttons and escape button, and share ShowBox,
 * which also serves the Help button. AskChoice runs a box of its own, whose buttons carry the
 * caller's texts. Title and help handler are kept between calls, so both should be set before the
 * first box appears.
 */
#include "platform/gui/QLVMessages.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <vector>

namespace qlv {

namespace {

QString& ApplicationTitle() {
  static QString title;
  return title;
}

// Starts out empty; calling an empty std::function throws, so ShowBox tests it before each call.
THelpHandler& HelpHandler() {
  static THelpHandler handler;
  return handler;
}

// The texts carry CR LF line breaks; a label breaks at LF alone.
QString Shown(const QString& text) {
  QString shown = text;
  shown.replace("\r\n", "\n");
  return shown;
}

// Returns once a button other than Help, or a close without a button, ends the box. Whatever
// cannot be matched to a standard button is answered with `escape`.
QMessageBox::StandardButton ShowBox(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton first, QMessageBox::StandardButton escape,
                                    int32_t helpContext) {
  if (helpContext != 0) buttons |= QMessageBox::Help;
  QMessageBox box(icon, GetMessageCaption(), Shown(text), buttons);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(first);
  box.setEscapeButton(escape);
  for (;;) {
    // Help ends exec() like any other button, so the same box is run again after the handler
    // returns.
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    const QMessageBox::StandardButton pressed = clicked != nullptr ? box.standardButton(clicked) : escape;
    if (pressed != QMessageBox::Help) return pressed == QMessageBox::NoButton ? escape : pressed;
    if (HelpHandler()) HelpHandler()(helpContext);
  }
}

}  // namespace

void SetApplicationTitle(const QString& title) { ApplicationTitle() = title; }
QString GetMessageCaption() { return ApplicationTitle(); }
void SetHelpHandler(THelpHandler handler) { HelpHandler() = std::move(handler); }

void ShowInfo(const QString& text, int32_t helpContext) {
  ShowBox(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, helpContext);
}

void ShowError(const QString& text, int32_t helpContext) {
  ShowBox(QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, helpContext);
}

void ShowErrorIn(const QString& routineName, const QString& text, int32_t helpContext) {
  ShowError(routineName.isEmpty() ? text : "Funktion: " + routineName + "\r\n" + text, helpContext);
}

void ShowWarning(const QString& text, int32_t helpContext) {
  ShowBox(QMessageBox::Warning, text, QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok, helpContext);
}

int32_t AskQuestion(const QString& text, bool withCancel, int32_t helpContext) {
  const QMessageBox::StandardButtons buttons =
      withCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel : QMessageBox::Yes | QMessageBox::No;
  const QMessageBox::StandardButton escape = withCancel ? QMessageBox::Cancel : QMessageBox::No;
  switch (ShowBox(QMessageBox::Question, text, buttons, QMessageBox::Yes, escape, helpContext)) {
    case QMessageBox::Yes: return mrYes;
    case QMessageBox::Cancel: return mrCancel;
    default: return mrNo;
  }
}

int32_t AskChoice(const QString& text, const QStringList& choices) {
  QMessageBox box(QMessageBox::Question, GetMessageCaption(), Shown(text), QMessageBox::Cancel);
  box.setTextFormat(Qt::PlainText);
  std::vector<QAbstractButton*> buttons;
  for (const QString& choice : choices) buttons.push_back(box.addButton(choice, QMessageBox::AcceptRole));
  // The cast holds because addButton with a text and a role creates a QPushButton. With no
  // choices, Cancel is the sole button.
  if (!buttons.empty()) box.setDefaultButton(static_cast<QPushButton*>(buttons.front()));
  box.setEscapeButton(QMessageBox::Cancel);
  box.exec();
  // The box may arrange its buttons by platform custom, so the index comes from the order of
  // `choices`: pressing the third gives 2. Cancel is not in the list and yields -1.
  const auto pressed = std::find(buttons.begin(), buttons.end(), box.clickedButton());
  return pressed == buttons.end() ? -1 : static_cast<int32_t>(pressed - buttons.begin());
}

}  // namespace qlv
