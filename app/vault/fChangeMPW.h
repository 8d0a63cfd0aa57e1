// The dialog that changes the logged-in account's master password after
// checking the old one. It stays open after a change; the user leaves it.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qlv::vault {

class TdmZaDo;
class TEntryKey;

class TfChangeMPW : public QDialog {
  Q_OBJECT

 public:
  // Changes account `key` on `dm`'s vault; `entryKey` (the main window's)
  // receives the new entry key after a change. Texts and title follow
  // `sLang` ("DE" German, else English) and `sLangFile` when it exists.
  TfChangeMPW(TdmZaDo& dm, std::u16string key, TEntryKey& entryKey, QString sLang, QString sLangFile,
              QWidget* parent = nullptr);
  ~TfChangeMPW() override;

  // What sBitBtn1 runs: the main window's password generator command.
  std::function<void()> OnCreatePassword;

  QLabel* slblPWOld;
  QLineEdit* sedtPWOld;
  QLabel* slblPWNew1;
  QLineEdit* sedtPWNew1;
  QLabel* slblPWNew2;
  QLineEdit* sedtPWNew2;
  QPushButton* sBitBtn1;
  QPushButton* sbtnMPWOK;
  QPushButton* sbtnMPWCancel;
  QAction* actMPWOK;
  QAction* actCheckChanges;
  QAction* actMPWCancel;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CheckChanges();
  QString Msg(const char* key) const;

  TdmZaDo& LDM;
  const std::u16string FKey;
  TEntryKey& LEntryKey;
  const QString FLangFile;
};

}  // namespace qlv::vault
