// The field definitions of one table, and the automatic-increment values a
// record takes from the table's sequences before it is stored.
#pragma once

#include <cstdint>

#include "engine/schema/QLVFieldDefs.h"

namespace qlv {

class TQLVBaseSequenceManager;
class TQLVBaseSession;
class TQLVTableData;
class TStream;

// The engine version a new table's definitions are written with.
inline constexpr double kQLVEngineVersion = 11.2;

class TQLVBaseFieldManager {
 public:
  // Neither is owned; the sequence manager may be null for a table without
  // automatic-increment columns.
  TQLVBaseFieldManager(TQLVTableData* tableData, TQLVBaseSequenceManager* sequenceManager);
  virtual ~TQLVBaseFieldManager() = default;
  TQLVBaseFieldManager(const TQLVBaseFieldManager&) = delete;
  TQLVBaseFieldManager& operator=(const TQLVBaseFieldManager&) = delete;

  // ---- Virtual operations, in slot order ----
  // The field definitions, read and written with FEngineVersion.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream);

  // For each automatic-increment field in field order: a null field takes
  // the sequence's next value; a value the record carries is reported to
  // the sequence. The value is written back and the null bit cleared.
  // `recordBuffer` is laid out by the field definitions. A field without a
  // sequence manager, or one that does not fit the buffer, raises 50172.
  void ApplyAutoIncValuesToRecordBuffer(TQLVBaseSession& session, uint8_t* recordBuffer);

  TQLVFieldDefs& FieldDefs() { return FFieldDefs; }
  const TQLVFieldDefs& FieldDefs() const { return FFieldDefs; }
  TQLVTableData* TableData() const { return FTableData; }
  TQLVBaseSequenceManager* SequenceManager() const { return FSequenceManager; }
  double EngineVersion() const { return FEngineVersion; }
  void SetEngineVersion(double value) { FEngineVersion = value; }

 private:
  TQLVFieldDefs FFieldDefs;
  TQLVTableData* const FTableData;
  TQLVBaseSequenceManager* const FSequenceManager;
  double FEngineVersion = kQLVEngineVersion;
};

}  // namespace qlv
