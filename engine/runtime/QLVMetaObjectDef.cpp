/*
 * Holds the name and ObjectID that schema definitions share, and the small stream helpers they are
 * stored with. Name changes here run through SetName, which refreshes the CRC that HasName tests
 * first. Loading reads the fields in the order saving writes them: name, then ObjectID.
 */
#include "engine/runtime/QLVMetaObjectDef.h"

#include "engine/runtime/QLVException.h"
#include "engine/runtime/QLVMessages.h"
#include "engine/runtime/QLVNameHash.h"
#include "engine/runtime/QLVStreamRoutines.h"
#include "platform/QLVText.h"

namespace qlv {

void TQLVMetaObjectDef::Assign(const TQLVMetaObjectDef& source) {
  if (&source == this) return;
  SetName(source.FName);
  FObjectID = source.FObjectID;
}

void TQLVMetaObjectDef::LoadFromStream(TStream& stream) {
  std::u16string name;
  ReadStreamWideString(name, stream, 10166);
  SetName(name);
  FObjectID = ReadStreamInt32(stream, 10169);
}

void TQLVMetaObjectDef::SaveToStream(TStream& stream) const {
  WriteStreamWideString(FName, stream, 10164);
  WriteStreamInt32(FObjectID, stream, 10168);
}

void TQLVMetaObjectDef::SetName(std::u16string_view name) {
  FName.assign(name);
  FNameCRC = WideNameCRC(FName, true);
}

// The CRC settles most mismatches without upper-casing any text; the comparison then rules out
// collisions. `nameCRC` must be WideNameCRC of the name with upper-casing on, or equal names will
// not match.
bool TQLVMetaObjectDef::HasName(std::u16string_view name, uint32_t nameCRC) const {
  return FNameCRC == nameCRC && SameObjectName(FName, name);
}

void WriteStreamByte(uint8_t value, TStream& stream, int32_t code) {
  WriteStreamBuffer(&value, 1, stream, code);
}

uint8_t ReadStreamByte(TStream& stream, int32_t code) {
  uint8_t value = 0;
  ReadStreamBuffer(&value, 1, stream, code);
  return value;
}

void WriteStreamInt64(int64_t value, TStream& stream, int32_t code) {
  uint8_t b[8];
  // Lowest byte first on any platform: 0x0102 is stored as 02 01 and six zero bytes.
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
  WriteStreamBuffer(b, 8, stream, code);
}

int64_t ReadStreamInt64(TStream& stream, int32_t code) {
  uint8_t b[8];
  ReadStreamBuffer(b, 8, stream, code);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[i];
  return static_cast<int64_t>(v);
}

bool SameObjectName(std::u16string_view a, std::u16string_view b) {
  return WideUpperCase(a) == WideUpperCase(b);
}

int64_t StreamBytesLeft(TStream& stream) {
  const int64_t left = stream.Size() - stream.Position();
  // A position past the end counts as nothing left, so a limit derived from the result is not
  // negative.
  return left > 0 ? left : 0;
}

void RaiseInvalidDefinition(int32_t code, const char* what, int64_t value) {
  RaiseQLV(code, msg::SInvalidDefinitionValue, {what, value});
}

}  // namespace qlv
