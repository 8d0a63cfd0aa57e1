// Referential integrity of the table object: adding and linking foreign
// keys, the check of a child record against its parent, the actions on the
// child records when a parent record goes or changes its key, and renaming
// references. The other table of a key is reached through a constraint
// cursor: a read-only local cursor of the caller's session that lives for
// one operation. The check of a child row, run for every row stored, seeks
// the parent's primary index directly instead when the key's bytes compare
// alike on both sides: at once when the parent is open, else once the
// constraint cursor has opened it.
//
// A change that reaches other tables' definitions remembers their
// constraint definitions first; when a later step fails they are put back
// (and stored) through the cursors still open, so that no half of a pair is
// left behind.
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/tables/QLVAdvancedTableData.h"
#include "engine/tables/QLVConstraintManager.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVForeignKeyMessages.h"
#include "engine/tables/QLVIndex.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "engine/tables/QLVRecordBitmap.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableDataMessages.h"
#include "engine/tables/QLVTransaction.h"
#include "engine/values/QLVValueConvert.h"

namespace qlv {

// Bound to the database object of the table that opens it: the other table
// of a key lives in the same database, whatever kind of session asks.
class TQLVConstraintCursor : public TQLVLocalCursor {
 public:
  explicit TQLVConstraintCursor(TQLVDatabaseData* databaseData) : LBoundDatabaseData(databaseData) {}
  ~TQLVConstraintCursor() override {
    try {
      FreeRecordBuffer(FBuffer);
    } catch (...) {
      // A destructor cannot report.
    }
  }

  TQLVMemoryBlock FBuffer;

 protected:
  TQLVDatabaseData* SessionDatabaseData() override { return LBoundDatabaseData; }

 private:
  TQLVDatabaseData* LBoundDatabaseData;
};

namespace {

constexpr std::u16string_view kForeignKeyTemporaryPrefix = u"QLVFKTNP_";

// The session's open transaction; the local session, the usual one, is
// known without a cross-cast.
TQLVTransaction* OpenTransactionOf(TQLVBaseSession* session) {
  if (!session->InTransaction()) return nullptr;
  if (typeid(*session) == typeid(TQLVLocalSession)) return static_cast<TQLVLocalSession*>(session)->SessionTransaction();
  auto* holder = dynamic_cast<TQLVTransactionSession*>(session);
  return holder != nullptr ? holder->SessionTransaction() : nullptr;
}

bool IsForeignKeyKind(const TQLVConstraintDef* def) {
  return def != nullptr && (def->ConstraintType() == ctFK || def->ConstraintType() == ctFKAction);
}

const TQLVIndexDef* PrimaryIndexOf(TQLVCursor* cursor) {
  TQLVIndexDefs* defs = cursor != nullptr ? cursor->GetIndexDefs() : nullptr;
  return defs != nullptr ? defs->FindPrimaryIndex() : nullptr;
}

std::u16string WideText(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (char c : text) result.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return result;
}

// Swaps the cursor's current record buffer for another and back.
struct TCurrentBufferSwap {
  TQLVCursor* Cursor;
  uint8_t* Saved;
  TCurrentBufferSwap(TQLVCursor* cursor, uint8_t* buffer) : Cursor(cursor), Saved(cursor->CurrentRecordBuffer()) {
    cursor->SetCurrentRecordBuffer(buffer);
  }
  ~TCurrentBufferSwap() { Cursor->SetCurrentRecordBuffer(Saved); }
  TCurrentBufferSwap(const TCurrentBufferSwap&) = delete;
  TCurrentBufferSwap& operator=(const TCurrentBufferSwap&) = delete;
};

// The constraint definitions of the tables a change reached, taken before
// it; put back when the change leaves by an exception. This table's own
// are put back in memory only: its engine cancels its page changes itself.
class TDefinitionUndo {
 public:
  explicit TDefinitionUndo(TQLVTableData& self) : FSelf(self), FExceptions(std::uncaught_exceptions()) {}
  ~TDefinitionUndo() {
    if (std::uncaught_exceptions() <= FExceptions) return;
    for (auto it = FOthers.rbegin(); it != FOthers.rend(); ++it) {
      try {
        it->Table->RestoreConstraintDefs(it->Cursor, *it->Defs);
      } catch (...) {
        // The failure that brought us here is the one to report.
      }
    }
    if (FOwn != nullptr && FSelf.ConstraintManager() != nullptr) {
      try {
        FSelf.ConstraintManager()->ConstraintDefs().Assign(*FOwn);
      } catch (...) {}
    }
  }
  TDefinitionUndo(const TDefinitionUndo&) = delete;
  TDefinitionUndo& operator=(const TDefinitionUndo&) = delete;

  void RememberOwn() {
    if (FOwn != nullptr || FSelf.ConstraintManager() == nullptr) return;
    FOwn = std::make_unique<TQLVConstraintDefs>();
    FOwn->Assign(FSelf.ConstraintManager()->ConstraintDefs());
  }
  // Before `table` is changed through `cursor`, which stays open while
  // this object lives.
  void Remember(TQLVTableData* table, TQLVCursor* cursor) {
    if (table == &FSelf) {
      RememberOwn();
      return;
    }
    for (const TEntry& entry : FOthers) {
      if (entry.Table == table) return;
    }
    auto defs = std::make_unique<TQLVConstraintDefs>();
    if (table->ConstraintManager() != nullptr) defs->Assign(table->ConstraintManager()->ConstraintDefs());
    FOthers.push_back({table, cursor, std::move(defs)});
  }

 private:
  struct TEntry {
    TQLVTableData* Table;
    TQLVCursor* Cursor;
    std::unique_ptr<TQLVConstraintDefs> Defs;
  };
  TQLVTableData& FSelf;
  int FExceptions;
  std::unique_ptr<TQLVConstraintDefs> FOwn;
  std::vector<TEntry> FOthers;
};

// Constraint cursors opened once per table for one operation, closed at its
// end. Declared before the undo that may still use them.
class TConstraintCursorList {
 public:
  TConstraintCursorList() = default;
  ~TConstraintCursorList() {
    for (auto& cursor : FCursors) {
      try {
        TQLVTableData::CloseConstraintCursor(cursor.get());
      } catch (...) {
        // Closing cannot undo anything; the operation's outcome stands.
      }
    }
  }
  TConstraintCursorList(const TConstraintCursorList&) = delete;
  TConstraintCursorList& operator=(const TConstraintCursorList&) = delete;

  TQLVConstraintCursor* Find(std::u16string_view tableName) const {
    for (const auto& cursor : FCursors) {
      if (SameObjectName(cursor->TableName(), tableName)) return cursor.get();
    }
    return nullptr;
  }
  TQLVConstraintCursor* Add(std::unique_ptr<TQLVConstraintCursor> cursor) {
    FCursors.push_back(std::move(cursor));
    return FCursors.back().get();
  }
  const std::vector<std::unique_ptr<TQLVConstraintCursor>>& Items() const { return FCursors; }

 private:
  std::vector<std::unique_ptr<TQLVConstraintCursor>> FCursors;
};

}  // namespace

// ---- Constraint cursors ----

std::unique_ptr<TQLVConstraintCursor> TQLVTableData::OpenConstraintCursor(
    TQLVCursor* cursor, bool skipTableExistsCheck, bool exclusive,
    const TQLVConstraintDefForeignKeyAction& constraintDef) {
  if (cursor == nullptr) RaiseQLV(50321, msg::SNilPointer);
  return OpenConstraintCursorForSession(cursor->Session(), cursor->InMemory(), constraintDef, exclusive,
                                        skipTableExistsCheck, cursor->IsDesignMode());
}

std::unique_ptr<TQLVConstraintCursor> TQLVTableData::OpenConstraintCursorForSession(
    TQLVBaseSession* session, bool inMemory, const TQLVConstraintDefForeignKeyAction& constraintDef, bool exclusive,
    bool skipTableExistsCheck, bool designMode) {
  auto constraintCursor = std::make_unique<TQLVConstraintCursor>(LDatabaseData);
  constraintCursor->SetSession(session);
  constraintCursor->SetInMemory(inMemory);
  constraintCursor->SetIsDesignMode(designMode);
  constraintCursor->SetTableName(constraintDef.FReferencedTableName);
  constraintCursor->SetExclusive(exclusive);
  constraintCursor->SetSkipTableExistsCheck(skipTableExistsCheck);
  constraintCursor->SetReadOnly(true);
  // The open has made the cursor's field definitions already (the table
  // object's OpenTable refreshes them): the record check runs per row, so
  // they are not made twice.
  constraintCursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
  try {
    constraintCursor->InternalFirst();
    constraintCursor->FBuffer = constraintCursor->AllocateRecordBuffer();
    constraintCursor->SetCurrentRecordBuffer(constraintCursor->FBuffer.Data());
  } catch (...) {
    CloseConstraintCursor(constraintCursor.get());
    throw;
  }
  return constraintCursor;
}

void TQLVTableData::CloseConstraintCursor(TQLVConstraintCursor* constraintCursor) {
  if (constraintCursor == nullptr) return;
  constraintCursor->SetCurrentRecordBuffer(nullptr);
  constraintCursor->FreeRecordBuffer(constraintCursor->FBuffer);
  constraintCursor->CloseTable();
}

// ---- Temporary constraint names ----

std::u16string TQLVTableData::RemoveForeignKeyTemporaryPrefix(std::u16string_view name) {
  if (name.size() < kForeignKeyTemporaryPrefix.size() ||
      !SameObjectName(name.substr(0, kForeignKeyTemporaryPrefix.size()), kForeignKeyTemporaryPrefix)) {
    return std::u16string(name);
  }
  if (name.size() == kForeignKeyTemporaryPrefix.size()) {
    RaiseQLV(11585, msg::SInvalidForeignKeyTemporaryName, {name});
  }
  return std::u16string(name.substr(kForeignKeyTemporaryPrefix.size()));
}

void TQLVTableData::RemoveForeignKeyTemporaryPrefixes(TQLVConstraintDefForeignKeyAction& constraintDef) {
  // Both checked before either changes.
  std::u16string name = RemoveForeignKeyTemporaryPrefix(constraintDef.Name());
  std::u16string referencedName = RemoveForeignKeyTemporaryPrefix(constraintDef.FReferencedFKName);
  constraintDef.SetName(name);
  constraintDef.FReferencedFKName = std::move(referencedName);
}

// ---- Definition checks ----

void TQLVTableData::CheckForeignKeyDefinition(const TQLVConstraintDefForeignKeyAction& constraintDef,
                                              TQLVCursor* parentCursor, bool parentIsThisTable) {
  const TQLVIndexDef* primary = nullptr;
  if (parentIsThisTable) {
    primary = IndexDefs() != nullptr ? IndexDefs()->FindPrimaryIndex() : nullptr;
  } else {
    primary = PrimaryIndexOf(parentCursor);
  }
  const std::u16string& parentName = constraintDef.FReferencedTableName;
  if (primary == nullptr)
    RaiseQLV(11442, msg::SForeignKeyDefNoPrimaryKey, {constraintDef.Name(), FTableName, parentName});
  if (primary->ColumnCount() != static_cast<int32_t>(constraintDef.Columns.size())) {
    RaiseQLV(11443, msg::SForeignKeyDefFieldCount, {constraintDef.Name(), FTableName, parentName});
  }
  const TQLVFieldDefs* parentFields = parentIsThisTable ? TableFieldDefs() : parentCursor->FieldDefs();
  for (size_t i = 0; i < constraintDef.Columns.size(); ++i) {
    const std::u16string& columnName = constraintDef.Columns[i].ColumnName;
    const TQLVFieldDef* field = TableFieldDefs() != nullptr ? TableFieldDefs()->GetFieldDefByName(columnName) : nullptr;
    if (field == nullptr) RaiseQLV(11444, msg::SForeignKeyDefNoField, {constraintDef.Name(), FTableName, columnName});
    const std::u16string& keyName = primary->GetIndexColumn(static_cast<int32_t>(i)).FieldName();
    const TQLVFieldDef* keyField = parentFields != nullptr ? parentFields->GetFieldDefByName(keyName) : nullptr;
    if (keyField == nullptr) {
      RaiseQLV(11445, msg::SForeignKeyDefNoPrimaryKeyField, {constraintDef.Name(), FTableName, keyName, parentName});
    }
    if (GetCommonBaseFieldType(field->FBaseFieldType, keyField->FBaseFieldType) == bftUnknown ||
        !IsScalarAdvancedFieldType(field->FAdvancedFieldType) ||
        !IsScalarAdvancedFieldType(keyField->FAdvancedFieldType)) {
      RaiseQLV(11446, msg::SForeignKeyDefTypesMismatch,
               {constraintDef.Name(), FTableName, columnName, keyName, parentName});
    }
  }
}

bool TQLVTableData::CheckForeignKeyNulls(TQLVCursor* cursor, const TQLVConstraintDefForeignKeyAction& constraintDef,
                                         bool& invalid) {
  invalid = false;
  const TQLVConstraintForeignKeyMatchType matchType = constraintDef.FMatchType;
  if (matchType != cfkmtDefault && matchType != cfkmtFull && matchType != cfkmtPartial) {
    RaiseQLV(11421, msg::SForeignKeyInvalidMatchType, {constraintDef.Name(), FTableName, int32_t{matchType}});
  }
  const TQLVFieldDefs* fields = TableFieldDefs();
  bool anyNull = false;
  bool anyValue = false;
  for (size_t i = 0; i < constraintDef.Columns.size(); ++i) {
    const int32_t objectID = constraintDef.Columns[i].ColumnObjectID;
    const int32_t fieldNo = fields != nullptr ? fields->GetDefNumberByObjectId(objectID) : -1;
    if (fieldNo < 0) {
      RaiseQLV(11422, msg::SForeignKeyInvalidColumn,
               {constraintDef.Name(), FTableName, static_cast<int32_t>(i), objectID});
    }
    TQLVVariant value;
    cursor->GetFieldValue(value, fieldNo, true, false);
    if (value.IsNull()) {
      if (matchType == cfkmtDefault) return true;
      anyNull = true;
    } else {
      if (matchType == cfkmtPartial) return false;
      anyValue = true;
    }
  }
  switch (matchType) {
    case cfkmtDefault: return false;
    case cfkmtFull:
      if (anyNull && anyValue) {
        invalid = true;
        return false;
      }
      return !anyValue;
    default: return true;
  }
}

std::unique_ptr<TQLVExpression> TQLVTableData::CreateForeignKeyCheckExpression(
    TQLVCursor* parentCursor, TQLVCursor* cursor, const TQLVConstraintDefForeignKeyAction& constraintDef) {
  const TQLVIndexDef* primary = PrimaryIndexOf(parentCursor);
  const std::u16string& parentName = constraintDef.FReferencedTableName;
  if (primary == nullptr) {
    RaiseQLV(11424, msg::SForeignKeyNoParentPrimaryKey, {constraintDef.Name(), FTableName, parentName});
  }
  if (primary->ColumnCount() < static_cast<int32_t>(constraintDef.Columns.size())) {
    RaiseQLV(11425, msg::SForeignKeyParentKeyColumns, {constraintDef.Name(), FTableName, primary->Name(), parentName});
  }
  auto expression = std::make_unique<TQLVExpression>(cursor->Session());
  expression->PrepareForeignKeyCheck(parentCursor, cursor, constraintDef, *primary);
  return expression;
}

bool TQLVTableData::ParentRecordExists(TQLVCursor* parentCursor, TQLVCursor* cursor,
                                       const TQLVConstraintDefForeignKeyAction& constraintDef) {
  // The values are taken into the expression now, so the parent cursor may
  // be this very cursor: its record and position are kept for it.
  std::unique_ptr<TQLVExpression> expression = CreateForeignKeyCheckExpression(parentCursor, cursor, constraintDef);
  TQLVTableData& parentTable =
      parentCursor == cursor ? *this : *static_cast<TQLVLocalCursor*>(parentCursor)->TableData();
  TQLVMemoryBlock scratch = parentCursor->AllocateRecordBuffer();
  TQLVMemoryBlock position = parentCursor->SavePosition();
  bool found = false;
  try {
    TCurrentBufferSwap swap(parentCursor, scratch.Data());
    found = parentTable.FindRecord(parentCursor, expression.get(), nullptr, true, true, nullptr, nullptr, false, true);
  } catch (...) {
    parentCursor->RestorePosition(position.Data());
    parentCursor->FreePosition(position);
    parentCursor->FreeRecordBuffer(scratch);
    throw;
  }
  parentCursor->RestorePosition(position.Data());
  parentCursor->FreePosition(position);
  parentCursor->FreeRecordBuffer(scratch);
  return found;
}

namespace {

// Types whose stored bytes the index orders exactly as the check's value
// comparison does when both sides have the type. Wide text is left out:
// the check narrows a wide value that fits in 8 bits before comparing.
bool IsSeekableKeyType(TQLVBaseFieldType type) {
  switch (type) {
    case bftChar:
    case bftVarchar:
    case bftSignedInt8:
    case bftSignedInt16:
    case bftSignedInt32:
    case bftSignedInt64:
    case bftUnsignedInt8:
    case bftUnsignedInt16:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftDate:
    case bftTime:
    case bftDateTime:
    case bftLogical:
    case bftCurrency: return true;
    default: return false;
  }
}

}  // namespace

bool TQLVTableData::SeekParentKey(TQLVCursor* cursor, const TQLVConstraintDefForeignKeyAction& constraintDef,
                                  bool& found) {
  found = false;
  TQLVBaseSession* session = cursor->Session();
  if (session == nullptr || LDatabaseData == nullptr || cursor->CurrentRecordBuffer() == nullptr) return false;
  const std::u16string& parentName = constraintDef.FReferencedTableName;
  // A transaction that checked against the parent before holds its object
  // (joined to it) and finds it again without the database's lock, while
  // no table came, went or was renamed since. Elsewhere the parent's object
  // is claimed, which keeps it while its last cursor may close on another
  // thread. Nothing else of the parent (its definitions, its indexes) is
  // remembered between two checks, so nothing can go stale. A table no
  // cursor holds open is left to the constraint cursor, which loads it;
  // but a memory table has nothing to load, and while the transaction
  // keeps the IS and IRW of an earlier check no other session can take it
  // exclusively or write it, so there it is sought as well.
  TQLVTransaction* transaction = OpenTransactionOf(session);
  const uint64_t generation = LDatabaseData->TableListGeneration();
  bool keepsIRW = false;
  TQLVTableData* remembered =
      transaction != nullptr ? transaction->CheckedParent(parentName, generation, &keepsIRW) : nullptr;
  const TQLVTableDataClaim claim(LDatabaseData,
                                 remembered != nullptr ? nullptr : LDatabaseData->ClaimTableDataByName(parentName));
  auto* parent = remembered != nullptr ? static_cast<TQLVAdvancedTableData*>(remembered)
                                       : dynamic_cast<TQLVAdvancedTableData*>(claim.Get());
  if (parent == nullptr || parent->IndexManager() == nullptr) return false;
  const bool closed = !parent->IsTableOpenedFlag();
  if (closed && !(keepsIRW && parent->InMemory())) return false;
  const TQLVIndexDefs* indexDefs = parent->IndexDefs();
  const TQLVIndexDef* primary = indexDefs != nullptr ? indexDefs->FindPrimaryIndex() : nullptr;
  const size_t count = constraintDef.Columns.size();
  // A shorter key than the primary index (MATCH PARTIAL's subsets too) is
  // a range, not one entry: the search does it.
  if (primary == nullptr || count == 0 || primary->ColumnCount() != static_cast<int32_t>(count)) return false;
  const TQLVFieldDefs* childFields = TableFieldDefs();
  const TQLVFieldDefs* parentFields = parent->TableFieldDefs();
  if (childFields == nullptr || parentFields == nullptr) return false;
  const int32_t keySize = parent->GetRecordBufferSize();
  if (keySize <= 0) return false;
  // Zeroed: every field not null, only the key's are read.
  thread_local std::vector<uint8_t> key;
  key.assign(static_cast<size_t>(keySize), 0);
  for (size_t i = 0; i < count; ++i) {
    const int32_t childNo = childFields->GetDefNumberByObjectId(constraintDef.Columns[i].ColumnObjectID);
    const TQLVIndexColumn& column = primary->GetIndexColumn(static_cast<int32_t>(i));
    const int32_t parentNo = parentFields->GetDefNumberByName(column.FieldName(), column.NameCRC());
    if (childNo < 0 || parentNo < 0) return false;
    const TQLVFieldDef& childField = *childFields->GetDef(childNo);
    const TQLVFieldDef& parentField = *parentFields->GetDef(parentNo);
    const TQLVBaseFieldType type = parentField.FBaseFieldType;
    // Bytes copied as they are must mean the same value on both sides.
    if (childField.FBaseFieldType != type || childField.FMemoryDataSize != parentField.FMemoryDataSize ||
        !IsSeekableKeyType(type)) {
      return false;
    }
    if ((type == bftChar || type == bftVarchar) && (column.FCaseInsensitive != 0) != cursor->CaseInsensitive()) {
      return false;
    }
    const int32_t size = parentField.FMemoryDataSize;
    if (parentField.FMemoryOffset < 0 || size <= 0 || parentField.FMemoryOffset > keySize - size) return false;
    TQLVVariant value;
    cursor->GetFieldValue(value, childNo, true, false);
    if (value.IsNull() || value.DataType() != type || value.DataSize() != size || value.PData() == nullptr) {
      return false;
    }
    std::memcpy(key.data() + parentField.FMemoryOffset, value.PData(), static_cast<size_t>(size));
  }
  // The locks the constraint cursor and its search would take and give
  // back: the open's IS, then the read lock of the search. The IS is there
  // already while the session holds one of its own (a cursor's, or its
  // transaction's since an earlier check): only the session gives it back,
  // and it is busy here. A transaction that keeps the parent's IRW since an
  // earlier check has joined it, which the read lock need not look up.
  const int32_t sessionID = session->SessionID();
  TQLVTableLockManager* const lockManager = parent->LockManager();
  const bool takeIS = lockManager == nullptr || !lockManager->HoldsLockIS(sessionID);
  if (takeIS && (closed || !parent->TryToLockTableIS(sessionID))) return false;
  try {
    if (keepsIRW) {
      parent->LockJoinedTableForRead(session, 11894);
    } else {
      parent->LockTable(false, session, 11894, false);
    }
    try {
      if (parent->InternalGetRecordCount() > 0) {
        found = parent->IndexManager()->OpenIndex(primary->ObjectID())->HasKey(sessionID, key.data());
      }
    } catch (...) {
      try {
        parent->UnlockTable(false, session, false);
      } catch (...) {}
      throw;
    }
    parent->UnlockTable(false, session, false);
  } catch (...) {
    if (takeIS) parent->TryToUnlockTableIS(sessionID);
    throw;
  }
  if (takeIS) parent->TryToUnlockTableIS(sessionID);
  if (transaction != nullptr && !keepsIRW) {
    TQLVTransactionLockInfo kept;
    const bool irw = lockManager != nullptr && lockManager->TransactionLockInfo(sessionID, kept) && kept.LockIRW;
    transaction->RememberCheckedParent(parentName, parent, generation, irw);
  }
  return true;
}

bool TQLVTableData::IsForeignKeyConstraintFailed(TQLVCursor* cursor, TQLVConstraintDefForeignKey* constraintDef) {
  if (cursor == nullptr || constraintDef == nullptr) RaiseQLV(50321, msg::SNilPointer);
  bool invalid = false;
  const bool satisfied = CheckForeignKeyNulls(cursor, *constraintDef, invalid);
  if (invalid) return true;
  if (satisfied) return false;
  bool found = false;
  if (SeekParentKey(cursor, *constraintDef, found)) return !found;
  TConstraintCursorList cursors;
  TQLVConstraintCursor* parent = nullptr;
  try {
    parent = cursors.Add(OpenConstraintCursor(cursor, true, false, *constraintDef));
  } catch (const std::exception& e) {
    RaiseQLV(11423, msg::SForeignKeyCannotOpenParent, {constraintDef->Name(), FTableName, WideText(e.what())});
  }
  // Open now, the parent's index can be sought as when a cursor of the
  // session holds it.
  if (SeekParentKey(cursor, *constraintDef, found)) return !found;
  return !ParentRecordExists(parent, cursor, *constraintDef);
}

void TQLVTableData::CheckExistingRowsForForeignKey(TQLVCursor* cursor, TQLVCursor* parentCursor,
                                                   const TQLVConstraintDefForeignKeyAction& constraintDef) {
  TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
  TQLVMemoryBlock position = cursor->SavePosition();
  uint8_t* savedBuffer = cursor->CurrentRecordBuffer();
  auto restore = [&] {
    cursor->SetCurrentRecordBuffer(savedBuffer);
    cursor->RestorePosition(position.Data());
    cursor->FreePosition(position);
    cursor->FreeRecordBuffer(buffer);
  };
  try {
    cursor->SetCurrentRecordBuffer(buffer.Data());
    cursor->InternalFirst();
    while (cursor->GetRecordBuffer(grmNext) == grrOK) {
      bool invalid = false;
      const bool satisfied = CheckForeignKeyNulls(cursor, constraintDef, invalid);
      if (invalid || (!satisfied && !ParentRecordExists(parentCursor, cursor, constraintDef))) {
        RaiseQLV(11586, msg::SForeignKeyViolated, {constraintDef.Name(), FTableName});
      }
    }
  } catch (...) {
    restore();
    throw;
  }
  restore();
}

// ---- Adding and linking ----

void TQLVTableData::AddForeignKey(TQLVCursor* cursor, TQLVConstraintDefForeignKey* constraintDef) {
  if (cursor == nullptr || constraintDef == nullptr || FConstraintManager == nullptr) {
    RaiseQLV(50321, msg::SNilPointer);
  }
  const bool parentIsThisTable = SameObjectName(constraintDef->FReferencedTableName, FTableName);
  TConstraintCursorList cursors;
  TQLVCursor* parentCursor = cursor;
  TQLVTableData* parentTable = this;
  if (!parentIsThisTable) {
    TQLVConstraintCursor* parent = cursors.Add(OpenConstraintCursor(cursor, false, true, *constraintDef));
    parentCursor = parent;
    parentTable = parent->TableData();
  }
  TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
  if (defs.GetDefByName(constraintDef->Name()) != nullptr) {
    RaiseQLV(11588, msg::SForeignKeyNameExists, {constraintDef->Name(), FTableName});
  }
  for (TQLVConstraintColumn& column : constraintDef->Columns) {
    const TQLVFieldDef* field =
        TableFieldDefs() != nullptr ? TableFieldDefs()->GetFieldDefByName(column.ColumnName) : nullptr;
    if (field == nullptr) {
      RaiseQLV(11587, msg::SForeignKeyColumnMissing, {constraintDef->Name(), column.ColumnName, FTableName});
    }
    column.ColumnObjectID = field->ObjectID();
  }
  CheckForeignKeyDefinition(*constraintDef, parentCursor, parentIsThisTable);
  CheckExistingRowsForForeignKey(cursor, parentCursor, *constraintDef);

  TDefinitionUndo undo(*this);
  undo.RememberOwn();
  undo.Remember(parentTable, parentCursor);
  // This table's own action constraint is stored with the key below.
  TQLVConstraintDefForeignKeyAction* action =
      parentIsThisTable ? TQLVTableData::AddForeignKeyAction(cursor, constraintDef, FTableName, -1)
                        : parentTable->AddForeignKeyAction(parentCursor, constraintDef, FTableName, -1);
  constraintDef->FReferencedFKName = action->Name();
  constraintDef->FReferencedFKObjectID = action->ObjectID();
  TQLVConstraintDefForeignKey* added = defs.AddFK();
  added->Assign(*constraintDef);
  IncrementTableMetaDataState(ltoAddForeignKey);
  StoreConstraintDefs(cursor);
}

TQLVConstraintDefForeignKeyAction* TQLVTableData::AddForeignKeyAction(TQLVCursor* /*cursor*/,
                                                                      TQLVConstraintDefForeignKey* constraintDef,
                                                                      std::u16string_view referencingTableName,
                                                                      int32_t objectID) {
  if (constraintDef == nullptr || FConstraintManager == nullptr) RaiseQLV(11875, msg::SNilPointer);
  TQLVConstraintDefForeignKeyAction* action =
      FConstraintManager->AddForeignKeyAction(constraintDef, referencingTableName, objectID);
  if (action == nullptr) RaiseQLV(11875, msg::SNilPointer);
  IncrementTableMetaDataState(ltoAddForeignKey);
  return action;
}

void TQLVTableData::CreateForeignKeys(TQLVCursor* cursor) {
  if (cursor == nullptr || FConstraintManager == nullptr) RaiseQLV(50321, msg::SNilPointer);
  TConstraintCursorList cursors;
  TDefinitionUndo undo(*this);
  undo.RememberOwn();
  TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    TQLVConstraintDef* def = defs.GetDef(i);
    if (def == nullptr || def->ConstraintType() != ctFK) continue;
    auto* foreignKey = static_cast<TQLVConstraintDefForeignKey*>(def);
    TQLVCursor* parentCursor = cursor;
    TQLVTableData* parentTable = this;
    const bool parentIsThisTable = SameObjectName(foreignKey->FReferencedTableName, FTableName);
    if (!parentIsThisTable) {
      TQLVConstraintCursor* parent = cursors.Find(foreignKey->FReferencedTableName);
      if (parent == nullptr) parent = cursors.Add(OpenConstraintCursor(cursor, false, true, *foreignKey));
      parentCursor = parent;
      parentTable = parent->TableData();
    }
    CheckForeignKeyDefinition(*foreignKey, parentCursor, parentIsThisTable);
    undo.Remember(parentTable, parentCursor);
    TQLVConstraintDefForeignKeyAction* action =
        parentIsThisTable ? TQLVTableData::AddForeignKeyAction(cursor, foreignKey, FTableName, -1)
                          : parentTable->AddForeignKeyAction(parentCursor, foreignKey, FTableName, -1);
    // The list may have grown (a self-reference adds here): look it up again.
    foreignKey = static_cast<TQLVConstraintDefForeignKey*>(defs.GetDef(i));
    foreignKey->FReferencedFKName = action->Name();
    foreignKey->FReferencedFKObjectID = action->ObjectID();
  }
  // Every parent stores its new action constraints; a failure undoes all of
  // them (no parent keeps half a pair).
  for (const auto& parent : cursors.Items()) {
    TQLVTableData* parentTable = parent->TableData();
    parentTable->IncrementTableMetaDataState(ltoAddForeignKey);
    parentTable->StoreConstraintDefs(parent.get());
  }
}

void TQLVTableData::UnlinkForeignKeys(TQLVCursor* cursor) noexcept {
  if (FConstraintManager == nullptr || cursor == nullptr) return;
  std::vector<std::unique_ptr<TQLVConstraintDefForeignKeyAction>> keys;
  try {
    const TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const TQLVConstraintDef* def = defs.GetDef(i);
      if (def == nullptr || def->ConstraintType() != ctFK) continue;
      auto copy = std::make_unique<TQLVConstraintDefForeignKeyAction>();
      copy->Assign(*def);
      if (!copy->FReferencedFKName.empty()) keys.push_back(std::move(copy));
    }
  } catch (...) { return; }
  for (const auto& key : keys) {
    try {
      if (SameObjectName(key->FReferencedTableName, FTableName)) {
        TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
        const int32_t actionNo = defs.GetDefNumberByName(key->FReferencedFKName);
        if (actionNo >= 0) defs.Delete(actionNo);
        continue;
      }
      TConstraintCursorList cursors;
      TQLVConstraintCursor* parent = cursors.Add(OpenConstraintCursor(cursor, false, true, *key));
      parent->TableData()->DeleteConstraint(parent, key->FReferencedFKName, false, true);
    } catch (...) {
      // Called while another failure is on its way: that one is reported.
    }
  }
}

// ---- Actions on child records ----

bool TQLVTableData::IsPrimaryKeyUpdated(TQLVCursor* cursor) {
  const TQLVIndexDef* primary = IndexDefs() != nullptr ? IndexDefs()->FindPrimaryIndex() : nullptr;
  if (primary == nullptr || cursor->EditRecordBuffer() == nullptr) return false;
  const TQLVFieldDefs* fields = TableFieldDefs();
  for (int32_t c = 0; c < primary->ColumnCount(); ++c) {
    const int32_t fieldNo = fields->GetDefNumberByName(primary->GetIndexColumn(c).FieldName());
    if (fieldNo < 0) return true;
    TQLVVariant newValue;
    TQLVVariant oldValue;
    cursor->GetFieldValue(newValue, fieldNo, true, true);
    {
      TCurrentBufferSwap swap(cursor, cursor->EditRecordBuffer());
      cursor->GetFieldValue(oldValue, fieldNo, true, true);
    }
    if (newValue.IsNull() != oldValue.IsNull()) return true;
    if (newValue.IsNull()) continue;
    if (newValue.DataSize() != oldValue.DataSize()) return true;
    const auto a = newValue.Data();
    const auto b = oldValue.Data();
    if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) return true;
  }
  return false;
}

bool TQLVTableData::ActivateForeignKeyActionFilter(TQLVCursor* childCursor, TQLVCursor* cursor, bool toUpdate,
                                                   const TQLVConstraintDefForeignKeyAction& actionDef) {
  auto* child = static_cast<TQLVLocalCursor*>(childCursor);
  const TQLVIndexDef* primary = IndexDefs() != nullptr ? IndexDefs()->FindPrimaryIndex() : nullptr;
  if (primary == nullptr) {
    RaiseQLV(11457, msg::SForeignKeyNoParentPrimaryKey, {actionDef.FReferencedFKName, child->TableName(), FTableName});
  }
  if (primary->ColumnCount() < static_cast<int32_t>(actionDef.Columns.size())) {
    RaiseQLV(11458, msg::SForeignKeyParentKeyColumns,
             {actionDef.FReferencedFKName, child->TableName(), primary->Name(), FTableName});
  }
  // The old key finds the children of an update: the edit buffer holds it.
  uint8_t* keyBuffer =
      toUpdate && cursor->EditRecordBuffer() != nullptr ? cursor->EditRecordBuffer() : cursor->CurrentRecordBuffer();
  TCurrentBufferSwap swap(cursor, keyBuffer);
  auto expression = std::make_unique<TQLVExpression>(cursor->Session());
  expression->PrepareForeignKeyActionFilter(childCursor, cursor, actionDef, *primary);
  child->SetSQLFilter(expression.release());
  TQLVTableData* childTable = child->TableData();
  // Counted under the child's read lock, which fills the filter's bitmap
  // already. Inside the transaction of the action that lock stays until
  // the end, so no child of the old key can be added by another session
  // before the parent's change commits.
  childTable->GetRecordCount(childCursor, false);
  const TQLVRecordBitmap* bitmap = childCursor->RecordBitmap();
  if (bitmap == nullptr || !bitmap->Active()) {
    childTable->ActivateFilterBitmap(childCursor);
    bitmap = childCursor->RecordBitmap();
  }
  return bitmap == nullptr || !bitmap->Active() || bitmap->GetRecordCount() == 0;
}

void TQLVTableData::ExecuteForeignKeyUpdateAction(TQLVCursor* childCursor, TQLVCursor* cursor,
                                                  TQLVConstraintForeignKeyAction action,
                                                  const TQLVConstraintDefForeignKeyAction& actionDef) {
  auto* child = static_cast<TQLVLocalCursor*>(childCursor);
  const TQLVIndexDef* primary = IndexDefs() != nullptr ? IndexDefs()->FindPrimaryIndex() : nullptr;
  if (action == cfkaCascade && primary == nullptr) {
    RaiseQLV(11460, msg::SForeignKeyNoParentPrimaryKey, {actionDef.FReferencedFKName, child->TableName(), FTableName});
  }
  const TQLVFieldDefs* childFields = child->TableData()->TableFieldDefs();
  TQLVWideStringList names;
  std::vector<std::unique_ptr<TQLVVariant>> values;
  for (size_t i = 0; i < actionDef.Columns.size(); ++i) {
    const std::u16string& columnName = actionDef.Columns[i].ColumnName;
    const TQLVFieldDef* childField = childFields != nullptr ? childFields->GetFieldDefByName(columnName) : nullptr;
    if (childField == nullptr) {
      RaiseQLV(11458, msg::SForeignKeyDefNoField, {actionDef.FReferencedFKName, child->TableName(), columnName});
    }
    names.Add(columnName);
    auto value = std::make_unique<TQLVVariant>(childField->FBaseFieldType);
    switch (action) {
      case cfkaSetNull: break;
      case cfkaSetDefault: value->Assign(&childField->FDefaultValue, true); break;
      case cfkaCascade: {
        const std::u16string& keyName = primary->GetIndexColumn(static_cast<int32_t>(i)).FieldName();
        const int32_t fieldNo = TableFieldDefs() != nullptr ? TableFieldDefs()->GetDefNumberByName(keyName) : -1;
        if (fieldNo < 0) {
          RaiseQLV(11461, msg::SForeignKeyDefNoField, {actionDef.FReferencedFKName, child->TableName(), keyName});
        }
        cursor->GetFieldValue(*value, fieldNo, true, true);
        break;
      }
      default:
        RaiseQLV(11462, msg::SForeignKeyInvalidAction,
                 {int32_t{action}, FTableName, actionDef.FReferencedFKName, child->TableName()});
    }
    values.push_back(std::move(value));
  }
  std::vector<TQLVVariant*> pointers;
  for (auto& value : values) pointers.push_back(value.get());
  // A cascaded key exists in the parent; set null and set default are
  // checked against it like any other change.
  childCursor->UpdateVisibleRecords(&names, pointers, action == cfkaCascade);
}

void TQLVTableData::ExecuteForeignKeyActions(TQLVCursor* cursor, bool toUpdate) {
  if (FConstraintManager == nullptr) return;
  const TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
  // Copies: a self-referencing table's own actions may reach this list.
  std::vector<std::unique_ptr<TQLVConstraintDefForeignKeyAction>> actions;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQLVConstraintDef* def = defs.GetDef(i);
    if (def == nullptr || def->ConstraintType() != ctFKAction) continue;
    auto copy = std::make_unique<TQLVConstraintDefForeignKeyAction>();
    copy->Assign(*def);
    actions.push_back(std::move(copy));
  }
  std::erase_if(actions, [&](const auto& actionDef) {
    return (toUpdate ? actionDef->FUpdateAction : actionDef->FDeleteAction) == cfkaNoAction;
  });
  if (actions.empty() || (toUpdate && !IsPrimaryKeyUpdated(cursor))) return;
  ReachOtherTables(cursor, [&] {
    for (const auto& actionDef : actions) {
      const TQLVConstraintForeignKeyAction action = toUpdate ? actionDef->FUpdateAction : actionDef->FDeleteAction;
      TConstraintCursorList cursors;
      TQLVConstraintCursor* child = cursors.Add(OpenConstraintCursor(cursor, false, false, *actionDef));
      if (ActivateForeignKeyActionFilter(child, cursor, toUpdate, *actionDef)) continue;
      if (action == cfkaDefault) {
        if (toUpdate) {
          RaiseQLV(11454, msg::SForeignKeyUpdateViolated,
                   {FTableName, actionDef->FReferencedFKName, child->TableName()});
        }
        RaiseQLV(11455, msg::SForeignKeyDeleteViolated,
                 {FTableName, actionDef->FReferencedFKName, child->TableName()});
      }
      if (action > cfkaSetDefault) {
        RaiseQLV(11456, msg::SForeignKeyInvalidAction,
                 {int32_t{action}, FTableName, actionDef->FReferencedFKName, child->TableName()});
      }
      if (!toUpdate && action == cfkaCascade) {
        child->DeleteVisibleRecords();
      } else {
        ExecuteForeignKeyUpdateAction(child, cursor, action, *actionDef);
      }
    }
  });
}

bool TQLVTableData::ForeignKeyActionsExist(bool toUpdate) const {
  if (FConstraintManager == nullptr) return false;
  const TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
  return toUpdate ? defs.ForeignKeysActionsUpdateExists() : defs.ForeignKeysActionsDeleteExists();
}

// ---- Removing foreign keys with their counterparts ----

void TQLVTableData::DeleteTable(TQLVBaseSession* session, bool cascade, bool designMode) {
  if (!designMode && IsTableOpened()) RaiseQLV(20017, msg::SCannotDeleteTableOpened, {FTableName});
  if (FConstraintManager == nullptr) return;
  TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
  const bool referencing = defs.FForeignKeysExists || defs.FForeignKeysActionsExists;
  if (!cascade && referencing) RaiseQLV(11481, msg::SForeignKeyViolatedOnDelete, {FTableName});
  if (session != nullptr && referencing) RemoveCounterpartsInOtherTables(session);
  defs.FForeignKeysExists = false;
  defs.FForeignKeysActionsExists = false;
}

void TQLVTableData::DeleteConstraint(TQLVCursor* cursor, std::u16string_view name, bool cascade, bool fkPartialDelete) {
  if (FConstraintManager == nullptr) RaiseQLV(11482, msg::SConstraintNotExists, {name, FTableName});
  TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
  const auto* def = static_cast<const TQLVConstraintDef*>(defs.GetDefByName(name));
  if (def == nullptr) RaiseQLV(11482, msg::SConstraintNotExists, {name, FTableName});
  TDefinitionUndo undo(*this);
  undo.RememberOwn();
  if (def->ConstraintType() != ctPK) {
    auto removeHere = [&] {
      const int32_t defNo = defs.GetDefNumberByName(name);
      if (defNo < 0) RaiseQLV(12172, msg::SConstraintNotExists, {name, FTableName});
      defs.Delete(defNo);
      IncrementTableMetaDataState(ltoDropConstraint);
      StoreConstraintDefs(cursor);
    };
    if (!IsForeignKeyKind(def) || fkPartialDelete) {
      removeHere();
      return;
    }
    const auto* foreignKey = static_cast<const TQLVConstraintDefForeignKeyAction*>(def);
    if (SameObjectName(foreignKey->FReferencedTableName, FTableName)) {
      // A table that references itself keeps both halves.
      const std::u16string counterpart = foreignKey->FReferencedFKName;
      const int32_t counterpartNo = defs.GetDefNumberByName(counterpart);
      if (counterpartNo < 0) RaiseQLV(12364, msg::SConstraintNotExists, {counterpart, FTableName});
      defs.Delete(counterpartNo);
      removeHere();
      return;
    }
    TQLVConstraintDefForeignKeyAction copy;
    copy.Assign(*foreignKey);
    TConstraintCursorList cursors;
    TQLVConstraintCursor* other = cursors.Add(OpenConstraintCursor(cursor, false, true, copy));
    TDefinitionUndo otherUndo(*this);
    otherUndo.Remember(other->TableData(), other);
    other->TableData()->DeleteConstraint(other, copy.FReferencedFKName, false, true);
    removeHere();
    return;
  }
  if (!cascade && defs.FForeignKeysActionsExists) {
    RaiseQLV(11483, msg::SCannotDeletePrimaryKeyReferenced, {def->Name(), FTableName});
  }
  const int32_t indexObjectID = static_cast<const TQLVConstraintDefPrimary*>(def)->FIndexObjectID;
  TConstraintCursorList cursors;
  TDefinitionUndo otherUndo(*this);
  if (defs.FForeignKeysActionsExists) {
    // Every action record goes with the foreign key it stands for; the
    // other tables stay open until the index is gone too.
    for (;;) {
      int32_t actionNo = -1;
      for (int32_t i = 0; i < defs.Count() && actionNo < 0; ++i) {
        const TQLVConstraintDef* candidate = defs.GetDef(i);
        if (candidate != nullptr && candidate->ConstraintType() == ctFKAction) actionNo = i;
      }
      if (actionNo < 0) break;
      TQLVConstraintDefForeignKeyAction action;
      action.Assign(*defs.GetDef(actionNo));
      if (SameObjectName(action.FReferencedTableName, FTableName)) {
        const int32_t counterpartNo = defs.GetDefNumberByName(action.FReferencedFKName);
        if (counterpartNo < 0) RaiseQLV(12364, msg::SConstraintNotExists, {action.FReferencedFKName, FTableName});
        defs.Delete(counterpartNo);
      } else {
        TQLVConstraintCursor* other = cursors.Find(action.FReferencedTableName);
        if (other == nullptr) other = cursors.Add(OpenConstraintCursor(cursor, false, true, action));
        otherUndo.Remember(other->TableData(), other);
        other->TableData()->DeleteConstraint(other, action.FReferencedFKName, false, true);
      }
      const int32_t defNo = defs.GetDefNumberByName(action.Name());
      if (defNo < 0) RaiseQLV(12172, msg::SConstraintNotExists, {action.Name(), FTableName});
      defs.Delete(defNo);
      IncrementTableMetaDataState(ltoDropConstraint);
    }
  }
  DeleteIndex(indexObjectID, cursor);
  StoreConstraintDefs(cursor);
}

void TQLVTableData::RenameReferenceTableName(TQLVCursor* cursor, std::u16string_view oldName,
                                             std::u16string_view newName) {
  if (FConstraintManager != nullptr) {
    TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    // Every name is checked before any changes.
    std::vector<std::pair<std::u16string, std::u16string>> names;
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const TQLVConstraintDef* def = defs.GetDef(i);
      if (!IsForeignKeyKind(def)) continue;
      const auto* foreignKey = static_cast<const TQLVConstraintDefForeignKeyAction*>(def);
      names.emplace_back(RemoveForeignKeyTemporaryPrefix(foreignKey->Name()),
                         RemoveForeignKeyTemporaryPrefix(foreignKey->FReferencedFKName));
    }
    size_t n = 0;
    for (int32_t i = 0; i < defs.Count(); ++i) {
      TQLVConstraintDef* def = defs.GetDef(i);
      if (!IsForeignKeyKind(def)) continue;
      auto* foreignKey = static_cast<TQLVConstraintDefForeignKeyAction*>(def);
      if (SameObjectName(foreignKey->FReferencedTableName, oldName)) foreignKey->FReferencedTableName.assign(newName);
      foreignKey->SetName(names[n].first);
      foreignKey->FReferencedFKName = names[n].second;
      ++n;
    }
  }
  IncrementTableMetaDataState(ltoRenameReferencedTable);
  StoreConstraintDefs(cursor);
}

// ---- References from other tables ----

void TQLVTableData::RenameReferencesInOtherTables(TQLVCursor* cursor, std::u16string_view oldName,
                                                  std::u16string_view newName) {
  if (FConstraintManager == nullptr) return;
  TConstraintCursorList cursors;
  const TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQLVConstraintDef* def = defs.GetDef(i);
    if (!IsForeignKeyKind(def)) continue;
    const auto* foreignKey = static_cast<const TQLVConstraintDefForeignKeyAction*>(def);
    if (SameObjectName(foreignKey->FReferencedTableName, oldName)) continue;
    if (cursors.Find(foreignKey->FReferencedTableName) == nullptr) {
      cursors.Add(OpenConstraintCursor(cursor, false, true, *foreignKey));
    }
  }
  TDefinitionUndo undo(*this);
  undo.RememberOwn();
  for (const auto& other : cursors.Items()) {
    undo.Remember(other->TableData(), other.get());
    other->TableData()->RenameReferenceTableName(other.get(), oldName, newName);
  }
  RenameReferenceTableName(cursor, oldName, newName);
}

void TQLVTableData::RemoveCounterpartsInOtherTables(TQLVBaseSession* session) {
  if (FConstraintManager == nullptr) return;
  TConstraintCursorList cursors;
  const TQLVConstraintDefs& defs = FConstraintManager->ConstraintDefs();
  // Collected first: each removal may change nothing here, but the cursors
  // must stay open until every one of them is done.
  std::vector<std::pair<TQLVConstraintCursor*, std::u16string>> removals;
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const TQLVConstraintDef* def = defs.GetDef(i);
    if (!IsForeignKeyKind(def)) continue;
    const auto* foreignKey = static_cast<const TQLVConstraintDefForeignKeyAction*>(def);
    if (SameObjectName(foreignKey->FReferencedTableName, FTableName)) continue;
    TQLVConstraintCursor* other = cursors.Find(foreignKey->FReferencedTableName);
    if (other == nullptr) {
      other = cursors.Add(OpenConstraintCursorForSession(session, FInMemory, *foreignKey, true, false, false));
    }
    removals.emplace_back(other, foreignKey->FReferencedFKName);
  }
  TDefinitionUndo undo(*this);
  for (auto& [other, counterpart] : removals) {
    undo.Remember(other->TableData(), other);
    other->TableData()->DeleteConstraint(other, counterpart, false, true);
  }
}

void TQLVTableData::RestoreConstraintDefs(TQLVCursor* cursor, const TQLVConstraintDefs& defs) {
  if (FConstraintManager == nullptr) return;
  FConstraintManager->ConstraintDefs().Assign(defs);
  IncrementTableMetaDataState(ltoDropConstraint);
  StoreConstraintDefs(cursor);
}

}  // namespace qlv
