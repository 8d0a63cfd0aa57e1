// In-memory database images as the database component loads them over a
// database with an open table. An image either replaces the database or
// raises the engine's error and leaves the database, its open table and the
// registry of databases as they were.
#include <vector>

#include "ComponentsFuzzSupport.h"
#include "engine/tables/QLVDatabaseData.h"

namespace qlv::fuzz {

namespace {

size_t RegistrySize() {
  const size_t size = DatabaseDataList().LockList().size();
  DatabaseDataList().UnlockList();
  return size;
}

}  // namespace

std::vector<Bytes> Seeds() {
  StartComponentsOnce();
  std::vector<Bytes> seeds;
  TFuzzMemoryDatabase source("FZSEED");
  seeds.push_back(Saved([&](TStream& s) { source->SaveDatabaseToStream(s, caNone, 1, 102400); }));
  source.AddSeedTables(6);
  for (TCompressionAlgorithm algorithm : {caNone, caZLIB, caPPM})
    seeds.push_back(Saved([&](TStream& s) { source->SaveDatabaseToStream(s, algorithm, 1, 256); }));
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  StartComponentsOnce();
  TFuzzMemoryDatabase target("FZIMAGE");
  target.AddSeedTables(3);
  target->Open();
  std::unique_ptr<TQLVTable> open = target.Table(u"ITEMS");
  open->Open();
  open->Last();
  const size_t registry = RegistrySize();
  TQLVMemoryStream in;
  Fill(in, data);
  bool loaded = true;
  try {
    target->LoadDatabaseFromStream(in);
  } catch (const EQLVException&) { loaded = false; }
  Expect(RegistrySize() == registry, "no scratch database stays behind");
  Expect(target->Connected(), "the component is connected again");
  if (!loaded) {
    Expect(open->Active(), "a failed load leaves the open table open");
    Expect(open->RecordCount() == 3, "a failed load leaves the rows");
    Expect(open->FieldByName("ID").AsInteger() == 3, "a failed load leaves the record shown");
  }
  open.reset();
}

}  // namespace qlv::fuzz
