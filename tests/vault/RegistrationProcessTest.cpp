// Two programs registering at the same moment on one shared vault.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "app/vault/AccountCheck.h"
#include "app/vault/DataModule.h"
#include "app/vault/VaultFixture.h"
#include "engine/startup/QLVEngine.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVText.h"
#include "tests/support/ChildProcessTestSupport.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

int64_t RegistrationClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A child that, told a moment, waits for it and registers `name`; it
// answers the new key, or "error: " and the text.
int RegisterAtTheMoment(test::TChild& self, const std::string& vault, const std::u16string& name) {
  StartEngine();
  std::string answer;
  {
    TdmZaDo dm;
    dm.DBqlvPW->SetDatabaseFileName(Utf8ToWide(vault));
    SetVaultDatabasePassword(*dm.DBqlvPW);
    dm.DBqlvPW->SetConnected(true);
    NowLocal();  // the first reading of the local time zone is slow
    self.Answer("ready");
    const int64_t moment = std::stoll(self.Receive());
    while (RegistrationClockMs() < moment) {
    }
    try {
      answer = WideToUtf8(AddNewAccount(dm, name, name, u"stored"));
    } catch (const std::exception& e) {
      answer = std::string("error: ") + e.what();
    }
    dm.DBqlvPW->SetConnected(false);
  }
  StopEngine();
  self.Answer(answer);
  return 0;
}

TEST(RegistrationProcessTest, TwoProgramsRegisteringAtOnceGetDistinctKeysAndBothRows) {
  std::string dir = (std::filesystem::temp_directory_path() / "qlv-register-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  // The names share the nine characters a key takes from them, so keys
  // made in the same millisecond are equal: one insert is refused and
  // retried with a fresh key. A few rounds, each on a new vault.
  for (int round = 0; round < 5; ++round) {
    const std::string vault = dir + "/round" + std::to_string(round) + ".adb";
    StartEngine();
    MakeVault(Utf8ToWide(vault), {});
    StopEngine();
    test::TChild a([&](test::TChild& self) { return RegisterAtTheMoment(self, vault, u"Christopher"); });
    test::TChild b([&](test::TChild& self) { return RegisterAtTheMoment(self, vault, u"Christophe"); });
    ASSERT_TRUE(a.Started() && b.Started());
    ASSERT_EQ(a.Reply(), "ready");
    ASSERT_EQ(b.Reply(), "ready");
    const std::string moment = std::to_string(RegistrationClockMs() + 50);
    a.Send(moment);
    b.Send(moment);
    const std::string keyA = a.Reply(), keyB = b.Reply();
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    EXPECT_TRUE(keyA.ends_with("_Christoph")) << keyA;
    EXPECT_TRUE(keyB.ends_with("_Christoph")) << keyB;
    EXPECT_NE(keyA, keyB);

    const auto rows = vaulttest::DumpedRows(vault, "Options");
    ASSERT_EQ(rows.size(), 3u);
    std::map<QString, QString> keyOf;
    for (size_t row = 1; row < rows.size(); ++row)
      keyOf[vaulttest::Cell(rows, row, "OP_User")] = vaulttest::Cell(rows, row, "OP_KEY").trimmed();
    EXPECT_EQ(keyOf["Christopher"].toStdString(), keyA);
    EXPECT_EQ(keyOf["Christophe"].toStdString(), keyB);
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    std::filesystem::remove(QLVFile::SidecarPathFor(entry.path()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qlv::vault
