// The sequence block and the index block of a table stream, read by the
// table's sequence and index managers. What loads saves back to the bytes it
// came from; loaded index definitions can all be given roots and dropped
// again, leaving no definition and no index open, whatever their names and
// object IDs.
#include <cstring>
#include <memory>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVPageArray.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVSequenceManager.h"
#include "support/RecordingIndex.h"

namespace qlv::fuzz {

namespace {

// The indexes only need a table to belong to; nothing here reaches it.
TQLVTableData* StandInTable() {
  alignas(std::max_align_t) static unsigned char standIn[64];
  return reinterpret_cast<TQLVTableData*>(standIn);
}

class TFuzzSequenceManager : public TQLVBaseSequenceManager {
 public:
  TFuzzSequenceManager() : TQLVBaseSequenceManager(nullptr) {}

 protected:
  int32_t NewObjectID() override { return FNextID++; }

 private:
  int32_t FNextID = 1;
};

// The page manager's part of the stream is one Int32 here; pages come from
// a counter.
class TFuzzIndexManager : public TQLVBaseIndexManager {
 public:
  explicit TFuzzIndexManager(test::TRecordingIndexLog& log) : TQLVBaseIndexManager(StandInTable()) {
    SetIndexFactory(test::RecordingIndexFactory(log));
  }
  int32_t FPageManagerPart = 0;

 protected:
  int32_t NewObjectID() override { return FNextID++; }
  void AddIndexPages(TQLVPageArray& pages, int32_t count, int32_t) override {
    for (int32_t i = 0; i < count; ++i) pages.Append(FNextPage++);
  }
  void ReadStoredRecord(TQLVNavigationInfo& navigationInfo) override { navigationInfo.GetRecordResult = grrError; }
  void LoadPageManagerFromStream(TStream& stream) override { FPageManagerPart = ReadStreamInt32(stream, 1); }
  void SavePageManagerToStream(TStream& stream) override { WriteStreamInt32(FPageManagerPart, stream, 2); }

 private:
  int32_t FNextID = 1;
  int32_t FNextPage = 1;
};

void FuzzSequences(std::span<const uint8_t> bytes) {
  TQLVMemoryStream in;
  Fill(in, bytes);
  TFuzzSequenceManager loaded;
  try {
    loaded.LoadFromStream(in);
  } catch (const EQLVException&) { return; }
  const auto used = static_cast<size_t>(in.Position());
  Expect(used <= bytes.size(), "a load reads no more than the stream holds");
  const Bytes saved = Saved([&](TStream& s) { loaded.SaveToStream(s); });
  Expect(saved == Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used)),
         "a sequence block saves back to its bytes");
  // Every loaded sequence is found by its object ID.
  for (int32_t i = 0; i < loaded.SequenceDefs().Count(); ++i) {
    const int32_t id = loaded.SequenceDefs().GetDef(i)->ObjectID();
    Expect(loaded.GetSequenceDef(id)->ObjectID() == id, "a sequence is found by its object ID");
  }
}

void FuzzIndexes(std::span<const uint8_t> bytes) {
  test::TRecordingIndexLog log;
  TQLVMemoryStream in;
  Fill(in, bytes);
  TFuzzIndexManager loaded(log);
  try {
    loaded.LoadFromStream(in);
  } catch (const EQLVException&) { return; }
  const auto used = static_cast<size_t>(in.Position());
  Expect(used <= bytes.size(), "a load reads no more than the stream holds");
  const Bytes saved = Saved([&](TStream& s) { loaded.SaveToStream(s); });
  Expect(saved == Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(used)),
         "an index block saves back to its bytes");

  loaded.CreateAllIndexes(1);
  Expect(loaded.OpenIndexCount() == 0, "building roots leaves no index open");
  loaded.DropAllIndexes(1);
  Expect(loaded.IndexDefs().Count() == 0, "dropping all leaves no definition");
  Expect(loaded.OpenIndexCount() == 0, "dropping leaves no index open");
}

Bytes Tagged(uint8_t tag, const Bytes& stream) {
  Bytes b{tag};
  Put(b, stream);
  return b;
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  TFuzzSequenceManager sequences;
  TQLVSequenceDef* id = sequences.GetOrCreateSequenceDefByName(u"$S_Autoinc$ENTRIES$ID");
  id->FLastValue = 41;
  TQLVSequenceDef* down = sequences.GetOrCreateSequenceDefByName(u"$S_Autoinc$ENTRIES$RANK");
  down->FIncrement = -1;
  down->FMinValue = -100;
  down->FCycled = 0;
  seeds.push_back(Tagged(0, Saved([&](TStream& s) { sequences.SaveToStream(s); })));
  seeds.push_back(Tagged(0, Bytes(4, 0)));

  test::TRecordingIndexLog log;
  TFuzzIndexManager indexes(log);
  TQLVIndexDef* pk = indexes.IndexDefs().AddCreated();
  pk->SetName(u"PK_ENTRIES");
  pk->SetObjectID(7);
  pk->FPrimary = pk->FUnique = 1;
  pk->FRootPageNo = 3;
  pk->AssignByNames({"ID"}, {"ASC"}, {"CASE"});
  TQLVIndexDef* byName = indexes.IndexDefs().AddCreated();
  byName->SetName(u"BY_NAME");
  byName->SetObjectID(7);  // the same ID twice: a damaged file may say so
  byName->AssignByNames({"NAME", "ID"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"});
  indexes.FPageManagerPart = 0x11223344;
  seeds.push_back(Tagged(1, Saved([&](TStream& s) { indexes.SaveToStream(s); })));
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const bool indexes = in.Flag();
  const auto bytes = in.Rest();
  if (indexes) {
    FuzzIndexes(bytes);
  } else {
    FuzzSequences(bytes);
  }
}

}  // namespace qlv::fuzz
