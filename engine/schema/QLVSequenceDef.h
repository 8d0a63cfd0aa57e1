// A sequence: a named 64-bit counter with bounds, a step and a cycle flag.
//
// Stream form, after the base part (name, ObjectID; QLVMetaObjectDef.h):
//
//   width  field       read / write code
//   1      DataType    (TQLVBaseFieldType ordinal)   10212 / 10206
//   8      MinValue    Int64                         10213 / 10207
//   8      MaxValue    Int64                         10214 / 10208
//   8      LastValue   Int64                         10215 / 10209
//   8      Increment   Int64                         10216 / 10210
//   1      Cycled      0 = false, else true          10217 / 10211
//
// A reader refuses a type ordinal outside the base field types.
#pragma once

#include <cstdint>

#include "engine/schema/QLVMetaObjectDef.h"
#include "engine/values/QLVFieldTypes.h"

namespace qlv {

class TQLVSequenceDef : public TQLVMetaObjectDef {
 public:
  TQLVSequenceDef() = default;

  void Assign(const TQLVMetaObjectDef& source) override;
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

  // Advances LastValue by Increment and answers it. Past the bound in the
  // direction of the step (MaxValue for a step of 0 or more, MinValue for a
  // negative one) a cycled sequence restarts at the other bound; one that
  // does not cycle raises 30009 and keeps the value beyond the bound. An
  // addition that leaves the Int64 range raises EQLVIntOverflow and changes
  // nothing.
  virtual int64_t GetNextVal();

  TQLVBaseFieldType FDataType = bftUnsignedInt32;
  int64_t FMinValue = 0;
  int64_t FMaxValue = 4294967295LL;
  int64_t FLastValue = 0;
  int64_t FIncrement = 1;
  uint8_t FCycled = 1;  // a flag byte, kept as read so streams round-trip
};

}  // namespace qlv
