// What the vault's tests share: the outside oracle script and a folder of
// the test's own with the engine started.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/startup/QLVEngine.h"
#include "platform/os/QLVFile.h"
#include "support/TestPaths.h"

namespace qlv::vaulttest {

// Quotes `s` for the shell.
inline std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the oracle script with `args` and answers what it printed (a final
// line break dropped); a failure of the script is a test failure. One
// process of the script serves the whole test program: starting Python
// costs more than most answers, and it derives each password and salt once.
inline std::string RunOracle(const std::vector<std::string>& args) {
  static QProcess* oracle = nullptr;
  if (oracle == nullptr || oracle->state() != QProcess::Running) {
    delete oracle;
    oracle = new QProcess;
    oracle->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    oracle->start("python3", {QString(QLV_TEST_DATA_DIR) + "/vault/vault_oracle.py", "serve"});
    if (!oracle->waitForStarted(60000)) {
      ADD_FAILURE() << "the oracle script did not start";
      return {};
    }
    // Ends with the application: its input closes, and it with it.
    static const bool ends = [] {
      qAddPostRoutine([] {
        if (oracle == nullptr) return;
        oracle->closeWriteChannel();
        if (!oracle->waitForFinished(10000)) oracle->kill();
        delete oracle;
        oracle = nullptr;
      });
      return true;
    }();
    (void)ends;
  }
  QJsonArray request;
  for (const std::string& a : args) request.append(QString::fromStdString(a));
  oracle->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + "\n");
  while (!oracle->canReadLine())
    if (!oracle->waitForReadyRead(120000)) {
      ADD_FAILURE() << "the oracle script gave no answer to " << QJsonDocument(request).toJson().toStdString();
      oracle->kill();
      oracle->waitForFinished();
      return {};
    }
  const QJsonObject answer = QJsonDocument::fromJson(oracle->readLine()).object();
  EXPECT_TRUE(answer.contains("out")) << QJsonDocument(request).toJson().toStdString() << ": "
                                      << answer.value("error").toString().toStdString();
  std::string out = answer.value("out").toString().toStdString();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The dump program's tables of `vault` by name, each as its lines split at
// tabs, header first. One run for all of them: a sanitized run takes a second.
inline std::map<QString, std::vector<QStringList>> DumpedTables(const std::string& vault) {
  QProcess dump;
  dump.start(QLV_VAULT_DUMP, {QString::fromStdString(vault)});
  EXPECT_TRUE(dump.waitForFinished(120000));
  EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().toStdString();
  std::map<QString, std::vector<QStringList>> tables;
  std::vector<QStringList>* rows = nullptr;
  for (const QString& line : QString::fromUtf8(dump.readAllStandardOutput()).split('\n')) {
    if (line.startsWith("# ")) {
      rows = &tables[line.mid(2)];
    } else if (rows && !line.isEmpty()) {
      rows->push_back(line.split('\t'));
    }
  }
  return tables;
}

// The dump program's lines of table `name` split at tabs, header first.
inline std::vector<QStringList> DumpedRows(const std::string& vault, const QString& name) {
  return DumpedTables(vault)[name];
}

// Every row of the accounts and then of the entries, as the dump program
// prints them.
inline std::vector<QStringList> AccountAndEntryRows(const std::string& vault) {
  std::map<QString, std::vector<QStringList>> tables = DumpedTables(vault);
  std::vector<QStringList> rows = tables["Options"];
  for (const QStringList& row : tables["PW"]) rows.push_back(row);
  return rows;
}

inline QString Cell(const std::vector<QStringList>& rows, size_t row, const QString& column) {
  return rows.at(row).at(rows.at(0).indexOf(column));
}

// Lets events run until `done` holds or `ms` have passed; answers `done`.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer timer;
  timer.start();
  while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

// Runs `fn` on the next modal dialog of type T once it shows.
template <class T>
void OnNextDialog(std::function<void(T&)> fn) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, fn] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      poll->stop();
      poll->deleteLater();
      fn(*dialog);
    }
  });
  poll->start(20);
}

// A folder of the test's own, the engine started for the test.
class TVaultFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qlv-vault-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl + "/";
    StartEngine();
  }
  void TearDown() override {
    StopEngine();
    for (const auto& entry : std::filesystem::directory_iterator(FDir))
      std::filesystem::remove(QLVFile::SidecarPathFor(entry.path()));
    std::filesystem::remove_all(FDir);
  }
  std::string PathOf(const std::string& name) const { return FDir + name; }

  std::string FDir;
};

}  // namespace qlv::vaulttest
