/*
 * Drives the master-password change window against a vault created fresh for each test. The
 * fixture checks the account's password first, because the window works with the account key and
 * entry key that this check yields. The window shares the data module and the entry key with the
 * fixture, so an accepted change shows up in the stored rows, in the next password check and in
 * FEntryKey itself. Refused input must leave the stored rows exactly as they were.
 */
#include "app/vault/fChangeMPW.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "app/vault/AccountCheck.h"
#include "app/vault/DataModule.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "gui/GuiTestSupport.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

const QString kChangeLangDE = QString(QLV_SOURCE_DIR) + "/app/files/TavroPW_DE.lng";
const QString kChangeLangEN = QString(QLV_SOURCE_DIR) + "/app/files/TavroPW_EN.lng";

class ChangeWindowTest : public vaulttest::TVaultFolderTest {
 protected:
  void SetUp() override {
    TVaultFolderTest::SetUp();
    SetApplicationTitle("TAVRO Keldrin");
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {1, 1, 2});
    ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    // Fills FEntryKey and returns the account key. Exactly one verified account is required, since
    // both tests pass these two values on to the window.
    const TAccountCheck check = CheckAccountPassword(FDM, u"user1", u"pw", FEntryKey);
    ASSERT_EQ(check.Verified, 1);
    FKey = check.Key;
  }
  void TearDown() override {
    FDM.DB_Close();
    TVaultFolderTest::TearDown();
  }
  // Fills the three edits, presses OK and answers the boxes.
  QStringList Ok(TfChangeMPW& window, const QString& old, const QString& new1, const QString& new2,
                 const QString& screenshot = {}) {
    window.sedtPWOld->setText(old);
    window.sedtPWNew1->setText(new1);
    window.sedtPWNew2->setText(new2);
    // The watcher has to exist before the click: a message box runs modally inside click(), so
    // nothing after that line could answer it. An empty list means that no box came up.
    test::TBoxWatcher watcher(QMessageBox::Ok, screenshot);
    window.sbtnMPWOK->click();
    return watcher.Texts();
  }
  std::vector<QStringList> Rows() {
    // The rows are read from the file by its path while this connection is closed. It must be
    // reopened afterwards, because the window under test goes on using FDM.
    FDM.DB_Close();
    std::vector<QStringList> rows = vaulttest::AccountAndEntryRows(PathOf(kVaultFileName));
    EXPECT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    return rows;
  }
  bool LogsIn(const std::u16string& password) {
    // A throwaway key, so that a check made here never overwrites the entry key the window has
    // set.
    TEntryKey key;
    return CheckAccountPassword(FDM, u"user1", password, key).Verified == 1;
  }
  static QString Msg(const char* key) { return GetLangMessage(key, kChangeLangEN); }

  TdmZaDo FDM;
  TEntryKey FEntryKey;
  std::u16string FKey;
};

TEST_F(ChangeWindowTest, TitleAndTextsFollowTheLanguage) {
  struct {
    QString Lang, File, Title, Old, Shot;
  } cases[] = {{"DE", kChangeLangDE, "TAVRO Keldrin - Master-Passwort ändern", "Altes Master-Passwort:", "change_mpw_de"},
               {"EN", kChangeLangEN, "TAVRO Keldrin - Change Master-Password", "Old master password:", "change_mpw_en"}};
  for (const auto& c : cases) {
    TfChangeMPW window(FDM, FKey, FEntryKey, c.Lang, c.File);
    window.show();
    EXPECT_EQ(window.windowTitle(), c.Title);
    EXPECT_EQ(window.slblPWOld->text(), c.Old);
    for (QLineEdit* edit : {window.sedtPWOld, window.sedtPWNew1, window.sedtPWNew2})
      EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    test::SaveScreenshot(window, c.Shot);
  }
}

TEST_F(ChangeWindowTest, RefusalsWriteNothingAndAChangeTakesTheNewPasswordAtOnce) {
  TfChangeMPW window(FDM, FKey, FEntryKey, "EN", kChangeLangEN);
  int generated = 0;
  window.OnCreatePassword = [&] { ++generated; };
  window.show();
  window.sBitBtn1->click();
  EXPECT_EQ(generated, 1);
  const std::vector<QStringList> before = Rows();

  // The two new passwords differ only in case, so the comparison has to be case-sensitive.
  EXPECT_EQ(Ok(window, "pw", "new", "New", "change_mpw_box_en"), QStringList{Msg("MsgErrorPWNotIdentical")});
  EXPECT_EQ(window.sedtPWOld->selectedText(), "pw");
  EXPECT_EQ(window.focusWidget(), window.sedtPWOld);
  // Two equal blank strings would pass the comparison, so this refusal comes from the check for
  // empty fields.
  EXPECT_EQ(Ok(window, "pw", "  ", "  "), QStringList{Msg("MsgLoginAllFields")});
  EXPECT_EQ(Ok(window, "pW", "new", "new"), QStringList{Msg("MsgErrorPWNotYours")});
  EXPECT_EQ(Rows(), before);

  // A copy of the bytes, because a successful change replaces the contents of FEntryKey in place.
  const std::vector<uint8_t> oldKey(FEntryKey.Bytes().begin(), FEntryKey.Bytes().end());
  EXPECT_EQ(Ok(window, "pw", "new", "new"), QStringList{}) << "a change shows nothing";
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.sedtPWNew1->text(), "new");
  EXPECT_FALSE(std::equal(oldKey.begin(), oldKey.end(), FEntryKey.Bytes().begin())) << "the entry key follows";
  EXPECT_FALSE(LogsIn(u"pw"));
  EXPECT_TRUE(LogsIn(u"new"));
  // The same input as the accepted change is now refused, since "pw" has stopped being the old
  // password.
  EXPECT_EQ(Ok(window, "pw", "new", "new"), QStringList{Msg("MsgErrorPWNotYours")});

  window.close();
  for (QLineEdit* edit : {window.sedtPWOld, window.sedtPWNew1, window.sedtPWNew2}) EXPECT_TRUE(edit->text().isEmpty());
}

}  // namespace
}  // namespace qlv::vault
