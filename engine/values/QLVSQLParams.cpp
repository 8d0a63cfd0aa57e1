/*
 * A statement's parameters, each a variant with a name, are held in an ordered list that owns
 * them. Every name set through SetName is stored with its hash, and lookups compare hashes before
 * names. Streams hold the count, then for each parameter its name followed by its value, so
 * loading and saving must keep the same order. The list also converts to and from a single
 * platform variant.
 */
#include "engine/values/QLVSQLParams.h"

#include <utility>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "platform/os/QLVText.h"

namespace qlv {

// ---- TQLVSQLParam ----

TQLVSQLParam::TQLVSQLParam() : TQLVVariant(bftUnknown) {}

// The name has to be wiped here, before the string member frees its memory.
TQLVSQLParam::~TQLVSQLParam() { WipeWideString(FName, false); }

void TQLVSQLParam::SetName(std::u16string_view name) {
  // The new name is copied before the old one is wiped: it may be a view of it.
  std::u16string fresh(name);
  // The move below may release the old buffer, after which its characters could no longer be
  // reached for wiping.
  WipeWideString(FName, false);
  FName = std::move(fresh);
  // GetParamIndexByName hashes with the same flag; the two must agree or no name is found.
  FNameCRC = WideNameCRC(FName, true);
}

// The name is copied only when asked for and when the source is itself a parameter; a plain
// variant or nullptr leaves the present name in place.
void TQLVSQLParam::Assign(const TQLVVariant* source, bool copyDataFlag, bool assignName) {
  TQLVVariant::Assign(source, copyDataFlag, false);
  if (!assignName) return;
  if (const auto* param = dynamic_cast<const TQLVSQLParam*>(source)) {
    if (param != this) SetName(param->FName);
  }
}

void TQLVSQLParam::LoadFromStream(TStream& stream) {
  WipeWideString(FName, false);
  // Name and hash are cleared together, so a failed read leaves no hash of the old name behind.
  FNameCRC = 0;
  std::u16string name;
  ReadStreamWideString(name, stream, 11191);
  SetName(name);
  // SetName took its own copy, so this one is wiped too.
  WipeWideString(name, false);
  TQLVVariant::LoadFromStream(stream);
}

void TQLVSQLParam::SaveToStream(TStream& stream) const {
  WriteStreamWideString(FName, stream, 11193);
  TQLVVariant::SaveToStream(stream);
}

// ---- TQLVSQLParams ----

TQLVSQLParams::TQLVSQLParams() { FParamList.reserve(10); }

TQLVSQLParams::~TQLVSQLParams() { Clear(); }

void TQLVSQLParams::RaiseIndexError(int32_t index) const {
  RaiseQLV(11611, msg::SInvalidListIndex, {index, Count()});
}

// Takes ownership and frees the parameter it replaces, so pointers to that one become invalid. It
// cannot append: an index equal to Count() is refused. Both checks come before the store, so a
// refusal leaves the list as it was.
void TQLVSQLParams::SetValue(int32_t index, std::unique_ptr<TQLVSQLParam> value) {
  if (index < 0 || index >= Count()) RaiseQLV(11610, msg::SInvalidListIndex, {index, Count()});
  if (value == nullptr) RaiseQLV(12092, msg::SNilPointer);
  FParamList[static_cast<size_t>(index)] = std::move(value);
}

// The list keeps ownership. Growth moves only the owning pointers, so the result stays valid until
// the parameter is replaced or the list is cleared.
TQLVSQLParam* TQLVSQLParams::AddCreated() {
  FParamList.push_back(std::make_unique<TQLVSQLParam>());
  return FParamList.back().get();
}

void TQLVSQLParams::Clear() {
  // Parameters release their names and buffers without raising, so freeing
  // one never stops the others.
  FParamList.clear();
}

void TQLVSQLParams::Assign(const TQLVSQLParams* source) {
  if (source == nullptr) RaiseQLV(12092, msg::SNilPointer);
  // Without this test, Clear would empty the source before it is copied.
  if (source == this) return;
  Clear();
  for (const auto& param : source->FParamList) AddCreated()->Assign(param.get(), true, true);
}

// Returns the first match, or -1. Different names can share a hash, so a hit is confirmed by
// length and upper-cased text.
int32_t TQLVSQLParams::GetParamIndexByName(std::u16string_view name) const {
  const uint32_t crc = WideNameCRC(name, true);
  std::u16string upper;  // computed on the first hash match only
  for (size_t i = 0; i < FParamList.size(); ++i) {
    const TQLVSQLParam& p = *FParamList[i];
    if (p.NameCRC() != crc) continue;
    if (upper.empty() && !name.empty()) upper = WideUpperCase(name);
    if (p.Name().size() == name.size() && WideUpperCase(p.Name()) == upper) return static_cast<int32_t>(i);
  }
  return -1;
}

TQLVSQLParam* TQLVSQLParams::GetParamByName(std::u16string_view name) const {
  const int32_t i = GetParamIndexByName(name);
  return i < 0 ? nullptr : FParamList[static_cast<size_t>(i)].get();
}

// Trusts the hash alone; it must come from WideNameCRC with the flag SetName uses.
int32_t TQLVSQLParams::FindByNameCRC(uint32_t nameCRC) const {
  for (size_t i = 0; i < FParamList.size(); ++i)
    if (FParamList[i]->NameCRC() == nameCRC) return static_cast<int32_t>(i);
  return -1;
}

void TQLVSQLParams::LoadFromStream(TStream& stream) {
  // Read before Clear, so a failure here keeps the old list. A count of zero or less gives an
  // empty list.
  const int32_t count = ReadStreamInt32(stream, 11188);
  Clear();
  // Parameters are read one by one: a count larger than the stream holds
  // fails on the first missing one instead of reserving room for it.
  for (int32_t i = 0; i < count; ++i) AddCreated()->LoadFromStream(stream);
}

void TQLVSQLParams::SaveToStream(TStream& stream) const {
  WriteStreamInt32(Count(), stream, 11189);
  for (const auto& param : FParamList) param->SaveToStream(stream);
}

// Each position enters the hash, cut to 8 bits, so parameter 256 is combined with 0 like the
// first. An empty list gives kEmptyHash.
uint32_t TQLVSQLParams::GetHashValue() const {
  uint32_t h = kEmptyHash;
  for (size_t i = 0; i < FParamList.size(); ++i)
    h = CombineHash32(h, FParamList[i]->GetBinaryHash(), static_cast<uint8_t>(i));
  return h;
}

// The shape depends on the count: null for none, the bare value for one, an array from two on.
TQLVPlatformVariant TQLVSQLParams::AsVariant() const {
  if (FParamList.empty()) return TQLVPlatformVariant::Null();
  if (FParamList.size() == 1) return FParamList.front()->AsVariant();
  std::vector<TQLVPlatformVariant> items;
  items.reserve(FParamList.size());
  for (const auto& param : FParamList) items.push_back(param->AsVariant());
  return TQLVPlatformVariant::VariantArray(std::move(items), 0);
}

void TQLVSQLParams::SetAsVariant(const TQLVPlatformVariant& value) {
  if (value.IsNull()) {
    Clear();
    return;
  }
  if (value.VarType() == varVariantArray) {
    const auto& items = value.Array().Items;
    while (FParamList.size() < items.size()) AddCreated();
    // The list grows to fit but does not shrink: three items set on five parameters leave the last
    // two untouched.
    for (size_t i = 0; i < items.size(); ++i) FParamList[i]->SetAsVariant(items[i]);
    return;
  }
  // A single value goes to the first parameter, and any others keep theirs.
  if (FParamList.empty()) AddCreated();
  FParamList.front()->SetAsVariant(value);
}

}  // namespace qlv
