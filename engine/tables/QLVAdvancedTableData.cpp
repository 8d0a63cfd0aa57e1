#include "engine/tables/QLVAdvancedTableData.h"

#include "engine/base/QLVException.h"
#include "engine/tables/QLVAdvancedTableMessages.h"

namespace qlv {

TQLVAdvancedTableData::TQLVAdvancedTableData(TQLVDatabaseData* aDatabaseData) : TQLVTableData(aDatabaseData) {}

TQLVAdvancedTableData::~TQLVAdvancedTableData() { FLockManager.reset(); }

void TQLVAdvancedTableData::LoadMostUpdatedData(int32_t /*sessionID*/) {
  FMUDState = TableState();
  FMUDLoaded = true;
}

void TQLVAdvancedTableData::LockTable(bool, TQLVBaseSession*, int32_t, bool) {}
void TQLVAdvancedTableData::UnlockTable(bool, TQLVBaseSession*, bool) {}
bool TQLVAdvancedTableData::FindRecord(TQLVCursor* cursor, TQLVExpression* searchExpression,
                                       TQLVScanSearchCondition* keyCondition, bool restart, bool goForward,
                                       TQLVRecordID* resultRecordID, TQLVRecordBitmap* recordBitmap, bool internalCall,
                                       bool stopAtFirstFoundRecord) {
  return TQLVTableData::FindRecord(cursor, searchExpression, keyCondition, restart, goForward, resultRecordID,
                                   recordBitmap, internalCall, stopAtFirstFoundRecord);
}
bool TQLVAdvancedTableData::IsRecordExists(TQLVCursor* cursor) { return TQLVTableData::IsRecordExists(cursor); }
TQLVGetRecordResult TQLVAdvancedTableData::GetRecordBuffer(TQLVCursor* cursor, TQLVGetRecordMode getRecordMode) {
  return TQLVTableData::GetRecordBuffer(cursor, getRecordMode);
}
bool TQLVAdvancedTableData::InsertRecord(TQLVCursor*) { return false; }
bool TQLVAdvancedTableData::DeleteRecord(TQLVCursor*) { return false; }
bool TQLVAdvancedTableData::UpdateRecord(TQLVCursor*) { return false; }
void TQLVAdvancedTableData::EditRecord(TQLVCursor*) {}
void TQLVAdvancedTableData::CancelRecord(TQLVCursor* cursor, bool toInsert) {
  TQLVTableData::CancelRecord(cursor, toInsert);
}
void TQLVAdvancedTableData::DeleteVisibleRecords(TQLVCursor* cursor) { TQLVTableData::DeleteVisibleRecords(cursor); }
void TQLVAdvancedTableData::UpdateVisibleRecords(TQLVCursor* cursor, TQLVWideStringList* fieldNames,
                                                 const std::vector<TQLVVariant*>& values, bool skipFKCheck) {
  TQLVTableData::UpdateVisibleRecords(cursor, fieldNames, values, skipFKCheck);
}
int64_t TQLVAdvancedTableData::GetRecordCount(TQLVCursor* cursor, bool internalCall) {
  return TQLVTableData::GetRecordCount(cursor, internalCall);
}
void TQLVAdvancedTableData::SetRecNo(TQLVCursor* cursor, int64_t recNo) { TQLVTableData::SetRecNo(cursor, recNo); }
int64_t TQLVAdvancedTableData::GetRecNo(TQLVCursor* cursor) { return TQLVTableData::GetRecNo(cursor); }
int64_t TQLVAdvancedTableData::LastAutoincValue(int32_t, TQLVBaseSession*) { return 0; }
void TQLVAdvancedTableData::SetLastAutoincValue(int64_t, int32_t, TQLVCursor*) {}
void TQLVAdvancedTableData::ApplyChanges(uint32_t state1, TQLVDBStateType stateType2, uint32_t state2) {
  TQLVTableData::ApplyChanges(state1, stateType2, state2);
}

bool TQLVAdvancedTableData::TryToLockTableIS(int32_t) { return true; }
bool TQLVAdvancedTableData::TryToLockTableS(int32_t, bool) { return true; }
bool TQLVAdvancedTableData::TryToLockTableIRW(int32_t, bool) { return true; }
bool TQLVAdvancedTableData::TryToLockTableRW(int32_t) { return true; }
bool TQLVAdvancedTableData::TryToLockTableX(int32_t) { return true; }
bool TQLVAdvancedTableData::TryToLockRecordU(int32_t, const TQLVRecordID&) { return true; }
void TQLVAdvancedTableData::TryToUnlockTableIS(int32_t) {}
void TQLVAdvancedTableData::TryToUnlockTableS(int32_t) {}
void TQLVAdvancedTableData::TryToUnlockTableIRW(int32_t) {}
void TQLVAdvancedTableData::TryToUnlockTableRW(int32_t) {}
void TQLVAdvancedTableData::TryToUnlockTableX(int32_t) {}
void TQLVAdvancedTableData::TryToUnlockRecordU(int32_t, const TQLVRecordID&) {}
void TQLVAdvancedTableData::RemoveAllSessionLocks(int32_t) {}

int32_t TQLVAdvancedTableData::TransactionSessionID() { return FTransactionSessionID; }
uint32_t TQLVAdvancedTableData::MaxWaitLockTime() { return FLockManager ? FLockManager->MaxWaitLockTime() : 0; }
bool TQLVAdvancedTableData::TryToLockRWForCommit(int32_t) { return true; }
void TQLVAdvancedTableData::Commit(int32_t) {}
void TQLVAdvancedTableData::Rollback(int32_t) {}
void TQLVAdvancedTableData::RevertSessionChanges(int32_t) {}
uint32_t TQLVAdvancedTableData::LockCount() { return FLockCount; }
uint32_t TQLVAdvancedTableData::TransactionCount() { return FTransactionCount; }
bool TQLVAdvancedTableData::AddTableToTransaction(TQLVBaseSession*) { return false; }
void TQLVAdvancedTableData::AutoCommit(TQLVLastTableOperation) {}

void SetTableStateFailureFlag(TQLVTableState& state, bool failed, bool skip) {
  if (skip) return;
  if (failed) {
    state.TableFailureFlags |= 1u;
  } else {
    state.TableFailureFlags &= static_cast<uint16_t>(~1u);
  }
}

}  // namespace qlv
