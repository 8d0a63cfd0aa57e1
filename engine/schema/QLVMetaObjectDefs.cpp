#include "engine/schema/QLVMetaObjectDefs.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

namespace {

// Up to this many definitions, names are checked for repeats pair by pair.
constexpr size_t kPairwiseNameCheckLimit = 64;

// Each collection counts its changes in the low 32 bits above a base of its
// own, so two collections (one freed, one made at its address) never show
// one edition unless one of them changed 2^32 times.
uint64_t NewEditionBase() {
  static std::atomic<uint64_t> collections{0};
  return (collections.fetch_add(1, std::memory_order_relaxed) + 1) << 32;
}

}  // namespace

TQLVMetaObjectDefs::TQLVMetaObjectDefs() : FEdition(NewEditionBase()) {}

TQLVMetaObjectDefs::~TQLVMetaObjectDefs() = default;

TQLVMetaObjectDef* TQLVMetaObjectDefs::Adopt(std::unique_ptr<TQLVMetaObjectDef>& def) {
  NoteChange();
  if (def == nullptr) return nullptr;
  def->LOwner = this;
  return def.get();
}

TQLVMetaObjectDef* TQLVMetaObjectDefs::Append(std::unique_ptr<TQLVMetaObjectDef> def) {
  TQLVMetaObjectDef* result = Adopt(def);
  FDefsList.push_back(std::move(def));
  return result;
}

void TQLVMetaObjectDefs::EraseAt(int32_t index) {
  CheckIndex(index);
  NoteChange();
  FDefsList.erase(FDefsList.begin() + index);
}

TQLVMetaObjectDef* TQLVMetaObjectDefs::InternalAddCreated() {
  std::unique_ptr<TQLVMetaObjectDef> def = CreateItem();
  if (def == nullptr) RaiseQLV(30339, msg::SMethodNotOverrided, {"InternalAddCreated", ClassName()});
  return Append(std::move(def));
}

int32_t TQLVMetaObjectDefs::LoadCount(TStream& stream) {
  Clear();
  FLoadedItemCount = ReadStreamInt32(stream, 10159);
  // Every stored definition takes at least one byte.
  if (FLoadedItemCount < 0 || FLoadedItemCount > StreamBytesLeft(stream))
    RaiseInvalidDefinition(10159, "Count", FLoadedItemCount);
  // Bounded by the stream's bytes, which are in memory already.
  FDefsList.reserve(static_cast<size_t>(FLoadedItemCount));
  return FLoadedItemCount;
}

void TQLVMetaObjectDefs::LoadFromStream(TStream& stream) {
  Clear();
  FLoadedItemCount = ReadStreamInt32(stream, 10159);
  // Nothing follows the count in this form, yet a negative one is no count.
  if (FLoadedItemCount < 0) RaiseInvalidDefinition(10159, "Count", FLoadedItemCount);
}

void TQLVMetaObjectDefs::SaveToStream(TStream& stream) const { WriteStreamInt32(GetCount(), stream, 10158); }

void TQLVMetaObjectDefs::LoadItems(TStream& stream) {
  const int32_t count = LoadCount(stream);
  for (int32_t i = 0; i < count; ++i) {
    std::unique_ptr<TQLVMetaObjectDef> def = CreateItem();
    if (def == nullptr) RaiseQLV(30339, msg::SMethodNotOverrided, {"InternalAddCreated", ClassName()});
    def->LoadFromStream(stream);
    Append(std::move(def));
  }
}

int32_t TQLVMetaObjectDefs::DefinedCount() const {
  int32_t n = 0;
  for (const auto& def : FDefsList)
    if (def != nullptr) ++n;
  return n;
}

void TQLVMetaObjectDefs::SaveItems(TStream& stream) const {
  WriteStreamInt32(DefinedCount(), stream, 10158);
  for (const auto& def : FDefsList)
    if (def != nullptr) def->SaveToStream(stream);
}

void TQLVMetaObjectDefs::Assign(const TQLVMetaObjectDefs& source) {
  if (&source == this) return;
  Clear();
  // A collection copied before and not changed since is known to hold no
  // name twice: tables hand their definitions to every cursor opened.
  const uint64_t sourceEdition = source.FEdition;
  const bool checked = source.FDistinctEdition.load(std::memory_order_relaxed) == sourceEdition;
  // A narrow collection compares each name with the earlier ones by their
  // hashes, building no keys; a wide one keeps the names taken so far, so
  // that no name is compared with all earlier ones.
  const size_t size = source.FDefsList.size();
  FDefsList.reserve(size);
  const bool pairwise = !checked && size <= kPairwiseNameCheckLimit;
  std::unordered_set<std::u16string> taken;
  if (!checked && !pairwise) taken.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    const TQLVMetaObjectDef* def = source.FDefsList[i].get();
    if (def == nullptr) continue;
    if (pairwise) {
      for (size_t j = 0; j < i; ++j) {
        const TQLVMetaObjectDef* earlier = source.FDefsList[j].get();
        if (earlier != nullptr && earlier->HasName(def->Name(), def->NameCRC()))
          RaiseQLV(10424, msg::SDuplicateFieldName, {def->Name()});
      }
    } else if (!checked && !taken.insert(ObjectNameKey(def->Name())).second) {
      RaiseQLV(10424, msg::SDuplicateFieldName, {def->Name()});
    }
    InternalAddCreated()->Assign(*def);
  }
  source.FDistinctEdition.store(sourceEdition, std::memory_order_relaxed);
  FDistinctEdition.store(FEdition, std::memory_order_relaxed);
}

void TQLVMetaObjectDefs::Add(std::unique_ptr<TQLVMetaObjectDef> def) { Append(std::move(def)); }

void TQLVMetaObjectDefs::Delete(int32_t index) { EraseAt(index); }

void TQLVMetaObjectDefs::Insert(int32_t index, std::unique_ptr<TQLVMetaObjectDef> def) {
  if (index < 0 || index > GetCount()) throw std::out_of_range("List index out of bounds");
  Adopt(def);
  FDefsList.insert(FDefsList.begin() + index, std::move(def));
}

void TQLVMetaObjectDefs::Move(int32_t curIndex, int32_t newIndex) {
  CheckIndex(curIndex);
  CheckIndex(newIndex);
  if (curIndex == newIndex) return;
  NoteChange();
  std::unique_ptr<TQLVMetaObjectDef> def = std::move(FDefsList[static_cast<size_t>(curIndex)]);
  FDefsList.erase(FDefsList.begin() + curIndex);
  FDefsList.insert(FDefsList.begin() + newIndex, std::move(def));
}

void TQLVMetaObjectDefs::Clear() {
  NoteChange();
  FDefsList.clear();
}

void TQLVMetaObjectDefs::CheckIndex(int32_t index) const {
  if (index < 0 || index >= GetCount()) RaiseIndexOutOfBounds();
}

void TQLVMetaObjectDefs::RaiseIndexOutOfBounds() { throw std::out_of_range("List index out of bounds"); }

void TQLVMetaObjectDefs::SetDef(int32_t index, std::unique_ptr<TQLVMetaObjectDef> value) {
  CheckIndex(index);
  Adopt(value);
  FDefsList[static_cast<size_t>(index)] = std::move(value);
}

int32_t TQLVMetaObjectDefs::GetDefNumberByName(std::u16string_view name) const {
  return GetDefNumberByName(name, WideNameCRC(name, true));
}

int32_t TQLVMetaObjectDefs::GetDefNumberByName(std::u16string_view name, uint32_t nameCRC) const {
  for (size_t i = 0; i < FDefsList.size(); ++i)
    if (FDefsList[i] != nullptr && FDefsList[i]->HasName(name, nameCRC)) return static_cast<int32_t>(i);
  return -1;
}

int32_t TQLVMetaObjectDefs::GetDefNumberByCRC(uint32_t crc) const {
  for (size_t i = 0; i < FDefsList.size(); ++i)
    if (FDefsList[i] != nullptr && FDefsList[i]->NameCRC() == crc) return static_cast<int32_t>(i);
  return -1;
}

int32_t TQLVMetaObjectDefs::GetDefNumberByObjectId(int32_t id) const {
  for (size_t i = 0; i < FDefsList.size(); ++i)
    if (FDefsList[i] != nullptr && FDefsList[i]->ObjectID() == id) return static_cast<int32_t>(i);
  return -1;
}

TQLVMetaObjectDef* TQLVMetaObjectDefs::GetDefByName(std::u16string_view name) const {
  const int32_t i = GetDefNumberByName(name);
  return i < 0 ? nullptr : FDefsList[static_cast<size_t>(i)].get();
}

TQLVMetaObjectDef* TQLVMetaObjectDefs::GetDefByObjectId(int32_t id) const {
  const int32_t i = GetDefNumberByObjectId(id);
  return i < 0 ? nullptr : FDefsList[static_cast<size_t>(i)].get();
}

// ---- Views ----

bool TQLVViewDefs::FindChildren(std::u16string_view name) const {
  for (const auto& def : Items())
    if (def != nullptr && static_cast<const TQLVViewDef&>(*def).FindChildByName(name)) return true;
  return false;
}

void TQLVViewDefs::DeleteChildren(std::u16string_view name) {
  for (int32_t i = GetCount() - 1; i >= 0; --i) {
    const auto* view = static_cast<const TQLVViewDef*>(Items()[static_cast<size_t>(i)].get());
    if (view != nullptr && view->FindChildByName(name)) Delete(i);
  }
}

}  // namespace qlv
