// The entry editor: creates an entry of the logged-in account or changes
// the current one of the entry list (or of the reminder list). A login
// entry holds a user name, a password and an optional expiry; a
// mobile-phone entry a PIN, a PUK and a PUK2. Secrets are sealed under the
// account's entry key when saved and opened with it when loaded.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <string>

#include "app/vault/MainLists.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QToolButton;

namespace qlv {
class TQLVQuery;
class TRadioGroup;
}  // namespace qlv

namespace qlv::vault {

class TdmZaDo;
class TEntryKey;
class TEntrySecrets;
class TfMainPW;

class TfPW : public QDialog {
  Q_OBJECT

 public:
  // Set by the opener between creation and showing.
  TfPW(TdmZaDo& dm, TfMainPW& main, const TEntryKey& entryKey, QWidget* parent = nullptr);
  ~TfPW() override;

  bool bPWNew = true;
  bool bRem = false;  // the entry is the current row of the reminder list
  bool bStart = true;
  bool bCopy = false;
  int iKind = 0;  // 0 password, 1 PIN, 2 PUK, 3 PUK2, -1 none

  QLabel *slblDesc, *slblDesc2, *slblCat, *slblURL, *slblMail, *slblText;
  QLineEdit* sedtDesc;
  QLineEdit* sedtDesc2;
  QComboBox* scbCat;
  QToolButton* sbtnNewCat;
  QLineEdit* sedtURL;
  QToolButton* sbtnURL;
  QLineEdit* sedtMail;
  QToolButton* sbtnMail;
  QPlainTextEdit* smemText;
  QCheckBox* sckbCP;
  QStackedWidget* spcPW;
  QWidget* stbsPW;
  QWidget* stbsCP;
  QLabel *slblUserName, *slblPW, *slblExpire, *slblRemember, *slblDays;
  QLineEdit* sedtUserName;
  QLineEdit* sedtPW;
  QToolButton* sbtnShowPW;
  QPushButton* sbbtnPWCreate;
  TRadioGroup* srgPW;
  QDateEdit* sdedtExpire;
  QSpinBox* sspnedtExpire;
  QLabel *slblPIN, *slblPUK, *slblPUK2;
  QLineEdit* sedtPINCP;
  QLineEdit* sedtPUKCP;
  QLineEdit* sedtPUK2CP;
  QToolButton *sbtnShowPIN, *sbtnShowPUK, *sbtnShowPUK2;
  QLineEdit* sedtTmp;
  QWidget* spnPW;
  QLabel* slblMPW;
  QLineEdit* sedtMPW;
  QPushButton* sbbtnMPW;
  QLabel* slblCancel;
  QPushButton* sbtnSave;
  QPushButton* sbtnCancel;
  QPushButton* sbtnCopyPW;

  QAction *actPWSave, *actPWCancel, *actPWCopyPW, *actPWShowPW, *actPWShowPIN, *actPWShowPUK, *actPWShowPUK2,
      *actPWOK, *actPWNewCat, *actPWURL, *actPWMail;

  // Rebuilds the category list of the main window first when `rebuild`.
  void FillCategoryCombo(bool rebuild);
  // The query whose current row is the edited entry: the list's, or the
  // entry as read again after a save met a change made meanwhile.
  TQLVQuery& SourceQuery() const;
  // The edited entry's stored secret `index` (password, PIN, PUK, PUK2)
  // opened, whatever its edit holds now; nothing for a new entry or a
  // value that will not open.
  std::optional<std::u16string> StoredSecret(size_t index) const;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* BuildLoginPage();
  QWidget* BuildMobilePage();
  QWidget* BuildPasswordPanel();
  void TrackChanges();
  void FirstActivation();
  void LoadEntry();
  // Opens a stored secret into `edit`; one that will not open leaves the
  // edit empty and its column untouched by the save.
  void LoadSecret(size_t index, QLineEdit* edit);
  void SetExpiryEnabled(bool enabled);
  void Changed();
  void Cancel();
  void NewCategory();
  void OpenURL();
  void OpenMail();
  // How a save meets the stored entry.
  enum class TSaveMode { IfUnchanged, Overwrite, AsNew };
  enum class TSaveOutcome { Saved, Changed, Gone };
  void Save();
  TSaveOutcome WriteEntry(TSaveMode mode);
  // Shows the entry as it is stored now; the edits made here go.
  void ReloadEntry();
  std::array<QLineEdit*, 4> SecretEdits() const;

  TdmZaDo& LDM;
  TfMainPW& LMain;
  const TEntryKey& LEntryKey;
  std::u16string FPWKey;  // the edited entry's key, trimmed
  // The test that the stored entry still holds what was loaded: a save
  // must not overwrite a change made meanwhile in another window.
  TSqlLines FUnchanged;
  std::unique_ptr<TQLVQuery> FReloaded;  // the entry read again; empty until then
  // Per secret: the stored value did not open, and nothing was typed
  // over it since.
  std::array<bool, 4> FUnopened{};
  std::unique_ptr<TEntrySecrets> FSecrets;  // show, copy and the panel's OK
};

// Shows the editor for a new entry (`isNew`), or for the current row of
// the entry list or, with `fromReminders`, of the reminder list; frees it
// when it closes.
void ExecEntryEditor(TdmZaDo& dm, TfMainPW& main, bool isNew, bool fromReminders = false);

}  // namespace qlv::vault
