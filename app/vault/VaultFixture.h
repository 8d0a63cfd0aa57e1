// New vault files: the empty one the program ships with, and vaults of
// accounts, categories and entries for tests and measurements, also in the
// widths and 6-bit text form of older versions.
#pragma once

#include <cstdint>
#include <string>

#include "app/vault/VaultTables.h"

namespace qlv::vault {

struct TVaultFixture {
  int32_t Accounts = 0;              // named "user1", "user2", ...
  int32_t CategoriesPerAccount = 0;  // named "Category 1", ...
  int32_t EntriesPerAccount = 0;     // spread over the categories
  TVaultWidths Widths = TVaultWidths::Current;
  std::u16string Password = u"pw";  // every account's master password
};

// The secret every fixture entry `index` (0-based) holds in PW_PW: 20
// characters.
std::u16string FixtureSecret(int32_t index);

// Writes the vault file `path` (it must not exist). With the current
// widths the master password is hashed and the secrets sealed; with the
// older ones both are in the 6-bit text form. Needs the engine started.
void MakeVault(const std::u16string& path, const TVaultFixture& fixture);

}  // namespace qlv::vault
