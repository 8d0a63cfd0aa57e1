// The sequences of one table and the values they hand out.
//
// A sequence's last value is shared by every session of the table; the last
// value one session obtained or gave is kept by that session under the
// sequence's name, so GetLastVal answers for the asking session only.
//
// Sequence block of a table stream (LoadFromStream / SaveToStream):
//
//   width   field
//   4       Count (Int32)                       read 10218 / write 10205
//   ...     Count sequence definitions (QLVSequenceDef.h)
//
// A reader refuses a negative Count, or one whose definitions could not fit
// in the bytes left (50171), before it makes any.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/schema/QLVMetaObjectDefs.h"
#include "engine/schema/QLVSequenceDef.h"

namespace qlv {

class TQLVBaseSession;
class TQLVDatabaseData;
class TStream;

class TQLVBaseSequenceManager {
 public:
  // `databaseData` issues the object IDs of new sequences; not owned.
  explicit TQLVBaseSequenceManager(TQLVDatabaseData* databaseData);
  virtual ~TQLVBaseSequenceManager() = default;
  TQLVBaseSequenceManager(const TQLVBaseSequenceManager&) = delete;
  TQLVBaseSequenceManager& operator=(const TQLVBaseSequenceManager&) = delete;

  // The sequence of that name, or a new one (default bounds) with that name
  // and a new object ID.
  TQLVSequenceDef* GetOrCreateSequenceDefByName(std::u16string_view sequenceName);
  // 30013 when there is no sequence of that object ID.
  TQLVSequenceDef* GetSequenceDef(int32_t sequenceID) const;

  // Advances the sequence (30010 when absent; 30009 past a bound that does
  // not cycle) and remembers the new value in the session.
  int64_t GetNextVal(TQLVBaseSession& session, int32_t sequenceID);
  // A value given explicitly for an automatic-increment column (12296 when
  // absent): moves the last value on to `value` when `value` lies beyond it
  // in the direction of the step, and remembers `value` in the session.
  void GetNextVal(TQLVBaseSession& session, int32_t sequenceID, int64_t value);
  // The value this session last obtained or gave (30011 when the sequence
  // is absent, 30012 when the session has none yet).
  int64_t GetLastVal(const TQLVBaseSession& session, int32_t sequenceID) const;

  // "$S_Autoinc$<table>$<column>" ("$S_Linked$..." when not isAutoinc);
  // while taken, the base name with a random number 0..65534 appended.
  std::u16string GenerateSequenceName(bool isAutoinc, std::u16string_view columnName,
                                      std::u16string_view tableName) const;

  // The sequence block (see top). A failed load leaves the sequences read
  // before the failure.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;

  TQLVSequenceDefs& SequenceDefs() { return FSequenceDefs; }
  const TQLVSequenceDefs& SequenceDefs() const { return FSequenceDefs; }
  TQLVDatabaseData* DatabaseData() const { return FDatabaseData; }

 protected:
  // A new object ID from the database object.
  virtual int32_t NewObjectID();

 private:
  TQLVSequenceDef* FindSequence(int32_t sequenceID) const;

  TQLVSequenceDefs FSequenceDefs;
  TQLVDatabaseData* const FDatabaseData;
};

}  // namespace qlv
