/*
 * Checks the ways a stored secret gets out of the vault: copied from the main window, copied or
 * shown from the entry editor, and in both places directly or through the master-password panel.
 * The fixture builds a fresh vault for each test and opens a main window as a login would; the
 * tests then trigger its actions and answer the dialogs. What was copied is read back by xclip, a
 * separate process, so this process has to keep handling events meanwhile. The clipboard starts
 * with the text "before", which shows whether anything was released, and tmClear is the timer that
 * later overwrites a copied secret.
 */
#include "app/vault/SecretCommands.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDialog>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <fstream>
#include <functional>
#include <memory>

#include "app/vault/AccountCheck.h"
#include "app/vault/DataModule.h"
#include "app/vault/FormHelpers.h"
#include "app/vault/MainLists.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/VaultText.h"
#include "app/vault/fChangeMPW.h"
#include "app/vault/fKey.h"
#include "app/vault/fMainPW.h"
#include "engine/components/QLVQuery.h"
#include "gui/GuiTestSupport.h"
#include "platform/dataset/QLVField.h"
#include "platform/gui/QLVClipboard.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

QString ScMsg(const char* key, const char* lang = "DE") {
  // The expected texts come from the shipped language file, so rewording a message there does not
  // break the tests.
  return GetLangMessage(key, test::ShippedFile(QString("TavroPW_%1.lng").arg(lang)));
}

void ScWait(int ms) {
  // Waits with the event loop running. A plain sleep would hold back the timers and message boxes
  // the wait is meant for.
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Reads a selection (or, with a target, its list of targets) through
// xclip while this process serves it.
QString ScRead(const char* selection, const char* target = nullptr) {
  QProcess xclip;
  QStringList args{"-o", "-selection", selection};
  if (target != nullptr) args << "-t" << target;
  xclip.start("xclip", args);
  // The wait is cut into slices of 20 ms with events handled in between: xclip asks this process
  // for the text, and a single blocking wait would leave that request unanswered. After ten
  // seconds it gives up and returns what has arrived.
  QElapsedTimer timer;
  timer.start();
  while (!xclip.waitForFinished(20) && timer.elapsed() < 10000) QApplication::processEvents();
  return QString::fromUtf8(xclip.readAllStandardOutput());
}

// Holds the clearing timer while the test reads the clipboard through
// another program: on a loaded machine a read can outlast the delay.
class TScTimerHeld {
 public:
  // The remaining time is taken before the body stops the timer; afterwards it would be lost. It
  // is -1 if the timer was not running.
  explicit TScTimerHeld(QTimer& timer) : FTimer(timer), FLeft(timer.remainingTime()) { FTimer.stop(); }
  ~TScTimerHeld() {
    // A timer that was not running stays off. A running one goes on with what it had left, not
    // with its full delay.
    if (FLeft >= 0) FTimer.start(FLeft);
  }
  // A copy would start the timer a second time when it is destroyed.
  TScTimerHeld(const TScTimerHeld&) = delete;
  TScTimerHeld& operator=(const TScTimerHeld&) = delete;

 private:
  QTimer& FTimer;
  const int FLeft;
};

// What an input box showed.
struct TScShown {
  QString Title, Label, Text;
  // Counts the boxes since the watcher was made; the texts above are those of the latest box.
  int Count = 0;
};

// Answers every input box while it lives, writing down what it showed.
class TScInputWatcher {
 public:
  explicit TScInputWatcher(QString screenshot = {}) : FScreenshot(std::move(screenshot)) {
    // A modal box runs its own event loop and blocks the code that opened it, so the answer has to
    // come from a timer, which still fires inside that loop.
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      // A box can still be the active one at the next tick, so the last one is remembered and not
      // counted twice. The guarded pointer turns null when its box is deleted, so a later box at
      // the same address counts as new.
      if (box == nullptr || box == FLast) return;
      FLast = box;
      // Written down before accept, which ends the box. The new count is worked out from the old
      // record before that is replaced.
      FShown = {box->windowTitle(), box->labelText(), box->textValue(), FShown.Count + 1};
      if (!FScreenshot.isEmpty() && FShown.Count == 1) test::SaveScreenshot(*box, FScreenshot);
      box->accept();
    });
    FTimer.start(10);
  }
  const TScShown& Shown() const { return FShown; }

 private:
  QString FScreenshot;
  QTimer FTimer;
  QPointer<QInputDialog> FLast;
  TScShown FShown;
};

// Accounts A ("user1") and B ("user2"), three categories and ten entries
// each, master password "pw"; entry "Entry n" of A holds the fixture's
// secret n - 1, of B secret n + 9.
class SecretCommandsTest : public vaulttest::TVaultFolderTest {
 protected:
  void SetUp() override {
    TVaultFolderTest::SetUp();
    SetApplicationTitle("TAVRO Keldrin");
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {2, 3, 10});
    // The window and the queries of the tests work on this one connection.
    ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    A = FDM.AccountsNamed(u"user1").at(0).Key;
    B = FDM.AccountsNamed(u"user2").at(0).Key;
    // A known text to start from: where a test still reads "before" at the end, nothing was
    // copied.
    QApplication::clipboard()->setText("before", QClipboard::Clipboard);
  }
  void TearDown() override {
    // The window holds a reference to the data module and its queries, so it goes before the
    // database is closed.
    FWindow.reset();
    FDM.DB_Close();
    TVaultFolderTest::TearDown();
  }
  // The main window of account `user` as the login leaves it, its stored
  // clearing delay one second.
  TfMainPW& Open(const std::u16string& user, bool askPassword) {
    // Written before the window is made, because the window takes both settings from the account's
    // row; the two checks further down confirm that it did.
    Exec({u"UPDATE Options SET OP_Timer = 1, OP_MPWCopyShow = " + std::u16string(askPassword ? u"TRUE" : u"FALSE") +
          u" WHERE OP_KEY = " + QuotedStr(user)});
    // A second call in one test builds the new window first and then destroys the old one, so
    // references to the old window must not be used any more.
    FWindow = std::make_unique<TfMainPW>(FDM, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(FDir));
    FWindow->sUser = user;
    // Does more than check: it fills in the window's entry key, without which no stored secret can
    // be opened.
    EXPECT_TRUE(CheckMasterPassword(FDM, user, u"pw", &FWindow->EntryKey()).has_value());
    FWindow->show();
    // Stopped so that it cannot fire in the middle of a test.
    FWindow->tmRemember->stop();
    EXPECT_EQ(FWindow->iTimer, 1);
    EXPECT_EQ(FWindow->sckbMasterPWforCopyShow->isChecked(), askPassword);
    // The tests send key presses to the grid, and its shortcuts need an active window with the
    // focus in the right place.
    QApplication::setActiveWindow(FWindow.get());
    FWindow->ndbgMain->setFocus();
    return *FWindow;
  }
  void Exec(const TSqlLines& lines) {
    // The query is shared by the helpers, so it is closed again for the next statement.
    ExecSql(*FDM.qryTmp, lines);
    FDM.qryTmp->Close();
  }
  QString CurrentEntryKey() { return Q(TrimBlanks(FDM.qryPW->FieldByName("PW_KEY").AsWideString())); }
  // The fixture's secret of the entry list's current row of account A.
  QString CurrentSecretOfA() {
    const QString desc = Q(TrimBlanks(FDM.qryPW->FieldByName("PW_Desc").AsWideString()));
    // The entry's number is the part after the blank, and the secrets count from zero: "Entry 4"
    // gives secret 3. This holds for account A; those of B are offset by ten.
    return Q(FixtureSecret(desc.section(' ', 1).toInt() - 1));
  }
  std::u16string StoredOf(const std::u16string& pwKey, const char* column) {
    // The column name goes into the statement as it is and the key as a quoted text, so the column
    // has to be a name known to the test.
    OpenSql(*FDM.qryTmp, {u"SELECT " + Utf8ToWide(column) + u" FROM PW WHERE PW_KEY = " + QuotedStr(pwKey)});
    std::u16string value = TrimBlanks(FDM.qryTmp->FieldByName(column).AsWideString());
    FDM.qryTmp->Close();
    return value;
  }
  void SetStored(const QString& pwKey, const char* column, const std::u16string& value) {
    // Writes past the program's own save, which lets a test store texts that a save would not
    // produce.
    Exec({u"UPDATE PW SET " + Utf8ToWide(column) + u" = " + QuotedStr(value) + u" WHERE PW_KEY = " +
          QuotedStr(W(pwKey))});
  }
  // Makes the current entry a mobile-phone entry with PIN, PUK and PUK2
  // sealed as a save does.
  void MakeCurrentMobile(TfMainPW& w) {
    const QString key = CurrentEntryKey();
    Exec({u"UPDATE PW SET PW_CP = TRUE, PW_Username = '' WHERE PW_KEY = " + QuotedStr(W(key))});
    // Kind 0 is the password and is left alone. Kinds 1 to 3 are PW_PIN, PW_PUK and PW_PUK2, and
    // each gets a text naming its column, such as "secret-PW_PIN", so a mix-up shows in the
    // result.
    for (size_t kind = 1; kind < 4; ++kind)
      SetStored(key, kSecretColumns[kind],
                Utf8ToWide(SealSecret(w.EntryKey(), "secret-" + std::string(kSecretColumns[kind]), key.toStdString(),
                                      kSecretColumns[kind])));
    // Reloads the list and returns to the row of this key; the rows fetched before still hold the
    // old values.
    w.sMerkeln = key;
    w.UpdateQuery();
    ASSERT_EQ(CurrentEntryKey(), key);
  }
  // Types into the main window's panel and presses its OK.
  static void TypeAndOK(TfMainPW& w, const QString& password) {
    // Adds to what the edit already holds. An empty password therefore just presses OK on a text
    // put there before.
    QTest::keyClicks(w.sedtMPW, password);
    w.sbtnPWOK->click();
  }
  // The same, answering the boxes it shows.
  static QStringList PanelOK(TfMainPW& w, const QString& password) {
    // The watcher has to exist before OK is pressed, since a message box holds up the click until
    // it is answered.
    test::TBoxWatcher boxes;
    TypeAndOK(w, password);
    return boxes.Texts();
  }

  // Declared before the window, so it would also outlive it if the members were destroyed without
  // TearDown.
  TdmZaDo FDM;
  std::u16string A, B;
  std::unique_ptr<TfMainPW> FWindow;
};

TEST_F(SecretCommandsTest, WithoutTheOptionCtrlRCopiesTheMarkedPasswordAndOverwritesItOnlyWhileItIsThere) {
  TfMainPW& w = Open(A, false);
  // X11 keeps the marked text apart from the clipboard. A copied password must not replace it, or
  // a middle click would paste the secret.
  QApplication::clipboard()->setText("selected elsewhere", QClipboard::Selection);
  w.ndbgMain->selectRow(3);
  const QString secret = CurrentSecretOfA();
  QTest::keyClick(w.ndbgMain, Qt::Key_R, Qt::ControlModifier);
  EXPECT_TRUE(w.tmClear->isActive());
  {
    // Two reads through another program can take longer than the one-second delay, so the clock
    // stands still for them.
    TScTimerHeld held(*w.tmClear);
    EXPECT_EQ(ScRead("clipboard"), secret);
    // Clipboard managers that know this format keep the text out of their history.
    EXPECT_TRUE(ScRead("clipboard", "TARGETS").split('\n').contains("x-kde-passwordManagerHint"));
    EXPECT_EQ(ScRead("primary"), "selected elsewhere");
  }
  EXPECT_TRUE(vaulttest::WaitUntil([&] { return !w.tmClear->isActive(); }));
  EXPECT_EQ(ScRead("clipboard"), TClipboardHolder::Overwritten);
  EXPECT_EQ(ScRead("primary"), "selected elsewhere");

  // Another program's text, put there before the delay ends, stays.
  QTest::keyClick(w.ndbgMain, Qt::Key_R, Qt::ControlModifier);
  // The other program takes over the clipboard, so the text no longer belongs to this process when
  // the delay ends.
  QProcess xclip;
  xclip.start("xclip", {"-i", "-selection", "clipboard"});
  xclip.write("someone else's text");
  xclip.closeWriteChannel();
  // xclip takes over at its own pace; the test goes on once the new text can really be read.
  QElapsedTimer timer;
  timer.start();
  while (ScRead("clipboard") != "someone else's text" && timer.elapsed() < 10000) ScWait(50);
  EXPECT_TRUE(vaulttest::WaitUntil([&] { return !w.tmClear->isActive(); }));
  EXPECT_EQ(ScRead("clipboard"), "someone else's text");
  xclip.kill();
  xclip.waitForFinished();
}

TEST_F(SecretCommandsTest, TheUserNameStartsNoTimerAndIsNeverOverwritten) {
  TfMainPW& w = Open(A, true);
  // The name is copied at once although the option is on: it needs no master password.
  QTest::keyClick(w.ndbgMain, Qt::Key_M, Qt::ControlModifier);
  EXPECT_EQ(ScRead("clipboard"), "user1");
  EXPECT_FALSE(w.tmClear->isActive());
  EXPECT_FALSE(w.spnPW->isVisible());
  // Not even by a delay a password copy started before.
  w.sckbMasterPWforCopyShow->setChecked(false);
  // Starts the delay with a password, which the name then replaces. When the delay ends, the
  // clipboard no longer holds the password and is left alone.
  w.actCopyPW->trigger();
  EXPECT_TRUE(w.tmClear->isActive());
  w.actCopyName->trigger();
  EXPECT_TRUE(vaulttest::WaitUntil([&] { return !w.tmClear->isActive(); }));
  EXPECT_EQ(ScRead("clipboard"), "user1");
  // Nor by the close, which empties the panel's edit.
  w.sckbMasterPWforCopyShow->setChecked(true);
  w.actCopyPW->trigger();
  // Leaves a typed master password in the open panel, so that the close has something to clear
  // away.
  QTest::keyClicks(w.sedtMPW, "pw");
  w.close();
  EXPECT_EQ(ScRead("clipboard"), "user1");
  EXPECT_TRUE(w.sedtMPW->text().isEmpty());
}

TEST_F(SecretCommandsTest, WithTheOptionThePasswordGoesOutOnlyThroughTheRightMasterPassword) {
  TfMainPW& w = Open(A, true);
  int printed = 0;
  // Counts the prints instead of printing, which shows both a missing print and a double one.
  w.PrintWithPasswords = [&] { ++printed; };
  w.ndbgMain->selectRow(5);
  const QString secret = CurrentSecretOfA();

  w.actCopyPW->trigger();
  ASSERT_TRUE(w.spnPW->isVisible());
  EXPECT_TRUE(w.actPWOK->isEnabled());
  EXPECT_TRUE(w.sedtMPW->hasFocus());
  // The panel sits 50 pixels below the grid's header and 10 from the left edge.
  EXPECT_EQ(w.spnPW->y(), w.ndbgMain->horizontalHeader()->geometry().bottom() + 50);
  EXPECT_EQ(w.spnPW->x(), 10);
  test::SaveScreenshot(w, "copy_panel_de");
  EXPECT_EQ(PanelOK(w, "wrong"), QStringList{ScMsg("MsgErrorMPW")});
  EXPECT_FALSE(w.spnPW->isVisible());
  EXPECT_TRUE(w.sedtMPW->text().isEmpty());
  EXPECT_FALSE(w.actPWOK->isEnabled());
  EXPECT_EQ(ScRead("clipboard"), "before");
  EXPECT_FALSE(w.tmClear->isActive());
  // Blanks around the password are part of it; long and control-character
  // texts are only wrong.
  for (const QString& typed : {QString(" pw"), QString(10000, 'p'), QString("p\tw\x01\r\n")}) {
    // The wrong password closed the panel, so it is opened again for each text.
    w.actCopyPW->trigger();
    // Set directly, because a typed tab would move the focus and ten thousand key presses would
    // take long. The call below then presses OK without adding to it.
    w.sedtMPW->setText(typed);
    EXPECT_EQ(PanelOK(w, ""), QStringList{ScMsg("MsgErrorMPW")});
  }
  EXPECT_EQ(ScRead("clipboard"), "before");

  // A print abandoned at the panel, then a copy through it: copied,
  // nothing printed.
  w.actPrintPW->trigger();
  ASSERT_TRUE(w.spnPW->isVisible());
  // The wish to print is remembered while the panel is open. Closing the panel and asking for a
  // copy must not carry it along, or OK would print instead of copying.
  EXPECT_TRUE(w.bPrint);
  QTest::keyClicks(w.sedtMPW, "p");
  QTest::mouseClick(w.slblPWClose, Qt::LeftButton);
  EXPECT_FALSE(w.spnPW->isVisible());
  EXPECT_TRUE(w.sedtMPW->text().isEmpty());
  EXPECT_EQ(CurrentSecretOfA(), secret);  // the click did not reach the grid below
  w.actCopyPW->trigger();
  EXPECT_TRUE(PanelOK(w, "pw").isEmpty());
  EXPECT_EQ(ScRead("clipboard"), secret);
  EXPECT_TRUE(w.tmClear->isActive());
  EXPECT_EQ(printed, 0);

  // Esc in the grid closes the panel too; a print through it prints once.
  w.actPrintPW->trigger();
  QTest::keyClicks(w.sedtMPW, "p");
  QTest::keyClick(w.ndbgMain, Qt::Key_Escape);
  EXPECT_FALSE(w.spnPW->isVisible());
  EXPECT_TRUE(w.sedtMPW->text().isEmpty());
  // Tab in the panel reaches its OK, Enter presses it; neither reaches the
  // grid (which would move its row or open the entry).
  w.actPrintPW->trigger();
  QTest::keyClicks(w.sedtMPW, "pw");
  QTest::keyClick(w.sedtMPW, Qt::Key_Tab);
  EXPECT_TRUE(w.sbtnPWOK->hasFocus());
  EXPECT_EQ(CurrentSecretOfA(), secret);
  // Space presses the focused button, so the whole way through the panel works without a mouse.
  QTest::keyClick(w.sbtnPWOK, Qt::Key_Space);
  EXPECT_EQ(printed, 1);
  w.actCopyPW->trigger();
  QTest::keyClicks(w.sedtMPW, "pw");
  QTest::keyClick(w.sedtMPW, Qt::Key_Return);
  EXPECT_FALSE(w.spnPW->isVisible());
  EXPECT_EQ(ScRead("clipboard"), secret);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // no editor opened
  EXPECT_EQ(printed, 1);
  // The print is used up, so a later copy through the panel cannot repeat it.
  EXPECT_FALSE(w.bPrint);
  // Without the option it prints at once.
  w.sckbMasterPWforCopyShow->setChecked(false);
  w.actPrintPW->trigger();
  EXPECT_EQ(printed, 2);
  EXPECT_FALSE(w.spnPW->isVisible());
}

TEST_F(SecretCommandsTest, AMobilePhoneEntryCopiesNeitherNameNorPassword) {
  // With the option on, the refusal has to come before the panel, not after the master password
  // was typed.
  for (bool ask : {false, true}) {
    TfMainPW& w = Open(A, ask);
    MakeCurrentMobile(w);
    test::TBoxWatcher boxes;
    w.actCopyName->trigger();
    w.actCopyPW->trigger();
    EXPECT_EQ(boxes.Texts(), QStringList({ScMsg("MsgNoMobile"), ScMsg("MsgNoMobile")}));
    EXPECT_FALSE(w.spnPW->isVisible());
    EXPECT_FALSE(w.tmClear->isActive());
    EXPECT_EQ(ScRead("clipboard"), "before");
  }
}

// A stored password that does not open releases nothing: a box, the
// clipboard as it was, no timer; through the panel too.
TEST_F(SecretCommandsTest, ADamagedOrForeignPasswordReleasesNothing) {
  TfMainPW& w = Open(A, false);
  const QString key = CurrentEntryKey();
  const std::u16string sealed = StoredOf(W(key), "PW_PW");
  ASSERT_TRUE(sealed.starts_with(u"$1$"));
  // Properly sealed, but for the other account, so it does not open with the key of A.
  OpenSql(*FDM.qryTmp, {u"SELECT PW_PW FROM PW WHERE OP_KEY = " + QuotedStr(B)});
  const std::u16string ofB = TrimBlanks(FDM.qryTmp->FieldByName("PW_PW").AsWideString());
  FDM.qryTmp->Close();
  std::u16string flipped = sealed;
  // Changes one character in the middle to another letter: an A becomes B, anything else becomes
  // A. The length stays, so the damage has to be noticed from the content.
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == u'A' ? u'B' : u'A';
  const struct {
    const char* Name;
    std::u16string Value;
  } cases[] = {
      {"cut off", sealed.substr(0, sealed.size() - 6)},
      {"another user's", ofB},
      {"a flipped bit", flipped},
      {"not sealed", u"Secret-0000000000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetStored(key, "PW_PW", c.Value);
    // The list must be read again, or the copy would still use the sound value fetched earlier.
    w.sMerkeln = key;
    w.UpdateQuery();
    for (bool ask : {false, true}) {
      w.sckbMasterPWforCopyShow->setChecked(ask);
      test::TBoxWatcher boxes;
      w.actCopyPW->trigger();
      if (ask) TypeAndOK(w, "pw");
      // Gives a second box time to appear, so that the count below means exactly one.
      ScWait(50);
      ASSERT_EQ(boxes.Texts().size(), 1);
      EXPECT_TRUE(boxes.Texts()[0].contains(ScMsg("MsgErrorGeneral")));
      // The message must not quote the secret either.
      EXPECT_FALSE(boxes.Texts()[0].contains("Secret-"));
      EXPECT_EQ(ScRead("clipboard"), "before");
      EXPECT_FALSE(w.tmClear->isActive());
    }
  }
}

TEST_F(SecretCommandsTest, TheGeneratorsCopyArmsTheClearingTimer) {
  TfMainPW& w = Open(A, true);
  QString generated;
  // Set up before the key press, because the modal dialog keeps that call from returning until it
  // is closed.
  vaulttest::OnNextDialog<TfKey>([&](TfKey& key) {
    EXPECT_EQ(key.windowTitle(), "TAVRO Keldrin - Neues Passwort erzeugen");
    key.actKeyCreate->trigger();
    generated = key.sedtKey->text();
    key.actKeyCopy->trigger();
    key.actKeyCancel->trigger();
  });
  QTest::keyClick(w.ndbgMain, Qt::Key_G, Qt::ControlModifier);
  // The handler fills this in, so the check also fails if the generator never opened.
  ASSERT_EQ(generated.size(), 12);
  EXPECT_TRUE(w.tmClear->isActive());
  {
    TScTimerHeld held(*w.tmClear);
    EXPECT_EQ(ScRead("clipboard"), generated);
  }
  EXPECT_TRUE(vaulttest::WaitUntil([&] { return !w.tmClear->isActive(); }));
  EXPECT_EQ(ScRead("clipboard"), TClipboardHolder::Overwritten);
}

// The change dialog's generator button opens the generator over it; after
// a change the main window copies with the new key.
TEST_F(SecretCommandsTest, TheChangeWindowOpensTheGeneratorAndLeavesTheWindowCopying) {
  TfMainPW& w = Open(A, false);
  const QString secret = CurrentSecretOfA();
  bool generatorSeen = false;
  vaulttest::OnNextDialog<TfChangeMPW>([&](TfChangeMPW& change) {
    EXPECT_EQ(change.windowTitle(), "TAVRO Keldrin - Master-Passwort ändern");
    // Set up inside the first handler, since the generator is the next dialog only once the change
    // window is open.
    vaulttest::OnNextDialog<TfKey>([&](TfKey& key) {
      // As a child of the change window the generator lies above it and not above the main window.
      generatorSeen = key.parentWidget() == &change;
      key.actKeyCancel->trigger();
    });
    change.sBitBtn1->click();
    change.sedtPWOld->setText("pw");
    change.sedtPWNew1->setText("new password");
    change.sedtPWNew2->setText("new password");
    {
      // A refused change would say so in a box; no box means the new password was taken.
      test::TBoxWatcher boxes;
      change.sbtnMPWOK->click();
      EXPECT_TRUE(boxes.Texts().isEmpty());
    }
    change.actMPWCancel->trigger();
  });
  w.actChangeMPW->trigger();
  EXPECT_TRUE(generatorSeen);
  EXPECT_FALSE(CheckMasterPassword(FDM, A, u"pw").has_value());
  // Reads the entries again before copying, so the list holds what the change stored.
  w.UpdateQuery();
  w.actCopyPW->trigger();
  EXPECT_EQ(ScRead("clipboard"), secret);
  w.sckbMasterPWforCopyShow->setChecked(true);
  w.actCopyPW->trigger();
  // The panel has to follow the change as well: the old password is now a wrong one, while the
  // secret behind the new one is the same as before.
  EXPECT_EQ(PanelOK(w, "pw"), QStringList{ScMsg("MsgErrorMPW")});
  w.actCopyPW->trigger();
  EXPECT_TRUE(PanelOK(w, "new password").isEmpty());
  EXPECT_EQ(ScRead("clipboard"), secret);
}

TEST_F(SecretCommandsTest, ThePanelInEnglish) {
  // The temporary stream is closed at the end of this statement, so the settings are on disk
  // before the window is made and reads its language.
  std::ofstream(PathOf("TavroPW.ini")) << "[GENERAL]\nLanguage=EN\n[LANG]\nDE=Deutsch\nEN=English\n";
  TfMainPW& w = Open(A, true);
  w.actCopyPW->trigger();
  QTest::keyClicks(w.sedtMPW, "abc");
  test::SaveScreenshot(w, "copy_panel_en");
  EXPECT_EQ(PanelOK(w, ""), QStringList{ScMsg("MsgErrorMPW", "EN")});
}

TEST(SecretCommandsLanguageTest, BothLanguageFilesHoldEveryMessageTheCommandsShow) {
  for (const char* code : {"DE", "EN"}) {
    // Kept by hand: a message newly shown by the commands has to be added here and to both
    // language files.
    for (const char* key : {"MsgNoMobile", "MsgErrorMPW", "MsgErrorPWNotYours", "MsgPWTip", "MsgErrorGeneral", "MsgPWReal",
                            "MsgPWReal2", "MsgPWPIN", "MsgPWPIN2", "MsgPWPUK", "MsgPWPUK2", "MsgPWPUK_2", "MsgPWPUK_22"})
      EXPECT_FALSE(ScMsg(key, code).trimmed().isEmpty()) << code << " " << key;
  }
}

// ---------------------------------------------------------------- the editor's show and copy

// The parts of the entry editor the commands use, over the current row of
// the entry list (or none, for a new entry).
class TScEditor {
 public:
  explicit TScEditor(QWidget* parent) : Window(parent) {
    Panel = new QWidget(&Window);
    PasswordEdit = new QLineEdit(Panel);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    OK = new QAction(&Window);
    OK->setEnabled(false);
    // The loop variable is a reference to the pointer, so the array itself is filled.
    for (QLineEdit*& edit : Edits) edit = new QLineEdit(&Window);
    Panel->hide();
  }
  TSecretEditor Parts(TdmZaDo& dm) {
    TSecretEditor parts;
    parts.Window = &Window;
    parts.Panel = Panel;
    parts.PasswordEdit = PasswordEdit;
    parts.OK = OK;
    // Asked at each use, so a test can switch IsNew or Mobile after the parts were handed over.
    // Null means there is no stored row.
    parts.Source = [this, &dm]() -> TQLVQuery* { return IsNew ? nullptr : dm.qryPW; };
    parts.Mobile = [this] { return Mobile; };
    parts.Edits = Edits;
    // Kind and Copy are handed over by address: the commands write into these fields and the tests
    // read and set them. This object must therefore outlive the commands made from it.
    parts.Kind = &Kind;
    parts.Copy = &Copy;
    return parts;
  }

  QDialog Window;
  // The window is the parent of these widgets, directly or through the panel, and deletes them.
  QWidget* Panel;
  QLineEdit* PasswordEdit;
  QAction* OK;
  std::array<QLineEdit*, 4> Edits;
  bool IsNew = false;
  bool Mobile = false;
  // 0 is the password, 1 to 3 are PIN, PUK and PUK2, and -1 means that no field is chosen.
  int Kind = 0;
  bool Copy = false;
};

class EntrySecretsTest : public SecretCommandsTest {
 protected:
  TEntrySecrets& Editor(TfMainPW& w) {
    FEditor = std::make_unique<TScEditor>(&w);
    FEditor->Window.show();
    FSecrets = std::make_unique<TEntrySecrets>(FDM, w, FEditor->Parts(FDM));
    return *FSecrets;
  }
  void TypeAndOK(const QString& password) {
    // Replaces the text and calls the commands directly, unlike the main window's version, which
    // types and clicks.
    FEditor->PasswordEdit->setText(password);
    FSecrets->PanelOK();
  }
  QStringList EditorOK(const QString& password) {
    test::TBoxWatcher boxes;
    TypeAndOK(password);
    return boxes.Texts();
  }
  void TearDown() override {
    // The commands point into the editor, so they go first. The editor's dialog has the main
    // window as parent but is a plain member, so it must be gone before that window deletes its
    // children.
    FSecrets.reset();
    FEditor.reset();
    SecretCommandsTest::TearDown();
  }

  std::unique_ptr<TScEditor> FEditor;
  std::unique_ptr<TEntrySecrets> FSecrets;
};

TEST_F(EntrySecretsTest, ShowGivesTheStoredSecretNotTheEditedText) {
  TfMainPW& w = Open(A, false);
  w.ndbgMain->selectRow(2);
  TEntrySecrets& secrets = Editor(w);
  // Differs from the stored secret, so the box shows which of the two was taken.
  FEditor->Edits[0]->setText("edited, not saved");
  TScInputWatcher boxes("show_secret_de");
  secrets.ShowSecret(0);
  EXPECT_EQ(boxes.Shown().Count, 1);
  EXPECT_EQ(boxes.Shown().Title, ScMsg("MsgPWReal"));
  EXPECT_EQ(boxes.Shown().Label, ScMsg("MsgPWReal2"));
  EXPECT_EQ(boxes.Shown().Text, CurrentSecretOfA());
  EXPECT_EQ(ScRead("clipboard"), "before");
  EXPECT_FALSE(FEditor->Copy);

  // Each kind of a mobile-phone entry shows its own column with its own texts.
  MakeCurrentMobile(w);
  FEditor->Mobile = true;
  // Easily mixed up: MsgPWPUK2 is the prompt for the PUK, while the second PUK has the caption
  // MsgPWPUK_2 and the prompt MsgPWPUK_22.
  const char* captions[] = {"MsgPWReal", "MsgPWPIN", "MsgPWPUK", "MsgPWPUK_2"};
  const char* prompts[] = {"MsgPWReal2", "MsgPWPIN2", "MsgPWPUK2", "MsgPWPUK_22"};
  for (int kind = 1; kind < 4; ++kind) {
    secrets.ShowSecret(kind);
    // The password's box was the first, so kind 1 brings the second.
    EXPECT_EQ(boxes.Shown().Count, kind + 1);
    EXPECT_EQ(boxes.Shown().Title, ScMsg(captions[kind]));
    EXPECT_EQ(boxes.Shown().Label, ScMsg(prompts[kind]));
    EXPECT_EQ(boxes.Shown().Text, QString("secret-") + kSecretColumns[static_cast<size_t>(kind)]);
  }
}

TEST_F(EntrySecretsTest, CopyChoosesThePasswordOrTheLastEnteredMobileSecret) {
  TfMainPW& w = Open(A, false);
  TEntrySecrets& secrets = Editor(w);
  const QString password = CurrentSecretOfA();
  // Without a mobile entry the kind does not matter. With one, 0 and -1 both fall back to the PIN,
  // as neither names a mobile secret.
  const struct {
    bool Mobile;
    int Kind;
    QString Expected;
  } cases[] = {
      {false, 0, password},          {false, 1, password},          {false, 3, password},
      {true, 0, "secret-PW_PIN"},    {true, 1, "secret-PW_PIN"},    {true, 2, "secret-PW_PUK"},
      {true, 3, "secret-PW_PUK2"},   {true, -1, "secret-PW_PIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    // The editor's flag still has the value of the case before, so the row is converted once, at
    // the first mobile case.
    if (c.Mobile && !FEditor->Mobile) MakeCurrentMobile(w);
    FEditor->Mobile = c.Mobile;
    FEditor->Kind = c.Kind;
    // Stopped, so that a running timer at the end of the case can only come from this copy.
    w.tmClear->stop();
    secrets.Copy();
    EXPECT_EQ(ScRead("clipboard"), c.Expected);
    EXPECT_EQ(FEditor->Kind, -1);
    EXPECT_FALSE(FEditor->Copy);
    EXPECT_TRUE(w.tmClear->isActive());
  }
  // A second copy right after takes the PIN.
  FEditor->Kind = 3;
  secrets.Copy();
  secrets.Copy();
  EXPECT_EQ(ScRead("clipboard"), "secret-PW_PIN");
}

TEST_F(EntrySecretsTest, ThePanelChecksThePasswordAndKeepsShowAndCopyApart) {
  TfMainPW& w = Open(A, true);
  TEntrySecrets& secrets = Editor(w);
  const QString password = CurrentSecretOfA();
  TScInputWatcher inputs;

  // A copy abandoned at "X" does not make the next show a copy.
  secrets.Copy();
  EXPECT_TRUE(FEditor->Panel->isVisible());
  EXPECT_TRUE(FEditor->Copy);
  // Hides the panel without going through OK, so the copy flag is still set when the show is asked
  // for.
  FEditor->Panel->hide();
  secrets.ShowSecret(0);
  EXPECT_FALSE(FEditor->Copy);
  EXPECT_TRUE(FEditor->Panel->isVisible());
  EXPECT_TRUE(EditorOK("pw").isEmpty());
  EXPECT_EQ(inputs.Shown().Count, 1);
  EXPECT_EQ(inputs.Shown().Text, password);
  EXPECT_EQ(ScRead("clipboard"), "before");

  // A wrong password hides the panel, empties its edit and says so.
  secrets.Copy();
  EXPECT_EQ(EditorOK("wrong"), QStringList{ScMsg("MsgErrorPWNotYours")});
  EXPECT_FALSE(FEditor->Panel->isVisible());
  EXPECT_TRUE(FEditor->PasswordEdit->text().isEmpty());
  EXPECT_FALSE(FEditor->OK->isEnabled());
  // A wrong password does not drop the request: the flag stays set, unlike after a copy that went
  // through.
  EXPECT_TRUE(FEditor->Copy);
  EXPECT_EQ(ScRead("clipboard"), "before");
  EXPECT_EQ(inputs.Shown().Count, 1);
  // The copy still pending goes out with the right one.
  secrets.Copy();
  EXPECT_TRUE(EditorOK("pw").isEmpty());
  EXPECT_EQ(ScRead("clipboard"), password);
  EXPECT_TRUE(w.tmClear->isActive());

  // Another field changed after the show was asked for: a tip instead.
  secrets.ShowSecret(0);
  // What the editor reports when no secret field is chosen any more. The password is right, yet
  // nothing is shown.
  FEditor->Kind = -1;
  EXPECT_EQ(EditorOK("pw"), QStringList{ScMsg("MsgPWTip")});
  EXPECT_EQ(inputs.Shown().Count, 1);
}

// Secrets that do not open show a box and nothing else, on every road.
TEST_F(EntrySecretsTest, ADamagedSecretIsNeitherShownNorCopied) {
  TfMainPW& w = Open(A, false);
  const QString key = CurrentEntryKey();
  const std::u16string sealed = StoredOf(W(key), "PW_PW");
  SetStored(key, "PW_PW", sealed.substr(0, 30));
  w.sMerkeln = key;
  w.UpdateQuery();
  TEntrySecrets& secrets = Editor(w);
  TScInputWatcher inputs;
  // Two options times show and copy make four roads, directly and through the panel, and each must
  // end in one box.
  for (bool ask : {false, true}) {
    w.sckbMasterPWforCopyShow->setChecked(ask);
    for (bool copy : {false, true}) {
      test::TBoxWatcher boxes;
      if (copy)
        secrets.Copy();
      else
        secrets.ShowSecret(0);
      if (ask) TypeAndOK("pw");
      ScWait(50);
      ASSERT_EQ(boxes.Texts().size(), 1);
      EXPECT_TRUE(boxes.Texts()[0].contains(ScMsg("MsgErrorGeneral")));
    }
  }
  // Zero over all four rounds: a box with an empty or damaged text would count as well.
  EXPECT_EQ(inputs.Shown().Count, 0);
  EXPECT_EQ(ScRead("clipboard"), "before");
  EXPECT_FALSE(w.tmClear->isActive());
}

// A new entry has no stored row: what was typed is what shows and copies.
TEST_F(EntrySecretsTest, ANewEntryShowsAndCopiesWhatWasTyped) {
  TfMainPW& w = Open(A, false);
  TEntrySecrets& secrets = Editor(w);
  // The source now gives null, so the text has to come from the edit.
  FEditor->IsNew = true;
  FEditor->Edits[0]->setText("typed");
  TScInputWatcher inputs;
  secrets.ShowSecret(0);
  EXPECT_EQ(inputs.Shown().Text, "typed");
  secrets.Copy();
  EXPECT_EQ(ScRead("clipboard"), "typed");
}

TEST_F(EntrySecretsTest, TheShowBoxInEnglish) {
  std::ofstream(PathOf("TavroPW.ini")) << "[GENERAL]\nLanguage=EN\n[LANG]\nDE=Deutsch\nEN=English\n";
  TfMainPW& w = Open(A, false);
  TEntrySecrets& secrets = Editor(w);
  TScInputWatcher inputs("show_secret_en");
  secrets.ShowSecret(0);
  // Compared with the English file, so a box that stayed in German would fail here.
  EXPECT_EQ(inputs.Shown().Title, ScMsg("MsgPWReal", "EN"));
  EXPECT_EQ(inputs.Shown().Text, CurrentSecretOfA());
}

}  // namespace
}  // namespace qlv::vault
