// The category editor: creates a category of the logged-in account or
// renames the current one of the category grid.
#pragma once

#include <QDialog>
#include <string>

#include "app/vault/MainLists.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qlv {
class TQLVQuery;
}

namespace qlv::vault {

class TdmZaDo;
class TfMainPW;

class TfCat : public QDialog {
  Q_OBJECT

 public:
  TfCat(TdmZaDo& dm, TfMainPW& main, QWidget* parent = nullptr);

  bool bCatNew = true;
  bool bStart = true;

  QLabel* slblCat;
  QLineEdit* sedtCat;
  QCheckBox* sckbCP;
  QLabel* slblCreated;
  QLineEdit* sedtCreated;
  QPushButton* sbtnSave;
  QPushButton* sbtnCancel;
  QAction* actCatSave;
  QAction* actCatCancel;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Save();
  // The new category `name`, unless the account has one of that name
  // (or a mobile-phone one already, when it is to be one).
  void SaveNew(const std::u16string& name);
  // Shows the category's name as it is stored now in `row`.
  void Reload(TQLVQuery& row);

  TdmZaDo& LDM;
  TfMainPW& LMain;
  std::u16string FCatKey;  // the edited category's key, trimmed
  // The test that the stored category still holds the name loaded: a
  // rename must not overwrite one made meanwhile in another window.
  TSqlLines FUnchanged;
};

}  // namespace qlv::vault
