/*
 * Copies, loads and saves the constraint kinds. Each Assign first lets its base class copy the
 * name, ObjectID and, where the layouts agree, the type, then copies its own members only if the
 * source is of a matching class. Each load reads exactly the sequence its save writes, so the two
 * must be changed together. NOT NULL and CHECK also call NoteChanged after a change to what record
 * checks read; the key constraints do not.
 */
#include "engine/schema/QLVConstraintDef.h"

#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

namespace {

// The smallest stored constraint column: ObjectID and an empty name.
constexpr int64_t kMinStoredColumnSize = 8;

// The error codes are parameters because unique keys and foreign keys share this layout but report
// failures under their own codes.
void ReadColumns(std::vector<TQLVConstraintColumn>& columns, TStream& stream, int32_t countCode, int32_t idCode,
                 int32_t nameCode) {
  const int32_t count = ReadStreamInt32(stream, countCode);
  // The count is tested before reserve, so a damaged value cannot request a huge allocation. With
  // 20 bytes left the limit is 20 / 8 = 2, and a count of 3 is refused.
  if (count < 0 || count > StreamBytesLeft(stream) / kMinStoredColumnSize)
    RaiseInvalidDefinition(countCode, "ColumnCount", count);
  // Loading into a definition that already has columns replaces them instead of adding to them.
  columns.clear();
  columns.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    TQLVConstraintColumn column;
    column.ColumnObjectID = ReadStreamInt32(stream, idCode);
    ReadStreamWideString(column.ColumnName, stream, nameCode);
    columns.push_back(std::move(column));
  }
}

void WriteColumns(const std::vector<TQLVConstraintColumn>& columns, TStream& stream, int32_t countCode, int32_t idCode,
                  int32_t nameCode) {
  WriteStreamInt32(static_cast<int32_t>(columns.size()), stream, countCode);
  for (const TQLVConstraintColumn& column : columns) {
    WriteStreamInt32(column.ColumnObjectID, stream, idCode);
    WriteStreamWideString(column.ColumnName, stream, nameCode);
  }
}

// `last` is the highest accepted value. The enumerations read this way run from 0 without gaps, so
// one upper test is enough: cfkaNoAction is 4, so 4 passes and 5 raises. A new enumerator at the
// end means passing a new `last` at the call.
uint8_t ReadEnumByte(TStream& stream, int32_t code, uint8_t last, const char* what) {
  const uint8_t value = ReadStreamByte(stream, code);
  if (value > last) RaiseInvalidDefinition(code, what, value);
  return value;
}

}  // namespace

namespace {

// The kinds that share one class layout: a definition may take the type of
// its source only within its own, or code reading it by its type would read
// members the object does not have.
int LayoutOf(TQLVConstraintType type) {
  switch (type) {
    case ctPK:
    case ctUnique: return 0;
    case ctFK:
    case ctFKAction: return 1;
    case ctNotNull: return 2;
    case ctCheck: return 3;
  }
  // Reached only by a value outside the enumeration. A new constraint type needs a case above, or
  // it would land here too.
  return -1;
}

}  // namespace

void TQLVConstraintDef::Assign(const TQLVMetaObjectDef& source) {
  TQLVMetaObjectDef::Assign(source);
  const auto* s = dynamic_cast<const TQLVConstraintDef*>(&source);
  // A CHECK target (layout 3) given a NOT NULL source (layout 2) keeps ctCheck, though it has
  // already taken the source's name and ObjectID. A primary key given a unique key becomes
  // ctUnique, as both are layout 0.
  if (s != nullptr && LayoutOf(s->FConstraintType) == LayoutOf(FConstraintType)) FConstraintType = s->FConstraintType;
}

// ---- NOT NULL ----

TQLVConstraintDefNotNull::TQLVConstraintDefNotNull() : TQLVConstraintDef(ctNotNull) { SetObjectID(0); }

void TQLVConstraintDefNotNull::Assign(const TQLVMetaObjectDef& source) {
  TQLVConstraintDef::Assign(source);
  const auto* s = dynamic_cast<const TQLVConstraintDefNotNull*>(&source);
  // A source of another kind has no column to offer, so the column members keep their old values
  // and only the base part has changed.
  if (s == nullptr || s == this) return;
  FColumnName = s->FColumnName;
  FColumnObjectID = s->FColumnObjectID;
  // Called once both members are in place, so whatever reacts to the change finds the new column.
  NoteChanged();
}

void TQLVConstraintDefNotNull::SetColumnObjectID(int32_t id) {
  FColumnObjectID = id;
  NoteChanged();
}

// The type byte is not read here: the collection has consumed it already in order to pick the
// class.
void TQLVConstraintDefNotNull::LoadFromStream(TStream& stream) {
  TQLVMetaObjectDef::LoadFromStream(stream);
  FColumnObjectID = ReadStreamInt32(stream, 10251);
  ReadStreamWideString(FColumnName, stream, 10256);
  NoteChanged();
}

void TQLVConstraintDefNotNull::SaveToStream(TStream& stream) const {
  TQLVMetaObjectDef::SaveToStream(stream);
  WriteStreamInt32(FColumnObjectID, stream, 10242);
  WriteStreamWideString(FColumnName, stream, 10247);
}

// ---- CHECK ----

TQLVConstraintDefCheck::TQLVConstraintDefCheck()
    : TQLVConstraintDef(ctCheck), FMinValue(bftUnknown), FMaxValue(bftUnknown) {
  SetObjectID(0);
}

void TQLVConstraintDefCheck::Assign(const TQLVMetaObjectDef& source) {
  TQLVConstraintDef::Assign(source);
  const auto* s = dynamic_cast<const TQLVConstraintDefCheck*>(&source);
  if (s == nullptr || s == this) return;
  FColumnName = s->FColumnName;
  FColumnObjectID = s->FColumnObjectID;
  // The bounds are copied in the same way as in the setters, so the copy does not depend on the
  // source's bytes.
  FMinValue.Assign(&s->FMinValue, true);
  FMaxValue.Assign(&s->FMaxValue, true);
  NoteChanged();
}

void TQLVConstraintDefCheck::SetColumnObjectID(int32_t id) {
  FColumnObjectID = id;
  NoteChanged();
}

void TQLVConstraintDefCheck::SetMinValue(const TQLVVariant& value) {
  // MinValue() returns a reference to this very member, so a caller can pass it back in; the test
  // keeps the variant from being assigned to itself. The change is noted either way.
  if (&value != &FMinValue) FMinValue.Assign(&value, true);
  NoteChanged();
}

void TQLVConstraintDefCheck::SetMaxValue(const TQLVVariant& value) {
  if (&value != &FMaxValue) FMaxValue.Assign(&value, true);
  NoteChanged();
}

void TQLVConstraintDefCheck::LoadFromStream(TStream& stream) {
  TQLVMetaObjectDef::LoadFromStream(stream);
  FColumnObjectID = ReadStreamInt32(stream, 10232);
  ReadStreamWideString(FColumnName, stream, 10237);
  // The bounds have no length prefix here. Each value stream must consume exactly what its save
  // wrote, or the maximum would be read from the wrong position.
  FMinValue.LoadFromStream(stream);
  FMaxValue.LoadFromStream(stream);
  NoteChanged();
}

void TQLVConstraintDefCheck::SaveToStream(TStream& stream) const {
  TQLVMetaObjectDef::SaveToStream(stream);
  WriteStreamInt32(FColumnObjectID, stream, 10229);
  WriteStreamWideString(FColumnName, stream, 10225);
  FMinValue.SaveToStream(stream);
  FMaxValue.SaveToStream(stream);
}

// ---- UNIQUE and PRIMARY KEY ----

TQLVConstraintDefUnique::TQLVConstraintDefUnique(TQLVConstraintType type) : TQLVConstraintDef(type) {}

void TQLVConstraintDefUnique::Assign(const TQLVMetaObjectDef& source) {
  TQLVConstraintDef::Assign(source);
  // The cast also accepts a primary key, which derives from this class, so columns and index data
  // pass between the two kinds in both directions.
  const auto* s = dynamic_cast<const TQLVConstraintDefUnique*>(&source);
  if (s == nullptr || s == this) return;
  Columns = s->Columns;
  FIndexName = s->FIndexName;
  FIndexObjectID = s->FIndexObjectID;
}

void TQLVConstraintDefUnique::LoadFromStream(TStream& stream) {
  TQLVMetaObjectDef::LoadFromStream(stream);
  FIndexObjectID = ReadStreamInt32(stream, 30317);
  ReadStreamWideString(FIndexName, stream, 30396);
  ReadColumns(Columns, stream, 30309, 30310, 30311);
}

void TQLVConstraintDefUnique::SaveToStream(TStream& stream) const {
  TQLVMetaObjectDef::SaveToStream(stream);
  WriteStreamInt32(FIndexObjectID, stream, 30318);
  WriteStreamWideString(FIndexName, stream, 30400);
  WriteColumns(Columns, stream, 30394, 30395, 30397);
}

// ---- FOREIGN KEY ----

TQLVConstraintDefForeignKeyAction::TQLVConstraintDefForeignKeyAction(TQLVConstraintType type)
    : TQLVConstraintDef(type) {}

// Serves both foreign key kinds. They have the same members and differ only in the type, which the
// base Assign carries over.
void TQLVConstraintDefForeignKeyAction::Assign(const TQLVMetaObjectDef& source) {
  TQLVConstraintDef::Assign(source);
  const auto* s = dynamic_cast<const TQLVConstraintDefForeignKeyAction*>(&source);
  if (s == nullptr || s == this) return;
  Columns = s->Columns;
  FReferencedTableName = s->FReferencedTableName;
  FReferencedTableObjectID = s->FReferencedTableObjectID;
  FReferencedFKName = s->FReferencedFKName;
  FReferencedFKObjectID = s->FReferencedFKObjectID;
  FDeleteAction = s->FDeleteAction;
  FUpdateAction = s->FUpdateAction;
  FMatchType = s->FMatchType;
}

// The order of the calls defines the format, not the error codes: DeleteAction (11402) and
// UpdateAction (11403) come before MatchType (11401). A refused byte raises after the earlier
// members have been overwritten, so a definition whose load failed should be dropped.
void TQLVConstraintDefForeignKeyAction::LoadFromStream(TStream& stream) {
  TQLVMetaObjectDef::LoadFromStream(stream);
  ReadStreamWideString(FReferencedTableName, stream, 11398);
  FReferencedTableObjectID = ReadStreamInt32(stream, 11400);
  ReadStreamWideString(FReferencedFKName, stream, 11439);
  FReferencedFKObjectID = ReadStreamInt32(stream, 11441);
  FDeleteAction =
      static_cast<TQLVConstraintForeignKeyAction>(ReadEnumByte(stream, 11402, cfkaNoAction, "DeleteAction"));
  FUpdateAction =
      static_cast<TQLVConstraintForeignKeyAction>(ReadEnumByte(stream, 11403, cfkaNoAction, "UpdateAction"));
  FMatchType = static_cast<TQLVConstraintForeignKeyMatchType>(ReadEnumByte(stream, 11401, cfkmtPartial, "MatchType"));
  ReadColumns(Columns, stream, 11404, 11405, 11406);
}

void TQLVConstraintDefForeignKeyAction::SaveToStream(TStream& stream) const {
  TQLVMetaObjectDef::SaveToStream(stream);
  WriteStreamWideString(FReferencedTableName, stream, 11408);
  WriteStreamInt32(FReferencedTableObjectID, stream, 11410);
  WriteStreamWideString(FReferencedFKName, stream, 11436);
  WriteStreamInt32(FReferencedFKObjectID, stream, 11438);
  // Each enumeration is one byte wide, so its numeric value is the stored form. Reordering the
  // enumerators would change the meaning of existing streams.
  WriteStreamByte(FDeleteAction, stream, 11412);
  WriteStreamByte(FUpdateAction, stream, 11413);
  WriteStreamByte(FMatchType, stream, 11411);
  WriteColumns(Columns, stream, 11414, 11415, 11416);
}

}  // namespace qlv
