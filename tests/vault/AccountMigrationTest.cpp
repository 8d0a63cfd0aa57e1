#include "app/vault/AccountMigration.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/vault/AccountCheck.h"
#include "app/vault/DataModule.h"
#include "app/vault/SecretEncoding.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/VaultTables.h"
#include "app/vault/VaultText.h"
#include "engine/components/QLVTable.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

// A vault of an older version: two accounts with the password "pw", each
// with one category and two entries whose 20-character secrets are in the
// text form; user1's second entry also holds the three phone secrets.
class MigrationTest : public vaulttest::TVaultFolderTest {
 protected:
  void SetUp() override {
    TVaultFolderTest::SetUp();
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {2, 1, 2, TVaultWidths::Legacy});
    ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    const std::u16string key = UserKey(u"user1");
    RunQuery(*FDM.qryTmp, {u"SELECT PW_KEY FROM PW WHERE OP_KEY = :k ORDER BY PW_Desc"}, true, {{"k", key}});
    FDM.qryTmp->Last();
    FPhoneEntry = TrimBlanks(FDM.qryTmp->FieldByName("PW_KEY").AsWideString());
    FDM.qryTmp->Close();
    RunQuery(*FDM.qryTmp,
             {u"UPDATE PW SET PW_PIN = :pin, PW_PUK = :puk, PW_PUK2 = :puk2 WHERE PW_KEY = :k"}, false,
             {{"pin", EncodeSecret(u"1234")}, {"puk", EncodeSecret(u"12345678")},
              {"puk2", EncodeSecret(u"Ünïcode-87654321")}, {"k", FPhoneEntry}});
    ASSERT_EQ(FDM.qryTmp->RowsAffected(), 1);
  }
  void TearDown() override {
    FDM.DB_Close();
    TVaultFolderTest::TearDown();
  }

  std::u16string UserKey(const std::u16string& user) {
    const std::vector<TAccountRow> rows = FDM.AccountsNamed(user);
    return rows.size() == 1 ? rows[0].Key : std::u16string();
  }
  // Every row of the two tables, as the dump program prints them.
  std::vector<QStringList> Rows() {
    FDM.DB_Close();
    std::vector<QStringList> rows = vaulttest::AccountAndEntryRows(PathOf(kVaultFileName));
    EXPECT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    return rows;
  }
  TAccountCheck Check(const std::u16string& user, const std::u16string& password, TEntryKey& entryKey) {
    return CheckAccountPassword(FDM, user, password, entryKey);
  }

  TdmZaDo FDM;
  std::u16string FPhoneEntry;
};

TEST_F(MigrationTest, AWrongPasswordChangesNoRowAndNoColumn) {
  const std::vector<QStringList> before = Rows();
  TEntryKey entryKey;
  for (const char16_t* password : {u"pW", u"pw ", u"cHc", u""}) {
    const TAccountCheck check = Check(u"user1", password, entryKey);
    EXPECT_EQ(check.Verified, 0);
    EXPECT_TRUE(entryKey.Empty());
  }
  EXPECT_EQ(Rows(), before);
  // Nor were the columns widened: there is still that to do.
  EXPECT_TRUE(WidenVaultTables(*FDM.DBqlvPW));
}

TEST_F(MigrationTest, TheRightPasswordMovesTheAccountToTheHashAndSealedSecrets) {
  const std::u16string key = UserKey(u"user1");
  TEntryKey entryKey;
  const TAccountCheck check = Check(u"user1", u"pw", entryKey);
  ASSERT_EQ(check.Verified, 1);
  EXPECT_EQ(check.Key, key);
  ASSERT_FALSE(entryKey.Empty());

  FDM.DB_Close();
  auto tables = vaulttest::DumpedTables(PathOf(kVaultFileName));
  const auto& accounts = tables["Options"];
  const auto& entries = tables["PW"];
  ASSERT_EQ(accounts.size(), 3u);
  ASSERT_EQ(entries.size(), 5u);
  std::string hash;
  for (size_t row = 1; row < accounts.size(); ++row) {
    const QString stored = vaulttest::Cell(accounts, row, "OP_MPW");
    if (vaulttest::Cell(accounts, row, "OP_User") == "user1")
      hash = stored.toStdString();
    else
      EXPECT_EQ(stored.trimmed(), "cHc");  // the other account is left as it was
  }
  ASSERT_TRUE(hash.starts_with(kMasterHashPrefix)) << hash;
  EXPECT_EQ(vaulttest::RunOracle({"verify", "pw", hash}), "ok");

  // Python opens every sealed secret, whole; the other account's stay in
  // the text form.
  int sealed = 0, phones = 0;
  for (size_t row = 1; row < entries.size(); ++row) {
    const std::string pwKey = vaulttest::Cell(entries, row, "PW_KEY").trimmed().toStdString();
    const QString secret = vaulttest::Cell(entries, row, "PW_PW").trimmed();
    if (vaulttest::Cell(entries, row, "OP_KEY").trimmed().toStdU16String() != key) {
      EXPECT_EQ(DecodeSecret(secret.toStdU16String()).size(), 20u);
      continue;
    }
    ASSERT_TRUE(secret.startsWith("$1$")) << secret.toStdString();
    const std::string plain = vaulttest::RunOracle({"open", "pw", hash, secret.toStdString(), pwKey, "PW_PW"});
    EXPECT_EQ(plain.size(), 20u);
    EXPECT_TRUE(plain.starts_with("Secret-")) << plain;
    ++sealed;
    if (Utf8ToWide(pwKey) != FPhoneEntry) {
      EXPECT_EQ(vaulttest::Cell(entries, row, "PW_PIN"), "\\N");
      continue;
    }
    const struct {
      const char* Column;
      const char* Plain;
    } phone[] = {{"PW_PIN", "1234"}, {"PW_PUK", "12345678"}, {"PW_PUK2", "Ünïcode-87654321"}};
    ++phones;
    for (const auto& p : phone)
      EXPECT_EQ(vaulttest::RunOracle({"open", "pw", hash, vaulttest::Cell(entries, row, p.Column).toStdString(),
                                      pwKey, p.Column}),
                p.Plain);
  }
  EXPECT_EQ(sealed, 2);
  EXPECT_EQ(phones, 1);

  // The entry key handed out opens them too, and the next login gives the
  // same one from the hash.
  ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
  TEntryKey again;
  ASSERT_EQ(Check(u"user1", u"pw", again).Verified, 1);
  EXPECT_TRUE(std::equal(again.Bytes().begin(), again.Bytes().end(), entryKey.Bytes().begin()));
  EXPECT_EQ(Check(u"user1", u"pW", again).Verified, 0);
  // The other account moves on its own first login, on the widened tables.
  TEntryKey other;
  ASSERT_EQ(Check(u"user2", u"pw", other).Verified, 1);
  EXPECT_FALSE(other.Empty());
  EXPECT_TRUE(FDM.AccountsNamed(u"user2")[0].StoredPassword.starts_with(u"$pbkdf2-sha256$"));

  // The widened columns hold what today's vault holds, and an entry may now
  // be without a category.
  EXPECT_FALSE(WidenVaultTables(*FDM.DBqlvPW));
  RunQuery(*FDM.qryTmp, {u"INSERT INTO PW (PW_KEY, OP_KEY, PW_PW) VALUES ('k1', :k, :pw)"}, false,
           {{"k", key}, {"pw", std::u16string(300, u'x')}});
  RunQuery(*FDM.qryTmp, {u"SELECT PW_PW FROM PW WHERE (PW_KEY = 'k1') AND (CA_KEY IS NULL)"}, true);
  ASSERT_EQ(FDM.qryTmp->RecordCount(), 1);
  EXPECT_EQ(TrimBlanks(FDM.qryTmp->FieldByName("PW_PW").AsWideString()).size(), 300u);
}

// Damaged text-form secrets (cut off, changed, bytes that are no UTF-8)
// are sealed as they decode: the account is never locked out by them.
TEST_F(MigrationTest, DamagedSecretsAreSealedAsTheyDecode) {
  const std::u16string damaged[] = {u"cH",     u"%%%%",          u"////////", u"cHc=\x01\xff",
                                    u"gICA", u"4pyT4pyT4pyT", u"  cHc",    std::u16string(50, u'z')};
  const std::u16string key = UserKey(u"user1");
  RunQuery(*FDM.qryTmp, {u"SELECT PW_KEY FROM PW WHERE OP_KEY = :k"}, true, {{"k", key}});
  std::vector<std::u16string> entries;
  for (FDM.qryTmp->First(); !FDM.qryTmp->Eof(); FDM.qryTmp->Next())
    entries.push_back(TrimBlanks(FDM.qryTmp->FieldByName("PW_KEY").AsWideString()));
  FDM.qryTmp->Close();
  ASSERT_EQ(entries.size(), 2u);
  for (size_t e = 0; e < 2; ++e)
    RunQuery(*FDM.qryTmp, {u"UPDATE PW SET PW_PW = :a, PW_PIN = :b, PW_PUK = :c, PW_PUK2 = :d WHERE PW_KEY = :k"},
             false,
             {{"a", damaged[e * 4]}, {"b", damaged[e * 4 + 1]}, {"c", damaged[e * 4 + 2]}, {"d", damaged[e * 4 + 3]},
              {"k", entries[e]}});

  TEntryKey entryKey;
  ASSERT_EQ(Check(u"user1", u"pw", entryKey).Verified, 1);
  ASSERT_FALSE(entryKey.Empty());
  for (size_t e = 0; e < 2; ++e) {
    RunQuery(*FDM.qryTmp, {u"SELECT * FROM PW WHERE PW_KEY = :k"}, true, {{"k", entries[e]}});
    for (size_t c = 0; c < SecretColumns().size(); ++c) {
      const char* column = SecretColumns()[c];
      const std::string stored = WideToUtf8(TrimBlanks(FDM.qryTmp->FieldByName(column).AsWideString()));
      const std::optional<std::string> plain = OpenSecret(entryKey, stored, WideToUtf8(entries[e]), column);
      ASSERT_TRUE(plain.has_value()) << column << " " << stored;
      EXPECT_EQ(*plain, WideToUtf8(DecodeSecret(TrimBlanks(damaged[e * 4 + c])))) << column;
    }
  }
  FDM.qryTmp->Close();
}

TEST_F(MigrationTest, AFailureBeforeTheCommitLeavesEveryRowOldAndThePasswordWorking) {
  const std::vector<QStringList> before = Rows();
  const std::u16string key = UserKey(u"user1");
  const std::u16string stored = FDM.AccountsNamed(u"user1")[0].StoredPassword;
  TEntryKey entryKey;
  EXPECT_THROW(MigrateLegacyAccount(FDM, key, stored, u"pw", entryKey, [] { throw std::runtime_error("injected"); }),
               std::runtime_error);
  EXPECT_TRUE(entryKey.Empty());
  EXPECT_FALSE(FDM.DBqlvPW->InTransaction());
  const std::vector<QStringList> after = Rows();
  ASSERT_EQ(after.size(), before.size());
  for (size_t row = 0; row < before.size(); ++row) {
    ASSERT_EQ(after[row].size(), before[row].size());
    for (int column = 0; column < before[row].size(); ++column)
      EXPECT_EQ(after[row][column].trimmed(), before[row][column].trimmed()) << row << "/" << column;
  }

  // A stored form other than the one checked (another program moved the
  // account meanwhile) is not overwritten.
  EXPECT_THROW(MigrateLegacyAccount(FDM, key, u"cHd", u"pw", entryKey), std::runtime_error);
  EXPECT_EQ(FDM.AccountsNamed(u"user1")[0].StoredPassword, stored);

  const TAccountCheck check = Check(u"user1", u"pw", entryKey);
  EXPECT_EQ(check.Verified, 1);
  EXPECT_FALSE(entryKey.Empty());
  EXPECT_TRUE(FDM.AccountsNamed(u"user1")[0].StoredPassword.starts_with(u"$pbkdf2-sha256$"));
}

}  // namespace
}  // namespace qlv::vault
