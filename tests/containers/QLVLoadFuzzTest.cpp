// Damaged input for every stream loader of the runtime containers: each
// input either loads or raises EQLVException; a crash, a hang, a huge
// allocation or a sanitizer report is a failure.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/containers/QLVBitsArray.h"
#include "engine/containers/QLVObjectNameArray.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using Bytes = std::vector<uint8_t>;

// load reads a stream into a fresh object and, except for the plain strings, goes on to use that
// object, because a bad length accepted by the loader may do harm just at the next access.
struct Loader {
  const char* name;
  Bytes valid;  // a well-formed stream to damage
  std::function<void(TStream&)> load;
};

Bytes Saved(const std::function<void(TStream&)>& save) {
  TQLVMemoryStream s;
  save(s);
  return test::StreamBytes(s);
}

std::vector<Loader> Loaders() {
  std::vector<Loader> loaders;
  loaders.push_back({"object-name array", Saved([](TStream& s) {
                       TQLVObjectNameArray a;
                       a.Add(u"TABLE1");
                       a.Add(u"");
                       a.Add(u"comment \u0416");
                       a.SaveToStream(s, false);
                     }),
                     [](TStream& s) {
                       TQLVObjectNameArray a;
                       a.LoadFromStream(s);
                       // Reads, grows, rewrites and deletes, so that the offsets taken from the
                       // stream are followed. Add makes the count at least 1; a count above 1
                       // means that a loaded entry is there for SetString.
                       for (int32_t i = 0; i < a.Count(); ++i) a.GetString(i);
                       a.Add(u"more");
                       if (a.Count() > 1) a.SetString(0, u"changed after load");
                       a.Delete(0);
                     }});
  loaders.push_back({"bit array", Saved([](TStream& s) {
                       TQLVBitsArray b;
                       // 77 bits fill nine bytes and five bits of a tenth, so the stored form ends
                       // in a part-used byte.
                       b.SetSize(77);
                       for (int i = 0; i < 77; i += 3) b.SetBit(i, true);
                       b.SaveToStream(s);
                     }),
                     [](TStream& s) {
                       TQLVBitsArray b;
                       b.LoadFromStream(s);
                       int32_t n;
                       b.Find(false, n);
                       b.Find(true, n);
                       // An empty array has no last bit, hence the test. Nine more bits reach at
                       // least one new byte whatever the size was.
                       if (b.Size() > 0) b.SetBit(b.Size() - 1, true);
                       b.SetSize(b.Size() + 9);
                     }});
  loaders.push_back({"wide-string list", Saved([](TStream& s) {
                       TQLVWideStringList l;
                       l.SetText(u"SELECT *\r\nFROM \u0416\r\nWHERE x = 1");
                       l.SaveToStream(s);
                     }),
                     [](TStream& s) {
                       TQLVWideStringList l;
                       l.LoadFromStream(s);
                       l.GetText();
                       TQLVMemoryStream out;
                       l.SaveToStream(out);
                     }});
  loaders.push_back({"wide strings and Booleans", Saved([](TStream& s) {
                       WriteStreamWideString(u"name", s, 1);
                       WriteStreamBoolean(true, s, 1);
                       WriteStreamWideString(u"", s, 1);
                     }),
                     [](TStream& s) {
                       std::u16string t;
                       bool b;
                       ReadStreamWideString(t, s, 1);
                       ReadStreamBoolean(b, s, 1);
                       ReadStreamWideString(t, s, 1);
                     }});
  loaders.push_back({"memory stream", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, [](TStream& s) {
                       TQLVMemoryStream m;
                       m.SetBlockSize(4);
                       m.LoadFromStream(s);
                       const int64_t size = s.Size();
                       const auto b = static_cast<int64_t>(m.StreamSize() > 0 ? m.Buffer()[0] : 0);
                       // The arguments come from the first loaded byte. With the valid input b is
                       // 1 and size is 9, giving 1 % 11 = 1 and 1 % 5 = 1; a first byte of 10
                       // gives size + 1, past the end. Adding 2 also keeps the divisor above zero
                       // for an empty stream.
                       m.LoadFromStreamWithPosition(s, b % (size + 2), b % 5);
                     }});
  return loaders;
}

void Feed(const Loader& loader, const Bytes& bytes) {
  TQLVMemoryStream s;
  test::FillStream(s, bytes);
  // An EQLVException is an accepted answer; an exception of another kind passes through and fails
  // the test.
  try {
    loader.load(s);
  } catch (const EQLVException&) {}
}

TEST(LoadFuzz, TruncatedInputs) {
  for (const Loader& loader : Loaders()) {
    SCOPED_TRACE(loader.name);
    // Runs from the empty stream up to the undamaged one, which is included.
    for (size_t n = 0; n <= loader.valid.size(); ++n)
      Feed(loader, Bytes(loader.valid.begin(), loader.valid.begin() + n));
  }
}

TEST(LoadFuzz, DamagedAndRandomInputs) {
  // The fixed seed repeats the same inputs on each run, so a failing round can be found again.
  std::mt19937 rng(2024);
  for (const Loader& loader : Loaders()) {
    SCOPED_TRACE(loader.name);
    for (int round = 0; round < 3000; ++round) {
      Bytes b = loader.valid;
      if (round % 3 == 0) {
        // Pure noise of random length.
        b.resize(rng() % 64);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
      } else {
        // A few byte changes, biased towards the counts at the front and
        // the extreme values that make lengths overflow.
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips && !b.empty(); ++f) {
          // Half of the changes fall within the first 12 bytes; min keeps the position inside
          // shorter streams.
          const size_t at = (rng() % 2 == 0) ? rng() % std::min<size_t>(b.size(), 12) : rng() % b.size();
          static const uint8_t extremes[] = {0x00, 0xFF, 0x7F, 0x80, 0x01};
          // Half of the values are extremes: 0xFF as the top byte of a 32-bit count makes it
          // negative, and 0x7F brings it close to 2^31.
          b[at] = (rng() % 2 == 0) ? extremes[rng() % 5] : static_cast<uint8_t>(rng());
        }
        // A quarter of the edited inputs are also cut, to a length from 0 to the full size; the +
        // 1 is what admits the full size.
        if (rng() % 4 == 0) b.resize(rng() % (b.size() + 1));
      }
      Feed(loader, b);
    }
  }
}

}  // namespace
}  // namespace qlv
