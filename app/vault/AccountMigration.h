// Moving an account of an older version, whose master password and secrets
// are stored in the 6-bit text form, to the hashed password and sealed
// secrets, once its password has been checked.
#pragma once

#include <functional>
#include <string>

namespace qlv::vault {

class TdmZaDo;
class TEntryKey;

// Widens the vault's columns first when they are narrower than today's;
// then, in one transaction, writes the hash of `password` over the stored
// text form `stored` of account `key` and seals each of its entries'
// secrets. Any failure rolls the transaction back: every row stays wholly
// old or wholly new, and the old password still opens the account.
// `beforeCommit` runs just before the commit (tests fail there). On success
// `entryKey` receives the account's new entry key.
void MigrateLegacyAccount(TdmZaDo& dm, const std::u16string& key, const std::u16string& stored,
                          const std::u16string& password, TEntryKey& entryKey,
                          const std::function<void()>& beforeCommit = {});

}  // namespace qlv::vault
