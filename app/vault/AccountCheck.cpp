#include "app/vault/AccountCheck.h"

#include "app/vault/DataModule.h"
#include "app/vault/VaultCrypto.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

TAccountCheck CheckAccountPassword(TdmZaDo& dm, const std::u16string& name, const std::u16string& password,
                                   TEntryKey& entryKey) {
  const std::string typed = WideToUtf8(password);
  TAccountCheck check;
  TEntryKey verifiedKey;
  const std::vector<TAccountRow> rows = dm.AccountsNamed(name);
  if (rows.empty()) SpendMasterDerivation(typed);
  for (const TAccountRow& row : rows) {
    const std::string stored = WideToUtf8(row.StoredPassword);
    if (IsMasterPasswordHash(stored) ? VerifyMasterPassword(typed, stored, &verifiedKey)
                                     : VerifyLegacyMasterPassword(password, row.StoredPassword)) {
      ++check.Verified;
      check.Key = row.Key;
    }
  }
  if (check.Verified == 1 && !verifiedKey.Empty()) entryKey.Assign(verifiedKey.Bytes());
  return check;
}

}  // namespace qlv::vault
