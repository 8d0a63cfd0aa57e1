// The reminder list: the logged-in account's entries whose expiry, less
// their days of notice, has come.
#pragma once

#include <QDialog>

class QAction;
class QLabel;
class QTableView;

namespace qlv {
class TGridModel;
}

namespace qlv::vault {

class TdmZaDo;
class TfMainPW;

class TfRemember : public QDialog {
  Q_OBJECT

 public:
  TfRemember(TdmZaDo& dm, TfMainPW& main, QWidget* parent = nullptr);
  ~TfRemember() override;

  bool bStartRem = true;
  QLabel* slblRem;
  QTableView* ndbgRem;
  TGridModel* FModel;
  QAction* actRemOpen;
  QAction* actRemClose;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void Open();

  TdmZaDo& LDM;
  TfMainPW& LMain;
};

}  // namespace qlv::vault
