// The fixture of the SQL tests that SQLite checks: tables made here (in the
// MEMORY database) and in SQLite's ":memory:" with the same rows, SELECT
// statements (sub-queries included) run here and there, and their rows as
// text.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/expressions/QLVExprParserHost.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/expressions/QLVScratchTable.h"
#include "engine/sql/QLVComponentScratchTable.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLSelect.h"
#include "platform/os/QLVText.h"
#include "TableOperatorFixture.h"

namespace qlv::test {

// One column of a fixture table: its name and whether it holds texts.
struct TOracleColumn {
  std::string Name;
  bool Text = false;
  TFieldType Integer = ftInteger;  // the type of a column that is no text
  bool Memo = false;                // a text column of ours as a memo
};
using TOracleRows = std::vector<std::vector<std::string>>;  // "NULL" is null

inline std::vector<std::string> SortedRows(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A value as both sides print it: numbers to six significant digits.
inline std::string OracleText(const TQLVVariant& v) {
  if (v.IsNull()) return "NULL";
  if (!v.IsNumericDataType()) return v.AsString();
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v.AsDouble());
  return text;
}

class TOracleTableTest : public TTableOperatorTest {
 protected:
  void SetUp() override {
    TTableOperatorTest::SetUp();
    SetScratchTableFactory(CreateComponentScratchTable);
    InstallSQLExprParserHost();
    ASSERT_EQ(sqlite3_open(":memory:", &FLite), SQLITE_OK);
  }
  void TearDown() override {
    sqlite3_close(FLite);
    SetScratchTableFactory(nullptr);
    SetExprParserHost(nullptr);
    TTableOperatorTest::TearDown();
  }

  // The table `name` here and in SQLite, with the same rows; here with an
  // index on each of `indexed` ("~name": one that ignores case, "!name": a
  // unique one).
  void MakeTable(const std::string& name, const std::vector<TOracleColumn>& columns, const TOracleRows& rows,
                 const std::vector<std::string>& indexed = {}) {
    auto table = Component(AnsiToWide(name));
    std::string create = "CREATE TABLE " + name + " (";
    for (size_t c = 0; c < columns.size(); ++c) {
      const TFieldType type = columns[c].Memo ? ftMemo : columns[c].Text ? ftString : columns[c].Integer;
      table->FieldDefs().Add(columns[c].Name, type, columns[c].Text && !columns[c].Memo ? 20 : 0);
      create += (c ? ", " : "") + columns[c].Name + (columns[c].Text ? " TEXT" : " INTEGER");
    }
    for (const std::string& index : indexed) {
      const bool ignoresCase = index[0] == '~';
      const bool unique = index[0] == '!';
      const std::string column = ignoresCase || unique ? index.substr(1) : index;
      table->IndexDefs().Add(
          {"By_" + column, column, "", ignoresCase ? column : "", static_cast<uint8_t>(unique ? ixUnique : 0)});
    }
    table->CreateTable();
    table->Open();
    ASSERT_EQ(sqlite3_exec(FLite, (create + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    TQLVVariant v;
    for (const std::vector<std::string>& row : rows) {
      table->Insert();
      std::string insert = "INSERT INTO " + name + " VALUES (";
      for (size_t c = 0; c < columns.size(); ++c) {
        const bool null = row[c] == "NULL";
        insert += (c ? ", " : "") + (null ? row[c] : columns[c].Text ? "'" + row[c] + "'" : row[c]);
        if (null) continue;
        v.Clear(bftUnknown);
        if (columns[c].Text)
          v.SetAsString(row[c]);
        else
          v.SetAsInt64(std::stoll(row[c]));
        table->SetFieldValue(v, static_cast<int32_t>(c), false);
      }
      table->Post();
      ASSERT_EQ(sqlite3_exec(FLite, (insert + ")").c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    table->Close();
  }

  std::unique_ptr<TQLVSQLSelect> Run(std::u16string_view sql) {
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    defaults.DatabaseName = "MEMORY";
    defaults.InMemory = true;
    FLexer = std::make_unique<TQLVLexer>(sql, nullptr);
    FLexer->GetNextCommand();
    auto select = TQLVSQLCommand::Create<TQLVSQLSelect>(FLexer.get(), defaults, nullptr);
    bool readOnly = false;
    select->ExecSQL(true, false, readOnly);
    return select;
  }
  std::vector<std::string> Ours(const std::string& sql) {
    auto select = Run(AnsiToWide(sql));
    TQLVAODataset& result = *select->RootAO()->ResultDataset();
    std::vector<std::string> out;
    TQLVVariant v;
    const size_t columns = result.VisibleFieldDefs().size();
    for (result.First(); !result.Eof(); result.Next()) {
      std::string line;
      for (size_t c = 0; c < columns; ++c) {
        result.GetFieldValue(v, static_cast<int32_t>(c), true);
        line += (c ? "|" : "") + OracleText(v);
      }
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::string> Lite(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FLite, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    std::vector<std::string> out;
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        std::string cell;
        switch (sqlite3_column_type(statement, c)) {
          case SQLITE_NULL: cell = "NULL"; break;
          case SQLITE_TEXT: cell = reinterpret_cast<const char*>(sqlite3_column_text(statement, c)); break;
          default: {
            char text[32];
            std::snprintf(text, sizeof text, "%.6g", sqlite3_column_double(statement, c));
            cell = text;
          }
        }
        line += (c ? "|" : "") + cell;
      }
      out.push_back(line);
    }
    sqlite3_finalize(statement);
    return out;
  }

  sqlite3* FLite = nullptr;
  std::unique_ptr<TQLVLexer> FLexer;
};

}  // namespace qlv::test
