/*
 * Converts an account from the older text form: widens the tables, derives a hash and a new entry
 * key, then has ReplaceAccountPassword swap the password while the lambda decodes and reseals each
 * secret.
 */
#include "app/vault/AccountMigration.h"

#include "app/vault/AccountSecrets.h"
#include "app/vault/DataModule.h"
#include "app/vault/SecretEncoding.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultTables.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

void MigrateLegacyAccount(TdmZaDo& dm, const std::u16string& key, const std::u16string& stored,
                          const std::u16string& password, TEntryKey& entryKey,
                          const std::function<void()>& beforeCommit) {
  // Comes before the transaction, which writes the hash and the sealed values into these columns.
  WidenVaultTables(*dm.DBqlvPW);
  TEntryKey newKey;
  const std::u16string hash = Utf8ToWide(HashMasterPassword(WideToUtf8(password), &newKey));
  ReplaceAccountPassword(
      dm, key, stored, hash,
      [&newKey](std::u16string_view value, std::string_view pwKey, std::string_view column) {
        return SealSecret(newKey, WideToUtf8(DecodeSecret(value)), pwKey, column);
      },
      beforeCommit);
  // Reached only after the commit; on an exception the caller's key stays as it was.
  entryKey.Assign(newKey.Bytes());
}

}  // namespace qlv::vault
