/*
 * Runs a TdmZaDo against real vault files in a test folder: opens that succeed and fail, closing,
 * account rows, and how the vault folder is chosen and filled. A test that needs a vault writes it
 * under kVaultFileName first and then opens the folder, since DB_Open takes a folder and not a
 * file. A failed open answers false and raises a message box, so a TBoxWatcher made before the
 * call keeps the box's text and a running count for the checks. The account tests add rows through
 * the open vault and look them up again by name.
 */
#include "app/vault/DataModule.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTemporaryDir>
#include <fstream>
#include <set>

#include "app/vault/AccountCheck.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/VaultFolder.h"
#include "engine/startup/QLVEngineTypes.h"
#include "gui/GuiTestSupport.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

class DataModuleTest : public vaulttest::TVaultFolderTest {
 protected:
  // The base class goes first because it sets up the folder; the title must be in place before a
  // box appears, as the caption is compared with it.
  void SetUp() override {
    TVaultFolderTest::SetUp();
    SetApplicationTitle("TAVRO Keldrin");
  }
  // Empty settings give a vault without accounts, so a test that dumps the accounts afterwards
  // finds just those it added.
  void MakeShippedVault() { MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {}); }
};

TEST_F(DataModuleTest, AMissingVaultShowsTheRoutineAndTheEnginesErrorAndAnswersFalse) {
  TdmZaDo dm;
  // The watcher has to exist before DB_Open runs, because the box comes up inside that call.
  test::TBoxWatcher watcher(QMessageBox::Ok, "vault_missing_box");
  EXPECT_FALSE(dm.DB_Open(Utf8ToWide(FDir)));
  ASSERT_EQ(watcher.Boxes(), 1);
  const QString text = watcher.Seen().Text;
  // The start and the end of the text are compared separately, since the file path between them
  // changes with the test folder.
  EXPECT_TRUE(text.startsWith("Funktion: dmZaDo.DB_Open\n_Es ist ein Fehler aufgetreten:\nError - database file ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith(" - Native error: 11351")) << text.toStdString();
  EXPECT_EQ(watcher.Seen().Caption, "TAVRO Keldrin");
  EXPECT_EQ(watcher.Seen().Icon, QMessageBox::Critical);
  EXPECT_FALSE(dm.DBqlvPW->Connected());
}

TEST_F(DataModuleTest, OpensTheOneVaultFileWithOrWithoutAFinalSlashAndClosesIt) {
  MakeShippedVault();
  TdmZaDo dm;
  test::TBoxWatcher watcher;
  // FDir ends in a slash, so dropping its last character turns "/tmp/x/" into "/tmp/x".
  const std::string withoutSlash = FDir.substr(0, FDir.size() - 1);
  for (const std::string& folder : {withoutSlash, FDir}) {
    ASSERT_TRUE(dm.DB_Open(Utf8ToWide(folder))) << watcher.Seen().Text.toStdString();
    EXPECT_TRUE(dm.DBqlvPW->Connected());
    // Both spellings must lead to the same file name, so DB_Open has to add the slash where it is
    // missing and not double it where it is there.
    EXPECT_EQ(WideToUtf8(dm.DBqlvPW->DatabaseFileName()), FDir + kVaultFileName);
    // The connection holds the password just while the vault is open: it is set here and must be
    // empty again after DB_Close.
    EXPECT_FALSE(dm.DBqlvPW->CryptoParams().Password().empty());
    // Opening again disconnects first.
    EXPECT_TRUE(dm.DB_Open(Utf8ToWide(folder)));
    EXPECT_TRUE(dm.DB_Close());
    EXPECT_FALSE(dm.DBqlvPW->Connected());
    EXPECT_TRUE(dm.DBqlvPW->CryptoParams().Password().empty());
  }
  // The vault is already closed here; closing it once more still answers true and shows no box.
  EXPECT_TRUE(dm.DB_Close());
  EXPECT_EQ(watcher.Boxes(), 0);
}

TEST_F(DataModuleTest, AForeignOrCutVaultIsAnErrorBoxNotACrash) {
  test::TBoxWatcher watcher;
  {
    // The temporary stream closes at the end of the statement, so all 5000 bytes are on disk
    // before DB_Open reads them.
    std::ofstream(PathOf(kVaultFileName), std::ios::binary) << std::string(5000, '\x5a');
  }
  TdmZaDo dm;
  EXPECT_FALSE(dm.DB_Open(Utf8ToWide(FDir)));
  EXPECT_EQ(watcher.Boxes(), 1);
  EXPECT_TRUE(watcher.Seen().Text.contains("Native error")) << watcher.Seen().Text.toStdString();
  // Cut off after its first pages.
  MakeVault(Utf8ToWide(PathOf("whole.adb")), {});
  // The intact vault is built under another name, so that the file DB_Open looks for receives
  // nothing but its first 3000 bytes.
  const std::string whole = vaulttest::ReadWholeFile(PathOf("whole.adb"));
  { std::ofstream(PathOf(kVaultFileName), std::ios::binary | std::ios::trunc) << whole.substr(0, 3000); }
  EXPECT_FALSE(dm.DB_Open(Utf8ToWide(FDir)));
  // The count runs on over both opens: two means one further box for the cut file, from the same
  // dm that had already failed once.
  EXPECT_EQ(watcher.Boxes(), 2);
}

TEST_F(DataModuleTest, TheVaultFolderComesFromTheEnvironmentAndIsFilledFromTheProgramFolder) {
  // Environment variables belong to the whole process, so both are kept here and put back at the
  // end for the tests that follow.
  const QByteArray savedOwn = qgetenv("QLV_VAULT_DIR"), savedData = qgetenv("XDG_DATA_HOME");
  qunsetenv("QLV_VAULT_DIR");
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString(FDir + "data"));
  EXPECT_EQ(VaultFolder(), QString::fromStdString(FDir + "data/tavro-keldrin/"));
  // A relative value is passed over for the default below the home folder; it is not joined to the
  // current folder.
  qputenv("XDG_DATA_HOME", "relative/path");
  EXPECT_EQ(VaultFolder(), QDir::homePath() + "/.local/share/tavro-keldrin/");
  // This variable wins although XDG_DATA_HOME is still set, and it names the folder itself: a
  // slash is added, but no tavro-keldrin below it.
  qputenv("QLV_VAULT_DIR", QByteArray::fromStdString(FDir + "own"));
  EXPECT_EQ(VaultFolder(), QString::fromStdString(FDir + "own/"));

  const QString program = QString::fromStdString(FDir + "program");
  QDir().mkpath(program);
  { std::ofstream((program + "/TavroPW.ini").toStdString()) << "[GENERAL]\n"; }
  { std::ofstream((program + "/TavroVKT.adb").toStdString()) << "shipped"; }
  // The test makes the program folder but not "own", so this call has to create the target as well
  // as copy into it.
  ASSERT_TRUE(PrepareVaultFolder(VaultFolder(), program));
  EXPECT_EQ(vaulttest::ReadWholeFile(FDir + "own/TavroVKT.adb"), "shipped");
  // A vault already there is never replaced.
  { std::ofstream(FDir + "own/TavroVKT.adb") << "mine"; }
  ASSERT_TRUE(PrepareVaultFolder(VaultFolder(), program));
  EXPECT_EQ(vaulttest::ReadWholeFile(FDir + "own/TavroVKT.adb"), "mine");
  EXPECT_EQ(vaulttest::ReadWholeFile(FDir + "own/TavroPW.ini"), "[GENERAL]\n");

  for (const auto& [name, saved] : {std::pair{"QLV_VAULT_DIR", savedOwn}, std::pair{"XDG_DATA_HOME", savedData}}) {
    // A null value means the variable was not set before, which differs from set but empty, so it
    // is removed again.
    if (saved.isNull())
      qunsetenv(name);
    else
      qputenv(name, saved);
  }
}

}  // namespace
}  // namespace qlv::vault

namespace qlv::vault {
namespace {

TEST_F(DataModuleTest, ClosingTheVaultClosesTheQueriesItReadsThrough) {
  MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {1, 2, 3});
  TdmZaDo dm;
  test::TBoxWatcher watcher;
  ASSERT_TRUE(dm.DB_Open(Utf8ToWide(FDir)));
  // Both queries stay open on purpose: DB_Close has to end them itself.
  RunQuery(*dm.qryPW, {u"SELECT PW_KEY, PW_Desc FROM PW ", u"ORDER BY PW_Desc"}, true);
  RunQuery(*dm.qryCat, {u"SELECT CA_KEY, CA_Name FROM Category"}, true);
  EXPECT_EQ(dm.qryPW->RecordCount(), 3);
  EXPECT_EQ(dm.qryCat->RecordCount(), 2);
  EXPECT_EQ(dm.DSPW->DataSet(), dm.qryPW);
  EXPECT_EQ(dm.DSOpt->DataSet(), dm.qryOptions);
  EXPECT_TRUE(dm.DB_Close());
  EXPECT_FALSE(dm.qryPW->Active());
  EXPECT_FALSE(dm.qryCat->Active());
  EXPECT_EQ(watcher.Boxes(), 0);
}

TEST_F(DataModuleTest, AccountsAreFoundByTheirNameAsTyped) {
  MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {2});
  TdmZaDo dm;
  ASSERT_TRUE(dm.DB_Open(Utf8ToWide(FDir)));
  dm.AddAccount(u"123456789012345_O'Brien", u"O'Brien", u"cHc");
  EXPECT_EQ(dm.AccountsNamed(u"user1").size(), 1u);
  ASSERT_EQ(dm.AccountsNamed(u"O'Brien").size(), 1u);
  EXPECT_EQ(dm.AccountsNamed(u"O'Brien")[0].Key, u"123456789012345_O'Brien");
  EXPECT_EQ(dm.AccountsNamed(u"O'Brien")[0].StoredPassword, u"cHc");
  EXPECT_TRUE(dm.AccountsNamed(u" O'Brien").empty());
  EXPECT_TRUE(dm.AccountsNamed(u"o'brien").empty());
  // "user" is just the beginning of "user1", and a beginning is no match.
  EXPECT_TRUE(dm.AccountsNamed(u"user").empty());
  // A second account of the same name or key is refused.
  EXPECT_THROW(dm.AddAccount(u"223456789012345_O'Brien", u"O'Brien", u"x"), std::exception);
  // Here the name is new and the key is taken, so the key alone causes the refusal.
  EXPECT_THROW(dm.AddAccount(u"123456789012345_O'Brien", u"Other", u"x"), std::exception);
  // Each inner quote is doubled and a pair is put around the whole: the five characters O'Br'
  // become nine.
  EXPECT_EQ(QuotedStr(u"O'Br'"), u"'O''Br'''");
  EXPECT_TRUE(dm.DB_Close());
}

// Names reach the statement as parameters: what would end, mark or quote
// a piece of SQL text is stored and found as typed.
TEST_F(DataModuleTest, NamesHoldingSQLMarksAreStoredAndFoundAsTyped) {
  MakeShippedVault();
  TdmZaDo dm;
  ASSERT_TRUE(dm.DB_Open(Utf8ToWide(FDir)));
  const std::u16string names[] = {u"O'Brien", u"a:b",  u":OP_User", u"who?", u"semi;colon",
                                  u"x'); DELETE FROM Options; --", u"?", u"''", u"tab\there"};
  std::set<std::u16string> keys;
  // AddNewAccount makes the key and returns it. The set drops duplicates, so its size equals the
  // number of names only if all keys differ.
  for (const std::u16string& name : names) keys.insert(AddNewAccount(dm, name, name, u"stored " + name));
  EXPECT_EQ(keys.size(), std::size(names));
  for (const std::u16string& name : names) {
    const std::vector<TAccountRow> rows = dm.AccountsNamed(name);
    ASSERT_EQ(rows.size(), 1u) << WideToUtf8(name);
    EXPECT_EQ(rows[0].StoredPassword, u"stored " + name);
    EXPECT_TRUE(keys.count(rows[0].Key)) << WideToUtf8(rows[0].Key);
  }
  EXPECT_TRUE(dm.DB_Close());
  const auto dumped = vaulttest::DumpedRows(PathOf(kVaultFileName), "Options");
  // The first dumped row holds the column names, so nine names give ten rows; the DELETE inside
  // one of them removed nothing.
  ASSERT_EQ(dumped.size(), std::size(names) + 1);
  QStringList users;
  for (size_t row = 1; row < dumped.size(); ++row) {
    users << vaulttest::Cell(dumped, row, "OP_User");
    // The test passes neither of these values, so they show what a new account starts with.
    EXPECT_EQ(vaulttest::Cell(dumped, row, "OP_Splitter1Left"), "229");
    EXPECT_EQ(vaulttest::Cell(dumped, row, "OP_QryAsc"), "TRUE");
  }
  EXPECT_TRUE(users.contains("x'); DELETE FROM Options; --"));
  EXPECT_TRUE(users.contains("tab\\there"));  // the dump escapes the tab
}

}  // namespace
}  // namespace qlv::vault
