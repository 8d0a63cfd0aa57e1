// The general About window: version and licence, the program's name and
// icon, its history, credits and translators. The program's own About
// window (fAboutPW.h) fills it.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qlv::vault {

class TfAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TfAbout(QString programFolder, QWidget* parent = nullptr);
  ~TfAbout() override;

  QString sDBPath;  // the program folder, with a final "/"

  QLabel* slblVersionLizenz;
  QGroupBox* sgbName;
  QLabel* slblProgname;
  QLabel* slblTestversion;
  QLabel* slblURL;
  QLabel* ievAbout;
  QLabel* slblHistory;  // the history's heading
  QPlainTextEdit* smemHistory;
  QGroupBox* sgbThanks;
  QTreeWidget* slvCompo;
  QLabel* swlblTrans;
  QFrame* spnTrans;
  QLabel* slblESC;
  QPlainTextEdit* smemTranslations;
  QLabel* slblHint;
  QLabel* slblHint2;
  QPushButton* sbtnOK;
  QAction* actAboutClose;

  // Makes `address` the maker's web address slblURL shows and opens.
  void SetURL(const QString& address);
  // Hands a web address to the desktop, through the vault's check of
  // addresses; tests put their own in its place.
  std::function<void(const QString& address)> OpenAddress;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void AboutClose();
  void OpenCredit(QTreeWidgetItem* item);
};

}  // namespace qlv::vault
