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

// The largest count of each kind, and of entries in all: account names
// stay within the nine characters a record key takes of them, and the
// entries' numbers within their secrets' digits.
inline constexpr int32_t kMaxFixtureCount = 100000;
inline constexpr int64_t kMaxFixtureEntries = 10000000;

// Why `fixture` cannot be made (a count out of range, or entries without
// categories in the older widths, which require a category); empty when
// it can.
std::string FixtureProblem(const TVaultFixture& fixture);

// Writes the vault file `path` (it must not exist). With the current
// widths the master password is hashed and the secrets sealed; with the
// older ones both are in the 6-bit text form. Needs the engine started.
// A fixture with a problem raises std::invalid_argument before anything
// is written.
void MakeVault(const std::u16string& path, const TVaultFixture& fixture);

// Makes the vault in a new file beside `path`, which takes the name
// `path` (replacing a file there, and its journal) only once complete: a
// failure leaves `path` as it was and nothing beside it.
void WriteVault(const std::u16string& path, const TVaultFixture& fixture);

}  // namespace qlv::vault
