// The login window: the first window of the program. It reads the language
// and skin from the settings file, lets the user log in or register, and
// hands back the account's key (and the key of its entries). One attempt:
// it closes after the first OK or Cancel, whatever the outcome.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "app/vault/VaultCrypto.h"

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qlv {
class TRadioGroup;
}

namespace qlv::vault {

class TdmZaDo;

class TfLogin : public QDialog {
  Q_OBJECT

 public:
  // The language files are read from `programFolder`; the settings file
  // and the vault from `dataFolder`.
  TfLogin(TdmZaDo& dm, QString programFolder, QString dataFolder, QWidget* parent = nullptr);
  ~TfLogin() override;

  // The account's key after a login or a registration; empty after every
  // failure and after Cancel.
  std::u16string sKey;
  bool bStart = true;
  QString sLang;
  QString sLangFile;
  // The key of the account's entries, set with sKey.
  TEntryKey& EntryKey() { return *FEntryKey; }

  TRadioGroup* srgLogin;
  QLabel* slblLoginName;
  QLineEdit* sedtLoginName;
  QLabel* slblLoginPW1;
  QLineEdit* sedtLogin1;
  QLabel* slblLoginPW2;
  QLineEdit* sedtLogin2;
  QPushButton* sbbtnOK;
  QPushButton* sbbtnCancel;
  QAction* actLoginOK;
  QAction* actLoginCancel;
  QAction* actLoginCheck;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _ReadOpt();
  void ModeChanged(int index);
  void LoginOK();
  void LoginCancel();
  void LoginCheck();
  // Both take the name and the password as typed.
  std::u16string _CheckLogin(const std::u16string& name, const std::u16string& password);
  std::u16string _Register(const std::u16string& name, const std::u16string& password);
  QString Msg(const char* key) const;

  TdmZaDo& LDM;
  const QString FProgramFolder;
  const QString FDataFolder;
  std::unique_ptr<TEntryKey> FEntryKey;
};

}  // namespace qlv::vault
