// Runs the SQL scripts of tests/data/sql (format: README.md there) on a
// fresh MEMORY database and a fresh encrypted disk database each; blocks
// marked "sqlite" also run in SQLite's ":memory:", whose rows must agree.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/crypto/QLVCryptoInfo.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/expressions/QLVScratchTable.h"
#include "engine/sql/QLVComponentScratchTable.h"
#include "engine/sql/QLVDiskStoredFunctionManager.h"
#include "engine/sql/QLVSQLCursorCommand.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/values/QLVVariant.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVText.h"
#include "support/DiskDatabaseFiles.h"
#include "support/TestPaths.h"

namespace qlv {
namespace {

// ---- The script ----

struct TScriptColumn {
  std::string Name;
  std::string Type;  // integer, largeint, double, boolean or string
  // The number in brackets after the type, 0 when there is none. Only string columns use it.
  int32_t Size = 0;
  bool Key = false;
};

// One struct serves both kinds of block, and IsTable tells which half is filled. The Has flags
// keep "not stated" apart from an empty or zero expectation: "affected 0" is checked, while a
// block without that line leaves the count alone.
struct TScriptBlock {
  int32_t Line = 0;  // of the block's first line, for messages
  bool IsTable = false;
  // A table block.
  std::string TableName;
  std::vector<TScriptColumn> Columns;
  // Cells as written in the file. The Rows of a query block, in contrast, have already been
  // through ScriptRow.
  std::vector<std::vector<std::string>> TableRows;
  // A query block.
  std::string Sql;
  bool AsSet = false;
  bool WithSQLite = false;
  bool HasNames = false;
  std::string Names;
  bool HasError = false;
  std::string Error;
  bool HasAffected = false;
  int64_t Affected = 0;
  std::vector<std::string> Rows;
};

// The carriage return is among the blanks, so files with either kind of line end read alike. For "
// a b\r" the first kept place is 2 and the last 4, giving the 3 characters "a b". A text of blanks
// alone gives an empty string.
std::string ScriptTrim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// A separator inside brackets does not split: "a|f(x|y)|b" gives a, f(x|y) and b. Brackets
// therefore have to balance within a cell, or the separators after it are not seen.
std::vector<std::string> ScriptSplit(const std::string& s, char separator) {
  std::vector<std::string> parts;
  std::string part;
  int32_t depth = 0;
  for (char c : s) {
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == separator && depth == 0) {
      parts.push_back(ScriptTrim(part));
      part.clear();
    } else {
      part += c;
    }
  }
  // The last part has no separator behind it. There is always at least one part, so an empty text
  // gives one empty string and "a|" gives a and an empty one.
  parts.push_back(ScriptTrim(part));
  return parts;
}

// A number in one spelling whatever wrote it ("3", "3.0", "3.00" alike);
// any other text as it is.
std::string ScriptCell(const std::string& cell) {
  if (cell.empty()) return cell;
  char* end = nullptr;
  const double value = std::strtod(cell.c_str(), &end);
  // A cell counts as a number only when strtod used all of it: "12a" stops at the a and stays
  // text. The search for a digit keeps words such as "inf" and "nan", which strtod accepts, from
  // being rewritten.
  if (end == nullptr || *end != '\0' || cell.find_first_of("0123456789") == std::string::npos) return cell;
  char buffer[40];
  // Fifteen significant digits hide the noise in the last places of a double: 0.1 + 0.2 prints as
  // 0.3. Long integers are rounded as well, 1234567890123456789 becoming 1.23456789012346e+18, so
  // rows agree to 15 digits and no further.
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  return buffer;
}

// The engine's rows, SQLite's rows and the script's expected rows all pass through here, which is
// what allows them to be compared as plain text.
std::string ScriptRow(const std::vector<std::string>& cells) {
  std::string row;
  for (size_t i = 0; i < cells.size(); ++i) row += (i ? "|" : "") + ScriptCell(cells[i]);
  return row;
}

// Reads "name string(20) key" word by word into name, type string, size 20 and the key mark. The
// size has to follow the type without a blank, or it would be read as a separate word and ignored.
TScriptColumn ParseScriptColumn(const std::string& text) {
  std::istringstream in(text);
  TScriptColumn column;
  std::string type, word;
  in >> column.Name >> type;
  while (in >> word) column.Key |= word == "key";
  if (const size_t open = type.find('('); open != std::string::npos) {
    // Read before the cut below, while the bracket is still there; atoi stops at the closing one.
    column.Size = std::atoi(type.c_str() + open + 1);
    type.resize(open);
  }
  column.Type = type;
  return column;
}

std::vector<TScriptBlock> ParseScript(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<TScriptBlock> blocks;
  size_t i = 0;
  // Places past the end count as blank, so the last block of a file needs no empty line behind it.
  auto blank = [&](size_t n) { return n >= lines.size() || ScriptTrim(lines[n]).empty(); };
  while (i < lines.size()) {
    const std::string head = ScriptTrim(lines[i]);
    if (head.empty() || head[0] == '#') {
      ++i;
      continue;
    }
    TScriptBlock block;
    block.Line = static_cast<int32_t>(i + 1);
    // A search from the back limited to position 0 asks whether the text starts with the word; the
    // result lines below are told apart in the same way.
    if (head.rfind("table ", 0) == 0) {
      block.IsTable = true;
      // For "table t (a integer key, b string(10))" the bracket is at 8, so two characters from 6
      // give "t " and, trimmed, t. The columns run to the last closing bracket in the line, not
      // the first, because string(10) has one of its own.
      const size_t open = head.find('(');
      block.TableName = ScriptTrim(head.substr(6, open - 6));
      for (const std::string& column : ScriptSplit(head.substr(open + 1, head.rfind(')') - open - 1), ','))
        block.Columns.push_back(ParseScriptColumn(column));
      for (++i; !blank(i); ++i)
        if (ScriptTrim(lines[i])[0] != '#') block.TableRows.push_back(ScriptSplit(lines[i], '|'));
    } else {
      std::istringstream words(head);
      std::string word;
      words >> word;
      // Marks the test as failed but goes on, reading the block as if it had said sql.
      if (word != "sql") ADD_FAILURE() << path << ":" << block.Line << ": a block starts with 'table' or 'sql'";
      while (words >> word) {
        block.AsSet |= word == "set";
        block.WithSQLite |= word == "sqlite";
      }
      // Only the dashes end the SQL, so it may hold empty lines. The lines are kept untrimmed,
      // because error messages give line and column numbers within this text.
      for (++i; i < lines.size() && ScriptTrim(lines[i]) != "----"; ++i) block.Sql += lines[i] + "\n";
      // Drops the line break added after the last line.
      if (!block.Sql.empty()) block.Sql.pop_back();
      // What follows the dashes, up to an empty line, is the expectation. A line starting with
      // "names ", "error " or "affected " is a check of its own, so a result row cannot begin with
      // one of these words.
      for (++i; !blank(i); ++i) {
        const std::string line = ScriptTrim(lines[i]);
        if (line.rfind("names ", 0) == 0) {
          block.HasNames = true;
          block.Names = line.substr(6);
        } else if (line.rfind("error ", 0) == 0) {
          block.HasError = true;
          block.Error = line.substr(6);
        } else if (line.rfind("affected ", 0) == 0) {
          block.HasAffected = true;
          block.Affected = std::atoll(line.c_str() + 9);
        } else {
          // Normalised here once, so that "3.00" in a script matches a result of 3.
          block.Rows.push_back(ScriptRow(ScriptSplit(line, '|')));
        }
      }
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

// ---- SQLite, the oracle ----

class TScriptOracle {
 public:
  TScriptOracle() {
    sqlite3_open(":memory:", &FDb);
    // SQLite's LIKE ignores the case of ASCII letters by default; with this setting it tells 'a'
    // from 'A'.
    Exec("PRAGMA case_sensitive_like = ON");
  }
  ~TScriptOracle() { sqlite3_close(FDb); }
  // The destructor closes the connection, so a copy would close it a second time.
  TScriptOracle(const TScriptOracle&) = delete;
  TScriptOracle& operator=(const TScriptOracle&) = delete;

  void AddTable(const TScriptBlock& table) {
    // Builds both statements side by side: a table t with an integer a and a string b gives
    // "CREATE TABLE t (a INTEGER, b TEXT)" and "INSERT INTO t VALUES (?, ?)". The key mark is not
    // passed on to SQLite.
    std::string create = "CREATE TABLE " + table.TableName + " (", insert = "INSERT INTO " + table.TableName + " VALUES (";
    for (size_t c = 0; c < table.Columns.size(); ++c) {
      const std::string& type = table.Columns[c].Type;
      create += (c ? ", " : "") + table.Columns[c].Name + " " +
                (type == "double" ? "REAL" : type == "string" ? "TEXT" : "INTEGER");
      insert += c ? ", ?" : "?";
    }
    Exec(create + ")");
    for (const std::vector<std::string>& row : table.TableRows) {
      sqlite3_stmt* statement = nullptr;
      sqlite3_prepare_v2(FDb, (insert + ")").c_str(), -1, &statement, nullptr);
      // Parameters left unbound are NULL in SQLite, so a row with fewer cells than columns ends in
      // NULLs.
      for (size_t c = 0; c < row.size() && c < table.Columns.size(); ++c) {
        // SQLite numbers its parameters from 1.
        const int at = static_cast<int>(c + 1);
        const std::string& type = table.Columns[c].Type;
        if (row[c] == "NULL")
          sqlite3_bind_null(statement, at);
        else if (type == "double")
          sqlite3_bind_double(statement, at, std::strtod(row[c].c_str(), nullptr));
        else if (type == "string")
          sqlite3_bind_text(statement, at, row[c].c_str(), -1, SQLITE_TRANSIENT);
        else
          sqlite3_bind_int64(statement, at, std::atoll(row[c].c_str()));
      }
      sqlite3_step(statement);
      sqlite3_finalize(statement);
    }
  }

  // The rows of `sql` in SQLite's words: every command runs, the last one
  // gives the rows; an error as "error: <text>".
  std::vector<std::string> Rows(const std::string& sql) {
    const std::string translated = Translate(sql);
    const char* next = translated.c_str();
    std::vector<std::string> rows;
    while (*next != 0) {
      sqlite3_stmt* statement = nullptr;
      // Compiles one command and moves next to the text behind it, which is how the loop walks
      // through a script.
      if (sqlite3_prepare_v2(FDb, next, -1, &statement, &next) != SQLITE_OK)
        return {"error: " + std::string(sqlite3_errmsg(FDb))};
      if (statement == nullptr) break;  // only blanks were left
      // Cleared for each command, so only the last one's rows remain. A script that ends in a
      // command without rows gives an empty list.
      rows.clear();
      int step = SQLITE_ROW;
      while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        std::vector<std::string> cells;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
          // A null pointer here is an SQL NULL; an empty string comes as a pointer to an empty
          // text and stays apart from it.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
          cells.push_back(text == nullptr ? "NULL" : text);
        }
        rows.push_back(ScriptRow(cells));
      }
      sqlite3_finalize(statement);
      // The inner loop ends on anything that is not a row; only SQLITE_DONE means the command ran
      // to its end.
      if (step != SQLITE_DONE) return {"error: " + std::string(sqlite3_errmsg(FDb))};
    }
    return rows;
  }

  // TOP n -> LIMIT n, TOP n, m -> LIMIT n OFFSET m - 1, NOCASE -> COLLATE
  // NOCASE (before ASC or DESC).
  static std::string Translate(std::string sql) {
    std::smatch top;
    // "SELECT TOP 5, 3 a FROM t" becomes "SELECT  a FROM t LIMIT 5 OFFSET 2", since TOP counts its
    // start row from 1 and OFFSET the rows to skip. Only the first TOP is rewritten and LIMIT goes
    // to the end of the text, so this fits a TOP in the outermost SELECT of a single command.
    if (std::regex_search(sql, top, std::regex(R"(\bTOP\s+(\d+)(\s*,\s*(\d+))?)", std::regex::icase))) {
      std::string limit = " LIMIT " + top[1].str();
      if (top[3].matched) limit += " OFFSET " + std::to_string(std::atoll(top[3].str().c_str()) - 1);
      // The match refers to positions inside sql. The right side is put together as a new string
      // first, and only then is sql overwritten.
      sql = top.prefix().str() + top.suffix().str() + limit;
    }
    // The data statements' own words.
    sql = std::regex_replace(sql, std::regex(R"(\bEMPTY\s+TABLE\b)", std::regex::icase), "DELETE FROM");
    // "DROP INDEX t.i" becomes "DROP INDEX i": SQLite would take the name before the dot for a
    // database, not a table.
    sql = std::regex_replace(sql, std::regex(R"(\bDROP\s+INDEX\s+\w+\.)", std::regex::icase), "DROP INDEX ");
    sql = std::regex_replace(sql, std::regex(R"(\bSTART\s+TRANSACTION\b)", std::regex::icase), "BEGIN");
    sql = std::regex_replace(sql, std::regex(R"(\b(COMMIT|ROLLBACK)\s+WORK\b)", std::regex::icase), "$1");
    // "ORDER BY a DESC NOCASE" becomes "ORDER BY a COLLATE NOCASE DESC". The first group holds the
    // direction with its leading blank and is empty when none was written.
    return std::regex_replace(sql, std::regex(R"((\s+(ASC|DESC))?\s+NOCASE\b)", std::regex::icase),
                              " COLLATE NOCASE$1");
  }

 private:
  void Exec(const std::string& sql) { sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr); }
  sqlite3* FDb = nullptr;
};

// ---- The engine ----

enum class TScriptStore { Memory, EncryptedDisk };

struct TScriptCase {
  std::string File;
  TScriptStore Store;
};

// GoogleTest finds this function by its name and argument type and uses it to print the parameter;
// without it a failure would show the struct's bytes.
void PrintTo(const TScriptCase& c, std::ostream* os) {
  *os << c.File << (c.Store == TScriptStore::Memory ? " on MEMORY" : " on an encrypted disk database");
}

// Each script runs in a database of its own, in memory or in an encrypted file, depending on the
// parameter. SetUp installs the factories the engine works through and opens the database, and
// TearDown takes both away again.
class SQLScriptTest : public test::TDiskTestFolder, public ::testing::WithParamInterface<TScriptCase> {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    SetMemoryStoredFunctionCatalogFactory(CreateStoredFunctionManager);
    SetDiskStoredFunctionCatalogFactory(CreateDiskStoredFunctionManager);
    StartComponentsUnit();
    SetAODatasetFactory(CreateTableAODataset);
    SetScratchTableFactory(CreateComponentScratchTable);
    InstallSQLExprParserHost();
    // Views run their queries through the session's processor.
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
    FForm = std::make_unique<TComponent>();
    FDatabase = new TQLVDatabase(FForm.get());
    FDatabase->SetName("db");
    // The two stores differ only in this setup; from Open on, the tests run the same code for
    // both.
    if (GetParam().Store == TScriptStore::Memory) {
      FDatabase->SetDatabaseName("MEMORY");
      FDatabase->SetInMemory(true);
    } else {
      FDatabase->SetDatabaseName("db");
      FDatabase->SetDatabaseFileNameAnsi(PathOf("script.qdb"));
      FDatabase->LockParams().SetLockParams(test::kDiskLockParams);
      // The algorithm, mode and password are set before CreateDatabase, as the file is to be
      // encrypted from the start.
      FDatabase->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
      FDatabase->CryptoParams().SetCryptoMode(acmCTS);
      FDatabase->CryptoParams().SetPassword("x");
      FDatabase->CreateDatabase();
    }
    FDatabase->Open();
  }
  void TearDown() override {
    SetSQLProcessorFactory(nullptr);
    SetAODatasetFactory(nullptr);
    SetScratchTableFactory(nullptr);
    SetExprParserHost(nullptr);
    // Destroying the form destroys the database it owns. That has to happen before the components
    // unit stops and before the folder fixture tears down, while the database file is still in its
    // place.
    FForm.reset();
    StopComponentsUnit();
    SetDiskStoredFunctionCatalogFactory(nullptr);
    SetMemoryStoredFunctionCatalogFactory(nullptr);
    TDiskTestFolder::TearDown();
  }

  // A table block runs as CREATE TABLE and one INSERT a row; the same
  // table made through the table component must come out equal.
  void MakeTable(const TScriptBlock& block) {
    std::string create = "CREATE TABLE " + block.TableName + " (", key;
    for (size_t c = 0; c < block.Columns.size(); ++c) {
      const TScriptColumn& column = block.Columns[c];
      const std::string type = column.Type == "string" ? "VARCHAR(" + std::to_string(column.Size) + ")"
                               : column.Type == "largeint" ? "LARGEINT"
                               : column.Type == "double"   ? "DOUBLE"
                               : column.Type == "boolean"  ? "BOOLEAN"
                                                           : "INTEGER";
      create += (c ? ", " : "") + column.Name + " " + type;
      // A table has one key column at most here; a second mark would replace the first.
      if (column.Key) key = column.Name;
    }
    ExecScriptSQL(create + (key.empty() ? "" : ", PRIMARY KEY (" + key + ")") + ")");
    for (const std::vector<std::string>& row : block.TableRows) {
      std::string insert = "INSERT INTO " + block.TableName + " VALUES (";
      for (size_t c = 0; c < row.size() && c < block.Columns.size(); ++c) {
        const std::string& type = block.Columns[c].Type;
        std::string value = row[c];
        if (value != "NULL" && type == "string") {
          // Doubles each quote for the SQL literal: in "it's" the quote is at 2, one more is
          // inserted there, and the search goes on at 4, behind both. Going on at 3 would find the
          // same quote again and never end.
          for (size_t at = value.find('\''); at != std::string::npos; at = value.find('\'', at + 2))
            value.insert(at, 1, '\'');
          value = "'" + value + "'";
        } else if (value != "NULL" && type == "boolean") {
          value = value == "True" || value == "1" ? "TRUE" : "FALSE";
        }
        insert += (c ? ", " : "") + value;
      }
      ExecScriptSQL(insert + ")");
    }
    const std::string twin = block.TableName + "_component";
    // The twin goes in without any SQL, so a mistake in CREATE TABLE or INSERT shows up as a
    // difference between two tables.
    MakeComponentTable(block, twin);
    // A failing ASSERT inside leaves only that function, so the twin is still deleted below and
    // the script's queries see just the tables it declared.
    ExpectSameTables(Utf8ToWide(block.TableName), Utf8ToWide(twin));
    TQLVTable table;
    SetUpScriptTable(table, Utf8ToWide(twin));
    table.DeleteTable(false);
  }

  void ExecScriptSQL(const std::string& sql) {
    TQLVSQLDatabaseParams defaults;
    FDatabase->Handle()->SetDatabaseParams(defaults);
    TQLVLocalSQLProcessor processor(nullptr, false, &defaults);
    processor.PrepareStatement(Utf8ToWide(sql).c_str());
    try {
      processor.OpenQuery(nullptr);
    } catch (const std::exception& e) {
      // Reports the statement with its message, then throws on, so that the ASSERT_NO_THROW around
      // MakeTable stops the script. The later blocks would only fail for want of the table.
      ADD_FAILURE() << sql << "\n  " << e.what();
      throw;
    }
  }

  void SetUpScriptTable(TQLVTable& table, const std::u16string& name) {
    table.SetDatabaseName("db");
    table.SetInMemory(FDatabase->InMemory());
    table.SetTableName(name);
  }

  void MakeComponentTable(const TScriptBlock& block, const std::string& name) {
    TQLVTable table;
    SetUpScriptTable(table, Utf8ToWide(name));
    for (const TScriptColumn& column : block.Columns) {
      const TFieldType type = column.Type == "integer"    ? ftInteger
                              : column.Type == "largeint" ? ftLargeint
                              : column.Type == "double"   ? ftFloat
                              : column.Type == "boolean"  ? ftBoolean
                                                          : ftString;
      table.FieldDefs().Add(column.Name, type, type == ftString ? column.Size : 0);
      // This index name has no counterpart in the CREATE TABLE text; the comparison looks at
      // fields and options and leaves names out.
      if (column.Key) table.IndexDefs().Add({"key_" + column.Name, column.Name, "", "", ixPrimary});
    }
    table.CreateTable();
    table.Open();
    TQLVVariant v;
    for (const std::vector<std::string>& row : block.TableRows) {
      table.Insert();
      for (size_t c = 0; c < row.size() && c < block.Columns.size(); ++c) {
        // A NULL cell is left as Insert made it, with no value set.
        if (row[c] == "NULL") continue;
        // The component casts the value it is given in place: a fresh one
        // per field.
        v.Clear(bftUnknown);
        const std::string& type = block.Columns[c].Type;
        if (type == "integer")
          v.SetAsInteger(std::atoi(row[c].c_str()));
        else if (type == "largeint")
          v.SetAsInt64(std::atoll(row[c].c_str()));
        else if (type == "double")
          v.SetAsDouble(std::strtod(row[c].c_str(), nullptr));
        else if (type == "boolean")
          v.SetAsBoolean(row[c] == "True" || row[c] == "1");
        else
          v.SetAsString(row[c]);
        table.SetFieldValue(v, static_cast<int32_t>(c), false);
      }
      table.Post();
    }
    table.Close();
  }

  // Columns (name, type, size), the indexes' fields and options, and the
  // rows in physical order.
  void ExpectSameTables(const std::u16string& made, const std::u16string& expected) {
    TQLVTable a, b;
    SetUpScriptTable(a, made);
    SetUpScriptTable(b, expected);
    a.Open();
    b.Open();
    // Has to stop on a difference, as the loop below indexes both tables with one count. The check
    // on the index counts is an ASSERT for the same reason.
    ASSERT_EQ(a.Fields().size(), b.Fields().size());
    for (size_t c = 0; c < a.Fields().size(); ++c) {
      EXPECT_EQ(a.Fields()[c]->FieldName(), b.Fields()[c]->FieldName());
      EXPECT_EQ(a.Fields()[c]->DataType(), b.Fields()[c]->DataType()) << b.Fields()[c]->FieldName();
      EXPECT_EQ(a.Fields()[c]->Size(), b.Fields()[c]->Size()) << b.Fields()[c]->FieldName();
    }
    a.IndexDefs().Update();
    b.IndexDefs().Update();
    ASSERT_EQ(a.IndexDefs().Count(), b.IndexDefs().Count());
    for (int32_t i = 0; i < b.IndexDefs().Count(); ++i) {
      EXPECT_EQ(a.IndexDefs().Items(i).Fields, b.IndexDefs().Items(i).Fields);
      EXPECT_EQ(a.IndexDefs().Items(i).Options, b.IndexDefs().Items(i).Options);
    }
    auto rows = [](TQLVTable& table) {
      std::vector<std::string> out;
      TQLVVariant v;
      for (table.First(); !table.Eof(); table.Next()) {
        std::vector<std::string> cells;
        for (size_t c = 0; c < table.Fields().size(); ++c) {
          table.GetFieldValue(v, static_cast<int32_t>(c), false, true);
          cells.push_back(v.IsNull() ? "NULL" : v.AsString());
        }
        out.push_back(ScriptRow(cells));
      }
      return out;
    };
    EXPECT_EQ(rows(a), rows(b));
  }

  // Our answer: the names line, then the rows; or the error's full text.
  struct TScriptAnswer {
    std::string Error;
    std::string Names;
    std::vector<std::string> Rows;
    int64_t Affected = 0;
  };
  // Runs a query block on a new processor, so no parsed command or parameter carries over between
  // blocks. After an error only the text is filled in; exceptions of other types leave this
  // function and fail the test.
  TScriptAnswer Run(const TScriptBlock& block) {
    TScriptAnswer answer;
    TQLVSQLDatabaseParams defaults;
    FDatabase->Handle()->SetDatabaseParams(defaults);
    TQLVLocalSQLProcessor processor(nullptr, false, &defaults);
    processor.PrepareStatement(Utf8ToWide(block.Sql).c_str());
    try {
      processor.OpenQuery(nullptr);
    } catch (const EQLVException& e) {
      answer.Error = e.what();
      return answer;
    } catch (const EDatabaseError& e) {
      answer.Error = e.what();
      return answer;
    }
    // Taken before the early return below, because a data statement has no cursor but does have a
    // count to check.
    answer.Affected = processor.RowsAffected();
    auto* command = dynamic_cast<TQLVSQLCursorCommand*>(processor.CurrentCommand());
    if (command == nullptr || command->RootAO() == nullptr || processor.Cursor() == nullptr) return answer;
    TQLVAODataset& result = *command->RootAO()->ResultDataset();
    // Only the visible columns are compared, both for the names line and for the rows.
    const size_t columns = result.VisibleFieldDefs().size();
    for (size_t c = 0; c < columns; ++c)
      answer.Names += (c ? "|" : "") + WideToUtf8(result.FieldName(static_cast<int32_t>(c)));
    TQLVVariant v;
    for (result.First(); !result.Eof(); result.Next()) {
      std::vector<std::string> cells;
      for (size_t c = 0; c < columns; ++c) {
        result.GetFieldValue(v, static_cast<int32_t>(c), true);
        cells.push_back(v.IsNull() ? "NULL" : WideToUtf8(v.AsWideString()));
      }
      answer.Rows.push_back(ScriptRow(cells));
    }
    return answer;
  }

  std::unique_ptr<TComponent> FForm;
  TQLVDatabase* FDatabase = nullptr;  // owned by the form
};

// An expected cell ending in "*" stands for any value starting with what
// comes before it: "*" for a time, "Expr*" for a made-up name.
bool ScriptRowMatches(const std::string& row, const std::string& expected) {
  if (expected.find('*') == std::string::npos) return row == expected;
  // With a star the rows are compared cell by cell: "7|Expr*" accepts "7|Expr1" but not "8|Expr1".
  // A lone "*" leaves an empty prefix and so accepts any cell, NULL included.
  const std::vector<std::string> cells = ScriptSplit(row, '|'), want = ScriptSplit(expected, '|');
  if (cells.size() != want.size()) return false;
  for (size_t i = 0; i < cells.size(); ++i) {
    const std::string& w = want[i];
    const bool prefix = !w.empty() && w.back() == '*';
    if (prefix ? cells[i].rfind(w.substr(0, w.size() - 1), 0) != 0 : w != cells[i]) return false;
  }
  return true;
}

bool ScriptRowsMatch(const std::vector<std::string>& rows, const std::vector<std::string>& expected) {
  if (rows.size() != expected.size()) return false;
  for (size_t i = 0; i < rows.size(); ++i)
    if (!ScriptRowMatches(rows[i], expected[i])) return false;
  return true;
}

// Works on its own copy, so the order in the caller's list stays as it was for later checks and
// messages.
std::vector<std::string> ScriptSorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

TEST_P(SQLScriptTest, Script) {
  const std::string path = std::string(QLV_TEST_DATA_DIR) + "/sql/" + GetParam().File;
  const std::vector<TScriptBlock> blocks = ParseScript(path);
  // A file that is missing or empty would otherwise pass without checking anything.
  ASSERT_FALSE(blocks.empty()) << path;
  // Lives for the whole script, as does the engine's database, so changes carry over from block to
  // block. Blocks not marked sqlite never reach it: a data statement that a later marked block
  // depends on has to be marked as well, or the two drift apart.
  TScriptOracle oracle;
  for (const TScriptBlock& block : blocks) {
    SCOPED_TRACE(GetParam().File + ":" + std::to_string(block.Line));
    if (block.IsTable) {
      ASSERT_NO_THROW(MakeTable(block));
      oracle.AddTable(block);
      continue;
    }
    const TScriptAnswer answer = Run(block);
    if (block.HasError) {
      // A text ending in "*" stands for any starting with what comes before.
      if (!block.Error.empty() && block.Error.back() == '*') {
        EXPECT_EQ(answer.Error.substr(0, block.Error.size() - 1), block.Error.substr(0, block.Error.size() - 1))
            << block.Sql;
      } else {
        EXPECT_EQ(answer.Error, block.Error) << block.Sql;
      }
      if (block.WithSQLite) {
        // SQLite words its errors differently, so the check is only that it refuses the statement
        // too.
        const std::vector<std::string> lite = oracle.Rows(block.Sql);
        EXPECT_TRUE(lite.size() == 1 && lite[0].rfind("error: ", 0) == 0) << "SQLite: " << block.Sql;
      }
      continue;
    }
    // An unexpected error ends the script here, since later blocks may build on what this one was
    // to do.
    ASSERT_EQ(answer.Error, "") << block.Sql;
    if (block.HasNames) {
      EXPECT_TRUE(ScriptRowMatches(answer.Names, block.Names))
          << block.Sql << "\n  names: " << answer.Names << "\n  expected: " << block.Names;
    }
    if (block.HasAffected) {
      EXPECT_EQ(answer.Affected, block.Affected) << block.Sql;
    }
    // A block marked sqlite may leave its rows to the oracle.
    auto compare = [&](const std::vector<std::string>& expected, const char* whose) {
      // Sets are compared sorted and by plain equality, so a star in an expected cell has no
      // special meaning there.
      if (block.AsSet) {
        EXPECT_EQ(ScriptSorted(answer.Rows), ScriptSorted(expected)) << whose << block.Sql;
      } else {
        EXPECT_TRUE(ScriptRowsMatch(answer.Rows, expected))
            << whose << block.Sql << "\n  gives: " << ::testing::PrintToString(answer.Rows)
            << "\n  expected: " << ::testing::PrintToString(expected);
      }
    };
    // A marked block without rows takes them from SQLite alone. In an unmarked block no rows means
    // that the query must return none.
    if (!block.WithSQLite || !block.Rows.empty()) compare(block.Rows, "");
    // The oracle runs a block's SQL exactly once, here or in the error branch above; a second run
    // would apply its data statements twice.
    if (block.WithSQLite) compare(oracle.Rows(block.Sql), "SQLite: ");
  }
}

std::vector<TScriptCase> ScriptCases() {
  std::vector<std::string> files;
  const std::filesystem::path folder = std::filesystem::path(QLV_TEST_DATA_DIR) / "sql";
  std::error_code error;
  // With the error code passed in, a folder that cannot be opened gives an empty list and does not
  // throw. That matters because this runs while the tests are being registered, before any of them
  // could report it.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.path().extension() == ".sql") files.push_back(entry.path().filename().string());
  // The order in which a directory lists its files is unspecified; sorting keeps the order of the
  // tests steady.
  std::sort(files.begin(), files.end());
  std::vector<TScriptCase> cases;
  for (const std::string& file : files) {
    cases.push_back({file, TScriptStore::Memory});
    cases.push_back({file, TScriptStore::EncryptedDisk});
  }
  return cases;
}

std::string ScriptCaseName(const ::testing::TestParamInfo<TScriptCase>& info) {
  // Cuts off ".sql", which ScriptCases has made sure is there. GoogleTest allows only letters,
  // digits and underscores, so "join-outer.sql" becomes "join_outer_Memory". Names must be unique
  // too: two files may not differ in punctuation alone.
  std::string name = info.param.File.substr(0, info.param.File.size() - 4);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + (info.param.Store == TScriptStore::Memory ? "_Memory" : "_EncryptedDisk");
}

INSTANTIATE_TEST_SUITE_P(Scripts, SQLScriptTest, ::testing::ValuesIn(ScriptCases()), ScriptCaseName);

}  // namespace
}  // namespace qlv
