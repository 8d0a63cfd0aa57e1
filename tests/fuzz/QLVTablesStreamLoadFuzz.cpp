// Tables streams as the database component loads them: an Int32 count,
// then table streams carrying their names. A stream either loads or raises
// the engine's or the dataset framework's error; it never reads past its
// end, and the tables it made save and load again into another database.
#include <vector>

#include "ComponentsFuzzSupport.h"
#include "engine/containers/QLVWideStringList.h"

namespace qlv::fuzz {

std::vector<Bytes> Seeds() {
  StartComponentsOnce();
  std::vector<Bytes> seeds;
  TFuzzMemoryDatabase source("FZSEED");
  seeds.push_back(Saved([&](TStream& s) { source->SaveAllTablesToStream(s, caNone, 1, 102400); }));
  source.AddSeedTables(5);
  for (TCompressionAlgorithm algorithm : {caNone, caZLIB, caBZIP})
    seeds.push_back(Saved([&](TStream& s) { source->SaveAllTablesToStream(s, algorithm, 1, 512); }));
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  StartComponentsOnce();
  TQLVMemoryStream in;
  Fill(in, data);
  TFuzzMemoryDatabase target("FZLOAD");
  try {
    target->LoadAllTablesFromStream(in);
  } catch (const EQLVException&) {
  } catch (const EDatabaseError&) {}
  Expect(in.Position() <= static_cast<int64_t>(data.size()), "a load reads no more than the stream holds");

  // Whatever loaded is whole: it saves, and loads into another database.
  TQLVWideStringList names;
  target->GetTablesList(&names);
  const Bytes saved = Saved([&](TStream& s) { target->SaveTablesToStream(&names, s, caNone, 1, 102400); });
  TFuzzMemoryDatabase copy("FZCOPY");
  TQLVMemoryStream again;
  Fill(again, saved);
  copy->LoadAllTablesFromStream(again);
  TQLVWideStringList copied;
  copy->GetTablesList(&copied);
  Expect(copied.Count() == names.Count(), "every loaded table loads again");
}

}  // namespace qlv::fuzz
