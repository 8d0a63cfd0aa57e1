/*
 * Builds vaults filled with numbered accounts, categories and entries under one shared password,
 * and can put such a vault in the place of an existing file. The counts are checked before the
 * disk is touched. A replacement is built in full under a free name beside the target; the old
 * file then steps aside, the new one takes its name, and the old one is deleted last. Moves and
 * deletions go through a database component that is never opened, so the journal travels with its
 * file.
 */
#include "app/vault/VaultFixture.h"

#include <cstdio>
#include <stdexcept>

#include "app/vault/VaultTables.h"
#include "app/vault/RecordKey.h"
#include "app/vault/SecretEncoding.h"
#include "app/vault/VaultCrypto.h"
#include "engine/components/QLVQuery.h"
#include "engine/components/QLVTable.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

// The table finds its database by name, so the database must be named and its tables created
// beforehand. The form owns the result; callers do not delete it.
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

// A closed component on the vault file `path`: it deletes or moves the
// file together with its journal.
class TVaultFileOnDisk {
 public:
  explicit TVaultFileOnDisk(const std::string& path) : FDatabase(new TQLVDatabase(&FForm)) {
    FDatabase->SetName("fixtureFile");
    ConfigureVaultDatabase(*FDatabase);
    FDatabase->SetDatabaseName("qlvFixtureFile");
    FDatabase->SetDatabaseFileName(WideFromPath(path));
  }
  void Delete() { FDatabase->DeleteDatabase(); }
  // False when the file could not be moved; it is then where it was.
  bool MoveTo(const std::string& path) {
    FDatabase->RenameDatabase({}, WideFromPath(path));
    // Success is read from the disk, so `path` must be free beforehand: a file already there would
    // pass for a finished move.
    return FileExists(path);
  }

 private:
  TComponent FForm;
  TQLVDatabase* FDatabase;  // owned by FForm
};

// A name beside `path` that no file holds.
std::string FreeNameBeside(const std::string& path, const char* suffix) {
  // For "v.db" and ".new~" the first name tried is "v.db.new~0", then "v.db.new~1".
  for (int n = 0;; ++n) {
    std::string name = path + suffix + std::to_string(n);
    if (!FileExists(name)) return name;
  }
}

}  // namespace

// Returns the reason a fixture cannot be built, or an empty string when it can.
std::string FixtureProblem(const TVaultFixture& fixture) {
  for (const int32_t count : {fixture.Accounts, fixture.CategoriesPerAccount, fixture.EntriesPerAccount})
    if (count < 0 || count > kMaxFixtureCount)
      return "every count must be from 0 to " + std::to_string(kMaxFixtureCount);
  // The cast comes before the multiplication, so the product is formed in 64 bits; 50,000 times
  // 50,000 would already pass the 32-bit range.
  if (static_cast<int64_t>(fixture.Accounts) * fixture.EntriesPerAccount > kMaxFixtureEntries)
    return "at most " + std::to_string(kMaxFixtureEntries) + " entries in all";
  if (fixture.Widths == TVaultWidths::Legacy && fixture.EntriesPerAccount > 0 && fixture.CategoriesPerAccount == 0)
    return "the older widths require every entry's category: give at least one category per account";
  return {};
}

void WriteVault(const std::u16string& path, const TVaultFixture& fixture) {
  const std::string problem = FixtureProblem(fixture);
  if (!problem.empty()) throw std::invalid_argument(problem);
  const std::string target = PathFromWide(path);
  const std::string fresh = FreeNameBeside(target, ".new~");
  try {
    // A journal left there by a cut-off run must not meet the new file.
    TVaultFileOnDisk(fresh).Delete();
    // MakeVault's components are local to it and gone when it returns or throws, so the file is no
    // longer held open when it is moved or deleted here.
    MakeVault(WideFromPath(fresh), fixture);
  } catch (...) {
    TVaultFileOnDisk(fresh).Delete();
    throw;
  }
  // The old file steps aside first, with its journal: a file system's
  // move never replaces. A journal without its file goes.
  std::string aside;
  if (FileExists(target)) {
    aside = FreeNameBeside(target, ".old~");
    // On failure the old vault still has its name, so only the new file needs clearing away.
    if (!TVaultFileOnDisk(target).MoveTo(aside)) {
      TVaultFileOnDisk(fresh).Delete();
      throw std::runtime_error("The file " + target + " cannot be replaced");
    }
  } else {
    TVaultFileOnDisk(target).Delete();
  }
  if (!TVaultFileOnDisk(fresh).MoveTo(target)) {
    // Moves the old vault back to its name before the error is raised.
    if (!aside.empty()) TVaultFileOnDisk(aside).MoveTo(target);
    TVaultFileOnDisk(fresh).Delete();
    throw std::runtime_error("The new vault cannot take the name " + target);
  }
  // Last of all, since until the new file has the name this is the only copy of the old vault.
  if (!aside.empty()) TVaultFileOnDisk(aside).Delete();
}

// The index is padded to 13 digits, so 7 gives "Secret-0000000000007", 20 characters in all. That
// lets a reader work out the expected text from an entry's position.
std::u16string FixtureSecret(int32_t index) {
  char text[32];
  std::snprintf(text, sizeof text, "Secret-%013d", index);
  return Utf8ToWide(text);
}

void MakeVault(const std::u16string& path, const TVaultFixture& fixture) {
  // Checked here as well, because this function can be called without WriteVault.
  const std::string problem = FixtureProblem(fixture);
  if (!problem.empty()) throw std::invalid_argument(problem);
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
  // Without accounts the vault keeps its empty tables, and no key derivation is spent.
  if (fixture.Accounts <= 0) return;

  // One derivation for all accounts: fixtures share the password.
  const std::string password = WideToUtf8(fixture.Password);
  // The older widths keep the password in this 6-bit form; the current ones replace it with the
  // hash below, and that call also fills entryKey. With the older widths entryKey stays empty and
  // nothing is sealed.
  std::u16string storedPassword = EncodeSecret(fixture.Password);
  TEntryKey entryKey;
  if (current) {
    storedPassword = Utf8ToWide(HashMasterPassword(password, &entryKey));
  }
  auto* accounts = new TQLVQuery(&form);
  accounts->SetDatabaseName(database->DatabaseName());
  TQLVTable* categories = OpenTable(form, *database, u"Category");
  TQLVTable* entries = OpenTable(form, *database, u"PW");
  // Runs on across accounts, so no secret repeats: with 3 entries per account, the second account
  // starts at index 3.
  int32_t entryIndex = 0;
  for (int32_t a = 1; a <= fixture.Accounts; ++a) {
    const std::u16string user = u"user" + Utf8ToWide(std::to_string(a));
    const std::u16string userKey = NewRecordKey(user);
    InsertAccount(*accounts, userKey, user, storedPassword);

    std::vector<std::u16string> categoryKeys;
    for (int32_t c = 1; c <= fixture.CategoriesPerAccount; ++c) {
      categoryKeys.push_back(NewRecordKey(user));
      categories->Append();
      Set(*categories, "CA_KEY", categoryKeys.back());
      Set(*categories, "CA_Name", u"Category " + Utf8ToWide(std::to_string(c)));
      categories->FieldByName("CA_Created").SetAsDateTime(NowLocal());
      categories->FieldByName("CA_CP").SetAsBoolean(false);
      Set(*categories, "OP_KEY", userKey);
      categories->Post();
    }
    for (int32_t e = 0; e < fixture.EntriesPerAccount; ++e, ++entryIndex) {
      // Made before the secret is sealed, because the key is part of the associated data: the row
      // must carry the same PW_KEY or its secret will not open.
      const std::u16string entryKey16 = NewRecordKey(user);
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
