// The table component's copy driver: a table is restructured (or rebuilt
// from its own definitions in repair mode) by creating a table under a
// temporary name, copying every record into it, moving the keys of other
// tables over to it, deleting the old table and giving the new one its
// name. Every failure is logged, not raised, and up to the delete leaves
// the table as it was.
#include <exception>
#include <memory>
#include <optional>

#include "engine/base/QLVException.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDefinitionConversions.h"
#include "engine/components/QLVRecordCopier.h"
#include "engine/components/QLVTable.h"
#include "engine/components/QLVTableSupport.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/schema/QLVConstraintDefs.h"
#include "engine/schema/QLVMetaObjectDef.h"
#include "platform/os/QLVText.h"

namespace qlv {

std::string CurrentErrorText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(msg::SUnknownError);
  }
}

namespace {

void CloseQuietly(TQLVTable& table) noexcept {
  try {
    if (table.Active()) table.Close();
  } catch (...) {
  }
}

void DropQuietly(TQLVTable& table) noexcept {
  CloseQuietly(table);
  try {
    if (table.Exists()) table.DeleteTable(true);
  } catch (...) {
  }
}

// "QLVFKTNP_": the engine strips it from a key's name when the table the
// key references is renamed, so a moved key gets its own name back.
constexpr char16_t kMovedKeyPrefix[] = u"QLVFKTNP_";

}  // namespace

bool TQLVTable::RestructureTable(std::string& log) { return ExecuteTableOperation(false, log, nullptr, nullptr); }

bool TQLVTable::RestructureTable() {
  std::string log;
  return RestructureTable(log);
}

bool TQLVTable::RepairTable(std::string& log, bool useLowLevelTableAccess, TQLVDatabase* newDatabase,
                            TQLVForeignKeyDefs* fkDefs) {
  if (!useLowLevelTableAccess) return ExecuteTableOperation(true, log, fkDefs, newDatabase);
  CheckInactive();
  if (!Temporary() && FTableName.empty()) DatabaseError(msg::SMissingTableName, this);
  TDBFlagHold hold(*this, kDBFlagTableDefinition);
  std::unique_ptr<TQLVCursor> cursor = MakeWorkCursor(true, 11166);
  std::unique_ptr<TQLVConstraintDefs> constraints;
  if (fkDefs != nullptr) constraints = std::make_unique<TQLVConstraintDefs>();
  const bool repaired = cursor->RepairTable(log, newDatabase != nullptr ? newDatabase->Handle() : nullptr,
                                            newDatabase != nullptr ? constraints.get() : nullptr);
  if (constraints != nullptr && constraints->Count() > 0) ConstraintDefsToForeignKeyDefs(*constraints, *fkDefs, true);
  return repaired;
}

bool TQLVTable::RepairTable(bool useLowLevelTableAccess) {
  std::string log;
  return RepairTable(log, useLowLevelTableAccess, nullptr, nullptr);
}

// Every action record of the source stands for a key of another table on
// it: that table gets the same key, under the moved-key prefix, on `target`.
void TQLVTable::MoveForeignKeysTo(TQLVTable& target) {
  TQLVConstraintDefs& constraints = QLVConstraintDefs();
  for (int32_t i = 0; i < constraints.Count(); ++i) {
    const TQLVConstraintDef* def = constraints.GetDef(i);
    if (def == nullptr || def->ConstraintType() != ctFKAction) continue;
    const auto& action = static_cast<const TQLVConstraintDefForeignKeyAction&>(*def);
    TQLVTable other;
    other.SetDatabaseName(target.DatabaseName());
    other.SetSessionName(target.SessionName());
    other.SetInMemory(target.InMemory());
    other.SetTableName(action.FReferencedTableName);
    other.SetExclusive(true);
    other.Open();
    TQLVForeignKeyDef moved;
    bool found = false;
    for (int32_t k = 0; k < other.ForeignKeyDefs().Count() && !found; ++k) {
      const TQLVForeignKeyDef& key = *other.ForeignKeyDefs().Items(k);
      if (!SameObjectName(key.Name, action.FReferencedFKName)) continue;
      moved = key;
      found = true;
    }
    other.Close();
    if (!found) RaiseQLV(11581, msg::SCannotFindForeignKey, {action.FReferencedFKName});
    moved.Name = kMovedKeyPrefix + moved.Name;
    moved.ReferencedTableName = target.TableName();
    other.AddForeignKey(moved);
  }
}

bool TQLVTable::ExecuteTableOperation(bool repair, std::string& log, TQLVForeignKeyDefs* fkDefs,
                                      TQLVDatabase* newDatabase) {
  CheckInactive();
  const bool exclusive = FExclusive;
  FExclusive = true;
  const size_t logAtEntry = log.size();
  SetRepair(repair);
  auto temp = std::make_unique<TQLVTable>();
  TScopeExit restore([&] {
    SetRepair(false);
    temp.reset();
    FExclusive = exclusive;
    CloseQuietly(*this);
  });
  const std::string operationName = repair ? "repair" : "restructure";
  auto note = [&](std::string_view message, bool withTemp) {
    const std::string cause = CurrentErrorText();
    log += withTemp ? FormatText(message, {operationName, FTableName, temp->TableName(), cause})
                    : FormatText(message, {operationName, FTableName, cause});
  };

  temp->SetInMemory(newDatabase != nullptr ? newDatabase->InMemory() : InMemory());
  temp->SetTemporary(Temporary());
  temp->SetDatabaseName(newDatabase != nullptr ? newDatabase->DatabaseName() : DatabaseName());
  temp->SetSessionName(SessionName());
  std::u16string tempName = FTableName;
  try {
    if (newDatabase != nullptr) {
      temp->SetTableName(tempName);
    } else {
      do {
        tempName = AnsiToWide(MakeUniqueObjectName(WideToAnsi(u"TEMP_TABLE_" + FTableName + u"_")));
        temp->SetTableName(tempName);
      } while (temp->Exists());
    }
    temp->SetComment(FComment);
    temp->FieldDefs().Clear();
    temp->AdvIndexDefs().Clear();
    if (repair) {
      Open();
      temp->AdvFieldDefs().Assign(AdvFieldDefs());
      IndexDefsAssign(IndexDefs(), temp->IndexDefs());
      // In another database the keys wait until every table is there.
      if (newDatabase == nullptr)
        temp->ForeignKeyDefs().Assign(ForeignKeyDefs());
      else if (fkDefs != nullptr)
        fkDefs->Assign(ForeignKeyDefs());
      Close();
    } else {
      temp->AdvFieldDefs().Assign(RestructureFieldDefs());
      IndexDefsAssign(RestructureIndexDefs(), temp->IndexDefs());
      temp->ForeignKeyDefs().Assign(RestructureForeignKeyDefs());
    }
    // A key of the table on itself references the new table.
    ReplaceReferencedTableName(FTableName, tempName, temp->ForeignKeyDefs());
  } catch (...) {
    note(msg::STableOpStructureFailed, false);
    return false;
  }
  // In the source's database the whole copy is one change of it: every
  // failure leaves the source with its name, rows and the other tables'
  // keys, and the copy goes with it, also from the file when the failure
  // left it refusing writes. A store that cannot undo a delete keeps the
  // rows in the copy instead.
  std::optional<TDBFlagHold> hold;
  TQLVBaseSession* session = nullptr;
  bool begun = false;
  bool undoable = false;
  bool deleted = false;
  auto discard = [&] {
    // A rename undone leaves the copy under its own name.
    temp->SetTableName(tempName);
    CloseQuietly(*this);
    CloseQuietly(*temp);
    if (begun) session->AbortDefinitionChanges();
    if (!deleted || undoable) DropQuietly(*temp);
    return false;
  };
  auto fail = [&](std::string_view message, bool withTemp) {
    temp->SetTableName(tempName);
    note(message, withTemp);
    return discard();
  };
  if (newDatabase == nullptr) {
    try {
      hold.emplace(*this, kDBFlagTableDefinition);
      session = GetBaseSession();
      if (session != nullptr) {
        undoable = session->BeginDefinitionChanges();
        begun = true;
      }
    } catch (...) {
      return fail(msg::STableOpCreateTempFailed, true);
    }
  }
  try {
    temp->CreateTable();
  } catch (...) {
    return fail(msg::STableOpCreateTempFailed, true);
  }
  try {
    temp->Open();
  } catch (...) {
    return fail(msg::STableOpOpenTempFailed, true);
  }
  try {
    Open();
  } catch (...) {
    return fail(msg::STableOpOpenSourceFailed, false);
  }
  // The rows go in as one transaction, not a commit each: a failed copy is
  // dropped as a whole anyway.
  TQLVBaseSession* copySession = newDatabase != nullptr ? newDatabase->Handle() : session;
  const bool batched = copySession != nullptr && !temp->Temporary() && !copySession->GetInTransaction();
  auto rollBack = [&] {
    if (!batched || !copySession->GetInTransaction()) return;
    try {
      copySession->Rollback();
    } catch (...) {
    }
  };
  try {
    if (batched) copySession->StartTransaction();
    std::u16string copyLog;
    CopyDataSetRecords(*this, *temp, true, repair ? tbopRepair : tbopRestructure, true, nullptr, copyLog);
    if (!copyLog.empty()) {
      log += FormatText(msg::STableOpCopyDataFailed, {operationName, FTableName, WideToAnsi(copyLog)});
      rollBack();
      return discard();
    }
    if (batched) copySession->Commit(false);
  } catch (...) {
    rollBack();
    return fail(msg::STableOpCopyRecordsFailed, false);
  }
  try {
    temp->Close();
  } catch (...) {
    return fail(msg::STableOpCloseTempFailed, false);
  }
  if (newDatabase != nullptr) {
    CloseQuietly(*this);
    return log.size() == logAtEntry;
  }
  try {
    MoveForeignKeysTo(*temp);
  } catch (...) {
    return fail(msg::STableOpForeignKeysFailed, false);
  }
  CloseQuietly(*this);
  try {
    DeleteTable(true);
    deleted = true;
  } catch (...) {
    return fail(msg::STableOpDeleteFailed, false);
  }
  try {
    temp->RenameTable(FTableName);
    if (begun) {
      begun = false;
      session->EndDefinitionChanges();
    }
  } catch (...) {
    // An end that failed has undone the change already.
    return fail(msg::STableOpRenameTempFailed, true);
  }
  return log.size() == logAtEntry;
}

}  // namespace qlv
