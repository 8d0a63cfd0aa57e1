#include "app/vault/VaultFixture.h"

#include <cstdio>

#include "app/vault/DataModule.h"
#include "app/vault/RecordKey.h"
#include "app/vault/SecretEncoding.h"
#include "app/vault/VaultCrypto.h"
#include "engine/components/QLVQuery.h"
#include "engine/components/QLVTable.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

TQLVTable* OpenTable(TComponent& form, const TQLVDatabase& database, const char16_t* name) {
  auto* table = new TQLVTable(&form);
  table->SetDatabaseName(database.DatabaseName());
  table->SetTableName(name);
  table->Open();
  return table;
}

void Set(TQLVTable& table, const char* field, const std::u16string& value) {
  table.FieldByName(field).SetAsWideString(value);
}

}  // namespace

std::u16string FixtureSecret(int32_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "Secret-%013d", index);
  return Utf8ToWide(text);
}

void MakeVault(const std::u16string& path, const TVaultFixture& fixture) {
  const bool current = fixture.Widths == TVaultWidths::Current;
  TComponent form;
  auto* database = new TQLVDatabase(&form);
  database->SetName("fixture");
  ConfigureVaultDatabase(*database);
  database->SetDatabaseName("qlvFixture");
  database->SetDatabaseFileName(path);
  SetVaultDatabasePassword(*database);
  database->CreateDatabase();
  database->Open();
  CreateVaultTables(*database, fixture.Widths);
  if (fixture.Accounts <= 0) return;

  // One derivation for all accounts: fixtures share the password.
  const std::string password = WideToUtf8(fixture.Password);
  std::u16string storedPassword = EncodeSecret(fixture.Password);
  TEntryKey entryKey;
  if (current) {
    storedPassword = Utf8ToWide(HashMasterPassword(password, &entryKey));
  }
  auto* accounts = new TQLVQuery(&form);
  accounts->SetDatabaseName(database->DatabaseName());
  TQLVTable* categories = OpenTable(form, *database, u"Category");
  TQLVTable* entries = OpenTable(form, *database, u"PW");
  int32_t entryIndex = 0;
  for (int32_t a = 1; a <= fixture.Accounts; ++a) {
    const std::u16string user = u"user" + Utf8ToWide(std::to_string(a));
    const std::u16string userKey = cf_GetNewKey(user);
    InsertAccount(*accounts, userKey, user, storedPassword);

    std::vector<std::u16string> categoryKeys;
    for (int32_t c = 1; c <= fixture.CategoriesPerAccount; ++c) {
      categoryKeys.push_back(cf_GetNewKey(user));
      categories->Append();
      Set(*categories, "CA_KEY", categoryKeys.back());
      Set(*categories, "CA_Name", u"Category " + Utf8ToWide(std::to_string(c)));
      categories->FieldByName("CA_Created").SetAsDateTime(NowLocal());
      categories->FieldByName("CA_CP").SetAsBoolean(false);
      Set(*categories, "OP_KEY", userKey);
      categories->Post();
    }
    for (int32_t e = 0; e < fixture.EntriesPerAccount; ++e, ++entryIndex) {
      const std::u16string entryKey16 = cf_GetNewKey(user);
      const std::u16string secret = FixtureSecret(entryIndex);
      entries->Append();
      Set(*entries, "PW_KEY", entryKey16);
      Set(*entries, "OP_KEY", userKey);
      // Without categories the entries have none (null; older vaults
      // refuse that).
      if (!categoryKeys.empty())
        Set(*entries, "CA_KEY", categoryKeys[static_cast<size_t>(e) % categoryKeys.size()]);
      Set(*entries, "PW_Desc", u"Entry " + Utf8ToWide(std::to_string(e + 1)));
      Set(*entries, "PW_Username", user);
      Set(*entries, "PW_PW",
          current ? Utf8ToWide(SealSecret(entryKey, WideToUtf8(secret), WideToUtf8(entryKey16), "PW_PW"))
                  : EncodeSecret(secret));
      entries->FieldByName("PW_Expiration").SetAsInteger(0);
      entries->FieldByName("PW_RememberExpireDate").SetAsInteger(0);
      entries->FieldByName("PW_CP").SetAsBoolean(false);
      entries->Post();
    }
  }
}

}  // namespace qlv::vault
