// The main window: the logged-in user's categories and entries, the
// options page, and every command of the program as an action with its
// shortcut. It lives from the login to the end of the program; closing it
// overwrites a secret left on the clipboard, saves the options and closes
// the vault.
#pragma once

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>

#include "platform/gui/QLVClipboard.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;
class QSplitter;
class QStackedWidget;
class QSystemTrayIcon;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;

namespace qlv {
class TGridModel;
class TRadioGroup;
}  // namespace qlv

namespace qlv::vault {

class TdmZaDo;
class TEntryKey;

class TfMainPW : public QMainWindow {
  Q_OBJECT

 public:
  // The language files (and documents) are read from `programFolder`; the
  // settings file lives in `dataFolder`.
  TfMainPW(TdmZaDo& dm, QString programFolder, QString dataFolder, QWidget* parent = nullptr);
  ~TfMainPW() override;

  // ---- State ----
  std::u16string sUser;
  QString sUserName;
  QString sPath;  // the program folder, with a final "/"
  QString sLang;
  QString sLangFile;
  QStringList slCat;   // name "=" key, one per line of the category list
  QStringList slLang;  // code "=" display name
  bool bStart = true;
  bool bOptChanged = false;
  bool bPrint = false;
  bool bMPW = true;
  bool bAsc = true, bAscCat = true;
  QString sQrySort, sQrySortCat;
  int iQrySort = 0, iQrySortCat = 1;
  QString sQryCat;
  QString sMerkeln, sMerkelnCat;
  int iTimer = 60;
  QString sEBK;
  int iAct = 0;
  QString sSkin;
  QString sSkinDir;

  // ---- Components ----
  QStackedWidget* sPageControl;
  QWidget* tsPW;
  QWidget* tsCat;
  QWidget* tsOpt;
  QToolButton* sbtnMainMenu;
  QLabel* slblTitleFamily;
  QLabel* slblTitleName;
  QLabel* slblTitleIcon;
  QPushButton* sbtnReminder;
  QLabel* sStatusBar1[4];

  QLabel* slblCat;
  QListWidget* slbCat;
  TRadioGroup* srgCatSort;
  TRadioGroup* srgCatSortDir;
  QSplitter* sSplitter1;
  QTableView* ndbgMain;
  TGridModel* FModelPW;
  QLabel* sStatusBarPW[2];
  QWidget* spnPW;
  QLabel* slblPW;
  QLabel* slblPWClose;
  QLineEdit* sedtMPW;
  QPushButton* sbtnPWOK;

  QTableView* ndbgCat;
  TGridModel* FModelCat;
  QLabel* sStatusBarCat[2];

  QLabel* slblSkinName;
  QComboBox* scbSprache;
  QSpinBox* sspnedtTimer;
  QLabel* slblTimer;
  QCheckBox* sckbMasterPWforCopyShow;
  QLabel* slblInfoLink;
  QLineEdit* sedtPathEBook1;

  QMenu* mnuMain;
  QMenu* mnuMainPW;
  QMenu* mnuMainPrint;
  QMenu* mnuMainCat;
  QMenu* mnuPW;
  QMenu* mnuPWPrint;
  QMenu* mnuCat;
  QMenu* mnuTray;
  QAction* mniReminder;  // the main menu's reminder item
  QSystemTrayIcon* TrayIcon1;
  QTimer* tmClear;
  QTimer* tmRemember;

  QAction *actNew, *actOpen, *actDelete, *actURL, *actCopyName, *actCopyPW, *actPWOK, *actNewCat, *actOpenCat,
      *actDeleteCat, *actPrint, *actPrintPW, *actPrintDetailed, *actPrintCat, *actPWCreate, *actReminder,
      *actChangeMPW, *actAbout, *actTabPW, *actTabCat, *actOptions, *actOptOK, *actOptCancel, *actOptEBook1,
      *actSkin, *actHelp, *actHelp2, *actEBK, *actSupportMail, *actTrayOpen, *actCloseProggi;

  // ---- Operations other windows call ----
  void CreateCat(int iTmpIdx);
  void UpdateQuery();
  void UpdateQueryCat();
  void StartTimer();
  // Orders a grid by a column, as a click on its header does.
  void SortEntries(int column, const QString& field, bool ascending);
  void SortCategories(int column, const QString& field, bool ascending);
  // Puts a text on the clipboard; a secret is overwritten later.
  void CopyToClipboard(const QString& text);
  TClipboardHolder& Clipboard() { return FClipboard; }
  QString Msg(const char* key) const;
  // The key the account's secrets are sealed with; set after the login.
  TEntryKey& EntryKey() { return *FEntryKey; }

  // The skin chooser used by actSkin; tests put their own in its place.
  // Answers false when the user cancelled.
  std::function<bool(QString& skin, QString& skinDir)> ChooseSkin;
  // The e-book file dialog used by actOptEBook1; empty when cancelled.
  std::function<QString(const QString& start)> ChooseEBook;
  // Runs inside the category delete's transaction, between the delete and
  // the release of its entries (tests make it fail there).
  std::function<void()> BeforeEntriesReleased;
  // Opens the category editor for a new (true) or the current category.
  void OpenCategoryEditor(bool isNew);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildActions();
  void BuildMenus();
  void BuildLayout();
  QWidget* BuildEntriesPage();
  QWidget* BuildCategoriesPage();
  QWidget* BuildOptionsPage();
  void FirstActivation();

  void _ReadOptions();
  void _SaveOptions();
  void ApplyLanguage();
  void ApplySkinColours();

  void ShowPage(int index);
  void ShowEntryPosition();
  void ShowCategoryPosition();
  void ShowEntryOrder();
  void MarkSortColumn(QTableView* grid, int column, bool ascending);
  void ClearClipboard();
  void WipeOldPrintPage();

  void DeleteEntry();
  void DeleteCategory();
  void OpenURL();
  void CheckReminders();
  void ShowReminders();
  void OptOK();
  void OptCancel();
  void OptEBook();
  void Skin();
  void LanguageChanged(int index);
  void OpenDocument(const QString& path);
  void OpenLink(const QString& address);

  TdmZaDo& LDM;
  const QString FDataFolder;
  TClipboardHolder FClipboard;
  bool FMarking = false;  // the grid's sort mark is being set, not clicked
  bool FClosed = false;
  std::unique_ptr<TEntryKey> FEntryKey;
};

}  // namespace qlv::vault
