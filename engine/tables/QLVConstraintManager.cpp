#include "engine/tables/QLVConstraintManager.h"

#include <algorithm>
#include <string>

#include "engine/base/QLVCoding.h"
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

// The field's bytes (linked, never copied) against the bound through the
// value comparison, which converts to the common type.
[[gnu::noinline]] int CompareAsValues(const uint8_t* bytes, const TQLVFieldDef& field, const TQLVVariant& bound) {
  TQLVVariant value;
  value.SetData(bytes, field.FMemoryDataSize, field.FBaseFieldType, false);
  switch (value.Compare(bound)) {
    case cmprLower: return -1;
    case cmprEqual: return 0;
    case cmprGreater: return 1;
    default: RaiseQLV(30140, msg::SValueIsNull);
  }
}

// A name made unique the way internal objects are.
std::u16string UniqueObjectName(std::u16string_view name) { return Utf8ToWide(MakeUniqueObjectName(WideToUtf8(name))); }

}  // namespace

TQLVBaseConstraintManager::TQLVBaseConstraintManager(TQLVTableData* aTableData) : LTableData(aTableData) {}

void TQLVBaseConstraintManager::LoadFromStream(TStream& stream) { FConstraintDefs.LoadFromStream(stream); }

void TQLVBaseConstraintManager::SaveToStream(TStream& stream) const { FConstraintDefs.SaveToStream(stream); }

// ---- The check of a record. It runs for every record stored, so the
// definitions are walked in place and the raising is kept out of line. ----

namespace {

using TFieldItems = std::span<const std::unique_ptr<TQLVMetaObjectDef>>;

// -1 when no field has that object ID.
inline int32_t FindFieldNo(TFieldItems fields, int32_t objectID) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] != nullptr && fields[i]->ObjectID() == objectID) { return static_cast<int32_t>(i); }
  }
  return -1;
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseFieldNoNotFound(int32_t code, int32_t objectID) {
  RaiseQLV(code, msg::SFieldNoNotFound, {objectID});
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseNullValue(int32_t code, const TQLVConstraintDef& def,
                                                           const TQLVMetaObjectDef& field) {
  RaiseQLV(code, msg::SConstraintNullValue, {def.Name(), field.Name()});
}

[[noreturn, gnu::cold, gnu::noinline]] void RaiseOutOfRange(const TQLVConstraintDefCheck& def,
                                                            const TQLVMetaObjectDef& field, bool below) {
  if (below) { RaiseQLV(30029, msg::SCheckLower, {def.Name(), field.Name(), def.FMinValue.AsString()}); }
  RaiseQLV(30030, msg::SCheckGreater, {def.Name(), field.Name(), def.FMaxValue.AsString()});
}

inline int32_t RequireFieldNo(TFieldItems fields, int32_t objectID, int32_t code) {
  const int32_t fieldNo = FindFieldNo(fields, objectID);
  if (fieldNo < 0) { RaiseFieldNoNotFound(code, objectID); }
  return fieldNo;
}

// Field against bound: -1 below, 0 equal, 1 above. A bound of the field's
// own numeric type compares as a number read in place; every other pair
// goes through the value comparison.
template <class T>
inline int CompareBound(const TQLVFieldDef& field, const uint8_t* bytes, T value, const TQLVVariant& bound) {
  if (bound.DataType() == field.FBaseFieldType && bound.DataSize() >= static_cast<int32_t>(sizeof(T))) {
    const T limit = DecodeFixed<T>(bound.PData());
    return value < limit ? -1 : (limit < value ? 1 : 0);
  }
  return CompareAsValues(bytes, field, bound);
}

template <class T>
inline void CheckTypedRange(const TQLVConstraintDefCheck& def, const TQLVFieldDef& field, const uint8_t* bytes) {
  const T value = DecodeFixed<T>(bytes);
  if (!def.FMinValue.IsNull() && CompareBound(field, bytes, value, def.FMinValue) < 0) {
    RaiseOutOfRange(def, field, true);
  }
  if (!def.FMaxValue.IsNull() && CompareBound(field, bytes, value, def.FMaxValue) > 0) {
    RaiseOutOfRange(def, field, false);
  }
}

// Any type: both bounds through the value comparison.
[[gnu::noinline]] void CheckValueRange(const TQLVConstraintDefCheck& def, const TQLVFieldDef& field,
                                       const uint8_t* bytes) {
  if (!def.FMinValue.IsNull() && CompareAsValues(bytes, field, def.FMinValue) < 0) {
    RaiseOutOfRange(def, field, true);
  }
  if (!def.FMaxValue.IsNull() && CompareAsValues(bytes, field, def.FMaxValue) > 0) {
    RaiseOutOfRange(def, field, false);
  }
}

// Both bounds inclusive; a null bound is not tested.
[[gnu::noinline]] void CheckRange(const TQLVConstraintDefCheck& def, const uint8_t* recordBuffer,
                                  const TQLVFieldDef& field) {
  const uint8_t* bytes = recordBuffer + field.FMemoryOffset;
  // Numbers of the field's own width are read straight from the record.
  const auto fits = [&](size_t width) { return field.FMemoryDataSize >= static_cast<int32_t>(width); };
  switch (field.FBaseFieldType) {
    case bftSignedInt8:
      return fits(1) ? CheckTypedRange<int8_t>(def, field, bytes) : CheckValueRange(def, field, bytes);
    case bftSignedInt16:
      return fits(2) ? CheckTypedRange<int16_t>(def, field, bytes) : CheckValueRange(def, field, bytes);
    case bftSignedInt32:
      return fits(4) ? CheckTypedRange<int32_t>(def, field, bytes) : CheckValueRange(def, field, bytes);
    case bftSignedInt64:
      return fits(8) ? CheckTypedRange<int64_t>(def, field, bytes) : CheckValueRange(def, field, bytes);
    case bftUnsignedInt8:
      return fits(1) ? CheckTypedRange<uint8_t>(def, field, bytes) : CheckValueRange(def, field, bytes);
    case bftUnsignedInt16:
      return fits(2) ? CheckTypedRange<uint16_t>(def, field, bytes) : CheckValueRange(def, field, bytes);
    case bftUnsignedInt32:
      return fits(4) ? CheckTypedRange<uint32_t>(def, field, bytes) : CheckValueRange(def, field, bytes);
    case bftSingle: return fits(4) ? CheckTypedRange<float>(def, field, bytes) : CheckValueRange(def, field, bytes);
    case bftDouble: return fits(8) ? CheckTypedRange<double>(def, field, bytes) : CheckValueRange(def, field, bytes);
    default: return CheckValueRange(def, field, bytes);
  }
}

// The commonest check, an Integer column against Integer bounds, read in
// place; false when field or bounds are of another form.
inline bool CheckInt32Range(const TQLVConstraintDefCheck& def, const TQLVFieldDef& field, const uint8_t* bytes) {
  const TQLVVariant& low = def.FMinValue;
  const TQLVVariant& high = def.FMaxValue;
  const auto usable = [](const TQLVVariant& bound) {
    return bound.IsNull() || (bound.DataType() == bftSignedInt32 && bound.DataSize() >= 4);
  };
  if (field.FBaseFieldType != bftSignedInt32 || field.FMemoryDataSize < 4 || !usable(low) || !usable(high)) {
    return false;
  }
  const int32_t value = DecodeFixed<int32_t>(bytes);
  if (!low.IsNull() && value < DecodeFixed<int32_t>(low.PData())) { RaiseOutOfRange(def, field, true); }
  if (!high.IsNull() && value > DecodeFixed<int32_t>(high.PData())) { RaiseOutOfRange(def, field, false); }
  return true;
}

}  // namespace

void TQLVBaseConstraintManager::CheckConstraints(TQLVCursor* cursor, int32_t sessionID, const uint8_t* newRecordBuffer,
                                                 const uint8_t* oldRecordBuffer, bool toInsert,
                                                 const TQLVRecordID& currentRecordID, bool skipFKCheck) {
  const TQLVFieldDefs* fieldDefs = LTableData->TableFieldDefs();
  const TFieldItems fields = fieldDefs != nullptr ? fieldDefs->Items() : TFieldItems{};
  // The usual table has only NOT NULL and Integer CHECK definitions: they
  // pass without a call that returns, so nothing else need be kept.
  const size_t slot = CheckSimple(0, fields, newRecordBuffer);
  if (slot < FConstraintDefs.Items().size()) {
    CheckRest(slot, fields, cursor, sessionID, newRecordBuffer, oldRecordBuffer, toInsert, currentRecordID,
              skipFKCheck);
  }
}

[[gnu::always_inline]] inline size_t TQLVBaseConstraintManager::CheckSimple(size_t slot, TFieldItems fields,
                                                                            const uint8_t* newRecordBuffer) const {
  const auto items = FConstraintDefs.Items();
  for (; slot < items.size(); ++slot) {
    const auto* def = static_cast<const TQLVConstraintDef*>(items[slot].get());
    if (def == nullptr) { continue; }
    const TQLVConstraintType type = def->ConstraintType();
    if (type == ctNotNull) {
      const int32_t columnID = static_cast<const TQLVConstraintDefNotNull&>(*def).FColumnObjectID;
      const int32_t fieldNo = ColumnFieldNo(slot, columnID, fields);
      if (fieldNo < 0) { RaiseFieldNoNotFound(30024, columnID); }
      if (IsRecordFieldNull(newRecordBuffer, fieldNo)) {
        RaiseNullValue(30026, *def, *fields[static_cast<size_t>(fieldNo)]);
      }
    } else if (type == ctCheck) {
      const auto& check = static_cast<const TQLVConstraintDefCheck&>(*def);
      const int32_t fieldNo = ColumnFieldNo(slot, check.FColumnObjectID, fields);
      if (fieldNo < 0) { RaiseFieldNoNotFound(30028, check.FColumnObjectID); }
      if (IsRecordFieldNull(newRecordBuffer, fieldNo)) { continue; }
      const auto& field = static_cast<const TQLVFieldDef&>(*fields[static_cast<size_t>(fieldNo)]);
      if (!CheckInt32Range(check, field, newRecordBuffer + field.FMemoryOffset)) { return slot; }
    } else {
      return slot;
    }
  }
  return slot;
}

void TQLVBaseConstraintManager::CheckRest(size_t slot, TFieldItems fields, TQLVCursor* cursor, int32_t sessionID,
                                          const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, bool toInsert,
                                          const TQLVRecordID& currentRecordID, bool skipFKCheck) {
  // `slot` holds a definition CheckSimple left: a CHECK of another type on
  // a field that is not null, or another kind.
  while (slot < FConstraintDefs.Items().size()) {
    auto& def = static_cast<TQLVConstraintDef&>(*FConstraintDefs.Items()[slot]);
    switch (def.ConstraintType()) {
      case ctCheck: {
        const auto& check = static_cast<const TQLVConstraintDefCheck&>(def);
        const int32_t fieldNo = ColumnFieldNo(slot, check.FColumnObjectID, fields);
        CheckRange(check, newRecordBuffer, static_cast<const TQLVFieldDef&>(*fields[static_cast<size_t>(fieldNo)]));
        break;
      }
      case ctPK:
      case ctUnique:
        CheckKey(static_cast<const TQLVConstraintDefUnique&>(def), fields, sessionID, newRecordBuffer, oldRecordBuffer,
                 toInsert, currentRecordID);
        break;
      case ctFK:
        if (!skipFKCheck &&
            LTableData->IsForeignKeyConstraintFailed(cursor, static_cast<TQLVConstraintDefForeignKey*>(&def))) {
          RaiseQLV(11420, msg::SForeignKeyViolated, {def.Name(), LTableData->TableName()});
        }
        break;
      case ctFKAction:
        // Actions run when the referenced record changes, not here.
        break;
      default: RaiseQLV(30036, msg::SNotImplementedYet);
    }
    slot = CheckSimple(slot + 1, fields, newRecordBuffer);
  }
}

inline int32_t TQLVBaseConstraintManager::ColumnFieldNo(size_t slot, int32_t columnObjectID, TFieldItems fields) const {
  if (slot >= kFieldNoHints) { return FindFieldNo(fields, columnObjectID); }
  std::atomic<int32_t>& hint = FFieldNoHints[slot];
  const int32_t hinted = hint.load(std::memory_order_relaxed);
  // The hint stands only while the field at that number is still the
  // column: fields added, dropped, moved or replaced, and a constraint
  // pointed at another column, all fail this test.
  if (static_cast<uint32_t>(hinted) < fields.size()) {
    const TQLVMetaObjectDef* field = fields[static_cast<size_t>(hinted)].get();
    if (field != nullptr && field->ObjectID() == columnObjectID) { return hinted; }
  }
  const int32_t fieldNo = FindFieldNo(fields, columnObjectID);
  hint.store(fieldNo, std::memory_order_relaxed);
  return fieldNo;
}

void TQLVBaseConstraintManager::CheckKey(const TQLVConstraintDefUnique& def, TFieldItems fields, int32_t sessionID,
                                         const uint8_t* newRecordBuffer, const uint8_t* oldRecordBuffer, bool toInsert,
                                         const TQLVRecordID& currentRecordID) {
  const bool primary = def.ConstraintType() == ctPK;
  if (primary) {
    // A null key is refused before the index is asked about duplicates.
    for (const TQLVConstraintColumn& column : def.Columns) {
      const int32_t fieldNo = RequireFieldNo(fields, column.ColumnObjectID, 30329);
      if (IsRecordFieldNull(newRecordBuffer, fieldNo)) {
        RaiseNullValue(30330, def, *fields[static_cast<size_t>(fieldNo)]);
      }
    }
  }
  if (LTableData->IsUniqueConstraintFailed(sessionID, def.FIndexObjectID, newRecordBuffer, oldRecordBuffer, toInsert,
                                           currentRecordID)) {
    if (primary) { RaiseQLV(30319, msg::SPrimaryKeyDuplicate, {def.Name()}); }
    RaiseQLV(30320, msg::SUniqueDuplicate, {def.Name()});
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
      if (index == nullptr) { RaiseQLV(primary ? 30325 : 30326, msg::SIndexNotFound, {key->FIndexName}); }
      key->FIndexObjectID = index->ObjectID();
      for (TQLVConstraintColumn& column : key->Columns) {
        const TQLVFieldDef* field = FieldByName(fieldDefs, column.ColumnName);
        if (field == nullptr) { RaiseQLV(primary ? 30331 : 30332, msg::SFieldNotFound, {column.ColumnName}); }
        column.ColumnObjectID = field->ObjectID();
      }
      break;
    }
    case ctFK: {
      auto* foreignKey = static_cast<TQLVConstraintDefForeignKey*>(constraintDef);
      for (TQLVConstraintColumn& column : foreignKey->Columns) {
        const TQLVFieldDef* field = FieldByName(fieldDefs, column.ColumnName);
        if (field == nullptr) { RaiseQLV(11419, msg::SFieldNotFound, {column.ColumnName}); }
        column.ColumnObjectID = field->ObjectID();
      }
      break;
    }
    case ctNotNull: {
      auto* notNull = static_cast<TQLVConstraintDefNotNull*>(constraintDef);
      const TQLVFieldDef* field = FieldByName(fieldDefs, notNull->FColumnName);
      if (field == nullptr) { RaiseQLV(30027, msg::SFieldNotFound, {notNull->FColumnName}); }
      notNull->FColumnObjectID = field->ObjectID();
      break;
    }
    case ctCheck: {
      auto* check = static_cast<TQLVConstraintDefCheck*>(constraintDef);
      const TQLVFieldDef* field = FieldByName(fieldDefs, check->FColumnName);
      if (field == nullptr) { RaiseQLV(30027, msg::SFieldNotFound, {check->FColumnName}); }
      check->FColumnObjectID = field->ObjectID();
      break;
    }
    case ctFKAction: break;
    default: RaiseQLV(30037, msg::SNotImplementedYet);
  }
}

void TQLVBaseConstraintManager::LinkObjectIds() {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    if (TQLVConstraintDef* def = FConstraintDefs.GetDef(i)) { LinkObjectId(def); }
  }
}

bool TQLVBaseConstraintManager::NameTaken(std::u16string_view name, const TQLVConstraintDef* self) const {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    const TQLVConstraintDef* def = FConstraintDefs.GetDef(i);
    if (def != nullptr && def != self && SameObjectName(def->Name(), name)) { return true; }
  }
  return false;
}

void TQLVBaseConstraintManager::FillConstraintAutoNames() {
  for (int32_t i = 0; i < FConstraintDefs.Count(); ++i) {
    TQLVConstraintDef* def = FConstraintDefs.GetDef(i);
    if (def == nullptr || !def->Name().empty()) { continue; }
    std::u16string base;
    switch (def->ConstraintType()) {
      case ctFK:
      case ctFKAction: base = UniqueObjectName(u"FOREIGN_KEY_"); break;
      case ctNotNull: base = u"$C_NotNull$" + static_cast<TQLVConstraintDefNotNull*>(def)->FColumnName; break;
      case ctCheck: base = u"$C_Check$" + static_cast<TQLVConstraintDefCheck*>(def)->FColumnName; break;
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
}

TQLVConstraintDefForeignKeyAction* TQLVBaseConstraintManager::AddForeignKeyAction(
    TQLVConstraintDefForeignKey* constraintDef, std::u16string_view referencedTableName,
    int32_t referencedTableObjectID) {
  std::u16string name = constraintDef->Name() + u"_Action";
  while (NameTaken(name, nullptr)) { name = UniqueObjectName(constraintDef->Name() + u"_Action_"); }
  TQLVConstraintDefForeignKeyAction* action = FConstraintDefs.AddFKAction();
  if (action == nullptr) { return nullptr; }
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
  return action;
}

}  // namespace qlv
