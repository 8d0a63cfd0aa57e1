/*
 * Moves an account from one master password to another: checking the old password also yields the
 * old entry key, hashing the new one yields the new key, and ReplaceAccountPassword calls back to
 * have stored secrets resealed.
 */
#include "app/vault/MasterPasswordChange.h"

#include <stdexcept>

#include "app/vault/AccountCheck.h"
#include "app/vault/AccountSecrets.h"
#include "app/vault/DataModule.h"
#include "app/vault/VaultCrypto.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

bool ChangeMasterPassword(TdmZaDo& dm, const std::u16string& key, const std::u16string& oldPassword,
                          const std::u16string& newPassword, TEntryKey& entryKey,
                          const std::function<void()>& beforeCommit) {
  TEntryKey oldKey;
  const std::optional<std::u16string> stored = CheckMasterPassword(dm, key, oldPassword, &oldKey);
  if (!stored) return false;
  TEntryKey newKey;
  const std::u16string hash = Utf8ToWide(HashMasterPassword(WideToUtf8(newPassword), &newKey));
  ReplaceAccountPassword(
      dm, key, *stored, hash,
      [&](std::u16string_view value, std::string_view pwKey, std::string_view column) {
        const std::optional<std::string> plain = OpenSecret(oldKey, WideToUtf8(value), pwKey, column);
        // The exception passes out through ReplaceAccountPassword, so the assignment at the end is
        // not reached.
        if (!plain) throw std::runtime_error("A secret of an entry does not open under the old master password");
        return SealSecret(newKey, *plain, pwKey, column);
      },
      beforeCommit);
  // The caller's key changes only once the replacement has returned, so after a failure it still
  // fits the old rows.
  entryKey.Assign(newKey.Bytes());
  return true;
}

}  // namespace qlv::vault
