/*
 * Edits one category name, either as a new row or as a rename of the row qryCat stands on. The
 * owner sets bCatNew and bStart before showing the dialog; the first show then loads the fields.
 * Loading also records a condition on the stored name, and Save renames only while that condition
 * holds, so a change made elsewhere shows up as zero rows touched and is put to the user. The
 * lookups and writes share qryTmp, which is why it is closed between steps.
 */
#include "app/vault/fCat.h"

#include <QAction>
#include <QCheckBox>
#include <QDate>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "app/vault/DataModule.h"
#include "app/vault/MainLists.h"
#include "app/vault/RecordKey.h"
#include "app/vault/VaultText.h"
#include "app/vault/fMainPW.h"
#include "engine/components/QLVQuery.h"
#include "platform/dataset/QLVField.h"
#include "platform/gui/QLVActionLink.h"
#include "platform/gui/QLVGridModel.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"

namespace qlv::vault {

TfCat::TfCat(TdmZaDo& dm, TfMainPW& main, QWidget* parent) : QDialog(parent), LDM(dm), LMain(main) {
  setObjectName("fCat");
  slblCat = new QLabel("_Kategorie", this);
  slblCat->setObjectName("slblCat");
  sedtCat = new QLineEdit(this);
  sedtCat->setObjectName("sedtCat");
  sedtCat->setMaxLength(50);
  sedtCat->setMinimumWidth(320);
  slblCat->setBuddy(sedtCat);
  sckbCP = new QCheckBox(QString::fromUtf8("_dies ist eine Kategorie für Handys"), this);
  sckbCP->setObjectName("sckbCP");
  slblCreated = new QLabel("_Erstellt am", this);
  slblCreated->setObjectName("slblCreated");
  sedtCreated = new QLineEdit(this);
  sedtCreated->setObjectName("sedtCreated");
  slblCreated->setBuddy(sedtCreated);
  // For display only: the creation date is never written back from this field.
  sedtCreated->setEnabled(false);
  slblCreated->setEnabled(false);
  actCatSave = new QAction("_Speichern", this);
  actCatSave->setObjectName("actCatSave");
  actCatSave->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  actCatSave->setEnabled(false);
  actCatCancel = new QAction("_Abbrechen", this);
  actCatCancel->setObjectName("actCatCancel");
  actCatCancel->setShortcut(Qt::Key_Escape);
  addAction(actCatSave);
  addAction(actCatCancel);
  sbtnSave = new QPushButton(this);
  sbtnSave->setObjectName("sbtnSave");
  sbtnCancel = new QPushButton(this);
  sbtnCancel->setObjectName("sbtnCancel");
  BindAction(sbtnSave, actCatSave);
  BindAction(sbtnCancel, actCatCancel);
  connect(actCatSave, &QAction::triggered, this, &TfCat::Save);
  connect(actCatCancel, &QAction::triggered, this, &QDialog::reject);
  // A name of nothing but blanks keeps Save off.
  connect(sedtCat, &QLineEdit::textChanged, this,
          [this](const QString& text) { actCatSave->setEnabled(!text.trimmed().isEmpty()); });

  auto* fields = new QGridLayout;
  fields->addWidget(slblCat, 0, 0);
  fields->addWidget(sedtCat, 0, 1);
  fields->addWidget(sckbCP, 1, 1);
  fields->addWidget(slblCreated, 2, 0);
  fields->addWidget(sedtCreated, 2, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(sbtnSave);
  buttons->addWidget(sbtnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addLayout(buttons);
  if (!LMain.sLang.isEmpty() && QFileInfo::exists(LMain.sLangFile)) {
    ApplyLangCaptions(this, LMain.sLangFile);
    setWindowTitle(LMain.sLang == "DE" ? "TAVRO Keldrin - Kategorie bearbeiten" : "TAVRO Keldrin - Edit Category");
  }
}

// Show events can come more than once for the same dialog; bStart makes sure a later one doesn't
// replace what the user has typed. The owner sets it to true again to have the fields reloaded.
void TfCat::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!bStart) return;
  TQLVQuery& current = *LDM.qryCat;
  if (bCatNew || !current.Active() || current.IsEmpty()) {
    sedtCat->clear();
    sedtCreated->clear();
    sckbCP->setChecked(false);
  } else {
    FCatKey = TrimBlanks(current.FieldByName("CA_KEY").AsWideString());
    Reload(current);
    sckbCP->setChecked(current.FieldByName("CA_CP").AsBoolean());
    sedtCreated->setText(FieldDisplayText(current.FieldByName("CA_Created")));
  }
  sedtCat->setFocus();
  // Filling the name above fired textChanged and may have switched Save on. It goes off last, so
  // that it waits for a real edit.
  actCatSave->setEnabled(false);
  bStart = false;
}

// Takes the shown name and the condition for the next rename from the same row, so the two always
// belong together. `row` must be open and stand on the category.
void TfCat::Reload(TQLVQuery& row) {
  static constexpr const char* kName[] = {"CA_Name"};
  // Built from the stored value, not from the trimmed text in the edit field.
  FUnchanged = StillHoldsSql(row, kName);
  sedtCat->setText(QString::fromStdU16String(TrimBlanks(row.FieldByName("CA_Name").AsWideString())));
}

void TfCat::SaveNew(const std::u16string& name) {
  OpenSql(*LDM.qryTmp, DuplicateCategorySql(LMain.sUser, name, sckbCP->isChecked()));
  // Read before Close, since qryTmp is needed again for the insert.
  const bool taken = !LDM.qryTmp->IsEmpty();
  LDM.qryTmp->Close();
  if (taken) {
    ShowError(LMain.Msg("MsgErrorCat1"));
    return;
  }
  // The date as ISO text: the same day whatever the locale's format.
  ExecSql(*LDM.qryTmp, InsertCategorySql(LMain.sUser, cf_GetNewKey(LMain.sUserName.toStdU16String()), name,
                                         QDate::currentDate().toString(Qt::ISODate).toStdU16String(),
                                         sckbCP->isChecked()));
}

// A rename goes through up to three steps: under the loaded name, then by the user's choice if the
// row differs, then as a new category if the row is gone. Leaving by `return` keeps the dialog
// open with the typed text.
void TfCat::Save() {
  const std::u16string name = sedtCat->text().toStdU16String();
  TQLVQuery& query = *LDM.qryTmp;
  try {
    if (bCatNew) {
      SaveNew(name);
    } else if (!FCatKey.empty()) {
      // Zero rows means that no row has both this key and the loaded name. Loaded as "Bank" and
      // renamed to "Banken" elsewhere, the category is not touched by a rename to "Konto" here,
      // and the questions below follow.
      int32_t rows = ExecSql(query, RenameCategorySql(LMain.sUser, FCatKey, name, FUnchanged));
      query.Close();
      if (rows == 0) {
        // Changed or deleted since it was loaded: the user decides, and
        // until then both names are kept.
        OpenSql(query, CategoryRowSql(LMain.sUser, FCatKey));
        // A row found by key alone was changed; none found means it was deleted, and rows, still
        // 0, leads on to the MsgCatGone question.
        if (!query.IsEmpty()) {
          const int32_t choice = AskChoice(LMain.Msg("MsgCatChanged") + "\r\n" + LMain.Msg("MsgChangedChoice"),
                                           {LMain.Msg("MsgReload"), LMain.Msg("MsgOverwrite")});
          if (choice == 0) {
            // Must run before Close, as it reads the open row. The next Save then tests against
            // the name just loaded.
            Reload(query);
            query.Close();
            sedtCat->setFocus();
            actCatSave->setEnabled(false);
            return;
          }
          query.Close();
          // Neither button chosen: nothing is written.
          if (choice != 1) return;
          // Without the condition, whatever name is stored now is replaced. It can still touch no
          // row if the category was deleted while the question stood open.
          rows = ExecSql(query, RenameCategorySql(LMain.sUser, FCatKey, name));
          query.Close();
        }
        query.Close();
        if (rows == 0) {
          if (AskQuestion(LMain.Msg("MsgCatGone")) != mrYes) return;
          // The category comes back under a new key, not under FCatKey, and only if SaveNew finds
          // its name free.
          SaveNew(name);
        }
      }
    }
    query.Close();
  } catch (const std::exception& e) {
    ShowErrorIn("fCat.actCatSaveExecute", LMain.Msg("MsgErrorGeneral") + "\r\n" + QString::fromUtf8(e.what()));
  }
  accept();
}

}  // namespace qlv::vault
