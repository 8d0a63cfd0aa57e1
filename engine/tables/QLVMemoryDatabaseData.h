// TQLVMemoryDatabaseData: a database that lives in memory only. It holds
// memory tables (QLVMemoryTableData.h), views and a stored-function catalog,
// and goes into and out of a stream as a whole:
//
//   Int32  table count
//   that many table streams (QLVTableStream.h), one per table in list order
//   the stored-function catalog as its Save writes it (nothing without one)
//
// Views are not saved: the stream holds the tables and the catalog only.
// A stream that ends after its tables loads no catalog.
//
// Locks: reads of the table list and the views take the database lock for
// reading, changes take it for writing; save and load hold it for writing
// throughout, so no table is created or dropped meanwhile.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/schema/QLVMetaObjectDefs.h"
#include "engine/tables/QLVDatabaseData.h"

namespace qlv {

class TQLVMemoryTableData;

class TQLVMemoryDatabaseData : public TQLVDatabaseData {
 public:
  // The catalog of CreateMemoryStoredFunctionCatalog (none while the SQL
  // layer has not set it up).
  TQLVMemoryDatabaseData();
  // Takes over `catalog` (may be null: no stored functions).
  explicit TQLVMemoryDatabaseData(std::unique_ptr<TQLVStoredFunctionCatalog> catalog);
  ~TQLVMemoryDatabaseData() override;
  const char* ClassName() const override { return "TQLVMemoryDatabaseData"; }

  // Tables, then views.
  void InternalGetTablesList(TQLVBaseSession* session, TQLVWideStringList& list) override;
  // The session gets an ID that no other session of this database has.
  void ConnectSession(TQLVBaseSession& session) override;
  // Tables, then views; sorted by name on request.
  TQLVTableInfoArray GetTablesInfo(bool sortByTableName) override;
  // A table or a view of that name.
  bool TableExists(TQLVBaseSession* session, std::u16string_view tableName) override;
  // 11760 for a missing or negative table count; table stream codes pass
  // through. Tables loaded before a failure stay.
  void LoadDatabaseFromStream(TQLVBaseSession& session, TStream& stream) override;
  // 11759 when the table count cannot be written.
  void SaveDatabaseToStream(TQLVBaseSession& session, TStream& stream, uint8_t compressionAlgorithm,
                            uint8_t compressionMode, int32_t blockSize) override;
  TQLVTableData* CreateTableData(TQLVCursor& cursor) override;
  std::u16string GetTableComment(std::u16string_view tableName) override;
  void SetTableComment(std::u16string_view tableName, std::u16string_view comment) override;
  // 12623 when a table or view of that name exists, 50266 without a
  // definition.
  void CreateView(TQLVBaseSession& session, std::u16string_view viewName, std::unique_ptr<TQLVViewDef> viewDef) override;
  // 12624 when there is no such view or table; 12625 without `bCascade`
  // when another view reads it.
  void DropView(TQLVBaseSession& session, std::u16string_view viewName, bool bCascade) override;
  std::unique_ptr<TQLVViewDef> FindView(TQLVBaseSession& session, std::u16string_view viewName) override;

  // Before a table called `name` goes: drops the views that read it (with
  // `cascade`; 12626 without), then a view called `name`, answering True
  // when there was one (nothing else is to be deleted then).
  bool CheckDeleteTableOrView(std::u16string_view name, bool cascade);

  // A new memory table named `tableName`, added to the table list.
  TQLVMemoryTableData* CreateMemoryTable(std::u16string_view tableName, int32_t allocRecordsBy);

  const TQLVViewDefs& ViewDefs() const { return FViewDefs; }

 private:
  TQLVViewDefs FViewDefs;  // guarded by the database lock
};

}  // namespace qlv
