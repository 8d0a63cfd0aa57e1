// The vault program as the user starts it, on the test's display, driven
// by keys sent from outside.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <functional>

#include "app/vault/VaultFixture.h"
#include "gui/GuiTestSupport.h"
#include "platform/gui/QLVIniFile.h"
#include "platform/os/QLVText.h"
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
      QProcess find;
      find.start("xdotool", {"search", "--sync", "--onlyvisible", "--name", step.Title});
      EXPECT_TRUE(find.waitForFinished(60000));
      const QString window = QString::fromUtf8(find.readAllStandardOutput()).split('\n').first();
      EXPECT_FALSE(window.isEmpty()) << step.Title.toStdString();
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
            vaulttest::ReadWholeFile(QLV_SOURCE_DIR "/app/files/TavroPW.ini"));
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
  QFile::copy(QLV_SOURCE_DIR "/app/files/TavroPW.ini", QString::fromStdString(PathOf("data/TavroPW.ini")));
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
  QFile::copy(QLV_SOURCE_DIR "/app/files/TavroPW.ini", QString::fromStdString(PathOf("data/TavroPW.ini")));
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

}  // namespace
}  // namespace qlv::vault
