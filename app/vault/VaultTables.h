// The vault's three tables: accounts (Options), categories and entries
// (PW), as column and index lists, and their making in a new vault file;
// the settings of the database that holds them; the running of statements
// on them through a query component.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "platform/dataset/QLVDataFieldType.h"

namespace qlv {
class TQLVDatabase;
class TQLVQuery;
}

namespace qlv::vault {

// Gives `database` the vault's settings: name "qlvDBPW" in the session
// "Default", the cipher and page layout the shipped vault was made with;
// no file name and no password yet.
void ConfigureVaultDatabase(TQLVDatabase& database);
// Gives `database` the fixed database password, decoded from the program's
// text form. The page cipher only keeps casual tools out; the master
// password guards the secrets.
void SetVaultDatabasePassword(TQLVDatabase& database);

struct TVaultColumn {
  const char* Name;
  TFieldType Type;
  int32_t Size;  // characters of a text column
  bool Required;
};

struct TVaultIndex {
  const char* Name;
  const char* Fields;
  uint8_t Options;  // TIndexOption flags
};

struct TVaultTable {
  const char* Name;
  std::span<const TVaultColumn> Columns;
  std::span<const TVaultIndex> Indexes;
};

// Today's widths, or those of vaults written by older versions, whose
// secret columns hold only the 6-bit text form (50 characters: 37 bytes)
// and whose entries need a category key (today "no category" is null).
enum class TVaultWidths { Current, Legacy };

// Options, Category, PW in that order.
std::span<const TVaultTable> VaultTables(TVaultWidths widths = TVaultWidths::Current);
// The entry columns that hold secrets.
std::span<const char* const> SecretColumns();

// The column as a CREATE or ALTER TABLE statement writes it, e.g.
// "OP_KEY CHAR(25) NOT NULL".
std::u16string ColumnDefinition(const TVaultColumn& column);

// Makes the three tables in the open, empty `database` by CREATE TABLE
// and CREATE INDEX through a query component.
void CreateVaultTables(TQLVDatabase& database, TVaultWidths widths = TVaultWidths::Current);

// Brings the tables of an older vault in the open `database` to today's
// widths by ALTER TABLE: a column narrower than today's is widened (none is
// ever narrowed, so no value is cut) and an entry's category key is no
// longer required. False when there was nothing to change.
bool WidenVaultTables(TQLVDatabase& database);

// `value` as an SQL string literal: in single quotes, each quote doubled.
std::u16string QuotedStr(std::u16string_view value);

// A value the user typed, handed to a statement as the parameter
// ":Name" rather than written into its text.
struct TQueryParam {
  const char* Name;
  std::u16string Value;
};

// Runs `lines` (one element of the statement each) on `query`: closed
// when active, its lines replaced, `params` given, then opened (a
// statement that returns rows) or executed.
void RunQuery(TQLVQuery& query, std::initializer_list<std::u16string> lines, bool returnsRows,
              std::initializer_list<TQueryParam> params = {});

// Inserts the account row of a new account, with the defaults it starts
// with, through `query`. Raises the engine's error when the key or the
// name is taken.
void InsertAccount(TQLVQuery& query, const std::u16string& key, const std::u16string& name,
                   const std::u16string& storedPassword);

}  // namespace qlv::vault
