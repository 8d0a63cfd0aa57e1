/*
 * Holds the definition of one index: its kind, flags, root page and ordered key columns. Columns
 * are filled from a stream or from three parallel text lists, and in both cases their names go
 * through SetFieldName, so that each name has the hash FindField relies on. Column order is part
 * of the definition and is kept by loading, saving and copying. The temporary flag is copied by
 * Assign but not written to the stream.
 */
#include "engine/schema/QLVIndexDef.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {
// The smallest stored column: an empty name (4) and two flag bytes.
constexpr int64_t kMinStoredColumnSize = 6;
}  // namespace

// FindField compares hashes before names, so a name changed without its hash would no longer be
// found.
void TQLVIndexColumn::SetFieldName(std::u16string_view name) {
  FFieldName.assign(name);
  FNameCRC = WideNameCRC(FFieldName, true);
}

TQLVIndexDef::TQLVIndexDef() { SetObjectID(0); }

void TQLVIndexDef::Assign(const TQLVMetaObjectDef& source) {
  TQLVMetaObjectDef::Assign(source);
  // The pointer form of the cast gives null instead of raising, so a source of another class ends
  // here with just the base part copied.
  const auto* s = dynamic_cast<const TQLVIndexDef*>(&source);
  if (s == nullptr || s == this) return;
  FIndexType = s->FIndexType;
  FUnique = s->FUnique;
  FPrimary = s->FPrimary;
  FRootPageNo = s->FRootPageNo;
  FTemporary = s->FTemporary;
  FIndexColumns = s->FIndexColumns;
}

void TQLVIndexDef::LoadFromStream(TStream& stream) {
  TQLVMetaObjectDef::LoadFromStream(stream);
  const uint8_t type = ReadStreamByte(stream, 10349);
  if (type > itAnotherOne) RaiseInvalidDefinition(10349, "IndexType", type);
  FIndexType = static_cast<TQLVIndexType>(type);
  FUnique = ReadStreamByte(stream, 10350);
  FPrimary = ReadStreamByte(stream, 10351);
  const int32_t count = ReadStreamInt32(stream, 10352);
  FRootPageNo = ReadStreamInt32(stream, 10353);
  // The stream has no such flag, so it is reset here in case this definition was temporary before
  // the load.
  FTemporary = 0;
  // With 60 bytes left, a count of 10 passes and 11 is refused. Dividing the bytes left, rather
  // than multiplying the count, keeps a huge count from overflowing.
  if (count < 0 || count > StreamBytesLeft(stream) / kMinStoredColumnSize)
    RaiseInvalidDefinition(10352, "ColumnCount", count);
  // The loop appends, so columns from an earlier load have to go first.
  SetColumnCount(0);
  for (int32_t i = 0; i < count; ++i) {
    TQLVIndexColumn column;
    std::u16string name;
    ReadStreamWideString(name, stream, 10358);
    column.SetFieldName(name);
    column.FDescending = ReadStreamByte(stream, 10360);
    column.FCaseInsensitive = ReadStreamByte(stream, 10361);
    FIndexColumns.push_back(std::move(column));
  }
}

void TQLVIndexDef::SaveToStream(TStream& stream) const {
  TQLVMetaObjectDef::SaveToStream(stream);
  WriteStreamByte(FIndexType, stream, 10344);
  WriteStreamByte(FUnique, stream, 10345);
  WriteStreamByte(FPrimary, stream, 10346);
  // The column count comes before the root page number, and the columns follow both;
  // LoadFromStream reads them in this order.
  WriteStreamInt32(ColumnCount(), stream, 10347);
  WriteStreamInt32(FRootPageNo, stream, 10348);
  for (const TQLVIndexColumn& column : FIndexColumns) {
    WriteStreamWideString(column.FieldName(), stream, 10354);
    WriteStreamByte(column.FDescending, stream, 10356);
    WriteStreamByte(column.FCaseInsensitive, stream, 10357);
  }
}

// Growing or shrinking keeps the leading columns with their contents, so a caller that wants a
// fresh list sets the count to 0 first.
void TQLVIndexDef::SetColumnCount(int32_t count) { FIndexColumns.resize(static_cast<size_t>(count > 0 ? count : 0)); }

TQLVIndexColumn& TQLVIndexDef::GetIndexColumn(int32_t index) {
  if (index < 0 || index >= ColumnCount()) throw EQLVRangeError();
  return FIndexColumns[static_cast<size_t>(index)];
}

const TQLVIndexColumn& TQLVIndexDef::GetIndexColumn(int32_t index) const {
  if (index < 0 || index >= ColumnCount()) throw EQLVRangeError();
  return FIndexColumns[static_cast<size_t>(index)];
}

void TQLVIndexDef::AssignByNames(const std::vector<std::string>& fieldNames,
                                 const std::vector<std::string>& ascDescList,
                                 const std::vector<std::string>& caseSensitivityList) {
  const auto n = static_cast<int32_t>(fieldNames.size());
  // Both length checks come before SetColumnCount, so lists that don't fit together leave the
  // existing columns unchanged.
  if (static_cast<int32_t>(ascDescList.size()) != n)
    RaiseQLV(10278, msg::SDifferentListsLength, {n, static_cast<int32_t>(ascDescList.size())});
  if (static_cast<int32_t>(caseSensitivityList.size()) != n)
    RaiseQLV(10279, msg::SDifferentListsLength, {n, static_cast<int32_t>(caseSensitivityList.size())});
  SetColumnCount(n);
  for (int32_t i = 0; i < n; ++i) {
    TQLVIndexColumn& column = FIndexColumns[static_cast<size_t>(i)];
    column.SetFieldName(AnsiToWide(fieldNames[static_cast<size_t>(i)]));
    // Any text other than the exact word selects the default: "desc" in lower case gives an
    // ascending column, and "no_case" a case-sensitive one.
    column.FDescending = ascDescList[static_cast<size_t>(i)] == "DESC" ? 1 : 0;
    column.FCaseInsensitive = caseSensitivityList[static_cast<size_t>(i)] == "NO_CASE" ? 1 : 0;
  }
}

// The hash weeds out most columns cheaply, and the name comparison then settles it, since
// different names can share a hash. If a name occurs twice, the lower position is returned.
int32_t TQLVIndexDef::FindField(std::u16string_view fieldName) const {
  const uint32_t crc = WideNameCRC(fieldName, true);
  for (int32_t i = 0; i < ColumnCount(); ++i) {
    const TQLVIndexColumn& column = FIndexColumns[static_cast<size_t>(i)];
    if (column.NameCRC() == crc && SameObjectName(column.FieldName(), fieldName)) return i;
  }
  return -1;
}

}  // namespace qlv
