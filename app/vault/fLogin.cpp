/*
 * Logs an account in or registers a new one, and leaves the result in sKey and the entry key in
 * FEntryKey. The first show reads language and skin from the settings file. OK triggers
 * LoginCheck, which tests the fields and calls _CheckLogin or _Register; LoginOK then reads sKey,
 * where empty means failure, and ends the dialog as accepted or rejected. The two keys are emptied
 * before each check, so an earlier result can't pass for a new one.
 */
#include "app/vault/fLogin.h"

#include <QAction>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "app/vault/AccountCheck.h"
#include "app/vault/DataModule.h"
#include "app/vault/FormHelpers.h"
#include "app/vault/VaultText.h"
#include "app/vault/VaultFolder.h"
#include "platform/gui/QLVActionLink.h"
#include "platform/gui/QLVIniFile.h"
#include "platform/gui/QLVKeyboardFlush.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/gui/QLVRadioGroup.h"
#include "platform/gui/QLVSkins.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

// `dm` is kept as a reference and must outlive the dialog. Both folders get their closing slash
// here, as file names are simply appended to them later.
TfLogin::TfLogin(TdmZaDo& dm, QString programFolder, QString dataFolder, QWidget* parent)
    : QDialog(parent),
      LDM(dm),
      FProgramFolder(WithSlash(std::move(programFolder))),
      FDataFolder(WithSlash(std::move(dataFolder))),
      FEntryKey(std::make_unique<TEntryKey>()) {
  setObjectName("fLogin");
  srgLogin = Named(new TRadioGroup(this), "srgLogin");
  // The order fixes the mode numbers used below: 0 logs in, 1 registers.
  srgLogin->SetItems({"_Anmelden", "_Neu Registrieren"});
  srgLogin->SetItemIndex(0);
  slblLoginName = Named(new QLabel("_Benutzername", this), "slblLoginName");
  sedtLoginName = Named(new QLineEdit(this), "sedtLoginName");
  slblLoginPW1 = Named(new QLabel("_Master-Passwort", this), "slblLoginPW1");
  sedtLogin1 = Named(new QLineEdit(this), "sedtLogin1");
  slblLoginPW2 = Named(new QLabel("_Master-Passwort wiederholen", this), "slblLoginPW2");
  sedtLogin2 = Named(new QLineEdit(this), "sedtLogin2");
  for (QLineEdit* edit : {sedtLogin1, sedtLogin2}) edit->setEchoMode(QLineEdit::Password);
  // A name of 50 characters is what the account's column holds.
  sedtLoginName->setMaxLength(50);
  slblLoginName->setBuddy(sedtLoginName);
  slblLoginPW1->setBuddy(sedtLogin1);
  slblLoginPW2->setBuddy(sedtLogin2);
  sbbtnOK = Named(new QPushButton(this), "sbbtnOK");
  sbbtnCancel = Named(new QPushButton(this), "sbbtnCancel");
  sbbtnOK->setDefault(true);
  actLoginOK = Named(new QAction("_OK", this), "actLoginOK");
  actLoginCancel = Named(new QAction("_Abbrechen", this), "actLoginCancel");
  actLoginCancel->setShortcut(Qt::Key_Escape);
  addAction(actLoginCancel);
  // Has no button or shortcut; LoginOK triggers it.
  actLoginCheck = Named(new QAction(this), "actLoginCheck");
  BindAction(sbbtnOK, actLoginOK);
  BindAction(sbbtnCancel, actLoginCancel);
  connect(actLoginOK, &QAction::triggered, this, &TfLogin::LoginOK);
  connect(actLoginCancel, &QAction::triggered, this, &TfLogin::LoginCancel);
  connect(actLoginCheck, &QAction::triggered, this, &TfLogin::LoginCheck);
  connect(srgLogin, &TRadioGroup::Changed, this, &TfLogin::ModeChanged);
  sbbtnOK->installEventFilter(this);

  auto* fields = new QGridLayout;
  fields->addWidget(slblLoginName, 0, 0);
  fields->addWidget(sedtLoginName, 0, 1);
  fields->addWidget(slblLoginPW1, 1, 0);
  fields->addWidget(sedtLogin1, 1, 1);
  fields->addWidget(slblLoginPW2, 2, 0);
  fields->addWidget(sedtLogin2, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(sbbtnOK);
  buttons->addWidget(sbbtnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(srgLogin);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  // The window keeps the size its contents ask for, also when the second
  // password field comes and goes.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  sedtLoginName->setMinimumWidth(240);
}

TfLogin::~TfLogin() = default;

// sLangFile is set by _ReadOpt, so texts from the language file are there only after the first
// show.
QString TfLogin::Msg(const char* key) const { return GetLangMessage(key, sLangFile); }

// bStart limits the setup to the first show event, so a later one doesn't reset the mode; setting
// it to true again repeats the setup.
void TfLogin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!bStart) return;
  _ReadOpt();
  srgLogin->SetItemIndex(0);
  // Hidden directly, so that the start state doesn't depend on SetItemIndex reporting a change
  // when the index was 0 already.
  sedtLogin2->hide();
  slblLoginPW2->hide();
  sedtLoginName->setFocus();
  bStart = false;
}

bool TfLogin::eventFilter(QObject* watched, QEvent* event) {
  // Characters typed at the OK button go nowhere; the keys that press it
  // or leave it (Enter, Space, Esc, Tab) keep their work.
  if (watched == sbbtnOK && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const QString text = key->text();
    // Enter, Esc and Tab give control characters, which are not printable and pass. A space is
    // printable and needs its own exception. An "a" is swallowed by the true returned here.
    if (!text.isEmpty() && text[0].isPrint() && text != " ") return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Works in two guarded steps, so that a bad settings file or skin costs a message but not the
// login.
void TfLogin::_ReadOpt() {
  std::unique_ptr<TMemIniFile> ini;
  try {
    ini = std::make_unique<TMemIniFile>((FDataFolder + kSettingsFileName).toStdString());
  } catch (const std::exception& e) {
    ShowErrorIn("TfLogin._ReadOpt", QString::fromUtf8(e.what()));
    // Reading goes on with an ini that has no file, so ReadString below still has an object to ask
    // and a default to return.
    ini = std::make_unique<TMemIniFile>();
  }
  try {
    sLang = QString::fromStdString(ini->ReadString("GENERAL", "Language", "DE"));
    // One language file per language code: "DE" gives TavroPW_DE.lng in the program folder.
    sLangFile = FProgramFolder + "TavroPW_" + sLang + ".lng";
    SetQtLanguage(sLang);
    setWindowTitle(sLang == "DE" ? "TAVRO Keldrin - Anmelden" : "TAVRO Keldrin - Login");
    const QString skin = QString::fromStdString(ini->ReadString("GENERAL", "Skin", "GPlus (internal)"));
    const QString skinDir = QString::fromStdString(ini->ReadString("GENERAL", "SkinDir", "C:\\"));
    // Comes last in the block: if the skin fails, language, file name and title are already set,
    // and the captions below are still applied.
    ApplySkin(skin, SkinFolder(skinDir));
  } catch (const std::exception& e) {
    ShowErrorIn("TfLogin._ReadOpt", QString::fromUtf8(e.what()));
  }
  if (!sLang.isEmpty() && QFileInfo::exists(sLangFile)) ApplyLangCaptions(this, sLangFile);
}

void TfLogin::ModeChanged(int index) {
  sedtLogin2->setVisible(index == 1);
  slblLoginPW2->setVisible(index == 1);
  sedtLoginName->setFocus();
}

// Both keys are emptied before the dialog ends, so the owner finds no account after a cancel.
void TfLogin::LoginCancel() {
  sKey.clear();
  FEntryKey->Clear();
  reject();
}

void TfLogin::LoginOK() {
  FlushKeyboardMessages();
  // The trigger runs LoginCheck to its end before it returns, messages included, so sKey is
  // settled when the next line reads it.
  actLoginCheck->trigger();
  // A failed check also closes the dialog; another try needs it to be shown again.
  if (sKey.empty())
    reject();
  else
    accept();
}

void TfLogin::LoginCheck() {
  sKey.clear();
  FEntryKey->Clear();
  const bool registering = srgLogin->ItemIndex() == 1;
  const std::u16string name = W(sedtLoginName->text());
  const std::u16string password = W(sedtLogin1->text());
  const std::u16string repeated = W(sedtLogin2->text());
  // The repeated password counts only when registering, as its field is hidden otherwise. Trimming
  // is for this test alone: name and password are passed on as typed.
  if (TrimBlanks(name).empty() || TrimBlanks(password).empty() || (registering && TrimBlanks(repeated).empty())) {
    ShowWarning(Msg("MsgLoginAllFields"));
    return;
  }
  if (registering && password != repeated) {
    ShowError(Msg("MsgLoginPWIdentical"));
    return;
  }
  sKey = registering ? _Register(name, password) : _CheckLogin(name, password);
}

// Returns the account's key, or an empty string when the vault can't be opened, the password is
// refused or an exception was shown.
std::u16string TfLogin::_CheckLogin(const std::u16string& name, const std::u16string& password) {
  std::u16string result;
  if (!LDM.DB_Open(W(FDataFolder))) return result;
  try {
    const TAccountCheck check = CheckAccountPassword(LDM, name, password, *FEntryKey);
    // Exactly 1 is needed: 0 is refused, and so is 2, where no single account would be meant. The
    // message names the number.
    if (check.Verified == 1) {
      result = check.Key;
    } else {
      FEntryKey->Clear();
      ShowError(Msg("MsgLoginUser1") + " " + QString::number(check.Verified) + " " + Msg("MsgLoginUser2") + Q(name) +
                Msg("MsgLoginUser3") + "\r\n" + Msg("MsgLoginUser4"));
    }
  } catch (const std::exception& e) {
    ShowErrorIn("fLogin._CheckLogin", Msg("MsgErrorGeneral") + "\r\n" + QString::fromUtf8(e.what()));
  }
  return result;
}

// Returns the new account's key, or an empty string when the vault can't be opened, the name is
// taken or adding the account failed.
std::u16string TfLogin::_Register(const std::u16string& name, const std::u16string& password) {
  std::u16string result;
  if (!LDM.DB_Open(W(FDataFolder))) return result;
  try {
    // Tested before the password is hashed, so a name in use costs no further work and writes
    // nothing.
    if (!LDM.AccountsNamed(name).empty()) {
      ShowError(Msg("MsgLoginRegister3") + Q(name) + Msg("MsgLoginRegister4") + "\r\n" + Msg("MsgLoginRegister5"));
      return result;
    }
    const std::string typed = WideToUtf8(password);
    TEntryKey entryKey;
    // One call yields both the hash to store and the entry key, from the same UTF-8 text.
    const std::string hash = HashMasterPassword(typed, &entryKey);
    result = AddNewAccount(LDM, W(sedtLoginName->text()), name, Utf8ToWide(hash));
    // Handed over only once the account is stored: if AddNewAccount throws, FEntryKey stays empty,
    // as LoginCheck left it.
    FEntryKey->Assign(entryKey.Bytes());
    SleepMs(500);
    ShowInfo(Msg("MsgLoginRegister1") + Q(name) + Msg("MsgLoginRegister2"));
  } catch (const std::exception& e) {
    ShowErrorIn("fLogin._Register", Msg("MsgErrorGeneral") + "\r\n" + QString::fromUtf8(e.what()));
  }
  return result;
}

}  // namespace qlv::vault
