// The base of every schema definition (field, index, constraint, sequence,
// view): a name, its upper-cased name hash and an object identifier.
//
// Every definition stream starts with the same two items (little-endian):
//
//   offset  width      field      read / write code
//   0       4          name byte count n (Int32, 0 = empty name)   10166 / 10164
//   4       n          name, UTF-16LE, no terminator
//   4+n     4          ObjectID (Int32)                             10169 / 10168
//
// The name hash is never stored: reading recomputes it, so a file can never
// carry a hash that disagrees with its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/QLVByteStream.h"

namespace qlv {

class TQLVMetaObjectDefs;

class TQLVMetaObjectDef {
 public:
  TQLVMetaObjectDef() = default;
  virtual ~TQLVMetaObjectDef() = default;
  TQLVMetaObjectDef(const TQLVMetaObjectDef&) = delete;
  TQLVMetaObjectDef& operator=(const TQLVMetaObjectDef&) = delete;

  // Copies the name (and so its hash) and the ObjectID; every subclass adds
  // its own fields after calling its parent. Every change of a definition
  // is reported to the collection holding it (see Edition there).
  virtual void Assign(const TQLVMetaObjectDef& source);
  // A failing read leaves what was read before the failing item.
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;

  const std::u16string& Name() const { return FName; }
  // Sets the name and its hash together.
  void SetName(std::u16string_view name);
  int32_t ObjectID() const { return FObjectID; }
  void SetObjectID(int32_t id) {
    FObjectID = id;
    NoteChanged();
  }
  // WideNameCRC of the name, upper-cased.
  uint32_t NameCRC() const { return FNameCRC; }
  // The hash matches and the upper-cased names are equal: a hash collision
  // between two different names is never taken for a match.
  bool HasName(std::u16string_view name, uint32_t nameCRC) const;

 protected:
  // Tells the holding collection, if any, that this definition changed:
  // every setter of a subclass calls it.
  void NoteChanged();

 private:
  friend class TQLVMetaObjectDefs;

  std::u16string FName;
  int32_t FObjectID = -1;
  uint32_t FNameCRC = 0;
  // The collection that owns this definition, set when it takes it; a
  // definition never outlives its collection.
  TQLVMetaObjectDefs* LOwner = nullptr;
};

// True when the two names are one name for the engine (upper-cased equal).
bool SameObjectName(std::u16string_view a, std::u16string_view b);
// The name upper-cased as SameObjectName compares it: equal keys, one name.
std::u16string ObjectNameKey(std::u16string_view name);

// Raises `code` with "Invalid definition in stream" naming `what` and the
// value: for counts, sizes and type ordinals a definition stream holds that
// no definition can have.
[[noreturn]] void RaiseInvalidDefinition(int32_t code, const char* what, int64_t value);

}  // namespace qlv
