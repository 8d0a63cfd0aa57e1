// The fixture of the stored-routine tests that run SQL: the operator
// fixture with the routine catalogues' factories, the expression parser's
// host and the SQL processor installed, and runners of scripts and parsed
// statements that give the first column of the result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/QLVDiskStoredFunctionManager.h"
#include "engine/sql/QLVSQLCursorCommand.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVStoredFunctionManager.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/values/QLVVariant.h"
#include "TableOperatorFixture.h"

namespace qlv::test {

class TRoutineQueryTest : public TTableOperatorTest {
 protected:
  void SetUp() override {
    SetMemoryStoredFunctionCatalogFactory(CreateStoredFunctionManager);
    SetDiskStoredFunctionCatalogFactory(CreateDiskStoredFunctionManager);
    TTableOperatorTest::SetUp();
    InstallSQLExprParserHost();
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
  }
  void TearDown() override {
    SetSQLProcessorFactory(nullptr);
    TTableOperatorTest::TearDown();
    SetDiskStoredFunctionCatalogFactory(nullptr);
    SetMemoryStoredFunctionCatalogFactory(nullptr);
  }
};

// The first column of a command's result, as integers; empty for a command
// without one.
inline std::vector<int32_t> FirstColumnOf(TQLVSQLCommand* command) {
  std::vector<int32_t> out;
  auto* cursorCommand = dynamic_cast<TQLVSQLCursorCommand*>(command);
  if (cursorCommand == nullptr || cursorCommand->RootAO() == nullptr) return out;
  TQLVAODataset& result = *cursorCommand->RootAO()->ResultDataset();
  TQLVVariant v;
  for (result.First(); !result.Eof(); result.Next()) {
    result.GetFieldValue(v, 0, false);
    out.push_back(v.AsInteger());
  }
  return out;
}

// A script run on `session` as a query component runs it, parsed anew.
inline std::vector<int32_t> RunScriptOn(TQLVBaseSession* session, const std::u16string& sql) {
  TQLVSQLDatabaseParams defaults;
  session->SetDatabaseParams(defaults);
  TQLVLocalSQLProcessor processor(nullptr, false, &defaults);
  processor.PrepareStatement(sql.c_str());
  processor.OpenQuery(nullptr);
  return FirstColumnOf(processor.CurrentCommand());
}

}  // namespace qlv::test
