// The table component's whole-table moves: the engine's table stream of
// one table or of several (through the database component), files of
// either, import from and export to any dataset, and the SQL script of the
// table.
#include <memory>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDefinitionConversions.h"
#include "engine/components/QLVFileSwap.h"
#include "engine/components/QLVRecordCopier.h"
#include "engine/components/QLVTable.h"
#include "engine/components/QLVTableSupport.h"
#include "engine/contracts/QLVCursor.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Runs `step`; its exception becomes a log line and the answer false. A
// throw that is no exception object passes on.
template <typename Step>
bool LoggedStep(std::string& log, std::string_view format, Step&& step) {
  try {
    step();
    return true;
  } catch (const std::exception&) {
    // CurrentErrorText rethrows the exception being handled, so it may only be called from inside
    // a catch block.
    log += FormatText(format, {CurrentErrorText()});
    return false;
  }
}

// The engine's own column types for what another dataset reports.
TFieldType ImportedFieldType(TFieldType type) {
  // Only the type changes here; CopyFieldDefs passes the size on as it is, so an ftString of size
  // 20 becomes an ftFixedChar of size 20.
  switch (type) {
    case ftBCD: return ftFloat;
    case ftString: return ftFixedChar;
    case ftOraBlob: return ftBlob;
    case ftOraClob: return ftMemo;
    default: return type;
  }
}

// Import passes true to map types to the engine's own; export passes false, and the destination
// gets them unchanged.
void CopyFieldDefs(TFieldDefs& source, TFieldDefs& dest, bool importTypes) {
  source.Update();
  // Cleared only after the source's update has succeeded, so a failure there leaves `dest` as it
  // was.
  dest.Clear();
  for (int32_t i = 0; i < source.Count(); ++i) {
    const TFieldDef& def = source.Items(i);
    dest.Add(def.Name, importTypes ? ImportedFieldType(def.DataType) : def.DataType, def.Size, def.Required);
  }
}

}  // namespace

// ---------------------------------------------------------------- one table

void TQLVTable::SaveTableToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                  int32_t blockSize) {
  // The work cursor asks for exclusive access, so the component must not have the table open
  // itself.
  CheckInactive();
  TDBFlagHold hold(*this, kDBFlagTableDefinition);
  std::unique_ptr<TQLVCursor> cursor = MakeWorkCursor(true, 10924);
  cursor->SaveTableToStream(stream, CompressionAlgorithmToEngine(compressionAlgorithm), compressionMode, blockSize,
                            false, false);
}

void TQLVTable::LoadTableFromStream(TStream& stream) {
  CheckInactive();
  TDBFlagHold hold(*this, kDBFlagTableDefinition);
  std::unique_ptr<TQLVCursor> cursor = MakeWorkCursor(true, 10923);
  cursor->LoadTableFromStream(stream);
  // The loaded table goes by the cursor's name, which may differ from the one set before the call.
  FTableName = cursor->TableName();
}

void TQLVTable::SaveTableToFile(const std::string& fileName, TCompressionAlgorithm compressionAlgorithm,
                                uint8_t compressionMode, int32_t blockSize, const std::u16string& fileNameUnicode) {
  // The check that the table is closed sits in SaveTableToStream, so it runs only once
  // SaveFileBeside has a stream to hand over.
  SaveFileBeside(fileName, fileNameUnicode,
                 [&](TStream& stream) { SaveTableToStream(stream, compressionAlgorithm, compressionMode, blockSize); });
}

void TQLVTable::LoadTableFromFile(const std::string& fileName, const std::u16string& fileNameUnicode) {
  LoadTableFromStream(*OpenFileForLoad(fileName, fileNameUnicode));
}

// ---------------------------------------------------------------- several tables

namespace {

// The database component of `table`'s database, opened through its session
// for the call and let go afterwards, also on error.
class TCallDatabase {
 public:
  TCallDatabase(TQLVDatabase* database, std::function<void(TQLVDatabase*)> close, int32_t code)
      : LDatabase(database), FClose(std::move(close)) {
    // Throwing from the constructor means the destructor does not run, so FClose is never called
    // with a null pointer.
    if (LDatabase == nullptr) RaiseQLV(code, msg::SNilPointer);
  }
  ~TCallDatabase() {
    // A destructor that lets an exception out ends the program, so an error on closing is dropped.
    // This also keeps an error from the save or load itself on its way to the caller.
    try {
      FClose(LDatabase);
    } catch (...) {}
  }
  // A copy would close the same database a second time.
  TCallDatabase(const TCallDatabase&) = delete;
  TCallDatabase& operator=(const TCallDatabase&) = delete;
  TQLVDatabase* operator->() const { return LDatabase; }

 private:
  TQLVDatabase* LDatabase;
  std::function<void(TQLVDatabase*)> FClose;
};

}  // namespace

void TQLVTable::SaveTablesToStream(TQLVWideStringList* tableList, TStream& stream,
                                   TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                   int32_t blockSize) {
  CheckInactive();
  // The database component does the work here, not a work cursor, and FTableName plays no part.
  // The code names the operation that found no database.
  TCallDatabase database(
      OpenDatabase(), [this](TQLVDatabase* d) { CloseDatabase(d); }, 11608);
  database->SaveTablesToStream(tableList, stream, compressionAlgorithm, compressionMode, blockSize);
}

void TQLVTable::SaveTablesToFile(TQLVWideStringList* tableList, const std::string& fileName,
                                 TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode, int32_t blockSize,
                                 const std::u16string& fileNameUnicode) {
  SaveFileBeside(fileName, fileNameUnicode, [&](TStream& stream) {
    SaveTablesToStream(tableList, stream, compressionAlgorithm, compressionMode, blockSize);
  });
}

void TQLVTable::SaveAllTablesToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm,
                                      uint8_t compressionMode, int32_t blockSize) {
  CheckInactive();
  TCallDatabase database(
      OpenDatabase(), [this](TQLVDatabase* d) { CloseDatabase(d); }, 11340);
  database->SaveAllTablesToStream(stream, compressionAlgorithm, compressionMode, blockSize);
}

void TQLVTable::SaveAllTablesToFile(const std::string& fileName, TCompressionAlgorithm compressionAlgorithm,
                                    uint8_t compressionMode, int32_t blockSize, const std::u16string& fileNameUnicode) {
  SaveFileBeside(fileName, fileNameUnicode, [&](TStream& stream) {
    SaveAllTablesToStream(stream, compressionAlgorithm, compressionMode, blockSize);
  });
}

void TQLVTable::LoadAllTablesFromStream(TStream& stream) {
  CheckInactive();
  TCallDatabase database(
      OpenDatabase(), [this](TQLVDatabase* d) { CloseDatabase(d); }, 11341);
  // The tables go into the database as a whole; this component's name and definitions are not
  // changed by this method.
  database->LoadAllTablesFromStream(stream);
}

void TQLVTable::LoadAllTablesFromFile(const std::string& fileName, const std::u16string& fileNameUnicode) {
  LoadAllTablesFromStream(*OpenFileForLoad(fileName, fileNameUnicode));
}

// ---------------------------------------------------------------- import and export

bool TQLVTable::ImportTable(TDataSet& sourceTable, std::string& log) {
  // Success is judged by comparing the whole log with this copy, so lines the caller already had
  // in it do not count as failures.
  const std::string before = log;
  CheckInactive();
  ClearDefinitions();
  if (auto* source = dynamic_cast<TQLVDataSet*>(&sourceTable)) {
    // An engine dataset hands over its full definitions first; the field list is then rewritten
    // with the import types. For other datasets the field list is all there is, and CreateTable
    // builds AdvFieldDefs from it when that list is empty.
    AssignDefinitions(*source);
    CopyFieldDefs(source->FieldDefs(), FieldDefs(), true);
  } else {
    CopyFieldDefs(sourceTable.FieldDefs(), FieldDefs(), true);
  }
  // The engine would replace a table of that name, and its rows with it.
  if (!Temporary() && Exists()) {
    log += FormatText(msg::SImportCannotCreate, {FormatText(msg::SImportTableExists, {FTableName})});
    return false;
  }
  // Returning here is fine without the closer, as the table has not been opened yet.
  if (!LoggedStep(log, msg::SImportCannotCreate, [&] { CreateTable(); })) return false;
  // From here on only what the copier writes to its log becomes a log line; an exception from Open
  // or the copy passes to the caller.
  Open();
  // However the copy ends, the table is closed again.
  TScopeExit closer([this] {
    if (!Active()) return;
    // Set on the handle while it still exists, so it has to come before Close. CreateTable sets
    // the same flag on its work cursor.
    if (Temporary() && Handle() != nullptr) Handle()->SetCreateTableStarted(true);
    Close();
  });
  if (Handle() == nullptr) RaiseQLV(10259, msg::SNilPointer);
  std::u16string copyLog;
  CopyDataSetRecords(sourceTable, *this, true, tbopImport, true, nullptr, copyLog);
  // The new table stays in place after a copy with errors; this method does not drop it.
  if (!copyLog.empty()) log += FormatText(msg::SImportCannotCopy, {WideToAnsi(copyLog)});
  return log == before;
}

bool TQLVTable::ImportTable(TDataSet& sourceTable) {
  std::string log;
  return ImportTable(sourceTable, log);
}

bool TQLVTable::ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable, std::string& log) {
  const std::string before = log;
  const bool wasOpen = Active();
  // The destination's definitions are replaced and its table may be created below, so it must not
  // be open meanwhile.
  destinationTable.Close();
  TBookmark bookmark;
  // The position has to be taken before the table is closed and reopened, and is used again after
  // the copy.
  if (wasOpen) bookmark = GetBookmark();
  Close();
  Open();
  if (Handle() == nullptr) RaiseQLV(10262, msg::SNilPointer);
  // An engine destination takes the advanced definitions; any other dataset gets name, type, size
  // and required flag only.
  if (auto* dest = dynamic_cast<TQLVDataSet*>(&destinationTable))
    dest->AdvFieldDefs().Assign(AdvFieldDefs());
  else
    CopyFieldDefs(FieldDefs(), destinationTable.FieldDefs(), false);
  if (!LoggedStep(log, msg::SExportCannotCreate, [&] {
        // An empty createTable counts as success, and the destination's Open then has to find an
        // existing table.
        if (createTable) createTable();
      }))
    return false;
  if (!LoggedStep(log, msg::SExportCannotOpen, [&] { destinationTable.Open(); })) return false;
  std::u16string copyLog;
  CopyDataSetRecords(*this, destinationTable, true, tbopExport, true, nullptr, copyLog);
  if (!copyLog.empty()) log += FormatText(msg::SExportCannotCopy, {WideToAnsi(copyLog)});
  // After the copy, a table that was open returns to its bookmark, and one that was closed is
  // closed again. The destination is left open for the caller.
  if (wasOpen) {
    if (!bookmark.empty()) GotoBookmark(bookmark);
  } else {
    Close();
  }
  return log == before;
}

bool TQLVTable::ExportTable(TDataSet& destinationTable, const std::function<void()>& createTable) {
  std::string log;
  return ExportTable(destinationTable, createTable, log);
}

std::u16string TQLVTable::ExportTableToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                           bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                           bool useBracketsForNames, bool exportForeignKeys) {
  const bool wasOpen = Active();
  if (wasOpen) {
    // Update is made to read again by clearing the flag, so an already open table does not export
    // from stale definitions.
    FieldDefs().SetUpdated(false);
    FieldDefs().Update();
    IndexDefs().SetUpdated(false);
    IndexDefs().Update();
  } else {
    Open();
  }
  TScopeExit closer([&] {
    if (!wasOpen) Close();
  });
  if (Handle() == nullptr) DatabaseError(TDatabaseErrorText::DataSetClosed, this);
  // The script is built before the closer runs, so the handle is still open while it is read.
  return Handle()->ExportTableToSQL(exportStructure, addDropTableCommand, exportIndexes, addDropIndexCommand,
                                    exportData, exportBLOBFields, useBracketsForNames, exportForeignKeys);
}

}  // namespace qlv
