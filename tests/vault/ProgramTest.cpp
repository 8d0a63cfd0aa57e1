// The vault program as the user starts it, on the test's display, driven
// by keys sent from outside.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/vault/DataModule.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/fMainPW.h"
#include "app/vault/fPW.h"
#include "engine/components/QLVQuery.h"
#include "gui/GuiTestSupport.h"
#include "platform/gui/QLVIniFile.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

class VaultProgramTest : public vaulttest::TVaultFolderTest {
 protected:
  struct TStep {
    QString Title;  // a regular expression for the window's title
    QStringList Keys;  // in xdotool's key syntax
    std::function<void()> After = {};  // runs once the keys are sent
  };

  // The program's visible window whose title matches, waited for up to a
  // minute; empty if none came. Only the program's windows: the test may
  // show windows of its own. xdotool ends at the first error the display
  // reports, such as a window that closed while it read the window's
  // properties (a dialog of the program giving way to the next), so a
  // search that ends without a window is asked again.
  static QString FindWindow(qint64 pid, const QString& title) {
    QDeadlineTimer deadline(60000);
    QString errors;
    while (!deadline.hasExpired()) {
      QProcess find;
      find.start("xdotool", {"search", "--sync", "--all", "--onlyvisible", "--pid", QString::number(pid), "--name", title});
      if (!find.waitForFinished(std::max<qint64>(deadline.remainingTime(), 1))) {
        find.kill();
        find.waitForFinished();
        break;
      }
      const QString window = QString::fromUtf8(find.readAllStandardOutput()).split('\n').first();
      if (!window.isEmpty()) return window;
      errors += QString::fromUtf8(find.readAllStandardError());
      QThread::msleep(100);
    }
    ADD_FAILURE() << "no window " << title.toStdString() << " in a minute; xdotool said: " << errors.toStdString();
    return {};
  }

  // Starts the program on the data folder data/ and, step by step, waits
  // for a window of the step's title and sends it the step's keys; answers
  // the program's exit code.
  int RunProgram(const std::vector<TStep>& steps) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QLV_VAULT_DIR", QString::fromStdString(PathOf("data")));
    program.setProcessEnvironment(env);
    program.start(QLV_VAULT_PROGRAM, {});
    EXPECT_TRUE(program.waitForStarted());
    for (const TStep& step : steps) {
      const QString window = FindWindow(program.processId(), step.Title);
      QThread::msleep(300);
      QProcess::execute("xdotool", {"windowfocus", "--sync", window});
      QProcess::execute("xdotool", QStringList{"key", "--delay", "30"} + step.Keys);
      if (step.After) step.After();
    }
    if (!program.waitForFinished(120000)) {
      program.kill();
      program.waitForFinished();
      ADD_FAILURE() << "the program did not end";
    }
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << program.readAllStandardError().toStdString();
    return program.exitCode();
  }
};

TEST_F(VaultProgramTest, AnEmptyDataFolderGetsTheShippedFilesAndCancelEndsWithCodeZero) {
  EXPECT_EQ(RunProgram({{"^TAVRO Keldrin - Anmelden$", {"Escape"}}}), 0);
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(PathOf("data/TavroVKT.adb"))));
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(PathOf("data/TavroPW.ini"))));
  EXPECT_EQ(vaulttest::ReadWholeFile(PathOf("data/TavroPW.ini")),
            vaulttest::ReadWholeFile(std::string(QLV_SOURCE_DIR) + "/app/files/TavroPW.ini"));
}

TEST_F(VaultProgramTest, AFailedLoginEndsWithCodeZeroAndTheVaultUnchanged) {
  QDir().mkpath(QString::fromStdString(PathOf("data")));
  { std::ofstream(PathOf("data/TavroPW.ini")) << "[GENERAL]\nLanguage=EN\n"; }
  EXPECT_EQ(RunProgram({{"^TAVRO Keldrin - Login$", {"n", "o", "b", "o", "d", "y", "Tab", "p", "w", "Return"}},
                        {"^TAVRO Keldrin$", {"Return"}}}),
            0);
  EXPECT_EQ(vaulttest::DumpedRows(PathOf("data/TavroVKT.adb"), "Options").size(), 1u);
}

TEST_F(VaultProgramTest, ALoginOpensTheMainWindowWhoseCloseSavesTheSettings) {
  QDir().mkpath(QString::fromStdString(PathOf("data")));
  MakeVault(Utf8ToWide(PathOf("data/TavroVKT.adb")), {1, 2, 3});
  QFile::copy(QString(QLV_SOURCE_DIR) + "/app/files/TavroPW.ini", QString::fromStdString(PathOf("data/TavroPW.ini")));
  EXPECT_EQ(RunProgram({{"^TAVRO Keldrin - Anmelden$", {"u", "s", "e", "r", "1", "Tab", "p", "w", "Return"}},
                        {"^TAVRO Keldrin$", {"ctrl+q"}}}),
            0);
  const TMemIniFile ini(PathOf("data/TavroPW.ini"));
  EXPECT_TRUE(ini.ValueExists("GENERAL", "SkinDir"));
  EXPECT_EQ(ini.ReadString("GENERAL", "Skin", ""), "GPlus (internal)");
  const auto options = vaulttest::DumpedRows(PathOf("data/TavroVKT.adb"), "Options");
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(vaulttest::Cell(options, 1, "OP_WindowMax"), "FALSE");
  EXPECT_GE(vaulttest::Cell(options, 1, "OP_WindowWidth").toInt(), 875);
}

// The entry key the login derived reaches the main window: a password
// copied through the master-password panel is the entry's own.
TEST_F(VaultProgramTest, APasswordCopiedAfterTheLoginIsTheEntrysOwn) {
  QDir().mkpath(QString::fromStdString(PathOf("data")));
  MakeVault(Utf8ToWide(PathOf("data/TavroVKT.adb")), {1, 2, 3});
  QFile::copy(QString(QLV_SOURCE_DIR) + "/app/files/TavroPW.ini", QString::fromStdString(PathOf("data/TavroPW.ini")));
  QString copied;
  const auto readClipboard = [&copied] {
    const QStringList secrets{QString::fromStdU16String(FixtureSecret(0)), QString::fromStdU16String(FixtureSecret(1)),
                              QString::fromStdU16String(FixtureSecret(2))};
    for (int i = 0; i < 200 && !secrets.contains(copied); ++i) {
      QThread::msleep(100);
      QProcess xclip;
      xclip.start("xclip", {"-o", "-selection", "clipboard"});
      if (!xclip.waitForFinished(5000)) {
        xclip.kill();
        xclip.waitForFinished();
      }
      copied = QString::fromUtf8(xclip.readAllStandardOutput());
    }
  };
  EXPECT_EQ(RunProgram({{"^TAVRO Keldrin - Anmelden$", {"u", "s", "e", "r", "1", "Tab", "p", "w", "Return"}},
                        {"^TAVRO Keldrin$", {"ctrl+r", "p", "w", "Tab", "space"}, readClipboard},
                        {"^TAVRO Keldrin$", {"ctrl+q"}}}),
            0);
  EXPECT_TRUE(copied.startsWith("Secret-")) << copied.toStdString();
}


// Started without a display the program says so, as run.sh does in the
// same words, and ends with run.sh's code before it touches the data
// folder; Qt's abort never comes.
TEST_F(VaultProgramTest, WithoutADisplayTheProgramEndsWithRunShsMessageAndCode) {
  std::ifstream script(std::string(QLV_SOURCE_DIR) + "/scripts/run.sh");
  std::string line, message;
  while (std::getline(script, line))
    if (const size_t at = line.find("echo \"No display:"); at != std::string::npos)
      message = line.substr(at + 6, line.rfind('"') - at - 6);
  ASSERT_FALSE(message.empty());
  struct TCase {
    const char* Display;  // nullptr: not set
    const char* Wayland;
    const char* Platform;
  };
  const TCase cases[] = {{nullptr, nullptr, "xcb"},
                         {nullptr, nullptr, nullptr},
                         {":65000", nullptr, "xcb"},
                         {nullptr, "wayland-nowhere", "xcb"}};
  for (const TCase& c : cases) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : {std::pair{"DISPLAY", c.Display}, std::pair{"WAYLAND_DISPLAY", c.Wayland},
                                      std::pair{"QT_QPA_PLATFORM", c.Platform}}) {
      env.remove(name);
      if (value != nullptr) env.insert(name, value);
    }
    env.insert("QLV_VAULT_DIR", QString::fromStdString(PathOf("data")));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(QLV_VAULT_PROGRAM, {});
    ASSERT_TRUE(program.waitForFinished(120000));
    const std::string what = std::string(c.Display ? c.Display : "-") + " " + (c.Wayland ? c.Wayland : "-");
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << what;
    EXPECT_EQ(program.exitCode(), 1) << what;
    const QStringList lines = QString::fromUtf8(program.readAllStandardError()).split('\n');
    EXPECT_TRUE(lines.contains(QString::fromStdString(message))) << what << ": " << lines.join('|').toStdString();
    EXPECT_FALSE(std::filesystem::exists(PathOf("data"))) << what;
  }
}

// Two programs on one vault file, one account: this test's own editors and
// the program's. The program changes an entry and saves while the editors
// here have every entry open with an edit of their own: the one that meets
// the program's change asks instead of overwriting it, and its reload
// shows the program's text; the others save as usual.
TEST_F(VaultProgramTest, AnEditMadeMeanwhileInAnotherProgramIsNotOverwrittenUnasked) {
  QDir().mkpath(QString::fromStdString(PathOf("data")));
  MakeVault(Utf8ToWide(PathOf("data/TavroVKT.adb")), {1, 1, 3});
  QFile::copy(QString(QLV_SOURCE_DIR) + "/app/files/TavroPW.ini", QString::fromStdString(PathOf("data/TavroPW.ini")));
  SetApplicationTitle("TAVRO Keldrin");
  TdmZaDo dm;
  ASSERT_TRUE(dm.DB_Open(Utf8ToWide(PathOf("data/"))));
  const std::u16string user = dm.AccountsNamed(u"user1").at(0).Key;
  TEntryKey key;
  ASSERT_TRUE(VerifyMasterPassword("pw", WideToUtf8(dm.AccountsNamed(u"user1").at(0).StoredPassword), &key));
  {
    TfMainPW window(dm, QString(QLV_SOURCE_DIR) + "/app/files", QString::fromStdString(PathOf("data/")));
    window.sUser = user;
    window.ChooseSkin = [](QString&, QString&) { return false; };
    window.show();
    window.EntryKey().Assign(key.Bytes());
    std::vector<std::unique_ptr<TfPW>> editors;
    for (dm.qryPW->First(); !dm.qryPW->Eof(); dm.qryPW->Next()) {
      editors.push_back(std::make_unique<TfPW>(dm, window, window.EntryKey(), &window));
      editors.back()->bPWNew = false;
      editors.back()->show();
      editors.back()->sedtDesc2->setText("ours");
    }
    ASSERT_EQ(editors.size(), 3u);

    EXPECT_EQ(RunProgram({{"^TAVRO Keldrin - Anmelden$", {"u", "s", "e", "r", "1", "Tab", "p", "w", "Return"}},
                          {"^TAVRO Keldrin$", {"ctrl+o"}},
                          {"^TAVRO Keldrin - Passwort bearbeiten$", {"Tab", "t", "h", "e", "i", "r", "s", "ctrl+s"}},
                          {"^TAVRO Keldrin$", {"ctrl+q"}}}),
              0);
    int asked = 0;
    for (auto& editor : editors) {
      test::TBoxWatcher box(QString("&Neu laden"), "two_programs_changed_box_de");
      editor->actPWSave->trigger();
      if (box.Boxes() == 0) {
        EXPECT_FALSE(editor->isVisible());
        continue;
      }
      ++asked;
      EXPECT_TRUE(editor->isVisible());
      EXPECT_EQ(editor->sedtDesc2->text(), "theirs");
      test::SaveScreenshot(*editor, "two_programs_reloaded_de");
      editor->actPWCancel->trigger();
    }
    EXPECT_EQ(asked, 1);
  }
  dm.DB_Close();
  QStringList seconds;
  const auto rows = vaulttest::DumpedRows(PathOf("data/TavroVKT.adb"), "PW");
  for (size_t r = 1; r < rows.size(); ++r) seconds << vaulttest::Cell(rows, r, "PW_Desc2").trimmed();
  seconds.sort();
  EXPECT_EQ(seconds, QStringList({"ours", "ours", "theirs"}));
}

}  // namespace
}  // namespace qlv::vault
