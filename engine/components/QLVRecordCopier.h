// The record copier: every record of one dataset into another, field by
// field, with progress through a table component, an abort, and a log of
// the records and fields that could not be copied. Table import, export,
// restructure and repair and INSERT ... SELECT copy through it.
#pragma once

#include <cstdint>
#include <string>

#include "engine/components/QLVComponentTypes.h"

namespace qlv {

class TDataSet;
class TField;
class TQLVAdvFieldDef;
class TQLVWideStringList;

// One copy rule: source field, destination field, the index of the
// destination's field definition, and its component definition while
// autoincrement values are tracked (else nullptr).
struct TQLVFieldCopyRecord {
  TField* src = nullptr;
  TField* Dest = nullptr;
  int32_t Index = -1;
  TQLVAdvFieldDef* AdvFldDef = nullptr;
};

// Copies from `source`'s first record on. Fields match by name, or by
// position with `fieldNames` naming the destination of the first source
// fields. A value that does not convert is copied as Null and a record the
// destination refuses is dropped, each with a line in `log` (empty when all
// went well); an insert that raises ends the copy and reaches the caller.
// An import, restructure or repair into an engine dataset keeps explicit
// autoincrement values and leaves the table's last value no lower than the
// highest copied (no higher than the lowest for a negative increment).
// However the copy ends, the source is back on its record and the
// destination generates autoincrement values again.
void CopyDataSetRecords(TDataSet& source, TDataSet& dest, bool progressBySource, TQLVTableOperation operation,
                        bool byName, TQLVWideStringList* fieldNames, std::u16string& log);

}  // namespace qlv
