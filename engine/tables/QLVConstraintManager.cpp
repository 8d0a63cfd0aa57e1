#include "engine/tables/QLVConstraintManager.h"

#include <string>

#include "engine/base/QLVException.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/tables/QLVTableData.h"
#include "engine/tables/QLVTableDataMessages.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVRandom.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The table's field of that name, or nullptr.
const TQLVFieldDef* FieldByName(const TQLVFieldDefs* fieldDefs, std::u16string_view name) {
  return fieldDefs != nullptr ? fieldDefs->GetFieldDefByName(name) : nullptr;
}

// A name made unique the way internal objects are.
std::u16string UniqueObjectName(std::u16string_view name) {
  return Utf8ToWide(MakeUniqueObjectName(WideToUtf8(name)));
}

}  // namespace

TQLVBaseConstraintManager::TQLVBaseConstraintManager(TQLVTableData* aTableData) : LTableData(aTableData) {}

void TQLVBaseConstraintManager::LoadFromStream(TStream& stream) {
  FConstraintDefs.LoadFromStream(stream);
  FEmpty = FConstraintDefs.Count() == 0;
}

void TQLVBaseConstraintManager::SaveToStream(TStream& stream) const { FConstraintDefs.SaveToStream(stream); }

const TQLVFieldDef& TQLVBaseConstraintManager::FieldByObjectID(int32_t objectID, int32_t code,
                                                               int32_t& fieldNo) const {
  const TQLVFieldDefs* fieldDefs = LTableData->FieldDefs();
  fieldNo = fieldDefs != nullptr ? fieldDefs->GetDefNumberByObjectId(objectID) : -1;
  if (fieldNo < 0) {
    RaiseQLV(code, msg::SFieldNoNotFound, {objectID});
  }
  return *fieldDefs->GetDef(fieldNo);
}

void TQLVBaseConstraintManager::CheckConstraints(TQLVCursor* cursor, int32_t sessionID,
                                                 const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer,
                                                 bool toInsert, const TQLVRecordID& currentRecordID,
                                                 bool skipFKCheck) {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TQLVConstraintDef* def = FConstraintDefs.GetDef(i);
    if (def == nullptr) {
      continue;
    }
    switch (def->ConstraintType()) {
      case ctPK:
      case ctUnique:
        CheckKey(static_cast<const TQLVConstraintDefUnique&>(*def), cursor, sessionID, newRecordBuffer,
                 oldRecordBuffer, toInsert, currentRecordID);
        break;
      case ctFK:
        if (!skipFKCheck &&
            LTableData->IsForeignKeyConstraintFailed(cursor, static_cast<TQLVConstraintDefForeignKey*>(def))) {
          RaiseQLV(11420, msg::SForeignKeyViolated, {def->Name(), LTableData->TableName()});
        }
        break;
      case ctNotNull: {
        const auto& notNull = static_cast<const TQLVConstraintDefNotNull&>(*def);
        int32_t fieldNo = 0;
        const TQLVFieldDef& field = FieldByObjectID(notNull.FColumnObjectID, 30024, fieldNo);
        if (IsRecordFieldNull(newRecordBuffer, fieldNo)) {
          RaiseQLV(30026, msg::SConstraintNullValue, {def->Name(), field.Name()});
        }
        break;
      }
      case ctCheck:
        CheckRange(static_cast<const TQLVConstraintDefCheck&>(*def), newRecordBuffer);
        break;
      case ctFKAction:
        // Actions run when the referenced record changes, not here.
        break;
      default:
        RaiseQLV(30036, msg::SNotImplementedYet);
    }
  }
}

void TQLVBaseConstraintManager::CheckKey(const TQLVConstraintDefUnique& def, TQLVCursor* /*cursor*/,
                                         int32_t sessionID, const uint8_t* newRecordBuffer,
                                         const uint8_t* oldRecordBuffer, bool toInsert,
                                         const TQLVRecordID& currentRecordID) {
  const bool primary = def.ConstraintType() == ctPK;
  if (primary) {
    // A null key is refused before the index is asked about duplicates.
    for (const TQLVConstraintColumn& column : def.Columns) {
      int32_t fieldNo = 0;
      const TQLVFieldDef& field = FieldByObjectID(column.ColumnObjectID, 30329, fieldNo);
      if (IsRecordFieldNull(newRecordBuffer, fieldNo)) {
        RaiseQLV(30330, msg::SConstraintNullValue, {def.Name(), field.Name()});
      }
    }
  }
  if (LTableData->IsUniqueConstraintFailed(sessionID, def.FIndexObjectID, newRecordBuffer, oldRecordBuffer, toInsert,
                                           currentRecordID)) {
    if (primary) {
      RaiseQLV(30319, msg::SPrimaryKeyDuplicate, {def.Name()});
    }
    RaiseQLV(30320, msg::SUniqueDuplicate, {def.Name()});
  }
}

void TQLVBaseConstraintManager::CheckRange(const TQLVConstraintDefCheck& def, const uint8_t* newRecordBuffer) {
  int32_t fieldNo = 0;
  const TQLVFieldDef& field = FieldByObjectID(def.FColumnObjectID, 30028, fieldNo);
  if (IsRecordFieldNull(newRecordBuffer, fieldNo)) {
    return;
  }
  // The value is read in place: a link to the record's bytes, never a copy.
  TQLVVariant value;
  value.SetData(newRecordBuffer + field.FMemoryOffset, field.FMemoryDataSize, field.FBaseFieldType, false);
  auto compareBound = [&](const TQLVVariant& bound) {
    TQLVCompareResult result = value.Compare(bound);
    if (result != cmprEqual && result != cmprLower && result != cmprGreater) {
      RaiseQLV(30140, msg::SValueIsNull);
    }
    return result;
  };
  if (!def.FMinValue.IsNull() && compareBound(def.FMinValue) == cmprLower) {
    RaiseQLV(30029, msg::SCheckLower, {def.Name(), field.Name(), def.FMinValue.AsString()});
  }
  if (!def.FMaxValue.IsNull() && compareBound(def.FMaxValue) == cmprGreater) {
    RaiseQLV(30030, msg::SCheckGreater, {def.Name(), field.Name(), def.FMaxValue.AsString()});
  }
}

void TQLVBaseConstraintManager::LinkObjectId(TQLVConstraintDef* constraintDef) {
  const TQLVFieldDefs* fieldDefs = LTableData->FieldDefs();
  switch (constraintDef->ConstraintType()) {
    case ctPK:
    case ctUnique: {
      auto* key = static_cast<TQLVConstraintDefUnique*>(constraintDef);
      const bool primary = key->ConstraintType() == ctPK;
      const TQLVIndexDefs* indexDefs = LTableData->IndexDefs();
      const TQLVIndexDef* index = indexDefs != nullptr ? indexDefs->GetIndexDefByName(key->FIndexName) : nullptr;
      if (index == nullptr) {
        RaiseQLV(primary ? 30325 : 30326, msg::SIndexNotFound, {key->FIndexName});
      }
      key->FIndexObjectID = index->ObjectID();
      for (TQLVConstraintColumn& column : key->Columns) {
        const TQLVFieldDef* field = FieldByName(fieldDefs, column.ColumnName);
        if (field == nullptr) {
          RaiseQLV(primary ? 30331 : 30332, msg::SFieldNotFound, {column.ColumnName});
        }
        column.ColumnObjectID = field->ObjectID();
      }
      break;
    }
    case ctFK: {
      auto* foreignKey = static_cast<TQLVConstraintDefForeignKey*>(constraintDef);
      for (TQLVConstraintColumn& column : foreignKey->Columns) {
        const TQLVFieldDef* field = FieldByName(fieldDefs, column.ColumnName);
        if (field == nullptr) {
          RaiseQLV(11419, msg::SFieldNotFound, {column.ColumnName});
        }
        column.ColumnObjectID = field->ObjectID();
      }
      break;
    }
    case ctNotNull: {
      auto* notNull = static_cast<TQLVConstraintDefNotNull*>(constraintDef);
      const TQLVFieldDef* field = FieldByName(fieldDefs, notNull->FColumnName);
      if (field == nullptr) {
        RaiseQLV(30027, msg::SFieldNotFound, {notNull->FColumnName});
      }
      notNull->FColumnObjectID = field->ObjectID();
      break;
    }
    case ctCheck: {
      auto* check = static_cast<TQLVConstraintDefCheck*>(constraintDef);
      const TQLVFieldDef* field = FieldByName(fieldDefs, check->FColumnName);
      if (field == nullptr) {
        RaiseQLV(30027, msg::SFieldNotFound, {check->FColumnName});
      }
      check->FColumnObjectID = field->ObjectID();
      break;
    }
    case ctFKAction:
      break;
    default:
      RaiseQLV(30037, msg::SNotImplementedYet);
  }
}

void TQLVBaseConstraintManager::LinkObjectIds() {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    if (TQLVConstraintDef* def = FConstraintDefs.GetDef(i)) {
      LinkObjectId(def);
    }
  }
  FEmpty = FConstraintDefs.Count() == 0;
}

bool TQLVBaseConstraintManager::NameTaken(std::u16string_view name, const TQLVConstraintDef* self) const {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TQLVConstraintDef* def = FConstraintDefs.GetDef(i);
    if (def != nullptr && def != self && SameObjectName(def->Name(), name)) {
      return true;
    }
  }
  return false;
}

void TQLVBaseConstraintManager::FillConstraintAutoNames() {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TQLVConstraintDef* def = FConstraintDefs.GetDef(i);
    if (def == nullptr || !def->Name().empty()) {
      continue;
    }
    std::u16string base;
    switch (def->ConstraintType()) {
      case ctFK:
      case ctFKAction:
        base = UniqueObjectName(u"FOREIGN_KEY_");
        break;
      case ctNotNull:
        base = u"$C_NotNull$" + static_cast<TQLVConstraintDefNotNull*>(def)->FColumnName;
        break;
      case ctCheck:
        base = u"$C_Check$" + static_cast<TQLVConstraintDefCheck*>(def)->FColumnName;
        break;
      default:
        // A key constraint is named after its index; one without is a
        // definition error of the caller.
        RaiseQLV(30038, msg::SNotImplementedYet);
    }
    std::u16string name = base;
    while (NameTaken(name, def)) {
      const std::string suffix = std::to_string(RandomInt(65535));
      name = base + std::u16string(suffix.begin(), suffix.end());
    }
    def->SetName(name);
  }
}

void TQLVBaseConstraintManager::AddConstraintFromIndex(TQLVIndexDef* indexDef) {
  TQLVConstraintDefUnique* key = nullptr;
  if (indexDef->FPrimary != 0) {
    key = FConstraintDefs.AddPK();
  } else if (indexDef->FUnique != 0) {
    key = FConstraintDefs.AddUnique();
  } else {
    return;
  }
  try {
    key->SetName(indexDef->Name());
    key->FIndexName = indexDef->Name();
    key->FIndexObjectID = indexDef->ObjectID();
    key->Columns.clear();
    for (int32_t c = 0; c < indexDef->ColumnCount(); ++c) {
      key->Columns.push_back({indexDef->GetIndexColumn(c).FieldName(), 0});
    }
    key->SetObjectID(LTableData->GetNewObjectId());
    LinkObjectId(key);
  } catch (...) {
    // A key that cannot be linked is not left behind half made.
    FConstraintDefs.Delete(FConstraintDefs.Count() - 1);
    throw;
  }
  FEmpty = false;
}

void TQLVBaseConstraintManager::DeleteConstraintForIndexID(int32_t indexObjectID) {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TQLVConstraintDef* def = FConstraintDefs.GetDef(i);
    if (def != nullptr && (def->ConstraintType() == ctPK || def->ConstraintType() == ctUnique) &&
        static_cast<const TQLVConstraintDefUnique*>(def)->FIndexObjectID == indexObjectID) {
      FConstraintDefs.Delete(i);
      break;
    }
  }
  FEmpty = FConstraintDefs.Count() == 0;
}

TQLVConstraintDefForeignKeyAction* TQLVBaseConstraintManager::AddForeignKeyAction(
    TQLVConstraintDefForeignKey* constraintDef, std::u16string_view referencedTableName,
    int32_t referencedTableObjectID) {
  std::u16string name = constraintDef->Name() + u"_Action";
  while (NameTaken(name, nullptr)) {
    name = UniqueObjectName(constraintDef->Name() + u"_Action_");
  }
  TQLVConstraintDefForeignKeyAction* action = FConstraintDefs.AddFKAction();
  if (action == nullptr) {
    return nullptr;
  }
  action->SetName(name);
  action->SetObjectID(LTableData->GetNewObjectId());
  action->FReferencedTableName.assign(referencedTableName);
  action->FReferencedTableObjectID = referencedTableObjectID;
  action->FReferencedFKName = constraintDef->Name();
  action->FReferencedFKObjectID = constraintDef->ObjectID();
  action->Columns = constraintDef->Columns;
  action->FDeleteAction = constraintDef->FDeleteAction;
  action->FUpdateAction = constraintDef->FUpdateAction;
  action->FMatchType = constraintDef->FMatchType;
  FEmpty = false;
  return action;
}

}  // namespace qlv
