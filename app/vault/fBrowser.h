// The print view: a printed list shown as a page, to be printed from here.
// The page lives only in memory; its view follows no link and loads
// nothing from anywhere, so a value that looks like markup stays text and
// no file is touched.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

class QAction;
class QPrinter;
class QPushButton;
class QStatusBar;
class QTextBrowser;

namespace qlv::vault {

class TfBrowser : public QDialog {
  Q_OBJECT

 public:
  // The title follows `sLang` ("DE" German, else English); the component
  // texts come from `sLangFile` when it exists.
  TfBrowser(QString sLang, QString sLangFile, QWidget* parent = nullptr);
  ~TfBrowser() override;

  // Shows the HTML `page`; `address` names where it came from, for the
  // status bar and the printed footer.
  void ShowPage(const QString& page, const QString& address);
  // Prints the shown page on `printer`, upright, each sheet headed by the
  // page's title and "Seite n von m" and footed by the address and the
  // date.
  void PrintTo(QPrinter& printer);

  // Asks where actBrowserPrint prints: false when the user cancelled.
  // The print dialog by default; tests print to a file.
  std::function<bool(QPrinter&)> ChoosePrinter;

  QString sTmp;  // the address shown
  QTextBrowser* EmbeddedWB1;
  QStatusBar* sStatusBar1;
  QPushButton* sbtnPrint;
  QAction* actBrowserPrint;
  QAction* actBrowserCancel;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void done(int result) override;

 private:
  void Print();
  void Forget();

  const QString FLangFile;
  QString FPage;
};

}  // namespace qlv::vault
