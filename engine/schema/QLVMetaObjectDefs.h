// Ordered collections of schema definitions, and the two simplest of them:
// sequences and views. The field, index and constraint collections live in
// QLVFieldDefs.h, QLVIndexDefs.h and QLVConstraintDefs.h.
//
// A collection owns its definitions, keeps them in insertion order and finds
// them by upper-cased name: the name hash selects, the upper-cased names
// confirm, so two names whose hashes collide are never taken for one another.
//
// Collection streams (little-endian; read / write codes):
//
//   collection           layout                                   codes
//   base, sequences      Count (Int32); nothing else              10159 / 10158
//   views                Count (Int32), then Count view           10159 / 10158
//                        definitions (QLVViewDef.h)
//
// Reading starts with Clear, keeps the Count in FLoadedItemCount, refuses a
// negative Count (10159, also in the count-only form) or one larger than the
// bytes left in the stream before anything is made, then reads and appends
// one definition at a time: the definitions read before a failure stay.
//
// A collection keeps an edition number, changed by every operation that
// changes the list and by every operation or setter that changes a
// definition in it (a definition reports its own changes to the collection
// holding it). Copies of what they cover, kept elsewhere, stay valid while
// the edition is the one they were made at. Members a definition leaves
// public (a field's type and layout) are not covered: read them at each use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/schema/QLVMetaObjectDef.h"
#include "engine/schema/QLVSequenceDef.h"
#include "engine/schema/QLVViewDef.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

class TQLVMetaObjectDefs {
 public:
  TQLVMetaObjectDefs();
  virtual ~TQLVMetaObjectDefs();
  TQLVMetaObjectDefs(const TQLVMetaObjectDefs&) = delete;
  TQLVMetaObjectDefs& operator=(const TQLVMetaObjectDefs&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(FDefsList.size()); }
  int32_t Count() const { return GetCount(); }
  // Makes a definition of the item class, appends it and answers it. The
  // base (and the constraint collection) raise 30339.
  virtual TQLVMetaObjectDef* InternalAddCreated();
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;
  // Clears, then copies every definition of `source` in order through
  // InternalAddCreated and the definition's Assign; a name already copied
  // raises 10424 (whatever the kind of definition).
  virtual void Assign(const TQLVMetaObjectDefs& source);
  // Append / insert take ownership.
  virtual void Add(std::unique_ptr<TQLVMetaObjectDef> def);
  // Frees the definition and removes the entry.
  virtual void Delete(int32_t index);
  virtual void Insert(int32_t index, std::unique_ptr<TQLVMetaObjectDef> def);
  virtual void Move(int32_t curIndex, int32_t newIndex);
  virtual void Clear();

  // Positions outside 0..Count-1 raise std::out_of_range. An entry may be
  // empty (nullptr) after SetDef(i, nullptr); lookups skip it. Inline: a
  // row's value reads look their fields up by number.
  TQLVMetaObjectDef* GetDef(int32_t index) const {
    if (static_cast<uint32_t>(index) >= FDefsList.size()) RaiseIndexOutOfBounds();
    return FDefsList[static_cast<size_t>(index)].get();
  }
  // Frees the definition at `index` and puts `value` there.
  void SetDef(int32_t index, std::unique_ptr<TQLVMetaObjectDef> value);

  // The entries in order, for loops on paths run per record (an entry may
  // be empty).
  std::span<const std::unique_ptr<TQLVMetaObjectDef>> Items() const { return FDefsList; }

  // -1 / nullptr when none.
  int32_t GetDefNumberByName(std::u16string_view name) const;
  // The same with the name's hash (WideNameCRC, upper-cased) already known.
  int32_t GetDefNumberByName(std::u16string_view name, uint32_t nameCRC) const;
  int32_t GetDefNumberByCRC(uint32_t crc) const;
  int32_t GetDefNumberByObjectId(int32_t id) const;
  TQLVMetaObjectDef* GetDefByName(std::u16string_view name) const;
  TQLVMetaObjectDef* GetDefByObjectId(int32_t id) const;

  // Never the same for two states of any collections of the process: a
  // collection made where another was freed starts at a number of its own.
  uint64_t Edition() const { return FEdition; }
  // Called by the definitions held here when they change.
  void NoteChange() { ++FEdition; }

  int32_t FLoadedItemCount = 0;

 protected:
  // A new definition of the item class; nullptr in collections without one.
  virtual std::unique_ptr<TQLVMetaObjectDef> CreateItem() const { return nullptr; }
  virtual const char* ClassName() const { return "TQLVMetaObjectDefs"; }
  // Clear, then Count (10159) into FLoadedItemCount, checked against the
  // bytes left; answers it.
  int32_t LoadCount(TStream& stream);
  // The common form: Count, then each definition made by CreateItem.
  void LoadItems(TStream& stream);
  // Count, then each definition; empty entries are left out of both.
  void SaveItems(TStream& stream) const;
  // The entries that hold a definition: the count a stream of the
  // collection declares, so that it reads back.
  int32_t DefinedCount() const;
  void CheckIndex(int32_t index) const;
  [[noreturn]] static void RaiseIndexOutOfBounds();
  // The only ways into and out of the list for subclasses: each keeps the
  // owner links and the edition right.
  TQLVMetaObjectDef* Append(std::unique_ptr<TQLVMetaObjectDef> def);
  void EraseAt(int32_t index);

 private:
  TQLVMetaObjectDef* Adopt(std::unique_ptr<TQLVMetaObjectDef>& def);

  std::vector<std::unique_ptr<TQLVMetaObjectDef>> FDefsList;
  uint64_t FEdition;
  // The edition at which the names were last found distinct (0: never). A
  // copy of a collection finds it as it reads the collection, so it may be
  // set through a const reference, by several readers at once.
  mutable std::atomic<uint64_t> FDistinctEdition{0};
};

class TQLVSequenceDefs : public TQLVMetaObjectDefs {
 public:
  TQLVSequenceDef* GetDef(int32_t index) const {
    return static_cast<TQLVSequenceDef*>(TQLVMetaObjectDefs::GetDef(index));
  }
  TQLVSequenceDef* AddCreated() { return static_cast<TQLVSequenceDef*>(InternalAddCreated()); }
  TQLVSequenceDef* GetSequenceDefByName(std::u16string_view name) const {
    return static_cast<TQLVSequenceDef*>(GetDefByName(name));
  }

 protected:
  std::unique_ptr<TQLVMetaObjectDef> CreateItem() const override { return std::make_unique<TQLVSequenceDef>(); }
  const char* ClassName() const override { return "TQLVSequenceDefs"; }
};

class TQLVViewDefs : public TQLVMetaObjectDefs {
 public:
  void LoadFromStream(TStream& stream) override { LoadItems(stream); }
  void SaveToStream(TStream& stream) const override { SaveItems(stream); }

  TQLVViewDef* GetDef(int32_t index) const { return static_cast<TQLVViewDef*>(TQLVMetaObjectDefs::GetDef(index)); }
  TQLVViewDef* AddCreated() { return static_cast<TQLVViewDef*>(InternalAddCreated()); }
  // Some view reads an object of this name.
  bool FindChildren(std::u16string_view name) const;
  // Removes and frees every view that reads an object of this name.
  void DeleteChildren(std::u16string_view name);

 protected:
  std::unique_ptr<TQLVMetaObjectDef> CreateItem() const override { return std::make_unique<TQLVViewDef>(); }
  const char* ClassName() const override { return "TQLVViewDefs"; }
};

}  // namespace qlv
