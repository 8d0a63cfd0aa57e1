// The fixture of the data-changing statements: the operator fixture's
// in-memory database "db" with t(a, b, s) indexed on b, statements made by
// the processor's dispatch and run with the database's
// session, and the rows of a table read through a table component.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "TableOperatorFixture.h"
#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "platform/os/QLVText.h"

namespace qlv::test {

class TDataChangeTest : public TTableOperatorTest {
 protected:
  // `withDefaults` when set; else the session's parameters, or plain
  // MEMORY defaults `withoutSession`.
  TQLVSQLDatabaseParams Defaults() const {
    if (withDefaults != nullptr) return *withDefaults;
    TQLVSQLDatabaseParams defaults;
    if (!withoutSession && FDatabase->Handle() != nullptr) {
      FDatabase->Handle()->SetDatabaseParams(defaults);
    } else {
      defaults.ParamsSet = true;
      defaults.DatabaseName = "MEMORY";
      defaults.InMemory = true;
    }
    return defaults;
  }

  // The statement at the start of the lexer's current command, by the
  // processor's dispatch.
  static std::unique_ptr<TQLVSQLCommand> Parse(TQLVLexer& lexer, const TQLVSQLDatabaseParams& defaults) {
    TQLVBaseSQLProcessor processor(nullptr, &defaults);
    TToken first;
    lexer.GetCurrentToken(first);
    return processor.ParseSQLCommand(lexer, first);
  }

  // Each command of `sql` parsed and run in turn; the rows each affected.
  std::vector<int32_t> Script(std::u16string_view sql) {
    TQLVLexer lexer(sql, nullptr);
    std::vector<int32_t> counts;
    while (lexer.GetNextCommand()) {
      std::unique_ptr<TQLVSQLCommand> command = Parse(lexer, Defaults());
      bool readOnly = false;
      command->ExecSQL(true, true, readOnly);
      counts.push_back(command->RowsAffected);
    }
    return counts;
  }
  int32_t Exec(std::u16string_view sql) {
    std::vector<int32_t> counts = Script(sql);
    return counts.empty() ? -1 : counts.back();
  }

  // The rows of table `name`, columns joined by "|", in its physical order.
  std::vector<std::string> TableRows(const std::u16string& name = u"t") {
    auto table = Component(name);
    table->Open();
    std::vector<std::string> rows;
    TQLVVariant v;
    const int32_t columns = static_cast<int32_t>(table->Fields().size());
    for (table->First(); !table->Eof(); table->Next()) {
      std::string line;
      for (int32_t c = 0; c < columns; ++c) {
        table->GetFieldValue(v, c, false, true);
        line += (c ? "|" : "") + (v.IsNull() ? std::string("NULL") : v.AsString());
      }
      rows.push_back(line);
    }
    return rows;
  }
  std::vector<std::string> SortedRows(const std::u16string& name = u"t") {
    std::vector<std::string> rows = TableRows(name);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  bool withoutSession = false;
  const TQLVSQLDatabaseParams* withDefaults = nullptr;
};

}  // namespace qlv::test
