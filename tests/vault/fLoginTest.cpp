/*
 * Runs the login window against a vault folder that starts without accounts, covering
 * registration, login, refusals, the move of an older account to the present form and damaged
 * settings. Most tests go through Attempt, which builds a new data module and window, fills the
 * fields, presses one button and returns what the window left behind. State therefore passes from
 * one attempt to the next through the files in the folder alone: the vault and TavroPW.ini. The
 * stored rows are then read from the vault file and compared with what the window reported.
 */
#include "app/vault/fLogin.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <fstream>
#include <regex>

#include "app/vault/DataModule.h"
#include "app/vault/VaultFixture.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVSession.h"
#include "engine/components/QLVTable.h"
#include "gui/GuiTestSupport.h"
#include "platform/gui/QLVMessages.h"
#include "platform/gui/QLVRadioGroup.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

class LoginWindowTest : public vaulttest::TVaultFolderTest {
 protected:
  void SetUp() override {
    TVaultFolderTest::SetUp();
    SetApplicationTitle("TAVRO Keldrin");
    // Empty options give a vault without accounts, which is why one registration later leaves two
    // dumped rows, the header and the new account.
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {});
  }
  // The temporary stream replaces an earlier file and closes at the end of the statement, so the
  // text is complete on disk before the next window reads it.
  void WriteSettings(const std::string& text) { std::ofstream(PathOf("TavroPW.ini")) << text; }

  // What is kept of one attempt after its window is gone. Result starts at -1, which is neither
  // Rejected (0) nor Accepted (1), so a value never filled in cannot pass for either.
  struct TAttempt {
    std::u16string Key;
    int Result = -1;
    QStringList Boxes;
    bool EntryKey = false;
  };

  // One login window: shown, filled, OK pressed (or Cancel); boxes
  // answered with OK.
  TAttempt Attempt(bool registering, const QString& name, const QString& password, const QString& repeated = {},
                   bool cancel = false, const QString& screenshot = {}) {
    // A data module for this attempt alone, so that no open connection or loaded row carries over
    // from the one before.
    TdmZaDo dm;
    TfLogin login(dm, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(FDir));
    login.show();
    // Item 1 is registering and item 0 logging in; the repeated password counts only for the
    // former.
    login.srgLogin->SetItemIndex(registering ? 1 : 0);
    login.sedtLoginName->setText(name);
    login.sedtLogin1->setText(password);
    login.sedtLogin2->setText(repeated);
    if (!screenshot.isEmpty()) test::SaveScreenshot(login, screenshot);
    // Created before the click, because the boxes appear while click() is still running.
    test::TBoxWatcher watcher(QMessageBox::Ok, screenshot.isEmpty() ? QString() : screenshot + "_box");
    (cancel ? login.sbbtnCancel : login.sbbtnOK)->click();
    TAttempt attempt;
    attempt.Key = login.sKey;
    attempt.Result = login.result();
    attempt.Boxes = watcher.Texts();
    attempt.EntryKey = !login.EntryKey().Empty();
    EXPECT_FALSE(login.isVisible());
    // Closed before returning, since the tests go on to read the vault file or start another
    // attempt on it.
    dm.DB_Close();
    return attempt;
  }
};

TEST_F(LoginWindowTest, WithoutASettingsFileTheWindowIsGermanAndEnglishWhenTheFileSaysSo) {
  TdmZaDo dm;
  {
    TfLogin login(dm, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(FDir));
    login.show();
    EXPECT_EQ(login.windowTitle(), "TAVRO Keldrin - Anmelden");
    EXPECT_TRUE(login.sLangFile.endsWith("/TavroPW_DE.lng"));
    EXPECT_EQ(login.slblLoginName->text(), "Benutzername:");
    // The field for the repeated password belongs to registering and appears once item 1 is
    // chosen.
    EXPECT_FALSE(login.sedtLogin2->isVisible());
    test::SaveScreenshot(login, "login_de_login");
    login.srgLogin->SetItemIndex(1);
    EXPECT_TRUE(login.sedtLogin2->isVisible());
    test::SaveScreenshot(login, "login_de_register");
  }
  // Written after the first window is gone; the second one must take its language from the file
  // when it is constructed.
  WriteSettings("[GENERAL]\nLanguage=EN\nSkin=Office2007 Blue (internal)\nSkinDir=C:\\\n");
  TfLogin login(dm, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(FDir));
  login.show();
  EXPECT_EQ(login.windowTitle(), "TAVRO Keldrin - Login");
  EXPECT_EQ(login.slblLoginName->text(), "User name:");
  EXPECT_EQ(login.srgLogin->Items(), QStringList({"Log in", "Register a new user"}));
  EXPECT_EQ(login.srgLogin->ItemIndex(), 0);
  EXPECT_EQ(login.sbbtnCancel->text(), "Cancel");
  test::SaveScreenshot(login, "login_en_login");
  login.srgLogin->SetItemIndex(1);
  test::SaveScreenshot(login, "login_en_register");
}

TEST_F(LoginWindowTest, RegisteringWritesTheDefaultsAndAHashThatPythonAccepts) {
  QElapsedTimer clock;
  clock.start();
  const TAttempt first = Attempt(true, "O'Brien", "pw", "pw", false, "login_de_registered");
  // The whole attempt, window included, has to take at least half a second, so a registration that
  // became much faster fails here.
  EXPECT_GE(clock.elapsed(), 500);
  // An account key is 15 digits, an underscore and the name, with the apostrophe kept as typed.
  EXPECT_TRUE(std::regex_match(WideToUtf8(first.Key), std::regex("^[0-9]{15}_O'Brien$"))) << WideToUtf8(first.Key);
  EXPECT_EQ(first.Result, QDialog::Accepted);
  EXPECT_TRUE(first.EntryKey);
  EXPECT_EQ(first.Boxes, QStringList({"Der Benutzer \"O'Brien\" wurde angelegt."}));

  const auto rows = vaulttest::DumpedRows(PathOf(kVaultFileName), "Options");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(vaulttest::Cell(rows, 1, "OP_User"), "O'Brien");
  // Trimmed before the comparison, so that padding in the column does not count as a difference.
  EXPECT_EQ(vaulttest::Cell(rows, 1, "OP_KEY").trimmed().toStdU16String(), first.Key);
  EXPECT_EQ(vaulttest::Cell(rows, 1, "OP_Skin"), "GPlus (internal)");
  EXPECT_EQ(vaulttest::Cell(rows, 1, "OP_WindowHeight"), "675");
  EXPECT_EQ(vaulttest::Cell(rows, 1, "OP_QrySortCatI"), "1");
  // The dump writes NULL as \N, so a new account starts without a value in this column.
  EXPECT_EQ(vaulttest::Cell(rows, 1, "OP_EBK"), "\\N");
  const std::string hash = vaulttest::Cell(rows, 1, "OP_MPW").toStdString();
  // The stored hash is verified by a separate program, not by the code that made it. The second
  // call shows that the check can also fail.
  EXPECT_EQ(vaulttest::RunOracle({"verify", "pw", hash}), "ok");
  EXPECT_EQ(vaulttest::RunOracle({"verify", "pW", hash}), "bad");

  // A different password does not help: the name alone decides, the key stays empty and the table
  // keeps its two rows.
  const TAttempt again = Attempt(true, "O'Brien", "other", "other");
  EXPECT_TRUE(again.Key.empty());
  ASSERT_EQ(again.Boxes.size(), 1);
  EXPECT_TRUE(again.Boxes[0].startsWith("Der Benutzer \"O'Brien\" existiert bereits.")) << again.Boxes[0].toStdString();
  EXPECT_EQ(vaulttest::DumpedRows(PathOf(kVaultFileName), "Options").size(), 2u);

  const TAttempt login = Attempt(false, "O'Brien", "pw");
  // Logging in returns the key that was made at registration rather than a new one.
  EXPECT_EQ(login.Key, first.Key);
  EXPECT_TRUE(login.Boxes.isEmpty()) << login.Boxes.join("|").toStdString();
  EXPECT_TRUE(login.EntryKey);
}

TEST_F(LoginWindowTest, ANameHoldingSQLMarksRegistersAndLogsInAsTyped) {
  // The name holds characters that SQL or parameter parsing would treat specially: a colon, a
  // question mark, semicolons, a quote and a comment mark. None may be interpreted or lost.
  const QString name = "a:b?c;d'); --";
  const TAttempt registered = Attempt(true, name, "p;w?", "p;w?");
  ASSERT_FALSE(registered.Key.empty()) << registered.Boxes.join("|").toStdString();
  // The key carries the first nine of the name's thirteen characters. With 15 digits and the
  // underscore that makes 25 characters, while the full name stands in OP_User.
  EXPECT_TRUE(WideToUtf8(registered.Key).ends_with("_a:b?c;d')")) << WideToUtf8(registered.Key);
  EXPECT_EQ(Attempt(false, name, "p;w?").Key, registered.Key);
  // The name cut off before the quote finds no account, so the lookup compares the whole name.
  EXPECT_TRUE(Attempt(false, "a:b?c;d", "p;w?").Key.empty());
  const auto rows = vaulttest::DumpedRows(PathOf(kVaultFileName), "Options");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(vaulttest::Cell(rows, 1, "OP_User"), name);
}

TEST_F(LoginWindowTest, AFailedLoginNamesTheCountOfMatchingAccounts) {
  ASSERT_FALSE(Attempt(true, "O'Brien", "pw", "pw").Key.empty());
  // Set after the registration, because the failure texts compared below are the English ones.
  WriteSettings("[GENERAL]\nLanguage=EN\n");
  // Each case misses by one detail: the case of a letter, a leading blank in the name, an unknown
  // name, a trailing blank in the password. Neither field may be trimmed before the check.
  const struct {
    const char* Name;
    const char* Password;
  } failures[] = {{"O'Brien", "pW"}, {" O'Brien", "pw"}, {"Nobody", "pw"}, {"O'Brien", "pw "}};
  for (const auto& f : failures) {
    const TAttempt attempt = Attempt(false, f.Name, f.Password);
    EXPECT_TRUE(attempt.Key.empty()) << f.Name;
    EXPECT_EQ(attempt.Result, QDialog::Rejected);
    EXPECT_FALSE(attempt.EntryKey);
    // A wrong password and an unknown name give the same count of 0, so the text does not tell
    // which of the two was wrong.
    EXPECT_EQ(attempt.Boxes, QStringList({QString("Login failed: 0 matching accounts for the user \"") + f.Name +
                                          "\".\nPlease check the user name and the master password."}));
  }
}

TEST_F(LoginWindowTest, IncompleteOrDifferingInputEndsWithoutARow) {
  WriteSettings("[GENERAL]\nLanguage=EN\n");
  // Blanks alone count as an empty field. In the third case the repeated password is both blank
  // and different, and the expected box shows that the check for empty fields comes first. The
  // last case differs by one trailing blank, so the passwords are compared untrimmed.
  const struct {
    bool Registering;
    const char* Name;
    const char* Password;
    const char* Repeated;
    const char* Box;
  } cases[] = {
      {false, "  ", "pw", "", "Please fill in every field."},
      {false, "O'Brien", "   ", "", "Please fill in every field."},
      {true, "O'Brien", "pw", " ", "Please fill in every field."},
      {true, "O'Brien", "pw", "pW", "The two passwords differ."},
      {true, "O'Brien", "pw", "pw ", "The two passwords differ."},
  };
  for (const auto& c : cases) {
    const TAttempt attempt = Attempt(c.Registering, c.Name, c.Password, c.Repeated);
    EXPECT_TRUE(attempt.Key.empty());
    EXPECT_EQ(attempt.Boxes, QStringList({c.Box})) << c.Name << "/" << c.Password << "/" << c.Repeated;
  }
  // The input would be accepted with OK, so the missing row is due to Cancel alone.
  const TAttempt cancelled = Attempt(true, "O'Brien", "pw", "pw", true);
  EXPECT_TRUE(cancelled.Key.empty());
  EXPECT_TRUE(cancelled.Boxes.isEmpty());
  // One row is the header, so no case above has created an account.
  EXPECT_EQ(vaulttest::DumpedRows(PathOf(kVaultFileName), "Options").size(), 1u);
}

TEST_F(LoginWindowTest, LongNamesAndPasswordsAreCheckedWithoutHarm) {
  // Ten thousand characters in both fields must end as an ordinary refusal with one box.
  const QString longText(10000, 'x');
  const TAttempt attempt = Attempt(false, longText, longText);
  EXPECT_TRUE(attempt.Key.empty());
  EXPECT_EQ(attempt.Boxes.size(), 1);
}

TEST_F(LoginWindowTest, AnAccountOfAnOlderVersionLogsInWithItsPassword) {
  // SetUp has already made a vault under this name; it is replaced by one with the legacy column
  // widths and one account.
  std::filesystem::remove(PathOf(kVaultFileName));
  MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {1, 1, 1, TVaultWidths::Legacy});
  EXPECT_TRUE(Attempt(false, "user1", "pW").Key.empty());
  // Taken after the refused login, as the state the blocked attempt below is measured against.
  const auto before = vaulttest::DumpedRows(PathOf(kVaultFileName), "PW");

  // While another program holds the entries for itself the account cannot
  // be moved to today's form: the routine's box, no login, no row changed.
  {
    // Owns the session, database and table created below, so the end of this block releases the
    // table and lets the later login through.
    TComponent other;
    auto* session = new TQLVSession(&other);
    // A session name of its own keeps this connection apart from the one the login window uses.
    // The database and table join it by that name.
    session->SetSessionName("Other");
    auto* database = new TQLVDatabase(&other);
    ConfigureVaultDatabase(*database);
    database->SetDatabaseName("qlvOther");
    database->SetSessionName("Other");
    database->SetDatabaseFileName(Utf8ToWide(PathOf(kVaultFileName)));
    SetVaultDatabasePassword(*database);
    database->Open();
    auto* entries = new TQLVTable(&other);
    entries->SetSessionName("Other");
    entries->SetDatabaseName("qlvOther");
    entries->SetTableName(u"PW");
    // Has to be set before Open, which is when the table is locked.
    entries->SetExclusive(true);
    entries->Open();
    const TAttempt blocked = Attempt(false, "user1", "pw", {}, false, "login_de_migration_blocked");
    EXPECT_TRUE(blocked.Key.empty());
    EXPECT_FALSE(blocked.EntryKey);
    ASSERT_EQ(blocked.Boxes.size(), 1);
    // The box starts with the name of the failing routine, so this is a reported error and not the
    // usual text for a failed login.
    EXPECT_TRUE(blocked.Boxes[0].startsWith("Funktion: fLogin._CheckLogin")) << blocked.Boxes[0].toStdString();
  }
  EXPECT_EQ(vaulttest::DumpedRows(PathOf(kVaultFileName), "PW"), before);

  // The same password works once the table is free, which shows that the blocked attempt left the
  // account usable.
  const TAttempt attempt = Attempt(false, "user1", "pw");
  EXPECT_FALSE(attempt.Key.empty());
  EXPECT_TRUE(attempt.EntryKey);
  EXPECT_TRUE(attempt.Boxes.isEmpty()) << attempt.Boxes.join("|").toStdString();
  auto tables = vaulttest::DumpedTables(PathOf(kVaultFileName));
  // The move has replaced the stored password by a hash that the separate check accepts.
  EXPECT_EQ(vaulttest::RunOracle({"verify", "pw", vaulttest::Cell(tables["Options"], 1, "OP_MPW").toStdString()}), "ok");
  // The entries were converted along with the account: the first one now carries the prefix $1$.
  EXPECT_TRUE(vaulttest::Cell(tables["PW"], 1, "PW_PW").startsWith("$1$"));
  // The hashed account logs in as any other.
  EXPECT_EQ(Attempt(false, "user1", "pw").Key, attempt.Key);
}

TEST_F(LoginWindowTest, CharactersTypedAtTheOKButtonGoNowhere) {
  TdmZaDo dm;
  TfLogin login(dm, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(FDir));
  login.show();
  // eventFilter is public in QObject, so the call compiles whatever access the window class gives
  // its override.
  QObject* filter = &login;  // what the button's events pass through
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  // True means the event is swallowed. Space and Return get false below, because they are the keys
  // that press the button.
  EXPECT_TRUE(filter->eventFilter(login.sbbtnOK, &letter));
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  EXPECT_FALSE(filter->eventFilter(login.sbbtnOK, &space));
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_FALSE(filter->eventFilter(login.sbbtnOK, &enter));
}

}  // namespace
}  // namespace qlv::vault

namespace qlv::vault {
namespace {

TEST_F(LoginWindowTest, DamagedSettingsAndLanguageFilesLeaveAWorkingWindow) {
  std::string binary(4096, '\0');
  // Since 37 is odd, each run of 256 bytes holds every byte value once, zero and line breaks
  // included. For example, i = 7 gives 259, which is stored as 3.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37);
  // The valid section follows the binary part, so the reader has to get past that to find
  // Language=XX. The skin name is one megabyte long.
  WriteSettings(binary + "\n[GENERAL]\nLanguage=XX\nSkin=" + std::string(1 << 20, 'S') + "\nSkinDir=\x01\xff\n");
  QDir().mkpath(QString::fromStdString(PathOf("program")));
  {
    // The inner block closes the stream, so the language file is complete before the window loads
    // it.
    std::ofstream lang(PathOf("program/TavroPW_XX.lng"), std::ios::binary);
    // The entries are well formed but have impossible values: an item count beyond 32 bits, a Kind
    // one above the largest signed 32-bit number, and a Kind that does not fit the widget it
    // names.
    lang << binary << "\n[MESSAGES]\nMsgLoginAllFields=" << std::string(100000, 'm') << "\n"
         << "[fLogin.srgLogin]\nKind=8\nItemCount=99999999999\n"
         << "[fLogin.slblLoginName]\nKind=2147483648\nCaption=x\n"
         << "[fLogin.sedtLogin1]\nKind=1\nCaption=wrong class\n";
  }
  TdmZaDo dm;
  test::TBoxWatcher watcher;
  TfLogin login(dm, QString::fromStdString(PathOf("program")), QString::fromStdString(FDir));
  login.show();
  // The XX file holds no title, and the window must still come up with a usable one.
  EXPECT_EQ(login.windowTitle(), "TAVRO Keldrin - Login");
  EXPECT_TRUE(login.sLangFile.endsWith("/TavroPW_XX.lng"));
  // The window still works: an empty name brings the (huge) warning text.
  login.sbbtnOK->click();
  EXPECT_TRUE(login.sKey.empty());
  ASSERT_FALSE(watcher.Texts().isEmpty());
  // The text comes from the damaged file and must arrive uncut. Only the last box is compared, so
  // earlier boxes would not fail the test.
  EXPECT_EQ(watcher.Texts().last(), QString(100000, 'm'));
}

}  // namespace
}  // namespace qlv::vault
