// The stored-function catalog block of any bytes, with its header or, as a
// database file keeps it, with Count given apart. Only engine errors may
// come out, nothing is sized by a count the bytes cannot hold, a loaded
// catalog holds Count names and texts, and it saves to a block that loads
// and saves back to the same bytes.
#include <cstdint>
#include <string>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/sql/QLVStoredFunction.h"
#include "engine/sql/QLVStoredFunctionManager.h"
#include "engine/values/QLVSQLParams.h"

namespace qlv::fuzz {

namespace {

class TFuzzCatalog final : public TQLVStoredFunctionManager {
 public:
  // A routine compiled by hand: the block keeps only its name and text.
  void Add(std::u16string_view name, std::u16string_view text) {
    CreateStoredFunction(new TQLVStoredFunction(name, nullptr, 0, bftUnknown, 0), text);
  }
  void SetCount(int32_t count) { FHeader.Count = count; }
};

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  TFuzzCatalog catalog;
  seeds.push_back(Bytes{0});
  seeds.back().insert(seeds.back().end(), 4, 0);
  Put(seeds.back(), Saved([&](TStream& s) { catalog.Save(s); }));
  catalog.Add(u"f", u"CREATE FUNCTION f(): INTEGER;BEGIN RESULT := 1;END;");
  catalog.Add(u"Name \u0416", u"CREATE PROCEDURE [Name \u0416];BEGIN END;");
  for (uint8_t skip : {0, 1}) {
    Bytes b{skip, 2, 0, 0, 0};
    TQLVMemoryStream ms;
    catalog.Save(ms, skip != 0);
    Put(b, StreamBytes(ms));
    seeds.push_back(b);
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const bool skipHeader = in.Flag();
  const int32_t count = in.Int<int32_t>();
  TQLVMemoryStream stream;
  Fill(stream, in.Rest());
  TFuzzCatalog catalog;
  catalog.SetCount(count);
  try {
    catalog.Load(stream, skipHeader);
  } catch (const EQLVException&) { return; }
  TQLVWideStringList names, texts;
  catalog.GetStoredFunctions(&names, &texts, false);
  Expect(names.Count() == catalog.Header().Count && texts.Count() == names.Count(),
         "a loaded catalog holds Count names and texts");
  const Bytes saved = Saved([&](TStream& s) { catalog.Save(s); });
  TQLVMemoryStream again;
  Fill(again, saved);
  TFuzzCatalog copy;
  copy.Load(again, false);
  Expect(Saved([&](TStream& s) { copy.Save(s); }) == saved, "a saved catalog loads and saves back the same");
}

}  // namespace qlv::fuzz
