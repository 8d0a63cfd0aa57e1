// Changing the master password of a logged-in account: the stored hash and
// every secret of its entries, which are sealed under a key the password
// gives, change together.
#pragma once

#include <functional>
#include <string>

namespace qlv::vault {

class TdmZaDo;
class TEntryKey;

// Checks `oldPassword` against the stored hash of account `key` (selected
// by the key); false when it does not open the account, nothing written.
// Else, in one transaction, writes the hash of `newPassword` and reseals
// every secret of the account's entries under the new entry key; any
// failure (a secret that does not open under the old key among them) rolls
// back, every row staying wholly old, and raises. On success `entryKey`
// receives the new entry key. `beforeCommit` runs just before the commit
// (tests fail there).
bool ChangeMasterPassword(TdmZaDo& dm, const std::u16string& key, const std::u16string& oldPassword,
                          const std::u16string& newPassword, TEntryKey& entryKey,
                          const std::function<void()>& beforeCommit = {});

}  // namespace qlv::vault
