#include "engine/tables/QLVMemoryDatabaseData.h"

#include <exception>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/contracts/QLVStoredFunctionCatalog.h"
#include "engine/schema/QLVViewDef.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVMemoryDatabaseMessages.h"
#include "engine/tables/QLVMemoryTableData.h"
#include "engine/tables/QLVTableStream.h"

namespace qlv {

namespace {

// The cursor's default first allocation of a memory table.
constexpr int32_t kDefaultAllocRecordsBy = 1000;
// The cursor's code for a refused table lock.
constexpr int32_t kTableLockErrorCode = 11892;

}  // namespace

TQLVMemoryDatabaseData::TQLVMemoryDatabaseData() : TQLVMemoryDatabaseData(CreateMemoryStoredFunctionCatalog()) {}

TQLVMemoryDatabaseData::TQLVMemoryDatabaseData(std::unique_ptr<TQLVStoredFunctionCatalog> catalog) {
  SetKind(true, false);
  TQLVLockParams params = LockParams();
  params.RetryCount = 1000;
  params.Delay = 1;
  SetLockParams(params);
  if (catalog != nullptr) SetStoredFunctionsManager(std::move(catalog));
}

TQLVMemoryDatabaseData::~TQLVMemoryDatabaseData() {
  // The tables go while the views they may name are still there.
  FreeAllTableData();
}

void TQLVMemoryDatabaseData::InternalGetTablesList(TQLVBaseSession* session, TQLVWideStringList& list) {
  TQLVDatabaseData::InternalGetTablesList(session, list);
  for (int32_t i = 0; i < FViewDefs.Count(); ++i) {
    if (const TQLVViewDef* view = FViewDefs.GetDef(i); view != nullptr) list.Add(view->Name());
  }
}

void TQLVMemoryDatabaseData::ConnectSession(TQLVBaseSession& session) {
  // One writer from choosing the ID to joining the list: two sessions
  // connecting at once never get one ID.
  TQLVThreadSyncGuard guard(ThreadSync(), true);
  session.SetSessionID(GetNewSessionID());
  TQLVDatabaseData::ConnectSession(session);
}

TQLVTableInfoArray TQLVMemoryDatabaseData::GetTablesInfo(bool sortByTableName) {
  // The base takes the read lock itself: a reader asking again could wait
  // behind a writer that waits for it.
  TQLVTableInfoArray info = TQLVDatabaseData::GetTablesInfo(false);
  {
    TQLVThreadSyncGuard guard(ThreadSync(), false);
    for (int32_t i = 0; i < FViewDefs.Count(); ++i) {
      const TQLVViewDef* view = FViewDefs.GetDef(i);
      if (view == nullptr) continue;
      TQLVTableInfo& item = info.emplace_back();
      item.TableName = view->Name();
      item.Comment = view->FComment;
      item.CreationDate = view->FCreationDate;
      item.TableState.LastTableOperation = ltoCreateView;
      item.TableState.LastModificationDate = view->FCreationDate;
    }
  }
  if (!info.empty() && sortByTableName) SortTableInfoArray(info, 0, static_cast<int32_t>(info.size()) - 1);
  return info;
}

bool TQLVMemoryDatabaseData::TableExists(TQLVBaseSession* session, std::u16string_view tableName) {
  if (TQLVDatabaseData::TableExists(session, tableName)) return true;
  if (tableName.empty()) return false;
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  return FViewDefs.GetDefNumberByName(tableName) >= 0;
}

TQLVMemoryTableData* TQLVMemoryDatabaseData::CreateMemoryTable(std::u16string_view tableName, int32_t allocRecordsBy) {
  auto table = std::make_unique<TQLVMemoryTableData>(this, allocRecordsBy);
  table->SetTableName(tableName);
  AddTableData(table.get());
  return table.release();
}

TQLVTableData* TQLVMemoryDatabaseData::CreateTableData(TQLVCursor& cursor) {
  return CreateMemoryTable(cursor.TableName(), cursor.MemoryTableAllocBy());
}

std::u16string TQLVMemoryDatabaseData::GetTableComment(std::u16string_view tableName) {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  const TQLVTableData* table = InternalFindTableData(tableName);
  return table != nullptr ? table->Comment() : std::u16string();
}

void TQLVMemoryDatabaseData::SetTableComment(std::u16string_view tableName, std::u16string_view comment) {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  if (TQLVTableData* table = InternalFindTableData(tableName); table != nullptr) table->SetComment(comment);
}

void TQLVMemoryDatabaseData::CreateView(TQLVBaseSession& session, std::u16string_view viewName,
                                        std::unique_ptr<TQLVViewDef> viewDef) {
  TQLVThreadSyncGuard guard(ThreadSync(), true);
  if (TableExists(&session, viewName)) RaiseQLV(12623, msg::STableOrViewAlreadyExists, {viewName});
  if (viewDef == nullptr) RaiseQLV(50266, msg::SNilPointer);
  FViewDefs.Add(std::move(viewDef));
}

void TQLVMemoryDatabaseData::DropView(TQLVBaseSession& /*session*/, std::u16string_view viewName, bool bCascade) {
  TQLVThreadSyncGuard guard(ThreadSync(), true);
  // A table of that name is no view: its views stay, as on disk.
  if (FViewDefs.GetDefNumberByName(viewName) < 0) RaiseQLV(12624, msg::SViewNotExists, {viewName});
  if (bCascade) {
    FViewDefs.DeleteChildren(viewName);
  } else if (FViewDefs.FindChildren(viewName)) {
    RaiseQLV(12625, msg::SViewReferencedByViews, {viewName});
  }
  if (const int32_t index = FViewDefs.GetDefNumberByName(viewName); index >= 0) FViewDefs.Delete(index);
}

std::unique_ptr<TQLVViewDef> TQLVMemoryDatabaseData::FindView(TQLVBaseSession& /*session*/,
                                                              std::u16string_view viewName) {
  TQLVThreadSyncGuard guard(ThreadSync(), false);
  const int32_t index = FViewDefs.GetDefNumberByName(viewName);
  if (index < 0) return nullptr;
  auto copy = std::make_unique<TQLVViewDef>();
  copy->Assign(*FViewDefs.GetDef(index));
  return copy;
}

bool TQLVMemoryDatabaseData::CheckDeleteTableOrView(std::u16string_view name, bool cascade) {
  TQLVThreadSyncGuard guard(ThreadSync(), true);
  if (cascade) {
    FViewDefs.DeleteChildren(name);
  } else if (FViewDefs.FindChildren(name)) {
    RaiseQLV(12626, msg::SViewReferencedByViews, {name});
  }
  const int32_t index = FViewDefs.GetDefNumberByName(name);
  if (index < 0) return false;
  FViewDefs.Delete(index);
  return true;
}

void TQLVMemoryDatabaseData::SaveDatabaseToStream(TQLVBaseSession& session, TStream& stream,
                                                  uint8_t compressionAlgorithm, uint8_t compressionMode,
                                                  int32_t blockSize) {
  TQLVThreadSyncGuard guard(ThreadSync(), true);
  // Views are not saved: the loader reads table streams only, so a view
  // written here would be read as a damaged table.
  TQLVWideStringList names(0, 100, 10);
  TQLVDatabaseData::InternalGetTablesList(&session, names);
  WriteStreamInt32(names.Count(), stream, 11759);
  for (int32_t i = 0; i < names.Count(); ++i) {
    auto* table = dynamic_cast<TQLVMemoryTableData*>(InternalFindTableData(names.GetStrings(i)));
    if (table == nullptr) RaiseQLV(11759, msg::SNilPointer);
    // A read lock of the session, as a cursor reading the table takes it:
    // no writer is inside a record operation while the records are saved.
    table->LockTable(false, &session, kTableLockErrorCode, true);
    try {
      table->SaveTableToStream(stream, static_cast<TQLVCompressionAlgorithm>(compressionAlgorithm), compressionMode,
                               blockSize, true);
    } catch (...) {
      table->UnlockTable(false, &session, true);
      throw;
    }
    table->UnlockTable(false, &session, true);
  }
  if (TQLVStoredFunctionCatalog* catalog = StoredFunctionsManager(); catalog != nullptr) catalog->Save(stream);
}

void TQLVMemoryDatabaseData::LoadDatabaseFromStream(TQLVBaseSession& session, TStream& stream) {
  TQLVThreadSyncGuard guard(ThreadSync(), true);
  const int32_t count = ReadStreamInt32(stream, 11760);
  if (count < 0) RaiseQLV(50265, msg::SInvalidDatabaseStreamTableCount, {count});
  for (int32_t i = 0; i < count; ++i) {
    std::u16string name;
    ReadTableNameFromStream(stream, name);
    // A table or view of the stream's name is replaced, as a cursor
    // loading the table replaces it.
    if (TQLVTableData* old = InternalFindTableData(name); old != nullptr) {
      old->DeleteTable(&session, true, false);
      delete old;
    } else if (!name.empty()) {
      CheckDeleteTableOrView(name, true);
    }
    TQLVMemoryTableData* table = CreateMemoryTable(name, kDefaultAllocRecordsBy);
    try {
      table->LoadFromTableStream(stream);
    } catch (...) {
      // No half table stays behind; the tables loaded before it do.
      delete table;
      throw;
    }
  }
  if (stream.Position() < stream.Size()) {
    if (TQLVStoredFunctionCatalog* catalog = StoredFunctionsManager(); catalog != nullptr) catalog->Load(stream, false);
  }
}

}  // namespace qlv
