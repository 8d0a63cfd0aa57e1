// The cursor's table streams and SQL export, and the session's database
// export.
#include <memory>
#include <string>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalCursorMessages.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVSQLExport.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableMaintenanceMessages.h"
#include "engine/tables/QLVTableStream.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

const char* TrueFalse(bool value) { return value ? "True" : "False"; }

// Clears the cursor's create flag however the load ends.
class TCreateTableStartedScope {
 public:
  explicit TCreateTableStartedScope(TQLVCursor& cursor) : FCursor(cursor) { FCursor.SetCreateTableStarted(true); }
  ~TCreateTableStartedScope() { FCursor.SetCreateTableStarted(false); }
  TCreateTableStartedScope(const TCreateTableStartedScope&) = delete;
  TCreateTableStartedScope& operator=(const TCreateTableStartedScope&) = delete;

 private:
  TQLVCursor& FCursor;
};

std::u16string StagingName(const std::u16string& tableName) {
  return AnsiToWide(MakeUniqueObjectName(WideToAnsi(tableName) + "_LOADING_"));
}

}  // namespace

// The stream goes into a fresh table object under a name nobody uses; only
// once it loaded does the old table of that name go and the new one take
// its name, so a stream that fails leaves the old table as it was.
void TQLVLocalCursor::LoadTableFromStream(TStream& stream) {
  TCreateTableStartedScope started(*this);
  PrepareTableOperation();
  if (!FTemporary) ReadTableNameFromStream(stream, FTableName);
  const std::u16string targetName = FTableName;
  const std::u16string stagingName = StagingName(targetName);
  FTableName = stagingName;
  TQLVTableData* fresh = nullptr;
  try {
    fresh = LDatabaseData->FindOrCreateTableData(*this);
    if (fresh == nullptr) RaiseQLV(10154, msg::SCursorTableNotFound, {targetName});
    fresh->LoadTableFromStream(this, stream);
  } catch (...) {
    FTableName = targetName;
    delete fresh;
    throw;
  }
  const std::u16string loadedName = fresh->TableName();
  fresh->SetTableName(stagingName);
  FTableName = targetName;
  try {
    if (LDatabaseData->TableExists(FSession, FTableName)) DeleteTable(true);
  } catch (...) {
    delete fresh;
    throw;
  }
  fresh->SetTableName(loadedName);
  FTableName = loadedName;
  LTableData = nullptr;
}

void TQLVLocalCursor::SaveTableToStream(TStream& stream, uint8_t compressionAlgorithm, uint8_t compressionMode,
                                        int32_t blockSize, bool skipCheckIsTableOpened, bool doNotCloseTable) {
  if (FSession == nullptr) RaiseQLV(11762, msg::SNilPointer);
  TQLVDatabaseData* databaseData = nullptr;
  try {
    databaseData = SessionDatabaseData();
  } catch (const EQLVException&) {
    databaseData = nullptr;
  }
  if (databaseData == nullptr) {
    RaiseQLV(11761, msg::SMaintenanceDatabaseDataNotFound,
             {FSession->DatabaseName(), FSession->DatabaseFileName(), FSession->DatabaseFileNameUnicode(),
              TrueFalse(FSession->InMemory()), TrueFalse(FSession->Temporary())});
  }
  LDatabaseData = databaseData;
  // Only a table object the database holds already: a disk table nobody
  // has open is not read from the file for this.
  // Claimed: another thread's last cursor may close while it is saved.
  TQLVTableDataClaim claim(databaseData, databaseData->ClaimTableDataByName(FTableName));
  TQLVTableData* tableData = claim.Get();
  if (tableData == nullptr) {
    // A disk table that exists but is not held has no stream either way:
    // say so rather than "not found".
    if (!databaseData->InMemory() && !databaseData->Temporary() && databaseData->TableExists(FSession, FTableName))
      RaiseQLV(11669, msg::SOperationNotSupported);
    RaiseQLV(10154, msg::SCursorTableNotFound, {FTableName});
  }
  tableData->SaveTableToStream(stream, static_cast<TQLVCompressionAlgorithm>(compressionAlgorithm), compressionMode,
                               blockSize, skipCheckIsTableOpened);
  if (!doNotCloseTable && FIsOpen && LTableData == tableData) CloseTable();
}

std::u16string TQLVLocalCursor::ExportTableToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                                 bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                                 bool useBracketsForNames, bool exportForeignKeys) {
  if (!FIsView) RequireTableData();
  const TQLVSQLExportOptions options{exportStructure,  addDropTableCommand, exportIndexes,       addDropIndexCommand,
                                     exportData,       exportBLOBFields,    useBracketsForNames, exportForeignKeys};
  std::u16string result;
  std::u16string foreignKeys;
  ExportTableSQL(*this, result, foreignKeys, options);
  if (exportForeignKeys) result += foreignKeys;
  return result;
}

std::u16string TQLVLocalSession::ExportDatabaseToSQL(bool exportStructure, bool addDropTableCommand,
                                                     bool exportIndexes, bool addDropIndexCommand, bool exportData,
                                                     bool exportBLOBFields, bool useBracketsForNames,
                                                     bool exportForeignKeys, bool exportStoredFunctions,
                                                     bool exportViews) {
  const TQLVSQLExportOptions options{exportStructure,  addDropTableCommand, exportIndexes,       addDropIndexCommand,
                                     exportData,       exportBLOBFields,    useBracketsForNames, exportForeignKeys};
  std::u16string result;
  std::u16string foreignKeys;
  TQLVWideStringList names(0, 10, 100);
  GetTablesList(&names);
  if (names.Count() == 0) return result;
  for (int32_t i = 0; i < names.Count(); ++i) {
    std::unique_ptr<TQLVCursor> cursor(CreateCursor(names.GetStrings(i), true));
    if (cursor->IsView() && !exportViews) continue;
    cursor->SetExclusive(false);
    cursor->SetReadOnly(true);
    cursor->SetInMemory(FInMemory);
    cursor->SetTemporary(FTemporary);
    if (cursor->IsView()) {
      ExportTableSQL(*cursor, result, foreignKeys, options);
      continue;
    }
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    ExportTableSQL(*cursor, result, foreignKeys, options);
    cursor->CloseTable();
  }
  if (exportForeignKeys) result += u"\r\n" + foreignKeys;
  if (exportStoredFunctions) ExportStoredFunctionsToSQL(result);
  return result;
}

}  // namespace qlv
