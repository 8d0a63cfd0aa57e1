/*
 * Copies, stores and advances a 64-bit counter. Loading and saving handle the base part first,
 * then the same six items in the same order, so the two must change together. The stored value is
 * the last one given out, which is why GetNextVal adds the step before it answers.
 */
#include "engine/schema/QLVSequenceDef.h"

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

void TQLVSequenceDef::Assign(const TQLVMetaObjectDef& source) {
  TQLVMetaObjectDef::Assign(source);
  const auto* s = dynamic_cast<const TQLVSequenceDef*>(&source);
  // A source of another class has given its name and ObjectID by now, and nothing more.
  if (s == nullptr || s == this) return;
  FDataType = s->FDataType;
  FMinValue = s->FMinValue;
  FMaxValue = s->FMaxValue;
  FLastValue = s->FLastValue;
  FIncrement = s->FIncrement;
  FCycled = s->FCycled;
}

void TQLVSequenceDef::LoadFromStream(TStream& stream) {
  TQLVMetaObjectDef::LoadFromStream(stream);
  const uint8_t type = ReadStreamByte(stream, 10212);
  // Refused before the cast, so FDataType keeps its old value, though name and ObjectID are
  // already replaced.
  if (type >= kQLVBaseFieldTypeCount) RaiseInvalidDefinition(10212, "DataType", type);
  FDataType = static_cast<TQLVBaseFieldType>(type);
  FMinValue = ReadStreamInt64(stream, 10213);
  FMaxValue = ReadStreamInt64(stream, 10214);
  FLastValue = ReadStreamInt64(stream, 10215);
  FIncrement = ReadStreamInt64(stream, 10216);
  FCycled = ReadStreamByte(stream, 10217);
}

void TQLVSequenceDef::SaveToStream(TStream& stream) const {
  TQLVMetaObjectDef::SaveToStream(stream);
  WriteStreamByte(FDataType, stream, 10206);
  WriteStreamInt64(FMinValue, stream, 10207);
  WriteStreamInt64(FMaxValue, stream, 10208);
  WriteStreamInt64(FLastValue, stream, 10209);
  WriteStreamInt64(FIncrement, stream, 10210);
  WriteStreamByte(FCycled, stream, 10211);
}

int64_t TQLVSequenceDef::GetNextVal() {
  int64_t next = 0;
  // The sum goes to a local because the builtin stores a wrapped result even on overflow.
  if (__builtin_add_overflow(FLastValue, FIncrement, &next)) throw EQLVIntOverflow();
  FLastValue = next;
  const bool beyond = FIncrement >= 0 ? FLastValue > FMaxValue : FLastValue < FMinValue;
  if (beyond) {
    if (!FCycled) RaiseQLV(30009, msg::SSequenceOverflow, {Name()});
    // The excess is dropped: with bounds 0 to 10, step 3 and last value 9, 12 is beyond and the
    // answer is 0.
    FLastValue = FIncrement >= 0 ? FMinValue : FMaxValue;
  }
  return FLastValue;
}

}  // namespace qlv
