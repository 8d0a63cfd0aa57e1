/*
 * Opens stored secrets and hands them to the clipboard, an input box or the print callback. When
 * the master-password option is checked, a command only notes what was asked and shows a panel;
 * the panel's OK checks the typed password and then carries the noted command out. The main window
 * notes it in `bPrint`, the entry editor in the integers and flags that TSecretEditor points to,
 * so these must be set before the panel opens. Secrets copied here also start the main window's
 * timer. Most commands run inside Guarded, which turns exceptions into an error box.
 */
#include "app/vault/SecretCommands.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QInputDialog>
#include <QLineEdit>
#include <QTableView>
#include <exception>
#include <openssl/crypto.h>

#include "app/vault/AccountCheck.h"
#include "app/vault/DataModule.h"
#include "app/vault/EntryStatements.h"
#include "app/vault/FormHelpers.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultText.h"
#include "app/vault/fChangeMPW.h"
#include "app/vault/fKey.h"
#include "app/vault/fMainPW.h"
#include "engine/components/QLVQuery.h"
#include "platform/dataset/QLVField.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

// The input box's caption and prompt keys by kind.
struct TShowKeys {
  const char* Caption;
  const char* Prompt;
};
// Indexed by kind, in the same order as kSecretColumns.
constexpr std::array<TShowKeys, 4> kShowKeys = {{
    {"MsgPWReal", "MsgPWReal2"},
    {"MsgPWPIN", "MsgPWPIN2"},
    {"MsgPWPUK", "MsgPWPUK2"},
    {"MsgPWPUK_2", "MsgPWPUK_22"},
}};

void ShowFailure(TfMainPW& main, const char* routine, const QString& reason) {
  ShowErrorIn(routine, main.Msg("MsgErrorGeneral") + "\r\n" + reason);
}

// Runs a command; what it raises ends in the error box of `routine`.
template <class F>
void Guarded(TfMainPW& main, const char* routine, F&& command) {
  // Catches what derives from std::exception; anything else passes on to the caller.
  try {
    command();
  } catch (const std::exception& e) {
    ShowFailure(main, routine, QString::fromUtf8(e.what()));
  }
}

const QString kNotOpened = QStringLiteral("The stored secret does not open with this account's key.");

// The secret of `column` of `row`, or the error box of `routine`.
std::optional<QString> OpenOrReport(TfMainPW& main, TQLVQuery& row, const char* column, const char* routine) {
  // An empty result means the error box has already been shown, so callers just return without
  // reporting again.
  std::optional<QString> secret = OpenRowSecret(main.EntryKey(), row, column);
  if (!secret) ShowFailure(main, routine, kNotOpened);
  return secret;
}

// The order matters: the query is asked whether it is empty only once it is known to be active.
bool HasCurrentEntry(TdmZaDo& dm, TfMainPW& main) {
  return !main.bStart && dm.qryPW->Active() && !dm.qryPW->IsEmpty();
}

bool IsMobileEntry(TdmZaDo& dm) { return dm.qryPW->FieldByName("PW_CP").AsBoolean(); }

// Putting the secret on the clipboard and starting the timer belong together; a copy that skips
// the second step would not start its clearing.
void CopySecret(TfMainPW& main, const QString& secret) {
  main.CopyToClipboard(secret);
  main.StartTimer();
}

void CopyCurrentPassword(TdmZaDo& dm, TfMainPW& main, const char* routine) {
  std::optional<QString> secret = OpenOrReport(main, *dm.qryPW, "PW_PW", routine);
  if (secret) CopySecret(main, *secret);
}

void OpenMainPanel(TfMainPW& main) {
  const QHeaderView* header = main.ndbgMain->horizontalHeader();
  // The size is settled before the panel is placed, 50 pixels below the grid's header, and raised
  // above its sibling widgets. The OK action enabled here is disabled again by TakePanelPassword.
  main.spnPW->adjustSize();
  main.spnPW->move(10, header->geometry().bottom() + 50);
  main.spnPW->show();
  main.spnPW->raise();
  main.sedtMPW->setFocus();
  main.actPWOK->setEnabled(true);
}

// Takes the typed password out of the panel and closes it.
QString TakePanelPassword(QWidget* panel, QLineEdit* edit, QAction* ok) {
  // The text has to be read before the edit is cleared. Clearing keeps the password from standing
  // there when the panel is next opened.
  QString typed = edit->text();
  edit->clear();
  panel->hide();
  ok->setEnabled(false);
  return typed;
}

QString TakeMainPanelPassword(TfMainPW& main) {
  // Hiding the panel while its edit has the focus would hand the focus on
  // through the grid, which takes it as a Tab and moves to the next entry.
  if (main.spnPW->isAncestorOf(QApplication::focusWidget())) main.ndbgMain->setFocus();
  return TakePanelPassword(main.spnPW, main.sedtMPW, main.actPWOK);
}

// Checks a password typed into a panel; a wrong one gets the error box of
// `wrongKey`.
bool Accepted(TdmZaDo& dm, TfMainPW& main, const QString& typed, const char* wrongKey) {
  if (IsMasterPassword(dm, main, typed)) return true;
  ShowError(main.Msg(wrongKey));
  return false;
}

}  // namespace

std::optional<QString> OpenRowSecret(const TEntryKey& key, TQLVQuery& row, const char* column) {
  // The record's PW_KEY and the column name go in along with the stored value, so the row must
  // stand on the record the secret belongs to.
  std::optional<std::u16string> plain =
      OpenEntrySecret(key, row.FieldByName(column).AsWideString(), row.FieldByName("PW_KEY").AsWideString(), column);
  if (!plain) return std::nullopt;
  QString text = QString::fromStdU16String(*plain);
  // Overwrites the plain text before its memory is freed, with a call the compiler does not
  // optimise away. The length is in bytes: 10 characters are 20. The QString holds its own copy,
  // which is left to the caller.
  OPENSSL_cleanse(plain->data(), plain->size() * sizeof(char16_t));
  return text;
}

bool IsMasterPassword(TdmZaDo& dm, TfMainPW& main, const QString& password) {
  // Only whether the check yields a result counts; the result itself is dropped.
  return CheckMasterPassword(dm, main.sUser, W(password)).has_value();
}

// ---------------------------------------------------------------- main window

void CopyEntryName(TdmZaDo& dm, TfMainPW& main) {
  Guarded(main, "fMainPW.actCopyNameExecute", [&] {
    if (!HasCurrentEntry(dm, main)) return;
    if (IsMobileEntry(dm)) {
      ShowInfo(main.Msg("MsgNoMobile"));
      return;
    }
    // The name is handled as plain text: no panel is asked for and no timer started here.
    TClipboardHolder::PutPlain(Q(TrimBlanks(dm.qryPW->FieldByName("PW_Username").AsWideString())));
  });
}

void CopyEntryPassword(TdmZaDo& dm, TfMainPW& main) {
  Guarded(main, "fMainPW.actCopyPWExecute", [&] {
    if (!HasCurrentEntry(dm, main)) return;
    if (IsMobileEntry(dm)) {
      ShowInfo(main.Msg("MsgNoMobile"));
      return;
    }
    if (main.sckbMasterPWforCopyShow->isChecked()) {
      // Tells ConfirmMainPanel that the panel was opened for a copy. The flag may still be true
      // from a print that was cancelled, so it has to be set each time.
      main.bPrint = false;
      OpenMainPanel(main);
      return;
    }
    CopyCurrentPassword(dm, main, "fMainPW.actCopyPWExecute");
  });
}

void PrintEntriesWithPasswords(TfMainPW& main) {
  if (main.bStart) return;
  if (main.sckbMasterPWforCopyShow->isChecked()) {
    main.bPrint = true;
    OpenMainPanel(main);
    return;
  }
  // The callback is optional; when it is not set, nothing is printed and the flag is still reset.
  if (main.PrintWithPasswords) main.PrintWithPasswords();
  main.bPrint = false;
}

void CloseMainPanel(TfMainPW& main) { TakeMainPanelPassword(main); }

void ConfirmMainPanel(TdmZaDo& dm, TfMainPW& main) {
  // The panel is emptied and closed before the password is checked, so after a wrong one the user
  // has to open it again.
  const QString typed = TakeMainPanelPassword(main);
  Guarded(main, "fMainPW.actPWOKExecute", [&] {
    if (!Accepted(dm, main, typed, "MsgErrorMPW")) return;
    if (main.bPrint) {
      if (main.PrintWithPasswords) main.PrintWithPasswords();
      main.bPrint = false;
    } else if (HasCurrentEntry(dm, main)) {
      CopyCurrentPassword(dm, main, "fMainPW.actPWOKExecute");
    }
  });
}

void OpenPasswordGenerator(TfMainPW& main) {
  // Opened from the master-password change, the generator must belong to that modal dialog rather
  // than to the main window behind it.
  QWidget* over = QApplication::activeModalWidget();
  TfKey generator(main.sLang, main.sLangFile, over != nullptr ? over : &main);
  // Capturing `main` by reference holds because exec() returns only after the dialog has closed,
  // and the generator ends with this function.
  generator.OnPasswordCopied = [&main](const QString& copied) {
    main.Clipboard().Hold(copied);
    main.StartTimer();
  };
  generator.exec();
}

void OpenMasterPasswordChange(TdmZaDo& dm, TfMainPW& main) {
  TfChangeMPW change(dm, main.sUser, main.EntryKey(), main.sLang, main.sLangFile, &main);
  change.OnCreatePassword = [&main] { OpenPasswordGenerator(main); };
  change.exec();
}

// ---------------------------------------------------------------- entry editor

TEntrySecrets::TEntrySecrets(TdmZaDo& dm, TfMainPW& main, TSecretEditor editor)
    : LDM(dm), LMain(main), FEditor(std::move(editor)) {}

// Without a source record the text comes from the edit; with one it is the stored value, not what
// the edit shows. `kind` must be 0 to 3, since it indexes both arrays unchecked.
std::optional<QString> TEntrySecrets::Secret(int kind, const char* routine) {
  TQLVQuery* source = FEditor.Source ? FEditor.Source() : nullptr;
  if (source == nullptr) return FEditor.Edits[static_cast<size_t>(kind)]->text();
  return OpenOrReport(LMain, *source, kSecretColumns[static_cast<size_t>(kind)], routine);
}

void TEntrySecrets::OpenPanel() {
  FEditor.Panel->show();
  FEditor.Panel->raise();
  FEditor.PasswordEdit->setFocus();
}

void TEntrySecrets::ShowSecret(int kind) {
  // A kind out of range returns before the editor's state is touched, so an earlier choice
  // survives.
  if (kind < 0 || kind > 3) return;
  *FEditor.Kind = kind;
  *FEditor.Copy = false;
  if (LMain.sckbMasterPWforCopyShow->isChecked()) {
    OpenPanel();
    return;
  }
  Guarded(LMain, "fPW.ShowSecret", [&] { ShowBox(kind); });
}

void TEntrySecrets::ShowBox(int kind) {
  // Without a secret there is nothing to show, and OpenOrReport has already told the user.
  std::optional<QString> secret = Secret(kind, "fPW.ShowSecret");
  if (!secret) return;
  const TShowKeys& keys = kShowKeys[static_cast<size_t>(kind)];
  QInputDialog box(FEditor.Window);
  box.setWindowTitle(LMain.Msg(keys.Caption));
  box.setLabelText(LMain.Msg(keys.Prompt));
  box.setTextValue(*secret);
  // A long password is read whole.
  if (auto* edit = box.findChild<QLineEdit*>()) edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 52);
  box.exec();
  // What the user answers is not used; the box lets go of the secret.
  box.setTextValue(QString());
}

void TEntrySecrets::CopyChosen() {
  const int kind = *FEditor.Kind;
  // An entry that is not mobile gives the password, 0, whatever the kind. A mobile one gives 2 or
  // 3 as chosen and the PIN, 1, for everything else: kinds -1 and 0 both end at 1.
  const int chosen = !FEditor.Mobile() ? 0 : kind == 2 || kind == 3 ? kind : 1;
  std::optional<QString> secret = Secret(chosen, "fPW.actPWCopyPWExecute");
  // On failure the kind and the copy flag stay as they were; after success the kind is -1, meaning
  // none chosen.
  if (!secret) return;
  *FEditor.Kind = -1;
  CopySecret(LMain, *secret);
  *FEditor.Copy = false;
}

void TEntrySecrets::Copy() {
  *FEditor.Copy = true;
  if (LMain.sckbMasterPWforCopyShow->isChecked()) {
    OpenPanel();
    return;
  }
  Guarded(LMain, "fPW.actPWCopyPWExecute", [&] { CopyChosen(); });
}

void TEntrySecrets::PanelOK() {
  // The focus the hidden panel hands on may land in a secret's edit, which
  // is not the user entering it.
  const int kind = *FEditor.Kind;
  const QString typed = TakePanelPassword(FEditor.Panel, FEditor.PasswordEdit, FEditor.OK);
  *FEditor.Kind = kind;
  Guarded(LMain, "fPW.actPWOKExecute", [&] {
    // A wrong password leaves the noted kind and copy flag alone, so the same request can be
    // confirmed again.
    if (!Accepted(LDM, LMain, typed, "MsgErrorPWNotYours")) return;
    if (*FEditor.Copy) {
      CopyChosen();
    } else if (*FEditor.Kind < 0 || *FEditor.Kind > 3) {
      ShowInfo(LMain.Msg("MsgPWTip"));
    } else {
      ShowBox(*FEditor.Kind);
    }
  });
}

}  // namespace qlv::vault
