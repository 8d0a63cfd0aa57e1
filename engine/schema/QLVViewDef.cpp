/*
 * Keeps a view's definition in memory and moves it to and from a stream. The child names and
 * FChildrenCRC run in parallel, entry i of one belonging to entry i of the other, and
 * FindChildByName depends on that. The constructor and LoadFromStream therefore rebuild the hashes
 * once the names are in place, while Assign copies the two arrays together.
 */
#include "engine/schema/QLVViewDef.h"

#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "platform/os/QLVClock.h"

namespace qlv {

TQLVViewDef::TQLVViewDef() { SetObjectID(0); }

TQLVViewDef::TQLVViewDef(std::u16string_view name, std::u16string_view selectStatement,
                         const TQLVWideStringList& childrenNames, const TQLVWideStringList* columnNames,
                         bool checkOption, std::u16string_view comment)
    : TQLVViewDef() {
  SetName(name);
  FSelectStatement.assign(selectStatement);
  FComment.assign(comment);
  FWithCheckOption = checkOption;
  FCreationDate = NowLocal();
  for (int32_t i = 0; i < childrenNames.Count(); ++i) FChildrenNames.Add(childrenNames.GetStrings(i));
  RebuildChildrenCRC();
  if (columnNames != nullptr)
    for (int32_t i = 0; i < columnNames->Count(); ++i) FColumnNames.Add(columnNames->GetStrings(i));
}

void TQLVViewDef::Assign(const TQLVMetaObjectDef& source) {
  TQLVMetaObjectDef::Assign(source);
  const auto* s = dynamic_cast<const TQLVViewDef*>(&source);
  // Another kind of definition supplies only the base part; self-assignment stops here too, before
  // the arrays are copied onto themselves.
  if (s == nullptr || s == this) return;
  FSelectStatement = s->FSelectStatement;
  FComment = s->FComment;
  FWithCheckOption = s->FWithCheckOption;
  FChildrenCRC.Assign(s->FChildrenCRC);
  FChildrenNames.Assign(&s->FChildrenNames);
  FColumnNames.Assign(&s->FColumnNames);
  FCreationDate = s->FCreationDate;
}

void TQLVViewDef::LoadFromStream(TStream& stream) {
  TQLVMetaObjectDef::LoadFromStream(stream);
  // The order has to match SaveToStream, since the fields carry no tags. FCreationDate is not
  // touched and keeps the value it had before.
  ReadStreamWideString(FSelectStatement, stream, 12555);
  ReadStreamWideString(FComment, stream, 12576);
  ReadStreamBoolean(FWithCheckOption, stream, 12556);
  FChildrenNames.LoadFromStream(stream);
  RebuildChildrenCRC();
  FColumnNames.LoadFromStream(stream);
}

void TQLVViewDef::SaveToStream(TStream& stream) const {
  TQLVMetaObjectDef::SaveToStream(stream);
  WriteStreamWideString(FSelectStatement, stream, 12558);
  WriteStreamWideString(FComment, stream, 12559);
  WriteStreamBoolean(FWithCheckOption, stream, 12575);
  // The name arrays' writer is not const, but only reads its buffer.
  const_cast<TQLVObjectNameArray&>(FChildrenNames).SaveToStream(stream, false);
  const_cast<TQLVObjectNameArray&>(FColumnNames).SaveToStream(stream, false);
}

// Tests the hash alone, so a different name with the same hash also answers true.
bool TQLVViewDef::FindChild(uint32_t crc) const { return FChildrenCRC.IsValueExists(static_cast<int32_t>(crc)); }

bool TQLVViewDef::FindChildByName(std::u16string_view name) const {
  const auto crc = static_cast<int32_t>(WideNameCRC(name, true));
  // The hash is compared first and SameObjectName runs only on a match, because different names
  // can share a hash.
  for (int32_t i = 0; i < FChildrenCRC.ItemCount; ++i)
    if (FChildrenCRC.Items[static_cast<size_t>(i)] == crc && SameObjectName(FChildrenNames.GetString(i), name))
      return true;
  return false;
}

void TQLVViewDef::RebuildChildrenCRC() {
  FChildrenCRC.SetSize(0);
  for (int32_t i = 0; i < FChildrenNames.Count(); ++i)
    FChildrenCRC.Append(static_cast<int32_t>(WideNameCRC(FChildrenNames.GetString(i), true)));
}

}  // namespace qlv
