// The unlock dialog: asks for the master password before the main window
// comes back from the notification area. One attempt: it closes after the
// first OK, Esc or close, whatever the outcome.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qlv::vault {

class TdmZaDo;
class TEntryKey;

class TfLogin2 : public QDialog {
  Q_OBJECT

 public:
  // Checks the password of account `key` on `dm`'s vault; `entryKey` (the
  // main window's) receives the entries' key when it is right. The title
  // follows `sLang` ("DE" German, else English); the texts come from
  // `sLangFile` when `sLang` is set and the file exists.
  TfLogin2(TdmZaDo& dm, std::u16string key, TEntryKey& entryKey, const QString& sLang, QString sLangFile,
           QWidget* parent = nullptr);
  ~TfLogin2() override;

  // True once a right master password was given.
  bool bOK = false;

  QLabel* slblMPW;
  QLineEdit* sedtMPW;
  QPushButton* sbtnOK;
  QAction* actLG2OK;
  QAction* actLG2Cancel;

  // The password edit goes empty however the dialog ends.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LG2OK();
  QString Msg(const char* key) const;

  TdmZaDo& LDM;
  const std::u16string FKey;
  TEntryKey& LEntryKey;
  const QString FLangFile;
};

}  // namespace qlv::vault
