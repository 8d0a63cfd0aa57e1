// The check of a login: the accounts of a name against a typed password.
#pragma once

#include <cstdint>
#include <string>

namespace qlv::vault {

class TdmZaDo;
class TEntryKey;

struct TAccountCheck {
  int32_t Verified = 0;  // the accounts of the name the password opens
  std::u16string Key;    // the last of them
};

// Checks every account named `name` (as typed) on the connected vault; a
// name with no account costs one derivation too, so the time tells
// nothing about which names exist. With exactly one verified account whose
// password is hashed, `entryKey` receives its entries' key.
TAccountCheck CheckAccountPassword(TdmZaDo& dm, const std::u16string& name, const std::u16string& password,
                                   TEntryKey& entryKey);

}  // namespace qlv::vault
