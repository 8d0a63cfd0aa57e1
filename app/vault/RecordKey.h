// Record keys of the vault's rows: the time as up to 15 digits, then "_"
// and the start of the user's name.
#pragma once

#include <string>
#include <string_view>

#include "app/vault/VaultText.h"

namespace qlv::vault {

// A key never handed out before in this process: when the clock has not
// moved on since the last key, the digits count on from the last key's.
// With a name of blanks only, no "_" and name part; a non-empty prefix
// (three characters) goes in front and shortens the name part to five.
// Raises what it meets (running out of memory).
std::u16string NewRecordKey(std::u16string_view name, std::u16string_view prefix = {});

// NewRecordKey for the windows: a failure shows the error box of
// "cf_GetNewKey" and gives an empty key.
std::u16string cf_GetNewKey(std::u16string_view name, std::u16string_view prefix = {});

// The digits of one moment, as the key writes them (at most 15).
std::string KeyTimeDigits(double dateTime);

}  // namespace qlv::vault
