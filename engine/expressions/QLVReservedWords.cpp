/*
 * Keeps the dialect's reserved words as upper-case texts and answers two questions from them: the
 * text of an ordinal, and the ordinal of a name hash. Data runs one way: the word list feeds a
 * list of hashes, and that list feeds a probing table, each built on the first call that needs it
 * and only read afterwards. An ordinal is used directly as an index into the word list, so the
 * list and the TReservedWord enum must keep the same order; two words swapped in one of them alone
 * would still compile but give wrong texts and wrong lookups.
 */
#include "engine/expressions/QLVReservedWords.h"

#include <array>

#include "engine/base/QLVNameHash.h"
#include "engine/base/QLVRuntimeErrors.h"

namespace qlv {

namespace {

// clang-format off
constexpr std::u16string_view kWords[kReservedWordCount] = {
    u"ABSOLUTE", u"ACTION", u"ADD", u"ALL", u"ALLOCATE", u"ALTER",
    u"AND", u"ANY", u"ARE", u"AS", u"ASC", u"ASSERTION",
    u"AT", u"AUTHORIZATION", u"AVG", u"BEGIN", u"BETWEEN", u"BIT",
    u"BIT_LENGTH", u"BOTH", u"BY", u"CASCADE", u"CASCADED", u"CASE",
    u"CAST", u"CATALOG", u"CHAR", u"CHARACTER", u"CHAR_LENGTH", u"CHARACTER_LENGTH",
    u"CHECK", u"CLOSE", u"COALESCE", u"COLLATE", u"COLLATION", u"COLUMN",
    u"COMMIT", u"CONNECT", u"CONNECTION", u"CONSTRAINT", u"CONSTRAINTS", u"CONTINUE",
    u"CONVERT", u"CORRESPONDING", u"COUNT", u"CREATE", u"CROSS", u"CURRENT",
    u"CURRENT_DATE", u"CURRENT_TIME", u"CURRENT_TIMESTAMP", u"CURRENT_USER", u"CURSOR", u"DATE",
    u"DAY", u"DEALLOCATE", u"DEC", u"DECIMAL", u"DECLARE", u"DEFAULT",
    u"DEFERRABLE", u"DEFERRED", u"DELETE", u"DESC", u"DESCRIBE", u"DESCRIPTOR",
    u"DIAGNOSTICS", u"DISCONNECT", u"DISTINCT", u"DOMAIN", u"DOUBLE", u"DROP",
    u"ELSE", u"END", u"END-EXEC", u"ESCAPE", u"EXCEPT", u"EXCEPTION",
    u"EXEC", u"EXECUTE", u"EXISTS", u"EXTERNAL", u"EXTRACT", u"FALSE",
    u"FETCH", u"FIRST", u"FLOAT", u"FOR", u"FOREIGN", u"FOUND",
    u"FROM", u"FULL", u"GET", u"GLOBAL", u"GO", u"GOTO",
    u"GRANT", u"GROUP", u"HEX", u"HAVING", u"HOUR", u"IDENTITY",
    u"IF", u"IMMEDIATE", u"IN", u"INDICATOR", u"INITIALLY", u"INNER",
    u"INPUT", u"INSENSITIVE", u"INSERT", u"INT", u"INTEGER", u"INTERSECT",
    u"INTERVAL", u"INTO", u"IS", u"ISNULL", u"ISOLATION", u"JOIN",
    u"KEY", u"LANGUAGE", u"LAST", u"LEADING", u"LEFT", u"LEVEL",
    u"LIKE", u"LOCAL", u"LOWER", u"MATCH", u"MAX", u"MEMORY",
    u"MIME64", u"MIN", u"MINUS", u"MINUTE", u"MODULE", u"MONTH",
    u"NAMES", u"NATIONAL", u"NATURAL", u"NCHAR", u"NEXT", u"NO",
    u"NOFLUSH", u"NOT", u"NULL", u"NULLIF", u"NUMERIC", u"OCTET_LENGTH",
    u"OF", u"ON", u"ONLY", u"OPEN", u"OPTION", u"OR",
    u"ORDER", u"OUTER", u"OUTPUT", u"OVERLAPS", u"PAD", u"PARTIAL",
    u"POSITION", u"PRECISION", u"PREPARE", u"PRESERVE", u"PRIMARY", u"PRIOR",
    u"PRIVILEGES", u"PROCEDURE", u"PUBLIC", u"READ", u"REAL", u"REFERENCES",
    u"RELATIVE", u"RESTRICT", u"REVOKE", u"RIGHT", u"ROLLBACK", u"ROWS",
    u"SCHEMA", u"SCROLL", u"SECOND", u"SECTION", u"SELECT", u"SESSION",
    u"SESSION_USER", u"SET", u"SIZE", u"SMALLINT", u"SOME", u"SPACE",
    u"SQL", u"SQLCODE", u"SQLERROR", u"SQLSTATE", u"START", u"SUBSTRING",
    u"SUM", u"SYSTEM_USER", u"TABLE", u"TEMPORARY", u"THEN", u"TIME",
    u"TIMESTAMP", u"TIMEZONE_HOUR", u"TIMEZONE_MINUTE", u"TO", u"TOP", u"TRAILING",
    u"TRANSACTION", u"TRANSLATE", u"TRANSLATION", u"TRIM", u"TRUE", u"UNION",
    u"UNIQUE", u"UNKNOWN", u"UPDATE", u"UPPER", u"USAGE", u"USER",
    u"USING", u"VALUE", u"VALUES", u"VARCHAR", u"VARYING", u"VIEW",
    u"WHEN", u"WHENEVER", u"WHERE", u"WITH", u"WORK", u"WRITE",
    u"YEAR", u"ZONE", u"PASSWORD", u"BLOBBLOCKSIZE", u"BLOBCOMPRESSIONMODE", u"BLOBCOMPRESSIONALGORITHM",
    u"LASTAUTOINC", u"MODIFY", u"NEW", u"INDEX", u"NOCASE", u"LTRIM",
    u"RTRIM", u"POS", u"LENGTH", u"SYSDATE", u"NOW", u"TOBLOB",
    u"TODATE", u"TOSTRING", u"AUTOINDEXES", u"NOAUTOINDEXES", u"INCREMENT", u"LASTVALUE",
    u"MAXVALUE", u"MINVALUE", u"CYCLED", u"NOMAXVALUE", u"NOMINVALUE", u"NOCYCLED",
    u"INITIALVALUE", u"RENAME", u"QUARTER", u"WEEKDAY", u"DAYOFWEEK", u"DAYNAME",
    u"MONTHNAME", u"MSECOND", u"ABS", u"CEILING", u"CEIL", u"FLOOR",
    u"MOD", u"POWER", u"POW", u"RANDOM", u"RAND", u"ROUND",
    u"SIGN", u"TRUNCATE", u"TRUNC", u"SHL", u"SHR", u"XOR",
    u"DATABASE", u"FILE", u"PAGESIZE", u"MAXSESSIONSCOUNT", u"CUMSUM", u"CUMPROD",
    u"GROUP_CONCAT", u"COMMENT", u"TABLES", u"FUNCTION", u"VAR", u"RESULT",
    u"FIXEDCHAR", u"VARCHAR2", u"STRING", u"WIDECHAR", u"FIXEDWIDECHAR", u"WIDESTRING",
    u"WIDEVARCHAR", u"SIGNEDINT16", u"SIGNEDINT32", u"SIGNEDINT64", u"LARGEINT", u"INT64",
    u"UNSIGNEDINT16", u"WORD", u"SIGNEDINT8", u"SHORTINT", u"UNSIGNEDINT8", u"BYTE",
    u"UNSIGNEDINT32", u"CARDINAL", u"AUTOINC", u"AUTOINCSHORTINT", u"AUTOINCSMALLINT", u"AUTOINCINTEGER",
    u"AUTOINCLARGEINT", u"AUTOINCBYTE", u"AUTOINCWORD", u"AUTOINCCARDINAL", u"SINGLE", u"EXTENDED",
    u"LOGICAL", u"BOOLEAN", u"BOOL", u"CURRENCY", u"MONEY", u"DATETIME",
    u"BYTES", u"VARBYTES", u"GRAPHIC", u"MEMO", u"CLOB", u"FORMATTEDMEMO",
    u"WIDEMEMO", u"WIDECLOB", u"DATEADD", u"DATEDIFF", u"WEEK", u"MILLISECOND",
    u"FLUSH", u"EMPTY", u"IFNULL", u"DAYOFYEAR", u"ISOWEEK", u"STDDEV",
    u"STDEV", u"CONCAT", u"ASCII", u"CHR", u"REPEAT", u"REPLACE",
    u"EXP", u"LOG", u"LN", u"LOG10", u"COS", u"SIN",
    u"ACOS", u"ASIN", u"ATAN", u"ATAN2", u"COT", u"TAN",
    u"SQR", u"SQRT", u"SQUARE", u"DEGREES", u"RADIANS", u"PI",
    u"DIV",
};
// clang-format on

}  // namespace

// The returned view points at a string literal, so it stays valid for the life of the program and
// callers need no copy.
std::u16string_view GetReservedWordText(TReservedWord word) {
  const auto i = static_cast<uint32_t>(word);
  // The ordinal is compared as an unsigned number, so one upper test covers every bad value: 378
  // still gives DIV, while 379, which is rwNone, raises.
  if (i >= static_cast<uint32_t>(kReservedWordCount)) throw EQLVRangeError();
  return kWords[i];
}

std::span<const uint32_t, kReservedWordCount> ReservedWordHashes() {
  // A function-local static is initialised once even when several threads make the first call
  // together, and the span handed out refers to this array, so it never dangles.
  static const auto hashes = [] {
    std::array<uint32_t, kReservedWordCount> h{};
    for (int32_t i = 0; i < kReservedWordCount; ++i) h[i] = WideNameCRC(kWords[i], false);
    return h;
  }();
  return hashes;
}

// Matches by hash alone and never looks at a word's text, so the caller must hash the name exactly
// as the list was hashed.
TReservedWord FindReservedWordByHash(uint32_t nameHash) {
  // Open addressing over a power of two well above the word count keeps
  // probes short; words go in by ordinal, so a later word never displaces
  // an earlier one with the same hash.
  constexpr uint32_t kSlots = 2048;
  struct Slot {
    uint32_t hash;
    // Doubles as the empty mark: rwNone means a free slot. The hash cannot play that part, because
    // 0 is a possible hash, and neither can ordinal 0, which is a real word.
    uint16_t word;
  };
  static const auto table = [] {
    std::array<Slot, kSlots> t;
    t.fill({0, rwNone});
    const auto hashes = ReservedWordHashes();
    for (int32_t i = 0; i < kReservedWordCount; ++i) {
      // Folds the upper half of the hash into the lower one before the mask keeps 11 bits, so the
      // high bits also spread the words. For example, 0x12345678 folds to 0x444C in its low half
      // and starts at slot 0x44C, that is 1100.
      uint32_t at = (hashes[i] ^ (hashes[i] >> 16)) & (kSlots - 1);
      while (t[at].word != rwNone && t[at].hash != hashes[i]) at = (at + 1) & (kSlots - 1);
      // The probe above stops at a free slot or at an equal hash; only the free slot is filled.
      if (t[at].word == rwNone) t[at] = {hashes[i], static_cast<uint16_t>(i)};
    }
    return t;
  }();
  // The start slot and the step must be the same as in the build above, or stored words would be
  // missed. The mask wraps slot 2047 round to 0. The loop needs no end test because at most 379 of
  // the 2048 slots are taken, so it always meets a free one.
  for (uint32_t at = (nameHash ^ (nameHash >> 16)) & (kSlots - 1);; at = (at + 1) & (kSlots - 1)) {
    // A free slot ends the search: had the hash been stored, the build would have put it here at
    // the latest.
    if (table[at].word == rwNone) return rwNone;
    if (table[at].hash == nameHash) return static_cast<TReservedWord>(table[at].word);
  }
}

}  // namespace qlv
