/*
 * Runs ChangeMasterPassword against a real vault file and checks the result from three sides: the
 * returned key, the logins and the stored rows. The fixture builds and opens the vault, keeps
 * user1's key under the old password and seals three extra secrets with it. The tests count with
 * Opening how many secrets a key opens, and compare Rows taken before and after to see what was
 * written. A refused change returns false, while a damaged secret or a failure before the commit
 * throws and must leave the rows unchanged.
 */
#include "app/vault/MasterPasswordChange.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "app/vault/AccountCheck.h"
#include "app/vault/DataModule.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/VaultTables.h"
#include "app/vault/VaultText.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

// Two accounts with the password "pw", three entries each; user1's first
// entry also holds the three phone secrets.
class MasterPasswordChangeTest : public vaulttest::TVaultFolderTest {
 protected:
  // The vault file has to exist before DB_Open, and the password check has to fill FKey1 before a
  // phone secret can be sealed. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    TVaultFolderTest::SetUp();
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {2, 1, 3});
    ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    const TAccountCheck check = CheckAccountPassword(FDM, u"user1", u"pw", FKey1);
    ASSERT_EQ(check.Verified, 1);
    FUser1 = check.Key;
    RunQuery(*FDM.qryTmp, {u"SELECT PW_KEY FROM PW WHERE OP_KEY = :k ORDER BY PW_Desc"}, true, {{"k", FUser1}});
    FPhoneEntry = TrimBlanks(FDM.qryTmp->FieldByName("PW_KEY").AsWideString());
    FDM.qryTmp->Close();
    // Sealing takes the entry's key and the column name, and Opening hands the same two to
    // OpenSecret.
    for (const auto& [column, plain] : kChangePhoneSecrets)
      RunQuery(*FDM.qryTmp, {u"UPDATE PW SET " + Utf8ToWide(column) + u" = :v WHERE PW_KEY = :k"}, false,
               {{"v", Utf8ToWide(SealSecret(FKey1, plain, WideToUtf8(FPhoneEntry), column))}, {"k", FPhoneEntry}});
  }
  void TearDown() override {
    FDM.DB_Close();
    TVaultFolderTest::TearDown();
  }

  // Every row of the two tables, as the dump program prints them.
  std::vector<QStringList> Rows() {
    // The dump reads the file by its path, so the connection is closed around it and opened again
    // for the caller.
    FDM.DB_Close();
    std::vector<QStringList> rows = vaulttest::AccountAndEntryRows(PathOf(kVaultFileName));
    EXPECT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    return rows;
  }
  // How many of user1's secrets open under `key`, and how many there are.
  std::pair<int, int> Opening(const TEntryKey& key) {
    std::u16string select = u"SELECT PW_KEY";
    for (const char* column : SecretColumns()) select += u", " + Utf8ToWide(column);
    RunQuery(*FDM.qryTmp, {select + u" FROM PW WHERE OP_KEY = :k"}, true, {{"k", FUser1}});
    int opened = 0, stored = 0;
    for (FDM.qryTmp->First(); !FDM.qryTmp->Eof(); FDM.qryTmp->Next()) {
      const std::string pwKey = WideToUtf8(TrimBlanks(FDM.qryTmp->FieldByName("PW_KEY").AsWideString()));
      for (const char* column : SecretColumns()) {
        const std::string value = WideToUtf8(TrimBlanks(FDM.qryTmp->FieldByName(column).AsWideString()));
        // An empty column is no secret. Three PW_PW values and three phone secrets in one entry
        // make user1's total 6.
        if (value.empty()) continue;
        ++stored;
        const std::optional<std::string> plain = OpenSecret(key, value, pwKey, column);
        // A secret that does not open still counts as stored, which is how the old key gives {0,
        // 6} after a change.
        if (!plain) continue;
        ++opened;
        // Compared as string_view, because == on two char pointers would compare addresses. The
        // length is taken after conversion to UTF-16, so it counts code units and not UTF-8 bytes.
        if (std::string_view(column) == "PW_PW") {
          EXPECT_EQ(Utf8ToWide(*plain).size(), 20u);
        } else {
          for (const auto& [phoneColumn, phonePlain] : kChangePhoneSecrets) {
            if (phoneColumn == std::string_view(column)) {
              EXPECT_EQ(*plain, phonePlain);
            }
          }
        }
      }
    }
    FDM.qryTmp->Close();
    return {opened, stored};
  }
  bool LogsIn(const std::u16string& user, const std::u16string& password) {
    TEntryKey key;
    return CheckAccountPassword(FDM, user, password, key).Verified == 1;
  }

  // The last value holds two letters of two UTF-8 bytes each, so the round trip covers more than
  // ASCII.
  static constexpr std::pair<const char*, const char*> kChangePhoneSecrets[] = {
      {"PW_PIN", "1234"}, {"PW_PUK", "12345678"}, {"PW_PUK2", "\xC3\x9Cn\xC3\xAF-87654321"}};
  TdmZaDo FDM;
  // Keeps the key that belongs to "pw", so after a successful change it stands for the old key.
  TEntryKey FKey1;
  std::u16string FUser1, FPhoneEntry;
};

TEST_F(MasterPasswordChangeTest, TheNewPasswordOpensTheAccountAndEverySecretTheOldOneNothing) {
  ASSERT_EQ(Opening(FKey1), std::make_pair(6, 6));
  const std::vector<QStringList> before = Rows();
  TEntryKey newKey;
  ASSERT_TRUE(ChangeMasterPassword(FDM, FUser1, u"pw", u"neu 'Wört'", newKey));
  ASSERT_FALSE(newKey.Empty());
  EXPECT_EQ(Opening(newKey), std::make_pair(6, 6));
  EXPECT_EQ(Opening(FKey1), std::make_pair(0, 6));
  EXPECT_FALSE(LogsIn(u"user1", u"pw"));
  EXPECT_TRUE(LogsIn(u"user1", u"neu 'Wört'"));
  // Only the case of one letter differs from the new password.
  EXPECT_FALSE(LogsIn(u"user1", u"neu 'wört'"));
  EXPECT_TRUE(LogsIn(u"user2", u"pw")) << "the other account keeps its password";
  // The other account's rows are untouched.
  const std::vector<QStringList> after = Rows();
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Rows that mention user1's key are expected to change and are skipped. Comparing by index
    // relies on both dumps listing the rows in the same order.
    if (!before[i].join('\t').contains(QString::fromStdU16String(FUser1))) {
      EXPECT_EQ(after[i], before[i]) << i;
    }
  }
  // A second change with the old password is refused.
  TEntryKey again;
  EXPECT_FALSE(ChangeMasterPassword(FDM, FUser1, u"pw", u"x", again));
  EXPECT_TRUE(again.Empty());
}

TEST_F(MasterPasswordChangeTest, AWrongOldPasswordOrAnotherAccountsKeyWritesNothing) {
  const std::vector<QStringList> before = Rows();
  TEntryKey newKey;
  // Wrong case, an empty password and an unknown account key are all refused by returning false,
  // not by throwing.
  EXPECT_FALSE(ChangeMasterPassword(FDM, FUser1, u"pW", u"new", newKey));
  EXPECT_FALSE(ChangeMasterPassword(FDM, FUser1, u"", u"new", newKey));
  EXPECT_FALSE(ChangeMasterPassword(FDM, u"no such key", u"pw", u"new", newKey));
  EXPECT_TRUE(newKey.Empty());
  EXPECT_EQ(Rows(), before);
}

TEST_F(MasterPasswordChangeTest, AFailureHalfWayLeavesEveryRowAsItWas) {
  // One of user1's secrets damaged: the change stops at that entry.
  RunQuery(*FDM.qryTmp, {u"SELECT PW_KEY, PW_PW FROM PW WHERE (OP_KEY = :k) AND (PW_KEY <> :p)"}, true,
           {{"k", FUser1}, {"p", FPhoneEntry}});
  // The query leaves out the phone entry, so the damage falls on an entry whose one secret is
  // PW_PW.
  const std::u16string damagedEntry = TrimBlanks(FDM.qryTmp->FieldByName("PW_KEY").AsWideString());
  std::u16string damaged = TrimBlanks(FDM.qryTmp->FieldByName("PW_PW").AsWideString());
  FDM.qryTmp->Close();
  // Swapping in a character that is sure to differ keeps the length and changes only the content.
  damaged[10] = damaged[10] == u'A' ? u'B' : u'A';
  RunQuery(*FDM.qryTmp, {u"UPDATE PW SET PW_PW = :v WHERE PW_KEY = :k"}, false, {{"v", damaged}, {"k", damagedEntry}});

  const std::vector<QStringList> before = Rows();
  struct {
    const char* Name;
    bool Damaged;
  } cases[] = {{"a secret that does not open", true}, {"a failure before the commit", false}};
  for (const auto& c : cases) {
    // The damaged secret is sealed afresh first, or the change would stop there again and not
    // reach the callback. Twenty characters satisfy the length check in Opening.
    if (!c.Damaged)
      RunQuery(*FDM.qryTmp, {u"UPDATE PW SET PW_PW = :v WHERE PW_KEY = :k"}, false,
               {{"v", Utf8ToWide(SealSecret(FKey1, std::string(20, 'm'), WideToUtf8(damagedEntry), "PW_PW"))},
                {"k", damagedEntry}});
    // The second case needs its own baseline, since the repair above has changed a row.
    const std::vector<QStringList> start = c.Damaged ? before : Rows();
    TEntryKey newKey;
    EXPECT_ANY_THROW(ChangeMasterPassword(FDM, FUser1, u"pw", u"new", newKey, [] {
      throw std::runtime_error("failing before the commit");
    })) << c.Name;
    EXPECT_TRUE(newKey.Empty()) << c.Name;
    EXPECT_FALSE(FDM.DBqlvPW->InTransaction()) << c.Name;
    EXPECT_EQ(Rows(), start) << c.Name;
    EXPECT_TRUE(LogsIn(u"user1", u"pw")) << c.Name;
  }
  EXPECT_EQ(Opening(FKey1), std::make_pair(6, 6));
}

}  // namespace
}  // namespace qlv::vault
