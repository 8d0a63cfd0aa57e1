/*
 * Ties a name to its hash, so that a lookup compares two integers before it compares text. SetName
 * computes the hash, loading goes through SetName, and Assign copies name and hash together.
 * Changes end in NoteChanged, which moves the owning collection's edition on.
 */
#include "engine/schema/QLVMetaObjectDef.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/schema/QLVMetaObjectDefs.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "platform/os/QLVText.h"

namespace qlv {

void TQLVMetaObjectDef::Assign(const TQLVMetaObjectDef& source) {
  if (&source == this) return;
  // The source's hash is of the same name: copied, not worked out again.
  FName = source.FName;
  FNameCRC = source.FNameCRC;
  FObjectID = source.FObjectID;
  NoteChanged();
}

void TQLVMetaObjectDef::LoadFromStream(TStream& stream) {
  std::u16string name;
  ReadStreamWideString(name, stream, 10166);
  SetName(name);
  FObjectID = ReadStreamInt32(stream, 10169);
  // SetName reported the name only; the identifier changed after that.
  NoteChanged();
}

void TQLVMetaObjectDef::SaveToStream(TStream& stream) const {
  WriteStreamWideString(FName, stream, 10164);
  WriteStreamInt32(FObjectID, stream, 10168);
}

void TQLVMetaObjectDef::SetName(std::u16string_view name) {
  FName.assign(name);
  FNameCRC = WideNameCRC(FName, true);
  NoteChanged();
}

void TQLVMetaObjectDef::NoteChanged() {
  // No owner is set while a collection's LoadItems is still reading the definition; adopting it
  // afterwards counts as the change.
  if (LOwner != nullptr) LOwner->NoteChange();
}

bool TQLVMetaObjectDef::HasName(std::u16string_view name, uint32_t nameCRC) const {
  // The caller's hash must be of the upper-cased name, or a true match is missed.
  return FNameCRC == nameCRC && SameObjectName(FName, name);
}

bool SameObjectName(std::u16string_view a, std::u16string_view b) {
  // Upper-casing keeps the length, so names of different lengths differ;
  // compared unit by unit, a name lookup copies nothing.
  if (a.size() != b.size()) return false;
  // Equal units skip the upper-casing: for "Id" and "ID" only the second pair needs it.
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && WideCharUpper(a[i]) != WideCharUpper(b[i])) return false;
  return true;
}

std::u16string ObjectNameKey(std::u16string_view name) {
  std::u16string key(name);
  for (char16_t& c : key) c = WideCharUpper(c);
  return key;
}

void RaiseInvalidDefinition(int32_t code, const char* what, int64_t value) {
  RaiseQLV(code, msg::SInvalidDefinitionValue, {what, value});
}

}  // namespace qlv
