// The check of a login: the accounts of a name against a typed password.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlv::vault {

class TdmZaDo;
class TEntryKey;

struct TAccountCheck {
  int32_t Verified = 0;  // the accounts of the name the password opens
  std::u16string Key;    // the last of them
};

// Checks every account named `name` (as typed) on the connected vault; a
// name with no account costs one derivation too, so the time tells
// nothing about which names exist. With exactly one verified account,
// `entryKey` receives its entries' key; an account of an older version is
// moved to the hashed form first (raising, with nothing changed, when that
// fails).
TAccountCheck CheckAccountPassword(TdmZaDo& dm, const std::u16string& name, const std::u16string& password,
                                   TEntryKey& entryKey);

// Checks `password` against the stored master password of account `key`
// (selected by the key): what the logged-in account's checks use. Answers
// the stored value when the password opens the account, and then
// `entryKey` (when given) receives its entries' key; nothing when it does
// not, or when the key does not name exactly one account (after the same
// single derivation).
std::optional<std::u16string> CheckMasterPassword(TdmZaDo& dm, const std::u16string& key,
                                                  const std::u16string& password, TEntryKey* entryKey = nullptr);

// Adds the account `name` (as typed) with `storedPassword` under a new key
// made from `keyName` and answers the key. Another process may take the
// same key in the same instant: the insert is then tried once more with a
// fresh key; a name taken meanwhile fails again and raises.
std::u16string AddNewAccount(TdmZaDo& dm, std::u16string_view keyName, const std::u16string& name,
                             const std::u16string& storedPassword);

}  // namespace qlv::vault
