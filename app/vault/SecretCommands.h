// Releasing an entry's secrets: copying from the entry list, showing and
// copying in the entry editor, each behind the master-password panel when
// the option asks for it. A secret is opened under the account's entry key
// only at the moment it is released; one that does not open releases
// nothing. Copied secrets are overwritten by the main window's clearing
// timer.
#pragma once

#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>

class QAction;
class QLineEdit;
class QWidget;

namespace qlv {
class TQLVQuery;
}

namespace qlv::vault {

class TdmZaDo;
class TEntryKey;
class TfMainPW;

// The secret columns by kind: 0 password, 1 PIN, 2 PUK, 3 PUK2.
inline constexpr std::array<const char*, 4> kSecretColumns = {"PW_PW", "PW_PIN", "PW_PUK", "PW_PUK2"};

// The stored secret `column` of `row`'s current record, opened under `key`
// with the record's PW_KEY; nothing when it does not open (damaged, cut
// off, of another entry or account, or no key). A blank value is empty.
std::optional<QString> OpenRowSecret(const TEntryKey& key, TQLVQuery& row, const char* column);

// Whether `password` is the master password of `main`'s account, checked
// by the account's key.
bool IsMasterPassword(TdmZaDo& dm, TfMainPW& main, const QString& password);

// ---- The main window's commands over the current entry of the list ----

void CopyEntryName(TdmZaDo& dm, TfMainPW& main);
void CopyEntryPassword(TdmZaDo& dm, TfMainPW& main);
void PrintEntriesWithPasswords(TfMainPW& main);
// Closes the main window's master-password panel without OK: nothing is
// released, the typed text is gone.
void CloseMainPanel(TfMainPW& main);
// OK of the main window's master-password panel: the copy or the print it
// was opened for (`bPrint`) runs when the password is right.
void ConfirmMainPanel(TdmZaDo& dm, TfMainPW& main);

// The password generator, modal; its copy arms the clearing timer.
void OpenPasswordGenerator(TfMainPW& main);
// The change of the master password, modal; its generator button opens
// the generator.
void OpenMasterPasswordChange(TdmZaDo& dm, TfMainPW& main);

// ---- The entry editor's show and copy ----

// The parts of the entry editor the show and copy commands use.
struct TSecretEditor {
  QWidget* Window = nullptr;
  QWidget* Panel = nullptr;           // the master-password panel
  QLineEdit* PasswordEdit = nullptr;  // its edit
  QAction* OK = nullptr;              // its OK
  // The record of the entry; nothing for a new entry, whose secrets are
  // only what was typed.
  std::function<TQLVQuery*()> Source;
  std::function<bool()> Mobile;           // a mobile-phone entry
  std::array<QLineEdit*, 4> Edits = {};  // password, PIN, PUK, PUK2
  int* Kind = nullptr;                    // the editor's iKind
  bool* Copy = nullptr;                   // the editor's bCopy
};

class TEntrySecrets {
 public:
  TEntrySecrets(TdmZaDo& dm, TfMainPW& main, TSecretEditor editor);

  // Shows secret `kind` in an input box, after the panel when the option
  // asks for the master password.
  void ShowSecret(int kind);
  // Copies the chosen secret, after the panel when the option asks.
  void Copy();
  // OK of the editor's panel.
  void PanelOK();

 private:
  void OpenPanel();
  void ShowBox(int kind);
  void CopyChosen();
  std::optional<QString> Secret(int kind, const char* routine);

  TdmZaDo& LDM;
  TfMainPW& LMain;
  TSecretEditor FEditor;
};

}  // namespace qlv::vault
