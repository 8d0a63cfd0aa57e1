// The category editor: creates a category of the logged-in account or
// renames the current one of the category grid.
#pragma once

#include <QDialog>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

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

  TdmZaDo& LDM;
  TfMainPW& LMain;
};

}  // namespace qlv::vault
