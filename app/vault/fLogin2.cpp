/*
 * Builds a small password prompt and turns its single answer into bOK and the dialog result. OK
 * runs LG2OK, which hands the typed text to CheckMasterPassword together with the account key and
 * the caller's TEntryKey, while Esc goes straight to reject. Both ways end in done, which empties
 * the edit. The vault and the entry key are held by reference and must outlive the dialog.
 */
#include "app/vault/fLogin2.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <optional>

#include "app/vault/AccountCheck.h"
#include "app/vault/FormHelpers.h"
#include "platform/gui/QLVActionLink.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"

namespace qlv::vault {

TfLogin2::TfLogin2(TdmZaDo& dm, std::u16string key, TEntryKey& entryKey, const QString& sLang, QString sLangFile,
                   QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      LDM(dm),
      FKey(std::move(key)),
      LEntryKey(entryKey),
      FLangFile(std::move(sLangFile)) {
  setObjectName("fLogin2");
  slblMPW = Named(new QLabel("_Master-Passwort", this), "slblMPW");
  sedtMPW = Named(new QLineEdit(this), "sedtMPW");
  sedtMPW->setEchoMode(QLineEdit::Password);
  sedtMPW->setMinimumWidth(240);
  slblMPW->setBuddy(sedtMPW);
  sbtnOK = Named(new QPushButton(this), "sbtnOK");
  sbtnOK->setDefault(true);
  actLG2OK = Named(new QAction("_OK", this), "actLG2OK");
  actLG2Cancel = Named(new QAction("_Abbrechen", this), "actLG2Cancel");
  actLG2Cancel->setShortcut(Qt::Key_Escape);
  // No menu or button shows this action, so adding it to the dialog is what puts its Esc shortcut
  // into force.
  addAction(actLG2Cancel);
  BindAction(sbtnOK, actLG2OK);
  connect(actLG2OK, &QAction::triggered, this, &TfLogin2::LG2OK);
  connect(actLG2Cancel, &QAction::triggered, this, &QDialog::reject);

  auto* field = new QHBoxLayout;
  field->addWidget(slblMPW);
  field->addWidget(sedtMPW);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(sbtnOK);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(field);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);

  setWindowTitle(sLang == "DE" ? "TAVRO Keldrin - Gesperrt" : "TAVRO Keldrin - Locked");
  // Comes last, when the named widgets and actions exist; without a language file the captions set
  // above stay.
  if (!sLang.isEmpty() && QFileInfo::exists(FLangFile)) ApplyLangCaptions(this, FLangFile);
}

TfLogin2::~TfLogin2() = default;

QString TfLogin2::Msg(const char* key) const { return GetLangMessage(key, FLangFile); }

void TfLogin2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred on the screen: the main window it belongs to is hidden.
  if (const QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  sedtMPW->setFocus();
}

void TfLogin2::done(int result) {
  sedtMPW->clear();
  QDialog::done(result);
}

void TfLogin2::LG2OK() {
  // The edit empties before the check, whatever its outcome.
  std::u16string typed = W(sedtMPW->text());
  sedtMPW->clear();
  bool failed = false;
  try {
    // A filled optional means the password was right. If the check throws, bOK keeps its initial
    // false, and `failed` stops the wrong-password message from following the error message.
    bOK = CheckMasterPassword(LDM, FKey, typed, &LEntryKey).has_value();
  } catch (const std::exception& e) {
    failed = true;
    ShowErrorIn("TfLogin2.actLG2OKExecute", Msg("MsgErrorGeneral") + "\r\n" + QString::fromUtf8(e.what()));
  }
  // The local copy of the password is overwritten before the wrong-password message can hold the
  // function open.
  std::fill(typed.begin(), typed.end(), u'\0');
  if (!bOK && !failed) ShowError(Msg("MsgErrorMPW"));
  done(bOK ? Accepted : Rejected);
}

}  // namespace qlv::vault
