/*
 * Tests a typed password against the master passwords stored in Options, and adds new account
 * rows. The login check tries each row of a name according to the form its password is stored in;
 * the check of a logged-in account selects its row by key instead. Both verify into a local key,
 * so the caller's entry key is written only after success.
 */
#include "app/vault/AccountCheck.h"

#include "app/vault/AccountMigration.h"
#include "app/vault/DataModule.h"
#include "app/vault/RecordKey.h"
#include "app/vault/VaultCrypto.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

TAccountCheck CheckAccountPassword(TdmZaDo& dm, const std::u16string& name, const std::u16string& password,
                                   TEntryKey& entryKey) {
  const std::string typed = WideToUtf8(password);
  TAccountCheck check;
  TEntryKey verifiedKey;
  const std::vector<TAccountRow> rows = dm.AccountsNamed(name);
  if (rows.empty()) SpendMasterDerivation(typed);
  // Points into `rows`, which must stay unchanged until the migration below has used it.
  const TAccountRow* legacy = nullptr;
  for (const TAccountRow& row : rows) {
    const std::string stored = WideToUtf8(row.StoredPassword);
    const bool hashed = IsMasterPasswordHash(stored);
    if (hashed ? VerifyMasterPassword(typed, stored, &verifiedKey)
               : VerifyLegacyMasterPassword(password, row.StoredPassword)) {
      ++check.Verified;
      check.Key = row.Key;
      legacy = hashed ? nullptr : &row;
    }
  }
  // Two matching accounts end here with Verified at 2 and `entryKey` untouched. Past this line
  // there was one match, so `legacy`, `verifiedKey` and `check.Key` all speak of the same row.
  if (check.Verified != 1) return check;
  if (legacy != nullptr)
    MigrateLegacyAccount(dm, legacy->Key, legacy->StoredPassword, password, entryKey);
  else
    entryKey.Assign(verifiedKey.Bytes());
  return check;
}

std::optional<std::u16string> CheckMasterPassword(TdmZaDo& dm, const std::u16string& key,
                                                  const std::u16string& password, TEntryKey* entryKey) {
  RunQuery(*dm.qryTmp, {u"SELECT OP_MPW FROM Options ", u"WHERE OP_KEY = :OP_KEY"}, true, {{"OP_KEY", key}});
  const bool one = dm.qryTmp->RecordCount() == 1;
  std::u16string stored = one ? dm.qryTmp->FieldByName("OP_MPW").AsWideString() : std::u16string();
  dm.qryTmp->Close();
  TEntryKey verifiedKey;
  // `one` is tested last on purpose: with no single row, `stored` is empty, yet the verification
  // still runs and takes its time.
  if (!VerifyMasterPassword(WideToUtf8(password), WideToUtf8(stored), &verifiedKey) || !one) return std::nullopt;
  if (entryKey != nullptr) entryKey->Assign(verifiedKey.Bytes());
  return stored;
}

std::u16string AddNewAccount(TdmZaDo& dm, std::u16string_view keyName, const std::u16string& name,
                             const std::u16string& storedPassword) {
  std::u16string key = cf_GetNewKey(keyName);
  try {
    dm.AddAccount(key, name, storedPassword);
  } catch (const std::exception&) {
    // This second try stands outside the try block, so its exception reaches the caller.
    key = cf_GetNewKey(keyName);
    dm.AddAccount(key, name, storedPassword);
  }
  return key;
}

}  // namespace qlv::vault
