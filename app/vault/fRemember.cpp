/*
 * Shows the rows of the reminder query in a grid and opens the selected one in the entry editor.
 * The constructor only builds widgets and actions; the first showEvent runs the query and then
 * clears bStartRem, which until that point keeps Open from doing anything. The grid model reads a
 * dataset that belongs to the data module, so the dialog attaches it on show and detaches it in
 * done and in the destructor.
 */
#include "app/vault/fRemember.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "app/vault/DataModule.h"
#include "app/vault/MainLists.h"
#include "app/vault/fMainPW.h"
#include "app/vault/fPW.h"
#include "engine/components/QLVQuery.h"
#include "platform/gui/QLVGridModel.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVSkins.h"

namespace qlv::vault {

TfRemember::TfRemember(TdmZaDo& dm, TfMainPW& main, QWidget* parent) : QDialog(parent), LDM(dm), LMain(main) {
  setObjectName("fRemember");
  slblRem = new QLabel("_Diese Passwörter laufen ab:", this);
  slblRem->setObjectName("slblRem");
  ndbgRem = new QTableView(this);
  ndbgRem->setObjectName("ndbgRem");
  FModel = new TGridModel(ndbgRem);
  FModel->SetColumns({"PW_KEY", "PW_ExpirationDate", "PW_Desc"});
  ndbgRem->setModel(FModel);
  // PW_KEY stays in the model as column 0 but is kept out of sight, so the visible columns start
  // at 1.
  ndbgRem->setColumnHidden(0, true);
  ndbgRem->setColumnWidth(1, 140);
  ndbgRem->setColumnWidth(2, 300);
  ndbgRem->setSelectionBehavior(QAbstractItemView::SelectRows);
  ndbgRem->setSelectionMode(QAbstractItemView::SingleSelection);
  ndbgRem->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ndbgRem->horizontalHeader()->setStretchLastSection(true);
  actRemOpen = new QAction("_Öffnen", this);
  actRemOpen->setObjectName("actRemOpen");
  actRemOpen->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  actRemClose = new QAction("_Schließen", this);
  actRemClose->setObjectName("actRemClose");
  actRemClose->setShortcut(Qt::Key_Escape);
  addAction(actRemOpen);
  addAction(actRemClose);
  connect(actRemOpen, &QAction::triggered, this, &TfRemember::Open);
  connect(actRemClose, &QAction::triggered, this, &QDialog::reject);
  connect(ndbgRem, &QAbstractItemView::doubleClicked, this, &TfRemember::Open);
  // Must follow setModel, which gives the view a new selection model. The handler carries the
  // grid's current row over to FModel.
  connect(ndbgRem->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            if (current.isValid()) FModel->SetCurrentRow(current.row());
          });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(slblRem);
  layout->addWidget(ndbgRem, 1);
  resize(520, 320);
  // Without a language or its file, the captions set above stay and the window gets no title here.
  if (!LMain.sLang.isEmpty() && QFileInfo::exists(LMain.sLangFile)) {
    ApplyLangCaptions(this, LMain.sLangFile);
    setWindowTitle(LMain.sLang == "DE" ? "TAVRO Keldrin - Erinnerungen" : "TAVRO Keldrin - Reminder");
  }
}

TfRemember::~TfRemember() { FModel->SetDataSource(nullptr); }

void TfRemember::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!bStartRem) return;
  ApplyGridColours(*ndbgRem, SkinColours(QApplication::palette()), true);
  OpenSql(*LDM.qryReminder, ReminderSql(LMain.sUser, false));
  LDM.qryReminder->First();
  FModel->SetDataSource(LDM.DSReminder);
  // Making row 0 current also runs the currentRowChanged handler; an empty list has no row to
  // select.
  if (FModel->rowCount() > 0) ndbgRem->selectRow(0);
  ndbgRem->setFocus();
  bStartRem = false;
}

void TfRemember::Open() {
  if (bStartRem) return;
  ExecEntryEditor(LDM, LMain, false, true);
  LMain.UpdateQuery();
  ndbgRem->setFocus();
}

void TfRemember::done(int result) {
  // The model lets go of the data source before the query closes, so it never shows a closed
  // dataset.
  FModel->SetDataSource(nullptr);
  LDM.qryReminder->Close();
  QDialog::done(result);
}

}  // namespace qlv::vault
