#include "platform/gui/QLVMessages.h"

#include <QAbstractButton>
#include <QMessageBox>

namespace qlv {

namespace {

QString& ApplicationTitle() {
  static QString title;
  return title;
}

THelpHandler& HelpHandler() {
  static THelpHandler handler;
  return handler;
}

// The texts carry CR LF line breaks; a label breaks at LF alone.
QMessageBox::StandardButton ShowBox(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton first, QMessageBox::StandardButton escape,
                                    int32_t helpContext) {
  if (helpContext != 0) buttons |= QMessageBox::Help;
  QString shown = text;
  shown.replace("\r\n", "\n");
  QMessageBox box(icon, GetMessageCaption(), shown, buttons);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(first);
  box.setEscapeButton(escape);
  for (;;) {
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

}  // namespace qlv
