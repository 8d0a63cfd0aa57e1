// Replacing an account's stored master password together with its entries'
// secrets, in one transaction: what moving an older account and changing
// the master password both do.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qlv::vault {

class TdmZaDo;

// Answers the new stored form of one non-empty stored secret of entry
// `pwKey` (trimmed) in `column`; raises when it cannot.
using TSecretReseal = std::function<std::string(std::u16string_view stored, std::string_view pwKey,
                                                std::string_view column)>;

// In one transaction: writes `newStored` over the stored master password
// `stored` of account `key` (only when that is still what the row holds)
// and rewrites each of its entries' non-empty secrets through `reseal`.
// Any failure rolls the transaction back, every row staying wholly old,
// and raises. `beforeCommit` runs just before the commit (tests fail
// there).
void ReplaceAccountPassword(TdmZaDo& dm, const std::u16string& key, const std::u16string& stored,
                            const std::u16string& newStored, const TSecretReseal& reseal,
                            const std::function<void()>& beforeCommit = {});

}  // namespace qlv::vault
