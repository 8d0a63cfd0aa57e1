// The password generator window: a random password of a chosen length from
// chosen character classes, to be copied to the clipboard. It writes
// nothing to the vault.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace qlv::vault {

struct TPasswordClasses;

class TfKey : public QDialog {
  Q_OBJECT

 public:
  // Texts and title follow `sLang` ("DE" German, else English), the
  // component texts come from `sLangFile` when it exists.
  TfKey(QString sLang, QString sLangFile, QWidget* parent = nullptr);
  ~TfKey() override;

  // Runs after each copy with the copied text, so that the owner can clear
  // the clipboard later (the main window's clearing timer).
  std::function<void(const QString& copied)> OnPasswordCopied;

  QCheckBox* sckbSpecialSigns;
  QCheckBox* sckbDigits;
  QCheckBox* sckbUpperCase;
  QCheckBox* sckbLowerCase;
  QSlider* strbLength;
  QLabel* slblLength;
  QLineEdit* sedtKey;
  QPushButton* sbtnKeyCreate;
  QPushButton* sbtnKeyCopy;
  QPushButton* sbtnKeyCancel;
  QAction* actKeyCreate;
  QAction* actKeyCopy;
  QAction* actKeyCancel;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  TPasswordClasses Classes() const;
  void UpdateCreateEnabled();
  void LengthChanged(int position);
  void KeyCreate();
  void KeyCopy();

  const QString FLangFile;
};

}  // namespace qlv::vault
