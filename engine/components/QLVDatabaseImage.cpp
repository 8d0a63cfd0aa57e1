// The database component's whole-database moves: chosen tables in one
// tables stream (an Int32 count, then each table's stream), the engine's
// image of an in-memory database in a stream or file, and the database as
// an SQL script.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVDefinitionConversions.h"
#include "engine/components/QLVFileSwap.h"
#include "engine/components/QLVTable.h"
#include "engine/components/QLVTableSupport.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVDiskDatabaseMessages.h"
#include "engine/tables/QLVLocalSession.h"

namespace qlv {

namespace {

// A table component on `database`'s database, for one table at a time.
std::unique_ptr<TQLVTable> WorkTable(TQLVDatabase& database) {
  auto table = std::make_unique<TQLVTable>(&database);
  table->SetSessionName(database.SessionName());
  if (database.InMemory()) table->SetInMemory(true);
  table->SetDatabaseName(database.DatabaseName());
  return table;
}

// Runs `call` with the component open, opening it for the call when closed.
template <typename Call>
auto WithOpenDatabase(TQLVDatabase& database, Call&& call) {
  const bool wasConnected = database.Connected();
  if (!wasConnected) database.Open();
  TScopeExit closer([&] {
    if (!wasConnected && database.Connected()) database.Close();
  });
  return call(*database.Handle());
}

// A name no other memory database of the process has.
std::string ScratchDatabaseName() {
  static std::atomic<uint64_t> counter{0};
  return "QLV$LOAD$" + std::to_string(counter.fetch_add(1)) + "$" +
         std::to_string(reinterpret_cast<uintptr_t>(&counter));
}

// Frees the memory database `name` when no session uses it.
void FreeMemoryDatabase(const std::string& name) noexcept {
  DatabaseDataList().LockList();
  TQLVDatabaseData* databaseData = FindDatabaseData(true, false, name, u"");
  if (databaseData != nullptr && databaseData->SessionsCount() == 0) delete databaseData;
  DatabaseDataList().UnlockList();
}

}  // namespace

// ---------------------------------------------------------------- tables stream

void TQLVDatabase::SaveTablesToStream(TQLVWideStringList* tableList, TStream& stream,
                                      TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                      int32_t blockSize) {
  if (tableList == nullptr) RaiseQLV(11609, msg::SNilPointer);
  const int32_t count = tableList->Count();
  WriteStreamInt32(count, stream, 11339);
  if (count <= 0) return;
  std::unique_ptr<TQLVTable> table = WorkTable(*this);
  for (int32_t i = 0; i < count; ++i) {
    table->SetTableName(tableList->GetStrings(i));
    table->SaveTableToStream(stream, compressionAlgorithm, compressionMode, blockSize);
  }
}

void TQLVDatabase::SaveAllTablesToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm,
                                         uint8_t compressionMode, int32_t blockSize) {
  TQLVWideStringList names;
  GetTablesList(&names);
  SaveTablesToStream(&names, stream, compressionAlgorithm, compressionMode, blockSize);
}

void TQLVDatabase::LoadAllTablesFromStream(TStream& stream) {
  const int32_t count = ReadStreamInt32(stream, 11342);
  if (count <= 0) return;
  const int64_t tablesStart = stream.Position();
  // A damaged count ends at the first table stream that is not there.
  auto loadInto = [&](TQLVDatabase& database) {
    std::unique_ptr<TQLVTable> table = WorkTable(database);
    for (int32_t i = 0; i < count; ++i) {
      table->SetTableName(u"");
      table->LoadTableFromStream(stream);
    }
  };
  // Every table is read into a scratch database first: a stream damaged
  // late is refused before any table of this one is replaced.
  {
    const std::string scratchName = ScratchDatabaseName();
    TScopeExit freeScratch([&] { FreeMemoryDatabase(scratchName); });
    TQLVDatabase scratch;
    scratch.SetDatabaseName(scratchName);
    scratch.SetSessionName(FSessionName);
    scratch.SetInMemory(true);
    loadInto(scratch);
    scratch.Close();
  }
  stream.SetPosition(tablesStart);
  if (stream.Position() != tablesStart) RaiseQLV(11342, msg::SCannotReadFromStream, {tablesStart, stream.Size(), 0, 0});
  loadInto(*this);
}

// ---------------------------------------------------------------- SQL script

std::u16string TQLVDatabase::ExportDatabaseToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                                 bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                                 bool useBracketsForNames, bool exportForeignKeys,
                                                 bool exportStoredFunctions, bool exportViews) {
  return WithOpenDatabase(*this, [&](TQLVBaseSession& session) {
    return session.ExportDatabaseToSQL(exportStructure, addDropTableCommand, exportIndexes, addDropIndexCommand,
                                       exportData, exportBLOBFields, useBracketsForNames, exportForeignKeys,
                                       exportStoredFunctions, exportViews);
  });
}

// ---------------------------------------------------------------- database image

void TQLVDatabase::SaveDatabaseToStream(TStream& stream, TCompressionAlgorithm compressionAlgorithm,
                                        uint8_t compressionMode, int32_t blockSize) {
  WithOpenDatabase(*this, [&](TQLVBaseSession& session) {
    session.SaveDatabaseToStream(stream, CompressionAlgorithmToEngine(compressionAlgorithm), compressionMode,
                                 blockSize);
  });
}

void TQLVDatabase::SaveDatabaseToFile(const std::string& fileName, const std::u16string& fileNameUnicode,
                                      TCompressionAlgorithm compressionAlgorithm, uint8_t compressionMode,
                                      int32_t blockSize) {
  SaveFileBeside(fileName, fileNameUnicode, [&](TStream& stream) {
    SaveDatabaseToStream(stream, compressionAlgorithm, compressionMode, blockSize);
  });
}

void TQLVDatabase::LoadDatabaseFromStream(TStream& stream) {
  // Only an in-memory database has an image; the others are refused
  // before any dataset is touched.
  if (!FInMemory) {
    if (FTemporary) RaiseQLV(11301, msg::SOperationNotSupported);
    RaiseQLV(kDiskDatabaseNoStreamCode, msg::SDiskDatabaseNoStream);
  }
  CheckDatabaseName();
  CheckSessionName(true);

  // The image goes into a database of its own first: a damaged one leaves
  // this database and its datasets as they were.
  const std::string scratchName = ScratchDatabaseName();
  {
    std::unique_ptr<TQLVLocalSession> scratch = CreateHandle();
    scratch->SetDatabaseName(scratchName);
    scratch->SetDatabaseFileName(scratchName);
    try {
      scratch->SetConnected(true);
      scratch->LoadDatabaseFromStream(stream);
      scratch->SetConnected(false);
    } catch (...) {
      try {
        if (scratch->Connected()) scratch->SetConnected(false);
      } catch (...) {}
      scratch.reset();
      FreeMemoryDatabase(scratchName);
      throw;
    }
  }

  const bool wasConnected = Connected();
  std::vector<TDataSet*> reopen;
  // However the swap ends, the component and its datasets come back as they
  // were; a scratch database still there is freed.
  TScopeExit restore([&] {
    FreeMemoryDatabase(scratchName);
    if (!wasConnected) return;
    Open();
    for (TDataSet* dataSet : reopen) dataSet->Open();
  });
  if (wasConnected) {
    for (int32_t i = 0; i < DataSetCount(); ++i) {
      auto* dataSet = dynamic_cast<TDataSet*>(GetDataSet(i));
      if (dataSet != nullptr && dataSet->Active()) reopen.push_back(dataSet);
    }
    for (TDataSet* dataSet : reopen) dataSet->Close();
    InternalClose();
  }
  // One step under the registry's lock: no session sees the database gone.
  DatabaseDataList().LockList();
  struct TUnlock {
    ~TUnlock() { DatabaseDataList().UnlockList(); }
  } unlock;
  TQLVDatabaseData* loaded = FindDatabaseData(true, false, scratchName, u"");
  if (loaded == nullptr) RaiseQLV(11301, msg::SNilPointer);
  if (TQLVDatabaseData* old = FindDatabaseData(true, false, FDatabaseName, u""); old != nullptr) {
    const int32_t count = old->SessionsCount();
    if (count != 0) RaiseQLV(11945, msg::SDatabaseUsedBySessions, {FDatabaseName, count});
    delete old;
  }
  loaded->SetDatabaseNames(FDatabaseName, u"");
}

void TQLVDatabase::LoadDatabaseFromFile(const std::string& fileName, const std::u16string& fileNameUnicode) {
  LoadDatabaseFromStream(*OpenFileForLoad(fileName, fileNameUnicode));
}

}  // namespace qlv
