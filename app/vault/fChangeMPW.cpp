/*
 * Collects the old master password and the new one twice, tests what can be tested without the
 * vault, and leaves the rest to ChangeMasterPassword. The OK button runs actMPWOK, which triggers
 * actCheckChanges, which runs CheckChanges. Nothing here accepts the dialog, so after an error as
 * well as after a change it stays until the user cancels or closes it.
 */
#include "app/vault/fChangeMPW.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "app/vault/MasterPasswordChange.h"
#include "app/vault/NamedObject.h"
#include "app/vault/VaultText.h"
#include "platform/gui/QLVActionLink.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"

namespace qlv::vault {

// `dm` and `entryKey` are kept as references and must outlive the dialog.
TfChangeMPW::TfChangeMPW(TdmZaDo& dm, std::u16string key, TEntryKey& entryKey, QString sLang, QString sLangFile,
                         QWidget* parent)
    : QDialog(parent), LDM(dm), FKey(std::move(key)), LEntryKey(entryKey), FLangFile(std::move(sLangFile)) {
  setObjectName("fChangeMPW");
  slblPWOld = Named(new QLabel("_Altes Master-Passwort", this), "slblPWOld");
  sedtPWOld = Named(new QLineEdit(this), "sedtPWOld");
  slblPWNew1 = Named(new QLabel("_Neues Master-Passwort", this), "slblPWNew1");
  sedtPWNew1 = Named(new QLineEdit(this), "sedtPWNew1");
  slblPWNew2 = Named(new QLabel("_Neues Master-Passwort wiederholen", this), "slblPWNew2");
  sedtPWNew2 = Named(new QLineEdit(this), "sedtPWNew2");
  slblPWOld->setBuddy(sedtPWOld);
  slblPWNew1->setBuddy(sedtPWNew1);
  slblPWNew2->setBuddy(sedtPWNew2);
  for (QLineEdit* edit : {sedtPWOld, sedtPWNew1, sedtPWNew2}) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setMinimumWidth(240);
  }
  sBitBtn1 = Named(new QPushButton("_Passwort erzeugen", this), "sBitBtn1");
  sbtnMPWOK = Named(new QPushButton(this), "sbtnMPWOK");
  sbtnMPWCancel = Named(new QPushButton(this), "sbtnMPWCancel");
  // Enter in a password field presses OK.
  sbtnMPWOK->setDefault(true);
  actMPWOK = Named(new QAction("_OK", this), "actMPWOK");
  actCheckChanges = Named(new QAction(this), "actCheckChanges");
  actMPWCancel = Named(new QAction("_Abbrechen", this), "actMPWCancel");
  actMPWCancel->setShortcut(Qt::Key_Escape);
  addAction(actMPWCancel);
  BindAction(sbtnMPWOK, actMPWOK);
  BindAction(sbtnMPWCancel, actMPWCancel);
  // The check hangs on an action of its own, so it can also be triggered without the OK action.
  connect(actMPWOK, &QAction::triggered, actCheckChanges, &QAction::trigger);
  connect(actCheckChanges, &QAction::triggered, this, &TfChangeMPW::CheckChanges);
  connect(actMPWCancel, &QAction::triggered, this, &QDialog::reject);
  // The callback is looked up at the click, so the owner may set it after construction; while it
  // is empty, the button does nothing.
  connect(sBitBtn1, &QPushButton::clicked, this, [this] {
    if (OnCreatePassword) OnCreatePassword();
  });

  auto* fields = new QGridLayout;
  fields->addWidget(slblPWOld, 0, 0);
  fields->addWidget(sedtPWOld, 0, 1);
  fields->addWidget(slblPWNew1, 1, 0);
  fields->addWidget(sedtPWNew1, 1, 1);
  fields->addWidget(slblPWNew2, 2, 0);
  fields->addWidget(sedtPWNew2, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(sBitBtn1);
  buttons->addStretch();
  buttons->addWidget(sbtnMPWOK);
  buttons->addWidget(sbtnMPWCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(buttons);

  setWindowTitle(sLang == "DE" ? "TAVRO Keldrin - Master-Passwort ändern" : "TAVRO Keldrin - Change Master-Password");
  // Without the file the captions given above stay.
  if (QFileInfo::exists(FLangFile)) ApplyLangCaptions(this, FLangFile);
}

TfChangeMPW::~TfChangeMPW() = default;

QString TfChangeMPW::Msg(const char* key) const { return GetLangMessage(key, FLangFile); }

void TfChangeMPW::closeEvent(QCloseEvent* event) {
  // The passwords go with the window.
  for (QLineEdit* edit : {sedtPWOld, sedtPWNew1, sedtPWNew2}) edit->clear();
  QDialog::closeEvent(event);
}

// The order matters: both new entries are compared first, so the blank test needs to look at only
// one of them. Two entries of three spaces pass the comparison and are stopped by that second
// test. The vault is reached only after both.
void TfChangeMPW::CheckChanges() {
  const std::u16string newPassword = sedtPWNew1->text().toStdU16String();
  // An exact comparison, with case and blanks: "Abc1" and "Abc1 " differ. Trimming serves the
  // blank test alone; the password is handed on as typed.
  if (newPassword != sedtPWNew2->text().toStdU16String()) {
    ShowError(Msg("MsgErrorPWNotIdentical"));
    sedtPWOld->setFocus();
    sedtPWOld->selectAll();
    return;
  }
  // A blank master password would lock the account out: the login refuses
  // blank passwords.
  if (TrimBlanks(newPassword).empty()) {
    ShowWarning(Msg("MsgLoginAllFields"));
    sedtPWNew1->setFocus();
    return;
  }
  try {
    // The old password is not judged here; a false result from this call is what brings up
    // MsgErrorPWNotYours. LEntryKey belongs to the caller and is passed along so that it can take
    // the new entry key. Exceptions end in the message below, with the fields still filled for
    // another try.
    if (!ChangeMasterPassword(LDM, FKey, sedtPWOld->text().toStdU16String(), newPassword, LEntryKey))
      ShowError(Msg("MsgErrorPWNotYours"));
  } catch (const std::exception& e) {
    ShowErrorIn("TfChangeMPW.actCheckChangesExecute", Msg("MsgErrorGeneral") + "\r\n" + QString::fromUtf8(e.what()));
  }
}

}  // namespace qlv::vault
