#include "app/vault/TrayLock.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QScreen>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

#include "app/vault/AccountCheck.h"
#include "app/vault/DataModule.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/VaultText.h"
#include "app/vault/fLogin2.h"
#include "app/vault/fMainPW.h"
#include "engine/components/QLVQuery.h"
#include "gui/GuiTestSupport.h"
#include "platform/dataset/QLVField.h"
#include "platform/gui/QLVLanguage.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

const QString kLockLangDE = QString(QLV_SOURCE_DIR) + "/app/files/TavroPW_DE.lng";
const QString kLockLangEN = QString(QLV_SOURCE_DIR) + "/app/files/TavroPW_EN.lng";

// Account "user1" (password "pw") with three entries; the main window
// opened with the entries' key the login gave, and a notification area
// when the test starts one.
class TrayLockTest : public vaulttest::TVaultFolderTest {
 protected:
  void SetUp() override {
    TVaultFolderTest::SetUp();
    SetApplicationTitle("TAVRO Keldrin");
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {1, 1, 3});
    ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    TEntryKey key;
    const TAccountCheck check = CheckAccountPassword(FDM, u"user1", u"pw", key);
    ASSERT_EQ(check.Verified, 1);
    FKey = check.Key;
    FWindow = std::make_unique<TfMainPW>(FDM, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(FDir));
    FWindow->sUser = FKey;
    FWindow->EntryKey().Assign(key.Bytes());
    FWindow->ChooseSkin = [](QString&, QString&) { return false; };
    FWindow->show();
  }
  void TearDown() override {
    FWindow.reset();
    FDM.DB_Close();
    if (FTrayer.state() != QProcess::NotRunning) {
      FTrayer.terminate();
      if (!FTrayer.waitForFinished(5000)) FTrayer.kill();
      FTrayer.waitForFinished(5000);
    }
    TVaultFolderTest::TearDown();
  }
  // Starts a notification area on the test's display.
  void StartTray() {
    FTrayer.start("trayer", {"--edge", "top", "--align", "right", "--height", "24", "--widthtype", "request"});
    ASSERT_TRUE(FTrayer.waitForStarted(10000));
    vaulttest::WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 60000);
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "trayer did not come up";
  }
  void Minimise() {
    FWindow->showMinimized();
    vaulttest::WaitUntil([this] { return Locked(); }, 10000);
    QApplication::processEvents();
  }
  // Runs the icon's open command, answering the unlock dialog with
  // `password` (Esc when none); answers the boxes it shows.
  QStringList Unlock(const std::optional<QString>& password, const QString& screenshot = {}) {
    vaulttest::OnNextDialog<TfLogin2>([password, screenshot](TfLogin2& dialog) {
      if (!screenshot.isEmpty()) test::SaveScreenshot(dialog, screenshot);
      if (!password) {
        QTest::keyClick(dialog.sedtMPW, Qt::Key_Escape);
        return;
      }
      dialog.sedtMPW->setText(*password);
      dialog.sbtnOK->click();
    });
    test::TBoxWatcher boxes;
    FWindow->actTrayOpen->trigger();
    return boxes.Texts();
  }
  // Whether the window's entry key opens entry "Entry 1"'s password.
  bool FirstSecretOpens() {
    RunQuery(*FDM.qryTmp, {u"SELECT PW_KEY, PW_PW FROM PW WHERE PW_Desc = 'Entry 1'"}, true, {});
    const std::string pwKey = WideToUtf8(TrimBlanks(FDM.qryTmp->FieldByName("PW_KEY").AsWideString()));
    const std::string stored = WideToUtf8(FDM.qryTmp->FieldByName("PW_PW").AsWideString());
    FDM.qryTmp->Close();
    if (FWindow->EntryKey().Empty()) return false;
    const std::optional<std::string> plain = OpenSecret(FWindow->EntryKey(), stored, pwKey, "PW_PW");
    return plain && Utf8ToWide(*plain) == FixtureSecret(0);
  }
  static QString Msg(const char* key) { return GetLangMessage(key, kLockLangDE); }
  bool Locked() const { return FWindow->findChild<TTrayLock*>()->Locked(); }

  TdmZaDo FDM;
  std::u16string FKey;
  std::unique_ptr<TfMainPW> FWindow;
  QProcess FTrayer;
};

TEST_F(TrayLockTest, MinimisingLocksAndTheRightPasswordBringsTheWindowAndItsKeyBack) {
  StartTray();
  ASSERT_TRUE(FirstSecretOpens());
  EXPECT_FALSE(FWindow->TrayIcon1->isVisible());
  Minimise();
  EXPECT_TRUE(Locked());
  EXPECT_FALSE(FWindow->isVisible());
  EXPECT_TRUE(FWindow->TrayIcon1->isVisible());
  EXPECT_EQ(FWindow->TrayIcon1->toolTip(), "TAVRO Keldrin");
  EXPECT_FALSE(FWindow->TrayIcon1->icon().isNull());
  EXPECT_TRUE(FWindow->EntryKey().Empty());
  EXPECT_FALSE(FirstSecretOpens());
  // The notification area at the top right, the icon in it.
  vaulttest::WaitUntil([] { return false; }, 300);
  QDir().mkpath(QLV_SCREENSHOT_DIR);
  QGuiApplication::primaryScreen()
      ->grabWindow(0, 1280 - 200, 0, 200, 40)
      .save(QString(QLV_SCREENSHOT_DIR) + "/tray_locked.png");

  EXPECT_EQ(Unlock(QString("pw"), "unlock_de"), QStringList());
  EXPECT_FALSE(Locked());
  EXPECT_TRUE(FWindow->isVisible());
  EXPECT_FALSE(FWindow->isMinimized());
  EXPECT_FALSE(FWindow->TrayIcon1->isVisible());
  EXPECT_TRUE(FirstSecretOpens());

  // It locks again the next time.
  Minimise();
  EXPECT_FALSE(FWindow->isVisible());
  EXPECT_TRUE(FWindow->EntryKey().Empty());
}

// One attempt per dialog: each refusal leaves the window hidden, the icon
// shown and no key; a later right password still opens it.
TEST_F(TrayLockTest, AWrongPasswordOrCancelLeavesTheWindowLocked) {
  StartTray();
  Minimise();
  ASSERT_TRUE(Locked());
  struct {
    const char* What;
    std::optional<QString> Password;
    QStringList Boxes;
  } cases[] = {
      {"wrong", QString("PW"), {Msg("MsgErrorMPW")}},
      {"blank", QString(""), {Msg("MsgErrorMPW")}},
      {"10,000 characters", QString(10000, QChar('p')), {Msg("MsgErrorMPW")}},
      {"control characters", QString::fromUtf16(u"p\u0001w\t\r\n\u001b\u007f"), {Msg("MsgErrorMPW")}},
      {"the password with a blank after it", QString("pw "), {Msg("MsgErrorMPW")}},
      {"Esc", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Unlock(c.Password), c.Boxes) << c.What;
    EXPECT_TRUE(Locked()) << c.What;
    EXPECT_FALSE(FWindow->isVisible()) << c.What;
    EXPECT_TRUE(FWindow->TrayIcon1->isVisible()) << c.What;
    EXPECT_TRUE(FWindow->EntryKey().Empty()) << c.What;
  }
  EXPECT_EQ(Unlock(QString("pw")), QStringList());
  EXPECT_TRUE(FWindow->isVisible());
  EXPECT_TRUE(FirstSecretOpens());
}

// The unlock dialog is the only window shown while locked: its closing
// must not read as the program's last window closing.
TEST_F(TrayLockTest, TheProgramRunsOnAfterARefusedUnlock) {
  StartTray();
  Minimise();
  ASSERT_TRUE(Locked());
  QStringList boxes;
  bool ranOn = false;
  QTimer::singleShot(0, FWindow.get(), [&] {
    boxes = Unlock(QString("wrong"));
    boxes += Unlock(std::nullopt);
    QTimer::singleShot(500, [&ranOn] {
      ranOn = true;
      QApplication::quit();
    });
  });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [] { QApplication::quit(); });
  watchdog.start(30000);
  QApplication::exec();
  EXPECT_TRUE(ranOn) << "the program ended with the unlock dialog";
  EXPECT_EQ(boxes, QStringList{Msg("MsgErrorMPW")});
  EXPECT_TRUE(Locked());
  EXPECT_TRUE(FDM.DBqlvPW->Connected());
}

// Exit from the icon's menu closes the locked window by its usual close:
// the options are saved, the vault closed and the program ends.
TEST_F(TrayLockTest, ExitFromTheIconsMenuSavesTheOptionsAndEndsTheProgram) {
  StartTray();
  FWindow->sckbMasterPWforCopyShow->setChecked(false);
  Minimise();
  ASSERT_TRUE(Locked());
  ASSERT_TRUE(FWindow->TrayIcon1->contextMenu()->actions().contains(FWindow->actCloseProggi));
  bool timedOut = false;
  QTimer::singleShot(0, FWindow.get(), [this] { FWindow->actCloseProggi->trigger(); });
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&timedOut] {
    timedOut = true;
    QApplication::quit();
  });
  watchdog.start(20000);
  QApplication::exec();
  EXPECT_FALSE(timedOut) << "the program went on after its window closed";
  EXPECT_FALSE(FDM.DBqlvPW->Connected());
  const std::vector<QStringList> options = vaulttest::DumpedRows(PathOf(kVaultFileName), "Options");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(vaulttest::Cell(options, 1, "OP_MPWCopyShow"), "FALSE");
}

// Without a notification area the window could not come back: minimising
// leaves it minimised, reachable as any other window, its key kept.
TEST_F(TrayLockTest, WithoutANotificationAreaMinimisingLocksNothing) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  FWindow->showMinimized();
  vaulttest::WaitUntil([] { return false; }, 300);
  EXPECT_FALSE(Locked());
  EXPECT_TRUE(FWindow->isVisible());
  EXPECT_FALSE(FWindow->TrayIcon1->isVisible());
  EXPECT_TRUE(FirstSecretOpens());
  FWindow->showNormal();
  EXPECT_TRUE(FWindow->isVisible());
  // The open command does nothing while nothing is locked.
  test::TBoxWatcher boxes;
  FWindow->actTrayOpen->trigger();
  EXPECT_EQ(boxes.Boxes(), 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// A window opened from the main one would stay on the screen: while one is
// open, minimising locks nothing.
TEST_F(TrayLockTest, WhileAWindowOpenedFromItIsOpenMinimisingLocksNothing) {
  StartTray();
  bool lockedMeanwhile = true;
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [&, poll] {
    QWidget* dialog = QApplication::activeModalWidget();
    if (dialog == nullptr) return;
    poll->stop();
    poll->deleteLater();
    FWindow->showMinimized();
    vaulttest::WaitUntil([] { return false; }, 300);
    lockedMeanwhile = Locked() || !FWindow->isVisible() || FWindow->EntryKey().Empty();
    dialog->close();
  });
  poll->start(20);
  FWindow->actAbout->trigger();
  EXPECT_FALSE(lockedMeanwhile);
  EXPECT_FALSE(Locked());
  EXPECT_TRUE(FirstSecretOpens());
}

class UnlockDialogTest : public TrayLockTest {};

TEST_F(UnlockDialogTest, TitleAndTextsFollowTheLanguage) {
  struct {
    QString Lang, File, Title, Label, Shot;
  } cases[] = {
      {"DE", kLockLangDE, "TAVRO Keldrin - Gesperrt", "Master-Passwort:", "unlock_dialog_de"},
      {"EN", kLockLangEN, "TAVRO Keldrin - Locked", "Master password:", "unlock_dialog_en"},
      // The title follows the code even without a language file.
      {"EN", QString(QLV_SOURCE_DIR) + "/app/files/TavroPW_XX.lng", "TAVRO Keldrin - Locked", "_Master-Passwort", {}}};
  for (const auto& c : cases) {
    TEntryKey key;
    TfLogin2 dialog(FDM, FKey, key, c.Lang, c.File);
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), c.Title);
    EXPECT_EQ(dialog.slblMPW->text(), c.Label);
    EXPECT_EQ(dialog.sedtMPW->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog.bOK);
    if (c.Shot.isEmpty()) continue;
    test::SaveScreenshot(dialog, c.Shot);
    test::TBoxWatcher boxes;
    ApplyLangCaptions(&dialog, c.File, true);
    EXPECT_EQ(boxes.Boxes(), 0) << c.Lang.toStdString();
  }
}

TEST_F(UnlockDialogTest, OnlyTheAccountsOwnPasswordOpensAndTheEditIsEmptiedEitherWay) {
  // Another account's password opens nothing of this one.
  FDM.AddAccount(u"999999999999999_other", u"other", Utf8ToWide(HashMasterPassword("other")));
  struct {
    std::u16string Key;
    QString Password;
    bool Opens;
  } cases[] = {{FKey, "pw", true}, {FKey, "other", false}, {u"999999999999999_other", "pw", false},
               {u"no such key", "pw", false}};
  for (const auto& c : cases) {
    TEntryKey key;
    TfLogin2 dialog(FDM, c.Key, key, "EN", kLockLangEN);
    dialog.show();
    dialog.sedtMPW->setText(c.Password);
    test::TBoxWatcher boxes;
    dialog.actLG2OK->trigger();
    EXPECT_EQ(dialog.bOK, c.Opens) << c.Password.toStdString();
    EXPECT_EQ(dialog.result(), c.Opens ? QDialog::Accepted : QDialog::Rejected);
    EXPECT_EQ(key.Empty(), !c.Opens);
    EXPECT_EQ(boxes.Texts(), c.Opens ? QStringList() : QStringList{GetLangMessage("MsgErrorMPW", kLockLangEN)});
    EXPECT_EQ(dialog.sedtMPW->text(), "");
    EXPECT_FALSE(dialog.isVisible());
  }
}

// A failing check shows the error with its routine, not the wrong-password
// box, and opens nothing.
TEST_F(UnlockDialogTest, AFailingCheckShowsItsErrorAndOpensNothing) {
  RunQuery(*FDM.qryTmp, {u"DROP TABLE Options"}, false, {});
  FDM.qryTmp->Close();
  TEntryKey key;
  TfLogin2 dialog(FDM, FKey, key, "EN", kLockLangEN);
  dialog.show();
  dialog.sedtMPW->setText("pw");
  test::TBoxWatcher boxes;
  dialog.actLG2OK->trigger();
  ASSERT_EQ(boxes.Boxes(), 1);
  EXPECT_TRUE(boxes.Texts()[0].startsWith("Funktion: TfLogin2.actLG2OKExecute")) << boxes.Texts()[0].toStdString();
  EXPECT_TRUE(boxes.Texts()[0].contains(GetLangMessage("MsgErrorGeneral", kLockLangEN)));
  EXPECT_FALSE(dialog.bOK);
  EXPECT_TRUE(key.Empty());
  EXPECT_EQ(dialog.sedtMPW->text(), "");
  EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
}  // namespace qlv::vault
