// Helpers the table and index definition statements share.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLFieldDefs.h"

namespace qlv {

class TIndexDefs;

// A name or a reserved word (reserved words name columns and indexes too).
inline constexpr TTokenMask kNameOrWordTokens = kNameTokens | TokenMask({tktReservedWord});


// The value of an integer token; False when it does not fit 64 bits.
bool TokenToInt64(const TToken& token, int64_t& value);

// ASC, DESC, CASE or NOCASE after an index column into `field`; False
// for any other token.
bool ApplyKeyOrderWord(const TToken& token, TQLVIndexField& field);

// `base` with a suffix that makes it unique (digits, "_", the thread id),
// drawn again while `indexDefs` holds an index of that name.
std::string UniqueIndexName(const TIndexDefs& indexDefs, const std::string& base);

}  // namespace qlv
