// The fixture of the tests that run SQL through query components: the
// operator fixture with the engine's SQL processor installed, queries made
// on the form and freed before it, and the rows a query gives as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVQuery.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"
#include "TableOperatorFixture.h"

namespace qlv::test {

class TQueryComponentTest : public TTableOperatorTest {
 protected:
  void SetUp() override {
    TTableOperatorTest::SetUp();
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
  }
  void TearDown() override {
    FQueries.clear();
    SetSQLProcessorFactory(nullptr);
    TTableOperatorTest::TearDown();
  }

  // A query of `sql` on the database `database` (in memory or on disk).
  TQLVQuery& Query(const std::string& database, bool inMemory, const std::string& sql, bool requestLive = false) {
    auto query = std::make_unique<TQLVQuery>(FForm.get());
    query->SetName("Q" + std::to_string(FQueries.size() + 1));
    // In this order: making a dataset in-memory names the "MEMORY" database.
    query->SetInMemory(inMemory);
    query->SetDatabaseName(database);
    query->SetRequestLive(requestLive);
    query->SQL().SetText(AnsiToWide(sql));
    FQueries.push_back(std::move(query));
    return *FQueries.back();
  }
  // The rows of a SELECT in the order given, columns joined by "|".
  std::vector<std::string> Rows(const std::string& database, bool inMemory, const std::string& sql,
                                bool requestLive = false) {
    TQLVQuery& query = Query(database, inMemory, sql, requestLive);
    query.Open();
    std::vector<std::string> rows = Shown(query);
    query.Close();
    return rows;
  }

  // Freed before the form and its database components.
  std::vector<std::unique_ptr<TQLVQuery>> FQueries;
};

}  // namespace qlv::test
