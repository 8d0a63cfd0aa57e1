// The statements the entry editor saves with, and the sealing and opening
// of an entry's secrets under the account's entry key. The row's PW_KEY is
// part of each sealed value, so a new entry's key is made before its
// secrets are sealed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/vault/MainLists.h"

namespace qlv::vault {

class TEntryKey;

// The longest secret an edit takes, in UTF-16 units: sealed, even 64
// characters of three UTF-8 bytes each fit the secret columns.
inline constexpr int32_t kMaxSecretLength = 64;

// An entry's columns as the editor saves them.
struct TEntryForm {
  std::u16string Category;  // the category's key; empty for none
  std::u16string Desc, Desc2, UserName, Text, URL, Mail;
  int32_t Expiration = 0;      // 1: expires on ExpiryDate
  std::u16string ExpiryDate;   // "YYYY-MM-DD"; written only when expiring
  int32_t RememberDays = 0;
  bool Mobile = false;  // PW_CP; an UPDATE leaves it as stored
  // The stored (sealed) value of each secret column, in the order of
  // SecretColumns() (password, PIN, PUK, PUK2); nothing leaves the
  // column as it is (an UPDATE only: a value that would not open and was
  // not typed anew is never overwritten).
  std::array<std::optional<std::u16string>, 4> Secrets;
};

// `plain` sealed for column `column` of entry `pwKey`; empty stays empty.
// Raises when there is no entry key.
std::u16string SealEntrySecret(const TEntryKey& key, std::u16string_view plain, std::u16string_view pwKey,
                               const char* column);
// The stored `value` of column `column` of entry `pwKey` opened; nothing
// when it is damaged, cut off, of another row, column or account, or when
// there is no entry key. A blank value opens as empty.
std::optional<std::u16string> OpenEntrySecret(const TEntryKey& key, std::u16string_view value,
                                              std::u16string_view pwKey, const char* column);

// A new entry `pwKey` of account `user`; every secret must be given.
TSqlLines InsertEntrySql(std::u16string_view user, std::u16string_view pwKey, const TEntryForm& form);
// Entry `pwKey` of account `user` changed to `form`; of another account
// it changes nothing. With `unchanged` (StillHoldsSql over
// EntryValueColumns()), it misses an entry changed since.
TSqlLines UpdateEntrySql(std::u16string_view user, std::u16string_view pwKey, const TEntryForm& form,
                         const TSqlLines& unchanged = {});
// The columns of an entry that hold its data: all but its keys.
std::span<const char* const> EntryValueColumns();
// Entry `pwKey` of account `user`, with its category's name, as the entry
// list reads it; no row when it is gone.
TSqlLines EntryRowSql(std::u16string_view user, std::u16string_view pwKey);

}  // namespace qlv::vault
