/*
 * Runs the main window of the vault: it builds pages, menus and actions in code, fills the
 * category list and two grids from queries on the data module, and carries out the user's
 * commands. The constructor only builds; the first show event reads settings and options, loads
 * the lists and then clears bStart, which until then holds back keys and list rebuilds. After a
 * change the query concerned is closed, reopened and put back on a remembered key. The first close
 * event stops the timers, overwrites the clipboard, saves the options and closes the vault, in
 * that order.
 */
#include "app/vault/fMainPW.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <exception>

#include "app/vault/DataModule.h"
#include "app/vault/FormHelpers.h"
#include "app/vault/MainLists.h"
#include "app/vault/PrintList.h"
#include "app/vault/SecretCommands.h"
#include "app/vault/SkinChooser.h"
#include "app/vault/TrayLock.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFolder.h"
#include "app/vault/VaultText.h"
#include "app/vault/WebLinks.h"
#include "app/vault/fAboutPW.h"
#include "app/vault/fCat.h"
#include "app/vault/fPW.h"
#include "app/vault/fRemember.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVQuery.h"
#include "platform/dataset/QLVField.h"
#include "platform/gui/QLVActionLink.h"
#include "platform/gui/QLVGridModel.h"
#include "platform/gui/QLVIniFile.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/gui/QLVRadioGroup.h"
#include "platform/gui/QLVShell.h"
#include "platform/gui/QLVSkins.h"

namespace qlv::vault {

namespace {

QString What(const std::exception& e) { return QString::fromUtf8(e.what()); }

// The keys remembered in this file are read through here too, so both sides of the comparison in
// GoToRemembered have had the same trimming.
QString FieldText(TQLVQuery& query, const char* name) {
  return Q(TrimBlanks(query.FieldByName(name).AsWideString()));
}

// The name and key parts of a "name=key" line.
// A key holds no "=", a name may.
QString NamePart(const QString& line) { return line.section('=', 0, -2); }
// "Bank=A=17" gives the name "Bank=A" and the key "17"; the all line, such as "All=", gives an
// empty key.
QString KeyPart(const QString& line) { return line.section('=', -1); }

// The key of the first line whose name matches `name` in any case.
int FindName(const QStringList& lines, const QString& name) {
  // The result is the index of the line, not its key; of several equal names the first one counts.
  for (int i = 0; i < lines.size(); ++i)
    if (NamePart(lines[i]).compare(name, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// Moves to the row whose `field` is `key` (the last row when none is) and
// forgets the key; a blank key stays on the first row.
void GoToRemembered(TQLVQuery& query, const char* field, QString& key) {
  if (key.isEmpty()) return;
  for (query.First(); !query.Eof(); query.Next())
    if (FieldText(query, field) == key) break;
  if (query.Eof()) query.Last();
  // A remembered key works once. The next reopening without a new key starts on the first row.
  key.clear();
}

// `stretch` is the panel's share of the spare width in its row, for example 3 against 1 under the
// grids.
QLabel* StatusPanel(QWidget* parent, QHBoxLayout* row, const char* name, int stretch) {
  auto* panel = Named(new QLabel(parent), name);
  panel->setFrameShape(QFrame::StyledPanel);
  panel->setFrameShadow(QFrame::Sunken);
  row->addWidget(panel, stretch);
  return panel;
}

// Makes a read-only grid that selects one whole row at a time and hands its model back through
// `model`. Model column i is columns[i], so the column numbers used for sorting, and stored in the
// options, are positions in that table.
QTableView* MakeGrid(QWidget* parent, const char* name, TGridModel*& model, std::span<const TGridColumn> columns) {
  auto* grid = Named(new QTableView(parent), name);
  model = new TGridModel(grid);
  QStringList fields;
  for (const TGridColumn& c : columns) fields << QString::fromUtf16(c.Field);
  model->SetColumns(fields);
  grid->setModel(model);
  grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  grid->setSelectionMode(QAbstractItemView::SingleSelection);
  grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  grid->horizontalHeader()->setSectionsMovable(false);
  grid->horizontalHeader()->setFixedHeight(23);
  grid->verticalHeader()->setDefaultSectionSize(23);
  // Section -1 means no sort arrow; MarkSortColumn sets one later.
  grid->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
    // A hidden column keeps its number, so those after it do not shift when visibility changes.
    if (!columns[i].Visible) grid->setColumnHidden(i, true);
    grid->setColumnWidth(i, columns[i].Width);
  }
  return grid;
}

// Keeps the grid's selection and the dataset's current record together.
void LinkSelection(QTableView* grid, TGridModel* model, std::function<void()> moved) {
  // Each of the two handlers moves the other side only when the rows differ. Without that check a
  // new selection would set the record, which would select the row, and so on. `moved` is called
  // from both, so one move may run it twice; it should do no more than refresh a display.
  QObject::connect(grid->selectionModel(), &QItemSelectionModel::currentRowChanged, grid,
                   [model, moved](const QModelIndex& current) {
                     if (current.isValid() && current.row() != model->CurrentRow()) model->SetCurrentRow(current.row());
                     moved();
                   });
  model->OnCurrentRowChanged = [grid, moved](int row) {
    if (row >= 0 && grid->currentIndex().row() != row) grid->selectRow(row);
    moved();
  };
}

}  // namespace

// Only builds the window; nothing is read from the vault yet. The actions come before the menus
// that list them, and the menus before the layout, whose menu button opens mnuMain. The queries of
// the first showEvent filter on sUser, so it has to be set before the window is shown.
TfMainPW::TfMainPW(TdmZaDo& dm, QString programFolder, QString dataFolder, QWidget* parent)
    : QMainWindow(parent), sPath(WithSlash(std::move(programFolder))), LDM(dm),
      FDataFolder(WithSlash(std::move(dataFolder))), FEntryKey(std::make_unique<TEntryKey>()) {
  setObjectName("fMainPW");
  setWindowTitle("TAVRO Keldrin");
  setMinimumSize(875, 550);
  BuildActions();
  BuildMenus();
  BuildLayout();
  tmClear = Named(new QTimer(this), "tmClear");
  tmRemember = Named(new QTimer(this), "tmRemember");
  tmClear->setInterval(1000);
  tmRemember->setInterval(1000);
  // Reminders are looked up once, a second after the first activation has finished.
  tmRemember->setSingleShot(true);
  connect(tmClear, &QTimer::timeout, this, &TfMainPW::ClearClipboard);
  connect(tmRemember, &QTimer::timeout, this, &TfMainPW::CheckReminders);
  TrayIcon1 = Named(new QSystemTrayIcon(this), "TrayIcon1");
  TrayIcon1->setToolTip("TAVRO Keldrin");
  TrayIcon1->setContextMenu(mnuTray);
  // Minimising locks the window into the notification area.
  new TTrayLock(*this, LDM);
  connect(actAbout, &QAction::triggered, this, [this] {
    TfAboutPW about(sPath, sLangFile, this);
    about.exec();
  });
  // Skin and OptEBook call their choosers through these members, so something other than a dialog
  // can be put in. With an empty member the command does nothing.
  ChooseSkin = [this](QString& skin, QString& skinDir) { return TSkinChooser::Choose(this, skin, skinDir); };
  ChooseEBook = [this](const QString& start) {
    return QFileDialog::getOpenFileName(this, QString(), start, "*.exe (*.exe);;*.epub;*.mobi;*.pdf (*.epub *.mobi *.pdf)",
                                        nullptr);
  };
  // Until the first activation has run, keys typed ahead go nowhere.
  qApp->installEventFilter(this);
  sPageControl->setCurrentWidget(tsPW);
  bStart = true;
  bPrint = false;
}

TfMainPW::~TfMainPW() {
  // FirstActivation normally takes the filter off, but a window that was never shown still has it
  // installed. Removing it twice does no harm.
  qApp->removeEventFilter(this);
  // The grids let go of the data module's sources before it goes.
  FModelPW->SetDataSource(nullptr);
  FModelCat->SetDataSource(nullptr);
}

// Looks the text up with the present sLangFile at each call, so messages follow a change of
// language at once.
QString TfMainPW::Msg(const char* key) const { return GetLangMessage(key, sLangFile); }

void TfMainPW::BuildActions() {
  // Each row of the table gives the member to fill, the object name, the first caption and a
  // shortcut, with {} for none. The loop has to run before the connects below, which use the
  // filled members.
  struct TDef {
    QAction** Target;
    const char* Name;
    const char* Caption;
    QKeySequence Keys;
  };
  const TDef defs[] = {
      {&actNew, "actNew", "_Neu", QKeySequence(Qt::CTRL | Qt::Key_N)},
      {&actOpen, "actOpen", "_Bearbeiten", QKeySequence(Qt::CTRL | Qt::Key_O)},
      {&actDelete, "actDelete", "_Löschen", QKeySequence(Qt::CTRL | Qt::Key_Delete)},
      {&actURL, "actURL", "_Webadresse öffnen", QKeySequence(Qt::CTRL | Qt::Key_U)},
      {&actCopyName, "actCopyName", "_Benutzername kopieren", QKeySequence(Qt::CTRL | Qt::Key_M)},
      {&actCopyPW, "actCopyPW", "_Passwort kopieren", QKeySequence(Qt::CTRL | Qt::Key_R)},
      {&actPWOK, "actPWOK", "_OK", {}},
      {&actNewCat, "actNewCat", "_Neue Kategorie", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
      {&actOpenCat, "actOpenCat", "_Kategorie bearbeiten", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)},
      {&actDeleteCat, "actDeleteCat", "_Kategorie löschen", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)},
      {&actPrint, "actPrint", "_Kurzliste ohne Passwörter", QKeySequence(Qt::CTRL | Qt::Key_P)},
      {&actPrintPW, "actPrintPW", "_Kurzliste mit Passwörtern", {}},
      {&actPrintDetailed, "actPrintDetailed", "_Detailliste ohne Passwörter", {}},
      {&actPrintCat, "actPrintCat", "_Kategorien drucken", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P)},
      {&actPWCreate, "actPWCreate", "_Passwort erzeugen", QKeySequence(Qt::CTRL | Qt::Key_G)},
      {&actReminder, "actReminder", "_Erinnerungen", QKeySequence(Qt::CTRL | Qt::Key_E)},
      {&actChangeMPW, "actChangeMPW", "_Master-Passwort ändern", {}},
      {&actAbout, "actAbout", "_Über", {}},
      {&actTabPW, "actTabPW", "_Einträge", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P)},
      {&actTabCat, "actTabCat", "_Kategorien", QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_C)},
      {&actOptions, "actOptions", "_Optionen", QKeySequence(Qt::CTRL | Qt::Key_T)},
      {&actOptOK, "actOptOK", "_OK", {}},
      {&actOptCancel, "actOptCancel", "_Abbrechen", QKeySequence(Qt::Key_Escape)},
      {&actOptEBook1, "actOptEBook1", "_E-Book wählen", {}},
      {&actSkin, "actSkin", "_Skin wählen", QKeySequence(Qt::CTRL | Qt::Key_K)},
      {&actHelp, "actHelp", "_Schnellstart", QKeySequence(Qt::Key_F1)},
      {&actHelp2, "actHelp2", "_Symbole und Tastenkürzel", {}},
      {&actEBK, "actEBK", "_E-Book", QKeySequence(Qt::CTRL | Qt::Key_1)},
      {&actSupportMail, "actSupportMail", "_Mail an den Support", {}},
      {&actTrayOpen, "actTrayOpen", "_Öffnen", {}},
      {&actCloseProggi, "actCloseProggi", "_Beenden", QKeySequence(Qt::CTRL | Qt::Key_Q)},
  };
  for (const TDef& d : defs) {
    *d.Target = Named(new QAction(QString::fromUtf8(d.Caption), this), d.Name);
    if (!d.Keys.isEmpty()) (*d.Target)->setShortcut(d.Keys);
    // Belonging to the window itself lets the shortcut work while no open menu or visible page
    // shows the action.
    addAction(*d.Target);
  }
  // These start switched off. CheckReminders brings out the reminder action when its query finds
  // rows, and _ReadOptions enables the e-book action when a path is stored.
  actReminder->setVisible(false);
  actReminder->setEnabled(false);
  actPWOK->setEnabled(false);
  actEBK->setEnabled(false);

  // A new entry has no earlier row to return to, so the old key is dropped before the editor
  // opens.
  connect(actNew, &QAction::triggered, this, [this] {
    sMerkeln.clear();
    ExecEntryEditor(LDM, *this, true);
    UpdateQuery();
  });
  // The key is taken before the editor opens because UpdateQuery closes the query; GoToRemembered
  // then finds the same entry in the reopened list. An empty list has no record to read it from.
  connect(actOpen, &QAction::triggered, this, [this] {
    if (bStart || LDM.qryPW->IsEmpty()) return;
    sMerkeln = FieldText(*LDM.qryPW, "PW_KEY");
    ExecEntryEditor(LDM, *this, false);
    UpdateQuery();
  });
  connect(actDelete, &QAction::triggered, this, &TfMainPW::DeleteEntry);
  connect(actURL, &QAction::triggered, this, &TfMainPW::OpenURL);
  connect(actNewCat, &QAction::triggered, this, [this] { OpenCategoryEditor(true); });
  connect(actOpenCat, &QAction::triggered, this, [this] { OpenCategoryEditor(false); });
  connect(actDeleteCat, &QAction::triggered, this, &TfMainPW::DeleteCategory);
  connect(actReminder, &QAction::triggered, this, &TfMainPW::ShowReminders);
  connect(actTabPW, &QAction::triggered, this, [this] {
    ShowPage(0);
    // UpdateQuery disables the grid when the list is empty, and a disabled widget cannot take the
    // focus.
    if (!LDM.qryPW->IsEmpty() && ndbgMain->isEnabled()) ndbgMain->setFocus();
  });
  connect(actTabCat, &QAction::triggered, this, [this] {
    ShowPage(1);
    if (LDM.qryCat->Active() && !LDM.qryCat->IsEmpty()) ndbgCat->setFocus();
  });
  connect(actOptions, &QAction::triggered, this, [this] {
    if (sPageControl->currentWidget() != tsOpt) iAct = sPageControl->currentIndex();
    ShowPage(2);
  });
  connect(actOptOK, &QAction::triggered, this, &TfMainPW::OptOK);
  connect(actOptCancel, &QAction::triggered, this, &TfMainPW::OptCancel);
  connect(actOptEBook1, &QAction::triggered, this, &TfMainPW::OptEBook);
  connect(actSkin, &QAction::triggered, this, &TfMainPW::Skin);
  // sLang is read at the click, not when connecting, so the document follows the language chosen
  // last.
  connect(actHelp, &QAction::triggered, this,
          [this] { OpenDocument(LocalizedDocument(sPath, "TavroVKT_QuickStart_", sLang, ".pdf")); });
  connect(actHelp2, &QAction::triggered, this,
          [this] { OpenDocument(LocalizedDocument(sPath, "TavroVKT_", sLang, "_Short.pdf")); });
  connect(actEBK, &QAction::triggered, this, [this] {
    if (!sEBK.trimmed().isEmpty()) OpenDocument(sEBK);
  });
  connect(actSupportMail, &QAction::triggered, this, [this] { OpenLink(kSupportMail); });
  connect(actCloseProggi, &QAction::triggered, this, &QWidget::close);
  connect(actPrint, &QAction::triggered, this, [this] { PrintList(LDM, *this, TPrintVariant::Short); });
  connect(actPrintDetailed, &QAction::triggered, this, [this] { PrintList(LDM, *this, TPrintVariant::Detailed); });
  connect(actPrintCat, &QAction::triggered, this, [this] { PrintList(LDM, *this, TPrintVariant::Categories); });
  // Of the four lists only this one is given the entries' key. It is stored as a function and not
  // connected, so a click on actPrintPW goes through PrintEntriesWithPasswords first.
  PrintWithPasswords = [this] { PrintList(LDM, *this, TPrintVariant::Passwords, &EntryKey()); };
  connect(actCopyName, &QAction::triggered, this, [this] { CopyEntryName(LDM, *this); });
  connect(actCopyPW, &QAction::triggered, this, [this] { CopyEntryPassword(LDM, *this); });
  connect(actPrintPW, &QAction::triggered, this, [this] { PrintEntriesWithPasswords(*this); });
  connect(actPWOK, &QAction::triggered, this, [this] { ConfirmMainPanel(LDM, *this); });
  connect(actPWCreate, &QAction::triggered, this, [this] { OpenPasswordGenerator(*this); });
  connect(actChangeMPW, &QAction::triggered, this, [this] { OpenMasterPasswordChange(LDM, *this); });
}

// Main menu, context menus and tray menu share the same action objects, so enabling or renaming an
// action shows in all of them. Submenus are not shared: mnuMainPrint and mnuPWPrint hold the same
// three actions but have titles of their own, and ApplyLanguage has to set both.
void TfMainPW::BuildMenus() {
  mnuMainPrint = Named(new QMenu("_Drucken", this), "mnuMainPrint");
  mnuMainPrint->addActions({actPrint, actPrintPW, actPrintDetailed});
  mnuMainPW = Named(new QMenu("_Einträge", this), "mnuMainPW");
  mnuMainPW->addActions({actNew, actOpen});
  mnuMainPW->addSeparator();
  mnuMainPW->addAction(actDelete);
  mnuMainPW->addSeparator();
  mnuMainPW->addMenu(mnuMainPrint);
  mnuMainPW->addSeparator();
  mnuMainPW->addAction(actPWCreate);
  mnuMainCat = Named(new QMenu("_Kategorien", this), "mnuMainCat");
  mnuMainCat->addActions({actNewCat, actOpenCat});
  mnuMainCat->addSeparator();
  mnuMainCat->addAction(actDeleteCat);
  mnuMainCat->addSeparator();
  mnuMainCat->addAction(actPrintCat);
  mnuMain = Named(new QMenu(this), "mnuMain");
  mnuMain->addMenu(mnuMainPW);
  mnuMain->addMenu(mnuMainCat);
  mnuMain->addActions({actTabPW, actTabCat, actReminder});
  mnuMain->addSeparator();
  mnuMain->addActions({actOptions, actHelp, actHelp2, actEBK, actSupportMail, actAbout});
  mnuMain->addSeparator();
  mnuMain->addAction(actCloseProggi);
  // In Qt a menu item is the action itself, so this is a second pointer to actReminder and not
  // another object.
  mniReminder = actReminder;

  mnuPWPrint = Named(new QMenu("_Drucken", this), "mnuPWPrint");
  mnuPWPrint->addActions({actPrint, actPrintPW, actPrintDetailed});
  mnuPW = Named(new QMenu(this), "mnuPW");
  mnuPW->addActions({actNew, actOpen});
  mnuPW->addMenu(mnuPWPrint);
  mnuPW->addSeparator();
  mnuPW->addAction(actDelete);
  mnuPW->addSeparator();
  mnuPW->addActions({actURL, actCopyName, actCopyPW});
  mnuCat = Named(new QMenu(this), "mnuCat");
  mnuCat->addActions({actNewCat, actOpenCat, actPrintCat});
  mnuCat->addSeparator();
  mnuCat->addAction(actDeleteCat);
  mnuTray = Named(new QMenu(this), "mnuTray");
  mnuTray->addAction(actTrayOpen);
  mnuTray->addSeparator();
  mnuTray->addAction(actCloseProggi);
}

void TfMainPW::BuildLayout() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);

  // The title row: the menu button, "TAVRO " bold, the product name in
  // italics, an icon with a hint.
  auto* title = new QHBoxLayout;
  sbtnMainMenu = Named(new QToolButton(central), "sbtnMainMenu");
  sbtnMainMenu->setText(QString::fromUtf8("☰"));
  sbtnMainMenu->setMenu(mnuMain);
  sbtnMainMenu->setPopupMode(QToolButton::InstantPopup);
  slblTitleFamily = Named(new QLabel("TAVRO ", central), "slblTitleFamily");
  slblTitleName = Named(new QLabel("Keldrin", central), "slblTitleName");
  QFont bold = slblTitleFamily->font();
  bold.setBold(true);
  bold.setPointSize(bold.pointSize() + 4);
  slblTitleFamily->setFont(bold);
  QFont italic = slblTitleName->font();
  italic.setItalic(true);
  italic.setPointSize(italic.pointSize() + 4);
  slblTitleName->setFont(italic);
  slblTitleIcon = Named(new QLabel(central), "slblTitleIcon");
  slblTitleIcon->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(20, 20));
  slblTitleIcon->setToolTip("TAVRO Keldrin");
  title->addWidget(sbtnMainMenu);
  title->addWidget(slblTitleFamily);
  title->addWidget(slblTitleName);
  title->addStretch();
  title->addWidget(slblTitleIcon);
  layout->addLayout(title);

  sPageControl = Named(new QStackedWidget(central), "sPageControl");
  tsPW = BuildEntriesPage();
  tsCat = BuildCategoriesPage();
  tsOpt = BuildOptionsPage();
  // The order fixes the page numbers: 0 is the entries page, 1 the categories, 2 the options.
  // ShowPage is called with these numbers.
  for (QWidget* page : {tsPW, tsCat, tsOpt}) sPageControl->addWidget(page);
  layout->addWidget(sPageControl, 1);

  auto* bottom = new QHBoxLayout;
  sbtnReminder = Named(new QPushButton(central), "sbtnReminder");
  BindAction(sbtnReminder, actReminder);
  sbtnReminder->setVisible(false);
  bottom->addWidget(sbtnReminder);
  const char* panels[] = {"sStatusBar1_0", "sStatusBar1_1", "sStatusBar1_2", "sStatusBar1_3"};
  // The stretches are 1, 1, 2 and 1, so the third panel gets twice the spare width of each other
  // one.
  for (int i = 0; i < 4; ++i) sStatusBar1[i] = StatusPanel(central, bottom, panels[i], i == 2 ? 2 : 1);
  layout->addLayout(bottom);
  setCentralWidget(central);
}

// Category list on the left, entry grid on the right, and the master-password panel as a child of
// the grid. The page is made without a parent; sPageControl takes it over in BuildLayout.
QWidget* TfMainPW::BuildEntriesPage() {
  auto* page = Named(new QWidget, "tsPW");
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  sSplitter1 = Named(new QSplitter(Qt::Horizontal, page), "sSplitter1");
  auto* left = new QWidget(sSplitter1);
  left->setMinimumWidth(150);
  auto* leftLayout = new QVBoxLayout(left);
  slblCat = Named(new QLabel("_Kategorien", left), "slblCat");
  slbCat = Named(new QListWidget(left), "slbCat");
  slblCat->setBuddy(slbCat);
  srgCatSort = Named(new TRadioGroup(left), "srgCatSort");
  srgCatSort->SetItems({"_Name", "_Erstellt"});
  srgCatSort->SetItemIndex(0);
  srgCatSortDir = Named(new TRadioGroup(left), "srgCatSortDir");
  srgCatSortDir->SetItems({"_Aufsteigend", "_Absteigend"});
  srgCatSortDir->SetItemIndex(0);
  leftLayout->addWidget(slblCat);
  leftLayout->addWidget(slbCat, 1);
  leftLayout->addWidget(srgCatSort);
  leftLayout->addWidget(srgCatSortDir);
  // Setting the current row from code, as CreateCat does, raises no itemClicked, so rebuilding the
  // list does not reload the grid.
  connect(slbCat, &QListWidget::itemClicked, this, [this] { UpdateQuery(); });
  connect(srgCatSort, &TRadioGroup::Changed, this, [this](int index) {
    if (!bStart) CreateCat(index);
  });
  // The new direction is not passed on, because CreateCat reads it from srgCatSortDir itself; only
  // the sort index is an argument.
  connect(srgCatSortDir, &TRadioGroup::Changed, this, [this] {
    if (!bStart) CreateCat(srgCatSort->ItemIndex());
  });

  auto* right = new QWidget(sSplitter1);
  auto* rightLayout = new QVBoxLayout(right);
  auto* tools = Named(new QToolBar(right), "stbPW");
  tools->addActions({actNew, actOpen, actDelete});
  rightLayout->addWidget(tools);
  ndbgMain = MakeGrid(right, "ndbgMain", FModelPW, EntryGridColumns());
  ndbgMain->verticalHeader()->hide();
  // Tab leaves the grid (whose rows are selected whole) rather than moving
  // its row; the master-password panel over it passes Tab on through it.
  ndbgMain->setTabKeyNavigation(false);
  ndbgMain->setContextMenuPolicy(Qt::CustomContextMenu);
  // An item view reports this position in the coordinates of its viewport. Mapping it through the
  // grid would put the menu off by the height of the header.
  connect(ndbgMain, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { mnuPW->popup(ndbgMain->viewport()->mapToGlobal(at)); });
  rightLayout->addWidget(ndbgMain, 1);
  auto* status = new QHBoxLayout;
  sStatusBarPW[0] = StatusPanel(right, status, "sStatusBarPW_0", 3);
  sStatusBarPW[1] = StatusPanel(right, status, "sStatusBarPW_1", 1);
  rightLayout->addLayout(status);

  // The master-password panel, over the grid.
  spnPW = Named(new QFrame(ndbgMain), "spnPW");
  static_cast<QFrame*>(spnPW)->setFrameShape(QFrame::Box);
  spnPW->setAutoFillBackground(true);
  // A click on the panel must not reach the grid below and move its row.
  spnPW->setAttribute(Qt::WA_NoMousePropagation);
  auto* panel = new QHBoxLayout(spnPW);
  slblPW = Named(new QLabel("_Master-Passwort", spnPW), "slblPW");
  sedtMPW = Named(new QLineEdit(spnPW), "sedtMPW");
  sedtMPW->setEchoMode(QLineEdit::Password);
  sedtMPW->installEventFilter(this);
  slblPW->setBuddy(sedtMPW);
  sbtnPWOK = Named(new QPushButton(spnPW), "sbtnPWOK");
  BindAction(sbtnPWOK, actPWOK);
  slblPWClose = Named(new QLabel("X", spnPW), "slblPWClose");
  // A QLabel has no clicked signal, so eventFilter watches for the mouse release on it.
  slblPWClose->installEventFilter(this);
  panel->addWidget(slblPW);
  panel->addWidget(sedtMPW);
  panel->addWidget(sbtnPWOK);
  panel->addWidget(slblPWClose);
  spnPW->hide();

  sSplitter1->addWidget(left);
  sSplitter1->addWidget(right);
  // The category side cannot be dragged shut. Its minimum width of 150 is also the lower limit for
  // the stored splitter position in _ReadOptions. Extra width goes to the grid side.
  sSplitter1->setCollapsible(0, false);
  sSplitter1->setStretchFactor(1, 1);
  layout->addWidget(sSplitter1);

  // FMarking is set while MarkSortColumn moves the arrow, so a sort request caused by that alone
  // does not run the query again.
  FModelPW->OnSort = [this](int column, const QString& field, bool ascending) {
    if (!FMarking) SortEntries(column, field, ascending);
  };
  // Qt's own sorting stays off. A click on the header runs the handler below, which picks the
  // direction and has the query reopened in the new order.
  ndbgMain->setSortingEnabled(false);
  ndbgMain->horizontalHeader()->setSortIndicatorShown(true);
  ndbgMain->horizontalHeader()->setSectionsClickable(true);
  connect(ndbgMain->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    const QHeaderView* header = ndbgMain->horizontalHeader();
    // A click sorts ascending unless the column is already the one sorted ascending. With iQrySort
    // 2, bAsc true and a sort field set, clicking column 2 gives descending and clicking it again
    // ascending. Qt has already moved the arrow when this signal comes, so the previous order has
    // to be taken from bAsc and iQrySort.
    const bool ascending = !(header->sortIndicatorSection() == column && bAsc && iQrySort == column && !sQrySort.isEmpty());
    SortEntries(column, FModelPW->FieldName(column), ascending);
  });
  LinkSelection(ndbgMain, FModelPW, [this] { ShowEntryPosition(); });
  // Going through the action keeps its checks in force: trigger does nothing while the action is
  // disabled, and the handler leaves on an empty list.
  connect(ndbgMain, &QAbstractItemView::doubleClicked, this, [this] { actOpen->trigger(); });
  ndbgMain->installEventFilter(this);
  return page;
}

// This page has its own query, model, sort state and remembered key (the members ending in Cat),
// so reloading it leaves the position in the entry grid alone.
QWidget* TfMainPW::BuildCategoriesPage() {
  auto* page = Named(new QWidget, "tsCat");
  auto* layout = new QVBoxLayout(page);
  auto* tools = Named(new QToolBar(page), "stbCat");
  tools->addActions({actNewCat, actOpenCat, actDeleteCat});
  layout->addWidget(tools);
  ndbgCat = MakeGrid(page, "ndbgCat", FModelCat, CategoryGridColumns());
  ndbgCat->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ndbgCat, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { mnuCat->popup(ndbgCat->viewport()->mapToGlobal(at)); });
  ndbgCat->horizontalHeader()->setSortIndicatorShown(true);
  ndbgCat->horizontalHeader()->setSectionsClickable(true);
  connect(ndbgCat->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    // The same rule as in the entry grid: the column now sorted ascending turns to descending, and
    // any other click gives ascending.
    const bool ascending = !(iQrySortCat == column && bAscCat && !sQrySortCat.isEmpty());
    SortCategories(column, FModelCat->FieldName(column), ascending);
  });
  LinkSelection(ndbgCat, FModelCat, [this] { ShowCategoryPosition(); });
  connect(ndbgCat, &QAbstractItemView::doubleClicked, this, [this] { actOpenCat->trigger(); });
  ndbgCat->installEventFilter(this);
  layout->addWidget(ndbgCat, 1);
  auto* status = new QHBoxLayout;
  sStatusBarCat[0] = StatusPanel(page, status, "sStatusBarCat_0", 3);
  sStatusBarCat[1] = StatusPanel(page, status, "sStatusBarCat_1", 1);
  layout->addLayout(status);
  return page;
}

// Skin and language take effect as soon as they are chosen. The timer, the check box and the
// e-book path only change their widgets and set bOptChanged until OptOK carries them into the
// members and the vault.
QWidget* TfMainPW::BuildOptionsPage() {
  auto* page = Named(new QWidget, "tsOpt");
  auto* layout = new QVBoxLayout(page);
  auto* skinRow = new QHBoxLayout;
  auto* slblSkin = Named(new QLabel("_Skin:", page), "slblSkin");
  slblSkinName = Named(new QLabel(page), "slblSkinName");
  auto* sbtnSkin = Named(new QPushButton(page), "sbtnSkin");
  BindAction(sbtnSkin, actSkin);
  skinRow->addWidget(slblSkin);
  skinRow->addWidget(slblSkinName, 1);
  skinRow->addWidget(sbtnSkin);
  layout->addLayout(skinRow);

  auto* langRow = new QHBoxLayout;
  auto* slblSprache = Named(new QLabel("_Sprache:", page), "slblSprache");
  scbSprache = Named(new QComboBox(page), "scbSprache");
  slblSprache->setBuddy(scbSprache);
  langRow->addWidget(slblSprache);
  langRow->addWidget(scbSprache, 1);
  layout->addLayout(langRow);
  layout->addWidget(Named(new QLabel("_Skin und Sprache wirken sofort, ohne OK.", page), "slblOptNote"));

  auto* timerRow = new QHBoxLayout;
  slblTimer = Named(new QLabel("_Sekunden bis zum Überschreiben der Zwischenablage (5 bis 240):", page), "slblTimer");
  sspnedtTimer = Named(new QSpinBox(page), "sspnedtTimer");
  sspnedtTimer->setRange(5, 240);
  // A number out of range becomes the nearest allowed one when the field is
  // left, not the value it had before.
  sspnedtTimer->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
  // A starting value only: _ReadOptions replaces it, and the ticked box below, with what the
  // account has stored. Both remain if the account's row cannot be read.
  sspnedtTimer->setValue(60);
  slblTimer->setBuddy(sspnedtTimer);
  timerRow->addWidget(slblTimer, 1);
  timerRow->addWidget(sspnedtTimer);
  layout->addLayout(timerRow);
  sckbMasterPWforCopyShow =
      Named(new QCheckBox("_Master-Passwort vor dem Zeigen, Kopieren und Drucken abfragen", page), "sckbMasterPWforCopyShow");
  sckbMasterPWforCopyShow->setChecked(true);
  layout->addWidget(sckbMasterPWforCopyShow);
  auto* sbtnChangeMPW = Named(new QPushButton(page), "sbtnChangeMPW");
  BindAction(sbtnChangeMPW, actChangeMPW);
  layout->addWidget(sbtnChangeMPW, 0, Qt::AlignLeft);

  slblInfoLink = Named(new QLabel(page), "slblInfoLink");
  slblInfoLink->setTextFormat(Qt::RichText);
  slblInfoLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  slblInfoLink->setText("<a href=\"info\">_Informationen zum E-Book</a>");
  // The href is a mere mark. The label does not open links by itself, so the click comes here and
  // the address is made from the language in use at that moment.
  connect(slblInfoLink, &QLabel::linkActivated, this, [this] { OpenLink(InfoPageAddress(sLang)); });
  layout->addWidget(slblInfoLink);
  auto* ebookRow = new QHBoxLayout;
  sedtPathEBook1 = Named(new QLineEdit(page), "sedtPathEBook1");
  auto* sbtnEBook = Named(new QPushButton(page), "sbtnOptEBook1");
  BindAction(sbtnEBook, actOptEBook1);
  ebookRow->addWidget(sedtPathEBook1, 1);
  ebookRow->addWidget(sbtnEBook);
  layout->addLayout(ebookRow);
  layout->addStretch();
  auto* buttons = new QHBoxLayout;
  auto* sbtnOptCancel = Named(new QPushButton(page), "sbtnOptCancel");
  auto* sbtnOptOK = Named(new QPushButton(page), "sbtnOptOK");
  BindAction(sbtnOptCancel, actOptCancel);
  BindAction(sbtnOptOK, actOptOK);
  buttons->addStretch();
  buttons->addWidget(sbtnOptCancel);
  buttons->addWidget(sbtnOptOK);
  layout->addLayout(buttons);

  // clicked comes only from the user, but valueChanged and textChanged also fire when _ReadOptions
  // fills the fields. That is why FirstActivation clears bOptChanged after the reading.
  connect(sckbMasterPWforCopyShow, &QCheckBox::clicked, this, [this] { bOptChanged = true; });
  connect(sspnedtTimer, &QSpinBox::valueChanged, this, [this] { bOptChanged = true; });
  connect(sedtPathEBook1, &QLineEdit::textChanged, this, [this] { bOptChanged = true; });
  // activated is raised by a user's choice only, so filling the box in FirstActivation does not
  // run LanguageChanged.
  connect(scbSprache, &QComboBox::activated, this, &TfMainPW::LanguageChanged);
  return page;
}

void TfMainPW::ShowPage(int index) { sPageControl->setCurrentIndex(index); }

// ---------------------------------------------------------------- start

void TfMainPW::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // FirstActivation clears bStart, so showing the window again later does not reload the options
  // and lists.
  if (bStart) FirstActivation();
}

// The order matters. _ReadOptions comes first because it loads the language and the sort columns
// and directions from which the lists are built. bStart and bOptChanged are cleared only after the
// lists stand, since filling the widgets raises change signals of its own.
void TfMainPW::FirstActivation() {
  _ReadOptions();
  scbSprache->clear();
  for (const QString& line : slLang) {
    // A line "EN=English" shows "English" in the box and becomes the current item when sLang is
    // "EN".
    scbSprache->addItem(line.section('=', 1));
    if (line.section('=', 0, 0) == sLang) scbSprache->setCurrentIndex(scbSprache->count() - 1);
  }
  slblSkinName->setText(sSkin);
  CreateCat(srgCatSort->ItemIndex());
  UpdateQueryCat();
  MarkSortColumn(ndbgCat, iQrySortCat, bAscCat);
  UpdateQuery();
  ShowEntryOrder();
  if (LDM.qryPW->Active() && !LDM.qryPW->IsEmpty()) ndbgMain->setFocus();
  ApplySkinColours();
  bStart = false;
  bOptChanged = false;
  qApp->removeEventFilter(this);
  tmRemember->start();
}

// Until the first activation ends this sees the events of the whole application; afterwards only
// those of the password edit, the X label and the two grids. Returning true swallows the event.
bool TfMainPW::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (bStart && (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only widgets of this window are held back. A message box that comes up while the options are
    // read is a window of its own and still takes its keys.
    if (widget != nullptr && widget->window() == this) return true;
  }
  if (watched == slblPWClose && type == QEvent::MouseButtonRelease) {
    CloseMainPanel(*this);
    return true;
  }
  // Enter in the panel's edit is its OK; it must not reach the grid, where
  // it opens the entry.
  if (watched == sedtMPW && type == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (actPWOK->isEnabled()) actPWOK->trigger();
      return true;
    }
  }
  if ((watched == ndbgMain || watched == ndbgCat) && !bStart) {
    // The cast is valid for key events only. For other events the key is 0, which matches none of
    // the keys tested below.
    const int key = type == QEvent::KeyPress || type == QEvent::KeyRelease ? static_cast<QKeyEvent*>(event)->key() : 0;
    if (type == QEvent::KeyPress && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
      (watched == ndbgMain ? actOpen : actOpenCat)->trigger();
      return true;
    }
    // Esc is also the shortcut of actOptCancel, which takes the key press, so the panel is closed
    // on the release.
    if (type == QEvent::KeyRelease && key == Qt::Key_Escape && watched == ndbgMain && spnPW->isVisible()) {
      CloseMainPanel(*this);
    }
    if (type == QEvent::Resize && watched == ndbgMain) {
      // Column 3 gets the width the others leave. With a viewport of 700 and 450 taken by columns
      // 0, 1, 2 and 4 it becomes 250; a hidden column counts as 0. At a rest of 40 or less it
      // keeps its width, so it cannot shrink to nothing.
      int others = 0;
      for (int c : {0, 1, 2, 4}) others += ndbgMain->columnWidth(c);
      const int rest = ndbgMain->viewport()->width() - others;
      if (rest > 40) ndbgMain->setColumnWidth(3, rest);
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------- lists

void TfMainPW::CreateCat(int iTmpIdx) {
  // slbCat and slCat are rebuilt together, so that row i of the list belongs to slCat[i]. Row 0 is
  // the all line, whose key is empty.
  const QString all = Msg("MsgCatAll");
  const int selected = slbCat->currentRow();
  // The selection is carried over by name, because a new sort order moves the rows: if "Bank" was
  // row 3 and comes back as row 1, row 1 is selected. With fewer than two rows, as on the first
  // call, or with nothing selected, the all line is taken. This must be read before the lists are
  // cleared.
  const QString remembered = slbCat->count() < 2 || selected < 0 || selected >= slCat.size() ? all : NamePart(slCat[selected]);
  LDM.qryCat2->Close();
  slbCat->clear();
  slCat.clear();
  slbCat->addItem(all);
  slCat << all + "=";
  try {
    OpenSql(*LDM.qryCat2, CategoryListSql(sUser, iTmpIdx, srgCatSortDir->ItemIndex() != 0));
    for (LDM.qryCat2->First(); !LDM.qryCat2->Eof(); LDM.qryCat2->Next()) {
      const QString name = FieldText(*LDM.qryCat2, "CA_Name");
      slbCat->addItem(name);
      slCat << name + "=" + FieldText(*LDM.qryCat2, "CA_KEY");
    }
    LDM.qryCat2->Close();
    // A line that is gone (the all line in another language) leaves none
    // selected, which lists everything at the next rebuild.
    const int found = FindName(slCat, remembered);
    if (found >= 0)
      slbCat->setCurrentRow(found);
    else
      slbCat->selectionModel()->clear();
  } catch (const std::exception& e) {
    ShowErrorIn("fMainPW.CreateCat", Msg("MsgErrorGeneral") + "\r\n" + What(e));
  }
}

// Reopens the entry list for the selected category in the current sort order. The model is
// detached before the query closes and attached once it is open again, so the grid does not read
// from a closed dataset. If opening fails, the model stays detached and the message is shown.
void TfMainPW::UpdateQuery() {
  TQLVQuery& query = *LDM.qryPW;
  FModelPW->SetDataSource(nullptr);
  query.Close();
  sQryCat.clear();
  const int selected = slbCat->currentRow();
  if (selected >= 0 && selected < slCat.size()) {
    // The key is found through the name of the selected line. For the all line, or with nothing
    // selected, sQryCat stays empty.
    const int first = FindName(slCat, NamePart(slCat[selected]));
    if (first >= 0) sQryCat = KeyPart(slCat[first]);
  }
  try {
    // The sort column becomes a name inside the SQL text, where it cannot be quoted like a value.
    // It is therefore passed through CheckedSortColumn with the grid's own columns, whether it
    // came from a click or from the stored options.
    OpenSql(query, EntryListSql(sUser, W(sQryCat), CheckedSortColumn(W(sQrySort), EntryGridColumns()), bAsc));
    FModelPW->SetDataSource(LDM.DSPW);
    const bool any = !query.IsEmpty();
    for (QAction* action : {actOpen, actDelete, actPrint}) action->setEnabled(any);
    // With no entries the grid is disabled along with the commands that need a record, and the
    // code that sets the focus checks for this.
    ndbgMain->setEnabled(any);
    if (any) GoToRemembered(query, "PW_KEY", sMerkeln);
    // Brings the selection to the record GoToRemembered stopped at. A negative CurrentRow means
    // there is no row to select.
    if (any && FModelPW->CurrentRow() >= 0) ndbgMain->selectRow(FModelPW->CurrentRow());
    ShowEntryPosition();
  } catch (const std::exception& e) {
    ShowErrorIn("fMainPW.UpdateQuery", Msg("MsgErrorGeneral") + "\r\n" + What(e));
  }
}

// The same steps as UpdateQuery but with no category filter. sQrySortCat, bAscCat and, to return
// to a row, sMerkelnCat have to be set before the call.
void TfMainPW::UpdateQueryCat() {
  TQLVQuery& query = *LDM.qryCat;
  FModelCat->SetDataSource(nullptr);
  query.Close();
  try {
    OpenSql(query, CategoryGridSql(sUser, CheckedSortColumn(W(sQrySortCat), CategoryGridColumns()), bAscCat));
    FModelCat->SetDataSource(LDM.DSCat);
    if (!query.IsEmpty()) GoToRemembered(query, "CA_KEY", sMerkelnCat);
    if (FModelCat->CurrentRow() >= 0) ndbgCat->selectRow(FModelCat->CurrentRow());
    ShowCategoryPosition();
  } catch (const std::exception& e) {
    ShowErrorIn("fMainPW.UpdateQueryCat", Msg("MsgErrorGeneral") + "\r\n" + What(e));
  }
}

namespace {

QString Position(TQLVQuery& query) {
  // A closed query is not asked for its record number. The selection handlers can run while a list
  // is being reopened, so this case does occur.
  if (!query.Active() || query.IsEmpty()) return "0 / 0";
  return QString::number(query.RecNo()) + " / " + QString::number(query.RecordCount());
}

}  // namespace

void TfMainPW::ShowEntryPosition() { sStatusBarPW[1]->setText(Position(*LDM.qryPW)); }
void TfMainPW::ShowCategoryPosition() { sStatusBarCat[1]->setText(Position(*LDM.qryCat)); }

// Works from iQrySort and bAsc, so both have to be up to date; the column's title is taken from
// the model's header.
void TfMainPW::ShowEntryOrder() {
  sStatusBarPW[0]->setText(Msg("MsgGridSort") + " " + FModelPW->headerData(iQrySort, Qt::Horizontal).toString() + " / " +
                           Msg(bAsc ? "MsgGridSortAsc" : "MsgGridSortDesc"));
}

// Moves the arrow without sorting: FMarking is up just for this call, and the OnSort handler of
// the entry grid ignores requests while it is. A column of -1 removes the arrow.
void TfMainPW::MarkSortColumn(QTableView* grid, int column, bool ascending) {
  FMarking = true;
  grid->horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
  FMarking = false;
}

void TfMainPW::SortEntries(int column, const QString& field, bool ascending) {
  const auto columns = EntryGridColumns();
  // Qt has already moved the arrow to the clicked column. If that column cannot be sorted, the
  // arrow goes back to the one in force, or is removed when no sort field is set, and the query is
  // left alone.
  if (column < 0 || column >= static_cast<int>(columns.size()) || !columns[column].Sortable) {
    MarkSortColumn(ndbgMain, sQrySort.isEmpty() ? -1 : iQrySort, bAsc);
    return;
  }
  // The new order is stored first because UpdateQuery builds its SQL from these members, and
  // _SaveOptions writes them when the window closes.
  iQrySort = column;
  sQrySort = field;
  bAsc = ascending;
  UpdateQuery();
  MarkSortColumn(ndbgMain, column, ascending);
  ShowEntryOrder();
}

void TfMainPW::SortCategories(int column, const QString& field, bool ascending) {
  // Stored before UpdateQueryCat, which takes the order from these members and not from arguments.
  iQrySortCat = column;
  sQrySortCat = field;
  bAscCat = ascending;
  UpdateQueryCat();
  MarkSortColumn(ndbgCat, column, ascending);
  sStatusBarCat[0]->setText(Msg("MsgGridSort") + " " + FModelCat->headerData(column, Qt::Horizontal).toString() +
                            " / " + Msg(ascending ? "MsgGridSortAsc" : "MsgGridSortDesc"));
}

// ---------------------------------------------------------------- commands

void TfMainPW::DeleteEntry() {
  if (!LDM.qryPW->Active() || LDM.qryPW->IsEmpty()) return;
  if (AskQuestion(Msg("MsgQuestionDelEntry")) != mrYes) return;
  // Read before the SQL runs, because UpdateQuery closes the query that holds the key.
  const QString key = FieldText(*LDM.qryPW, "PW_KEY");
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    ExecSql(*LDM.qryTmp, DeleteEntrySql(sUser, W(key)));
    UpdateQuery();
    LDM.qryTmp->Close();
  } catch (const std::exception& e) {
    // Restored before the message, so the box does not appear under a wait cursor. The return then
    // keeps the restore at the end from running a second time.
    QApplication::restoreOverrideCursor();
    ShowErrorIn("fMainPW.actDeleteExecute", Msg("MsgErrorGeneral") + "\r\n" + What(e));
    return;
  }
  QApplication::restoreOverrideCursor();
}

void TfMainPW::DeleteCategory() {
  if (!LDM.qryCat->Active() || LDM.qryCat->IsEmpty()) return;
  if (AskQuestion(Msg("MsgQuestionDelRec1") + "\r\n" + Msg("MsgQuestionDelRec2")) != mrYes) return;
  const std::u16string key = W(FieldText(*LDM.qryCat, "CA_KEY"));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  int32_t moved = 0;
  // The category and the release of its entries stand or fall together.
  TQLVDatabase& db = *LDM.DBqlvPW;
  try {
    db.StartTransaction();
    ExecSql(*LDM.qryTmp, DeleteCategorySql(sUser, key));
    // Runs between the two statements while the transaction is open, so an exception thrown here
    // takes back the deletion of the category as well.
    if (BeforeEntriesReleased) BeforeEntriesReleased();
    moved = ExecSql(*LDM.qryTmp, ReleaseEntriesSql(sUser, key));
    db.Commit(true);
    LDM.qryTmp->Close();
  } catch (const std::exception& e) {
    // After a failure no entry counts as released, so the message with the number does not appear
    // below.
    moved = 0;
    try {
      // StartTransaction itself may have been what failed, in which case there is nothing to roll
      // back.
      if (db.InTransaction()) db.Rollback();
    } catch (const std::exception&) {
      // The first failure is the one the user needs to read.
    }
    QApplication::restoreOverrideCursor();
    ShowErrorIn("fMainPW.actDeleteCatExecute", Msg("MsgErrorGeneral") + "\r\n" + What(e));
    // Qt keeps override cursors on a stack. The cursor was taken off for the message box and is
    // put on again, so that the one restore below has its counterpart.
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }
  QApplication::restoreOverrideCursor();
  if (moved > 0) ShowInfo(Msg("MsgRecRef1") + " " + QString::number(moved) + " " + Msg("MsgRecRef2"));
  // Runs after a failure too, so both lists show what the vault now holds. If the deleted category
  // was the selected one, CreateCat no longer finds its name and leaves no row selected.
  UpdateQueryCat();
  CreateCat(srgCatSort->ItemIndex());
}

void TfMainPW::OpenCategoryEditor(bool isNew) {
  if (!isNew) {
    if (bStart || !LDM.qryCat->Active() || LDM.qryCat->IsEmpty()) return;
    // Remembered because UpdateQueryCat closes the query; the grid then returns to this category
    // after the edit.
    sMerkelnCat = FieldText(*LDM.qryCat, "CA_KEY");
  } else {
    sMerkelnCat.clear();
  }
  {
    // The inner block destroys the editor before the lists are reloaded.
    TfCat editor(LDM, *this, this);
    editor.bCatNew = isNew;
    editor.exec();
  }
  // Both lists are rebuilt whatever way the editor was closed, as the result of exec is not asked
  // for.
  CreateCat(srgCatSort->ItemIndex());
  UpdateQueryCat();
}

void TfMainPW::OpenURL() {
  if (!LDM.qryPW->Active() || LDM.qryPW->IsEmpty()) return;
  const QString address = FieldText(*LDM.qryPW, "PW_URL1");
  // An entry without an address gets a message of its own instead of the general one that OpenLink
  // shows on a failure.
  if (address.isEmpty()) {
    ShowError(Msg("MsgErrorURLEmpty"));
    return;
  }
  OpenLink(address);
}

// The address of an entry, the support mail and the info page all come through here, so a failure
// is reported in the same way.
void TfMainPW::OpenLink(const QString& address) {
  if (!OpenWebAddress(address)) ShowError(Msg("MsgErrorGeneral"));
}

void TfMainPW::OpenDocument(const QString& path) {
  if (!ShellOpen(path)) ShowError(Msg("MsgErrorGeneral"));
}

// Counts the rows of the reminder query and fits the action and its button to the number. One
// reminder has a sentence of its own; for 4 the text is MsgReminder1, "4" and MsgReminder2, joined
// by blanks. With none, both disappear.
void TfMainPW::CheckReminders() {
  tmRemember->stop();
  try {
    OpenSql(*LDM.qryReminder, ReminderSql(sUser, true));
    const int32_t n = LDM.qryReminder->RecordCount();
    if (n == 1)
      actReminder->setText(Msg("MsgReminder3"));
    else if (n > 1)
      actReminder->setText(Msg("MsgReminder1") + " " + QString::number(n) + " " + Msg("MsgReminder2"));
    actReminder->setVisible(n > 0);
    actReminder->setEnabled(n > 0);
    sbtnReminder->setVisible(n > 0);
  } catch (const std::exception& e) {
    ShowErrorIn("fMainPW.tmRememberTimer", Msg("MsgErrorGeneral") + "\r\n" + What(e));
  }
  // Stands after the try, so the query is closed on the failure path as well.
  LDM.qryReminder->Close();
}

void TfMainPW::ShowReminders() {
  TfRemember list(LDM, *this, this);
  list.exec();
}

// ---------------------------------------------------------------- clipboard and close

void TfMainPW::CopyToClipboard(const QString& text) { FClipboard.Put(text); }

// Starts the countdown afresh, so a second start while it runs gets the full time again. iTimer is
// in seconds: 60 becomes an interval of 60000 ms. At 0 or less the timer stays stopped.
void TfMainPW::StartTimer() {
  tmClear->stop();
  if (iTimer > 0) {
    tmClear->setInterval(iTimer * 1000);
    tmClear->start();
  }
}

// Called by the timer and by closeEvent. tmClear repeats by nature, so stopping it here makes it
// fire once for each StartTimer.
void TfMainPW::ClearClipboard() {
  FClipboard.Overwrite();
  tmClear->stop();
}

// The path is tried with both separators. On Windows they name the same file, so the second round
// finds it gone; elsewhere the backslash would be part of the file's name.
void TfMainPW::WipeOldPrintPage() {
  // An older version left the page it printed, passwords and all.
  for (const QString& name : {sPath + "Print/Print.html", sPath + "Print\\Print.html"}) {
    QFile page(name);
    if (!page.exists()) continue;
    // ReadWrite does not cut the file to zero length when opening it, so the zeros are written
    // over the old text from its start.
    if (page.open(QIODevice::ReadWrite)) {
      // As many zeros as the file has bytes, 5000 for a page of 5000, but 1 GiB at most, which
      // bounds the memory this buffer can take.
      const QByteArray zeros(static_cast<qsizetype>(std::min<qint64>(page.size(), qint64{1} << 30)), '\0');
      page.write(zeros);
      page.flush();
      page.close();
    }
    // Also reached when the file could not be opened, so its removal is tried in either case.
    page.remove();
  }
}

void TfMainPW::closeEvent(QCloseEvent* event) {
  // More than one close event may arrive, but the steps below need the vault open and may run only
  // once. Later events are simply accepted.
  if (!FClosed) {
    FClosed = true;
    // Neither may fire over the vault closed below.
    tmRemember->stop();
    tmClear->stop();
    ClearClipboard();
    sedtMPW->clear();
    WipeOldPrintPage();
    // Writes to the vault, so it has to come before DB_Close. It catches and reports its own
    // errors, so a failed save does not keep the window from closing.
    _SaveOptions();
    slCat.clear();
    slLang.clear();
    // The models are detached first, so the grids do not reach into datasets that DB_Close is
    // about to close.
    FModelPW->SetDataSource(nullptr);
    FModelCat->SetDataSource(nullptr);
    LDM.DB_Close();
  }
  event->accept();
}

// ---------------------------------------------------------------- options

void TfMainPW::_ReadOptions() {
  // Two steps. The settings file gives the language and skin folder, so messages have a language
  // file even if the vault cannot be read; the account's row in Options then gives the rest. Each
  // step catches its own errors, and OptOK calls the whole again after saving.
  try {
    const TMemIniFile ini((FDataFolder + kSettingsFileName).toStdString());
    sLang = QString::fromStdString(ini.ReadString("GENERAL", "Language", "DE"));
    sLangFile = sPath + "TavroPW_" + sLang + ".lng";
    SetQtLanguage(sLang);
    slLang.clear();
    // Each entry becomes a "code=name" line, the form that FirstActivation and LanguageChanged
    // take apart again.
    for (const auto& [code, name] : ini.ReadSectionValues("LANG"))
      slLang << QString::fromStdString(code) + "=" + QString::fromStdString(name);
    sSkinDir = SkinFolder(QString::fromStdString(ini.ReadString("GENERAL", "SkinDir", "")));
  } catch (const std::exception& e) {
    ShowErrorIn("TfMainPW.ReadOptions", Msg("MsgErrorGeneral") + "\r\n" + What(e));
  }
  if (!sLang.isEmpty() && QFileInfo::exists(sLangFile)) ApplyLanguage();
  // Set again after the captions, which may have replaced it, so the product name is the same in
  // each language.
  slblTitleName->setText("Keldrin");
  TQLVQuery& query = *LDM.qryOptions;
  try {
    OpenSql(query, {u"SELECT * FROM Options ", u"WHERE OP_KEY = " + QuotedStr(sUser)});
    const int32_t rows = query.RecordCount();
    // Exactly one row has to belong to the account. With none or several nothing is applied, the
    // present values stay, and the message gives the number of rows and the account.
    if (rows == 1) {
      sUserName = Q(query.FieldByName("OP_User").AsWideString());
      sStatusBar1[0]->setText(Msg("MsgLiz") + " Freeware");
      sStatusBar1[1]->setText(Msg("MsgUser") + " " + sUserName);
      // What ApplySkin returns is kept, not the stored name; the status bar shows it and
      // _SaveOptions writes it back.
      sSkin = ApplySkin(FieldText(query, "OP_Skin"), sSkinDir);
      sStatusBar1[3]->setText("Skin: " + sSkin);
      if (query.FieldByName("OP_WindowMax").AsBoolean()) {
        showMaximized();
      } else {
        // Stored numbers may be anything: the window stays on the screen.
        const QRect screen = this->screen()->availableGeometry();
        // With the minimum of 875 and a screen 1920 wide, a stored 300 becomes 875 and a stored
        // 5000 becomes 1920. The inner max keeps the upper limit from falling below the lower one
        // on a narrow screen, since std::clamp needs them in order.
        const int width = std::clamp(query.FieldByName("OP_WindowWidth").AsInteger(), minimumWidth(),
                                     std::max(minimumWidth(), screen.width()));
        const int height = std::clamp(query.FieldByName("OP_WindowHeight").AsInteger(), minimumHeight(),
                                      std::max(minimumHeight(), screen.height()));
        // In Qt right() is left + width - 1. On a screen from 0 to 1919 a window 1000 wide may
        // start at 919 at most. If it is wider than the screen, both limits become the left edge.
        const int left = std::clamp(query.FieldByName("OP_WindowLeft").AsInteger(), screen.left(),
                                    std::max(screen.left(), screen.right() - width));
        const int top = std::clamp(query.FieldByName("OP_WindowTop").AsInteger(), screen.top(),
                                   std::max(screen.top(), screen.bottom() - height));
        showNormal();
        setGeometry(left, top, width, height);
      }
      // 150 is the minimum width of the category side. The grid side gets the rest and at least 1:
      // a stored 200 in a splitter 860 wide gives 200 and 660.
      const int splitter = std::clamp(query.FieldByName("OP_Splitter1Left").AsInteger(), 150, 600);
      sSplitter1->setSizes({splitter, std::max(1, sSplitter1->width() - splitter)});
      const int catSort = query.FieldByName("OP_CatSortIdx").AsInteger();
      // Any stored number other than 1 counts as the first choice.
      srgCatSort->SetItemIndex(catSort == 1 ? 1 : 0);
      iTimer = query.FieldByName("OP_Timer").AsInteger();
      sspnedtTimer->setValue(iTimer);
      bMPW = query.FieldByName("OP_MPWCopyShow").AsBoolean();
      sckbMasterPWforCopyShow->setChecked(bMPW);
      sEBK = Q(query.FieldByName("OP_EBK").AsWideString());
      sedtPathEBook1->setText(sEBK);
      actEBK->setEnabled(!sEBK.trimmed().isEmpty());
      sQryCat = FieldText(query, "OP_QryCat");
      sQrySort = Q(CheckedSortColumn(W(FieldText(query, "OP_QrySortS")), EntryGridColumns()));
      sQrySortCat = Q(CheckedSortColumn(W(FieldText(query, "OP_QrySortCatS")), CategoryGridColumns()));
      // The order itself comes from the column names above. The indexes tell the header, the
      // status line and the click handlers which column that is, and are held within 0 to 4 and 0
      // to 2, because stored numbers may be anything.
      iQrySort = std::clamp(query.FieldByName("OP_QrySortI").AsInteger(), 0, 4);
      iQrySortCat = std::clamp(query.FieldByName("OP_QrySortCatI").AsInteger(), 0, 2);
      bAsc = query.FieldByName("OP_QryAsc").AsBoolean();
      bAscCat = query.FieldByName("OP_QryAscCat").AsBoolean();
    } else {
      ShowError(Msg("MsgUserKey1") + " " + QString::number(rows) + " " + Msg("MsgUserKey2") + Q(sUser) + " " +
                Msg("MsgUserKey3") + "\r\n" + Msg("MsgUserKey4"));
    }
    query.Close();
  } catch (const std::exception& e) {
    ShowErrorIn("fMainPW._ReadOptions", Msg("MsgErrorGeneral") + "\r\n" + What(e));
  }
}

void TfMainPW::ApplyLanguage() {
  {
    // New item texts are no choice of the user's: the lists stay as they are.
    const QSignalBlocker order(srgCatSort);
    const QSignalBlocker direction(srgCatSortDir);
    ApplyLangCaptions(this, sLangFile);
  }
  // Set after the captions, so these titles replace whatever the language file gave the two
  // submenus.
  mnuMainPrint->setTitle(Msg("MsgErrorPrintPW"));
  mnuPWPrint->setTitle(Msg("MsgErrorPrintPW"));
}

void TfMainPW::_SaveOptions() {
  const auto boolean = [](bool b) { return std::u16string(b ? u"TRUE" : u"FALSE"); };
  const auto number = [](int n) { return W(QString::number(n)); };
  const bool maximised = isMaximized();
  bMPW = sckbMasterPWforCopyShow->isChecked();
  TSqlLines sql{u"UPDATE Options ", u"SET "};
  // The geometry of a maximised window is that of the screen. Only the flag is written then, and
  // the last normal position stays in the row.
  if (maximised) {
    sql.push_back(u"OP_WindowMax = True, ");
  } else {
    const QRect g = geometry();
    sql.push_back(u"OP_WindowMax = False, ");
    sql.push_back(u"OP_WindowTop = " + number(g.top()) + u", ");
    sql.push_back(u"OP_WindowLeft = " + number(g.left()) + u", ");
    sql.push_back(u"OP_WindowWidth = " + number(g.width()) + u", ");
    sql.push_back(u"OP_WindowHeight = " + number(g.height()) + u", ");
  }
  // The first size is the width of the category side. If the splitter gives no sizes, 150 is
  // stored, the lower limit used when reading.
  const QList<int> sizes = sSplitter1->sizes();
  // Each SET item ends in a comma except the last, OP_QryAscCat, so a new column has to go in
  // front of that one. A negative sort index is stored as 0.
  sql.insert(sql.end(), {u"OP_Skin = " + QuotedStr(W(sSkin)) + u", ", u"OP_SkinDir = " + QuotedStr(W(sSkinDir)) + u", ",
                         u"OP_Splitter1Left = " + number(sizes.isEmpty() ? 150 : sizes[0]) + u", ",
                         u"OP_CatSortIdx = " + number(std::max(0, srgCatSort->ItemIndex())) + u", ",
                         u"OP_Timer = " + number(iTimer) + u", ", u"OP_MPWCopyShow = " + boolean(bMPW) + u", ",
                         u"OP_EBK = " + QuotedStr(W(sEBK)) + u", ", u"OP_QryCat = " + QuotedStr(W(sQryCat)) + u", ",
                         u"OP_QrySortS = " + QuotedStr(W(sQrySort)) + u", ",
                         u"OP_QrySortCatS = " + QuotedStr(W(sQrySortCat)) + u", ",
                         u"OP_QrySortI = " + number(iQrySort) + u", ", u"OP_QrySortCatI = " + number(iQrySortCat) + u", ",
                         u"OP_QryAsc = " + boolean(bAsc) + u", ", u"OP_QryAscCat = " + boolean(bAscCat) + u" ",
                         u"WHERE OP_KEY = " + QuotedStr(sUser)});
  try {
    ExecSql(*LDM.qryOptions, sql);
    LDM.qryOptions->Close();
    // The skin goes into the settings file as well, since the login window reads it from there.
    // This shares the try with the UPDATE, so the file is not touched if the vault could not be
    // written.
    TMemIniFile ini((FDataFolder + kSettingsFileName).toStdString());
    ini.WriteString("GENERAL", "Skin", sSkin.toStdString());
    ini.WriteString("GENERAL", "SkinDir", sSkinDir.toStdString());
    ini.UpdateFile();
  } catch (const std::exception& e) {
    ShowErrorIn("fMainPW._SaveOptions", Msg("MsgErrorGeneral") + "\r\n" + What(e));
  }
}

void TfMainPW::OptOK() {
  // Without a change nothing is written or read again, and the page just closes.
  if (bOptChanged) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bOptChanged = false;
    iTimer = sspnedtTimer->value();
    bMPW = sckbMasterPWforCopyShow->isChecked();
    sEBK = sedtPathEBook1->text();
    try {
      ExecSql(*LDM.qryOptions, {u"UPDATE Options ", u"SET ", u"OP_Timer = " + W(QString::number(iTimer)) + u", ",
                                bMPW ? u"OP_MPWCopyShow = TRUE, " : u"OP_MPWCopyShow = FALSE, ",
                                u"OP_EBK = " + QuotedStr(W(sEBK)) + u" ", u"WHERE OP_KEY = " + QuotedStr(sUser)});
      LDM.qryOptions->Close();
    } catch (const std::exception& e) {
      QApplication::restoreOverrideCursor();
      ShowErrorIn("fMainPW.actOptExecute", Msg("MsgErrorGeneral") + "\r\n" + What(e));
      // Put on again for the restore below, as in DeleteCategory.
      QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    QApplication::restoreOverrideCursor();
    actEBK->setEnabled(!sEBK.trimmed().isEmpty());
    // Reads the whole row again, so the other stored options are applied too and not just the
    // three written here.
    _ReadOptions();
  }
  ShowPage(0);
}

void TfMainPW::OptCancel() {
  bOptChanged = false;
  ShowPage(0);
}

void TfMainPW::OptEBook() {
  const QString chosen = ChooseEBook ? ChooseEBook(sedtPathEBook1->text()) : QString();
  // The path goes only into the edit, whose textChanged sets bOptChanged; OptOK stores it. An
  // empty result, as from a cancelled dialog, leaves the edit as it was.
  if (!chosen.isEmpty()) sedtPathEBook1->setText(chosen);
}

void TfMainPW::LanguageChanged(int index) {
  // FirstActivation filled the box from slLang line by line, so the row of the box is the index of
  // the line.
  if (index < 0 || index >= slLang.size()) return;
  sLang = slLang[index].section('=', 0, 0);
  SetQtLanguage(sLang);
  try {
    TMemIniFile ini((FDataFolder + kSettingsFileName).toStdString());
    ini.WriteString("GENERAL", "Language", sLang.toStdString());
    ini.UpdateFile();
  } catch (const std::exception& e) {
    ShowErrorIn("TfMainPW.scbSpracheChange", Msg("MsgErrorGeneral") + "\r\n" + What(e));
  }
  if (sLang.isEmpty()) return;
  const QString file = sPath + "TavroPW_" + sLang + ".lng";
  // Without a file for the language the captions and sLangFile stay as they are, although the
  // choice has already been written to the settings file.
  if (!QFileInfo::exists(file)) return;
  sLangFile = file;
  ApplyLanguage();
  // These texts are put together in code from messages, so they are built again here. CreateCat is
  // needed for the same reason: the all line is a message too.
  sStatusBar1[0]->setText(Msg("MsgLiz") + " Freeware");
  sStatusBar1[1]->setText(Msg("MsgUser") + " " + sUserName);
  CreateCat(srgCatSort->ItemIndex());
  slblTitleName->setText("Keldrin");
}

void TfMainPW::Skin() {
  // The chooser works on copies, so a cancelled choice leaves sSkin and sSkinDir untouched.
  QString skin = sSkin;
  QString skinDir = sSkinDir;
  if (!ChooseSkin || !ChooseSkin(skin, skinDir)) return;
  // The folder is settled first because ApplySkin takes it as an argument.
  sSkinDir = SkinFolder(skinDir);
  sSkin = ApplySkin(skin, sSkinDir);
  ApplySkinColours();
  slblSkinName->setText(sSkin);
  sStatusBar1[3]->setText("Skin: " + sSkin);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The vault and the settings file are written in separate tries, so a failure of one does not
  // keep the choice from being saved in the other.
  try {
    ExecSql(*LDM.qryOptions, {u"UPDATE Options ", u"SET ", u"OP_Skin = " + QuotedStr(W(sSkin)) + u", ",
                              u"OP_SkinDir = " + QuotedStr(W(sSkinDir)) + u" ", u"WHERE OP_KEY = " + QuotedStr(sUser)});
    LDM.qryOptions->Close();
  } catch (const std::exception& e) {
    ShowErrorIn("fMainPW.actSkinExecute DB", Msg("MsgErrorGeneral") + "\r\n" + What(e));
  }
  try {
    TMemIniFile ini((FDataFolder + kSettingsFileName).toStdString());
    ini.WriteString("GENERAL", "Skin", sSkin.toStdString());
    ini.WriteString("GENERAL", "SkinDir", sSkinDir.toStdString());
    ini.UpdateFile();
  } catch (const std::exception& e) {
    ShowErrorIn("TfMainPW.actSkinExecute Ini", Msg("MsgErrorGeneral") + "\r\n" + What(e));
  }
  QApplication::restoreOverrideCursor();
}

void TfMainPW::ApplySkinColours() {
  // The window takes the skin's palette itself: widgets already shown do
  // not all follow a change of the application's.
  setPalette(QApplication::palette());
  // The grid colours are derived from the application's palette, so this has to be called after
  // ApplySkin, as both callers do.
  const TSkinColours colours = SkinColours(QApplication::palette());
  ApplyGridColours(*ndbgMain, colours, true);
  ApplyGridColours(*ndbgCat, colours, false);
}

}  // namespace qlv::vault
