/*
 * Keeps a database's sequence definitions: finds or creates them, hands out their values, invents
 * free names and stores them in a stream. The definitions are shared, while the last value a
 * session received is kept in that session under the sequence's name. GetLastVal therefore answers
 * only after one of the two GetNextVal forms has run in the same session.
 */
#include "engine/tables/QLVSequenceManager.h"

#include <string>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/schema/QLVMetaObjectDef.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVTableManagerMessages.h"
#include "platform/os/QLVRandom.h"

namespace qlv {

namespace {

// Name, ObjectID, type, four Int64 and the cycle flag: the least a stored
// sequence definition takes.
constexpr int64_t kMinStoredSequenceSize = 4 + 4 + 1 + 4 * 8 + 1;

// Random suffixes tried before the free one is searched for in order.
constexpr int32_t kRandomNameTries = 1000;
// The search in order covers suffixes 0 to 65534.
constexpr int32_t kNameSuffixRange = 65535;

std::u16string WithSuffix(const std::u16string& base, int32_t suffix) {
  std::u16string name = base;
  for (char c : std::to_string(suffix)) name.push_back(static_cast<char16_t>(c));
  return name;
}

}  // namespace

TQLVBaseSequenceManager::TQLVBaseSequenceManager(TQLVDatabaseData* databaseData) : FDatabaseData(databaseData) {}

// Null for an unknown ID; each caller raises its own error code. The cast relies on the list
// holding nothing but TQLVSequenceDef objects.
TQLVSequenceDef* TQLVBaseSequenceManager::FindSequence(int32_t sequenceID) const {
  return static_cast<TQLVSequenceDef*>(FSequenceDefs.GetDefByObjectId(sequenceID));
}

TQLVSequenceDef* TQLVBaseSequenceManager::GetOrCreateSequenceDefByName(std::u16string_view sequenceName) {
  if (TQLVSequenceDef* found = FSequenceDefs.GetSequenceDefByName(sequenceName)) return found;
  auto def = std::make_unique<TQLVSequenceDef>();
  def->SetName(sequenceName);
  // The ID is taken before the definition joins the list, so a failure here leaves the list
  // unchanged.
  def->SetObjectID(NewObjectID());
  TQLVSequenceDef* result = def.get();
  FSequenceDefs.Add(std::move(def));
  return result;
}

TQLVSequenceDef* TQLVBaseSequenceManager::GetSequenceDef(int32_t sequenceID) const {
  TQLVSequenceDef* def = FindSequence(sequenceID);
  if (def == nullptr) RaiseQLV(30013, msg::SSequenceNotFound, {sequenceID});
  return def;
}

int64_t TQLVBaseSequenceManager::GetNextVal(TQLVBaseSession& session, int32_t sequenceID) {
  TQLVSequenceDef* def = FindSequence(sequenceID);
  if (def == nullptr) RaiseQLV(30010, msg::SSequenceNotFound, {sequenceID});
  const int64_t value = def->GetNextVal();
  session.SetSequenceValue(def->Name(), value);
  return value;
}

void TQLVBaseSequenceManager::GetNextVal(TQLVBaseSession& session, int32_t sequenceID, int64_t value) {
  TQLVSequenceDef* def = FindSequence(sequenceID);
  if (def == nullptr) RaiseQLV(12296, msg::SSequenceNotFound, {sequenceID});
  // The shared value moves only in the sequence's own direction. With increment 1 and last value
  // 10, a given 15 makes it 15, while 7 leaves it at 10; the session records the given value
  // either way.
  if (def->FIncrement > 0 ? value > def->FLastValue : value < def->FLastValue) def->FLastValue = value;
  session.SetSequenceValue(def->Name(), value);
}

int64_t TQLVBaseSequenceManager::GetLastVal(const TQLVBaseSession& session, int32_t sequenceID) const {
  const TQLVSequenceDef* def = FindSequence(sequenceID);
  if (def == nullptr) RaiseQLV(30011, msg::SSequenceNotFound, {sequenceID});
  const auto* value = dynamic_cast<const TQLVSessionNamedObjectSequenceValue*>(session.GetNamedObject(def->Name()));
  // Also raised when the session holds an object of another kind under this name.
  if (value == nullptr) RaiseQLV(30012, msg::SNoSequenceLastValue, {def->Name()});
  return value->Value();
}

// An autoinc column Id of table Orders gives $S_Autoinc$Orders$Id, with a number appended if that
// is taken. The name is not reserved: until a definition with it is added, a second call may
// return the same one.
std::u16string TQLVBaseSequenceManager::GenerateSequenceName(bool isAutoinc, std::u16string_view columnName,
                                                             std::u16string_view tableName) const {
  std::u16string base = u"$";
  base += isAutoinc ? u"S_Autoinc" : u"S_Linked";
  base += u"$";
  base += tableName;
  base += u"$";
  base += columnName;
  auto taken = [this](const std::u16string& name) { return FSequenceDefs.GetDefNumberByName(name) >= 0; };
  if (!taken(base)) return base;
  for (int32_t i = 0; i < kRandomNameTries; ++i) {
    std::u16string name = WithSuffix(base, RandomInt(kNameSuffixRange));
    if (!taken(name)) return name;
  }
  // Random tries keep failing only when nearly every suffix is taken: a
  // search in order then ends where a random one might never.
  for (int32_t suffix = 0; suffix < kNameSuffixRange; ++suffix) {
    std::u16string name = WithSuffix(base, suffix);
    if (!taken(name)) return name;
  }
  RaiseQLV(50171, msg::SNoFreeSequenceName, {base});
}

void TQLVBaseSequenceManager::LoadFromStream(TStream& stream) {
  // The old definitions go first, so a load that fails later does not bring them back.
  FSequenceDefs.Clear();
  const int32_t count = ReadStreamInt32(stream, 10218);
  // Checked before the loop, so a damaged count cannot start a huge load. A stored definition
  // takes at least 42 bytes, so 420 bytes left allow a count of 10 at most.
  if (count < 0 || count > StreamBytesLeft(stream) / kMinStoredSequenceSize)
    RaiseInvalidDefinition(10218, "Count", count);
  for (int32_t i = 0; i < count; ++i) {
    auto def = std::make_unique<TQLVSequenceDef>();
    def->LoadFromStream(stream);
    FSequenceDefs.Add(std::move(def));
  }
}

void TQLVBaseSequenceManager::SaveToStream(TStream& stream) const {
  int32_t count = 0;
  // Empty slots are not written, so they must not be counted: LoadFromStream reads exactly as many
  // definitions as the count says.
  for (int32_t i = 0; i < FSequenceDefs.Count(); ++i)
    if (FSequenceDefs.GetDef(i) != nullptr) ++count;
  WriteStreamInt32(count, stream, 10205);
  for (int32_t i = 0; i < FSequenceDefs.Count(); ++i)
    if (const TQLVSequenceDef* def = FSequenceDefs.GetDef(i)) def->SaveToStream(stream);
}

int32_t TQLVBaseSequenceManager::NewObjectID() {
  // A manager without database data can still find and load sequences; only creating one needs it.
  if (FDatabaseData == nullptr) RaiseQLV(50175, msg::SNilPointer);
  return FDatabaseData->GetNewObjectId();
}

}  // namespace qlv
