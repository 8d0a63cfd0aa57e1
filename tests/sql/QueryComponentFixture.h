// The fixture of the tests that run SQL through query components: the
// operator fixture with the engine's SQL processor installed, queries made
// on the form and freed before it, and the rows a query gives as text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/components/QLVQuery.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVTemporaryRecordManager.h"
#include "engine/tables/QLVTemporaryTableData.h"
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

  // The record store of the temporary table an open query reads.
  static const TQLVTemporaryRecordManager* ResultStore(TQLVQuery& query) {
    const auto* cursor = dynamic_cast<const TQLVLocalCursor*>(query.Handle());
    const auto* table = cursor == nullptr ? nullptr : dynamic_cast<const TQLVTemporaryTableData*>(cursor->TableData());
    return table == nullptr ? nullptr : table->TemporaryRecordManager();
  }

  // Freed before the form and its database components.
  std::vector<std::unique_ptr<TQLVQuery>> FQueries;
};

// With two disk databases of the same tables: "plain" without a cipher and
// "secret" with one.
class TPlainAndSecretQueryTest : public TQueryComponentTest {
 protected:
  static constexpr const char* kDatabases[] = {"plain", "secret"};
  void SetUp() override {
    TQueryComponentTest::SetUp();
    EncryptedDiskDatabase("plain", "plain.qdb", false);
    EncryptedDiskDatabase("secret", "secret.qdb");
  }
  void TearDown() override {
    TQueryComponentTest::TearDown();
    SetEncryptionInUse(false);
  }
};

}  // namespace qlv::test
