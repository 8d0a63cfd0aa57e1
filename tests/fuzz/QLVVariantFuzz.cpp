// Typed values from their stream form. A value that loads saves back to the
// bytes it came from (a present value of size 0 or less reads as, and saves
// as, a null), loads again to the same value, and its owned and linked
// copies keep its bytes and hash.
#include <cmath>
#include <cstring>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/values/QLVVariant.h"

namespace qlv::fuzz {

namespace {

bool SameValue(const TQLVVariant& a, const TQLVVariant& b) {
  if (a.DataType() != b.DataType() || a.IsNull() != b.IsNull() || a.NullFlag() != b.NullFlag()) return false;
  if (a.IsNull()) return true;
  return a.DataSize() == b.DataSize() && std::memcmp(a.PData(), b.PData(), static_cast<size_t>(a.DataSize())) == 0;
}

bool IsNaN(const TQLVVariant& v) {
  switch (v.DataType()) {
    case bftSingle:
    case bftDouble:
    case bftExtended:
    case bftCurrency: return std::isnan(v.AsExtended());
    default: return false;
  }
}

Bytes SavedValue(const TQLVVariant& v) {
  return Saved([&](TStream& s) { v.SaveToStream(s); });
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  auto add = [&](auto&& set, TQLVBaseFieldType type = bftUnknown) {
    TQLVVariant v(type);
    set(v);
    seeds.push_back(SavedValue(v));
  };
  add([](TQLVVariant& v) { v.SetAsInteger(-123456); });
  add([](TQLVVariant& v) { v.SetAsInt64(INT64_MIN); });
  add([](TQLVVariant& v) { v.SetAsSmallint(7); }, bftUnsignedInt16);
  add([](TQLVVariant& v) { v.SetAsDouble(-0.1); });
  add([](TQLVVariant& v) { v.SetAsExtended(1e300L); }, bftExtended);
  add([](TQLVVariant& v) { v.SetAsCurrency(12.3456); }, bftCurrency);
  add([](TQLVVariant& v) { v.SetAsString("vault entry"); });
  add([](TQLVVariant& v) { v.SetAsWideString(u"\u0416 wide"); });
  add([](TQLVVariant& v) { v.SetAsQLVDateTime({738000, 45296789}); });
  add([](TQLVVariant& v) { v.SetAsQLVDate(1); }, bftDate);
  add([](TQLVVariant& v) { v.SetAsBoolean(true); });
  add([](TQLVVariant& v) { v.SetData("\x00\x01\xFFmemo", 7, bftBlob, true); });
  add([](TQLVVariant& v) { v.SetData(u"wide memo", 18, bftWideClob, true); });
  add([](TQLVVariant& v) { v.SetData("\x10\x20", 2, bftVarBytes, true); });
  add([](TQLVVariant& v) { v.Clear(bftVarchar); });
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TQLVMemoryStream in;
  Fill(in, data);
  TQLVVariant v;
  try {
    v.LoadFromStream(in);
  } catch (const EQLVException&) { return; }

  const auto used = static_cast<size_t>(in.Position());
  Expect(used <= data.size(), "a load reads no more than the stream holds");
  Bytes expected(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(used));
  if (used >= 6 && data[1] == 0 && v.IsNull()) expected = {data[0], TQLVVariant::kNullFlag};
  const Bytes saved = SavedValue(v);
  Expect(saved == expected, "a loaded value saves back to the bytes it came from");

  TQLVMemoryStream back;
  Fill(back, saved);
  TQLVVariant again;
  again.LoadFromStream(back);
  Expect(back.Position() == static_cast<int64_t>(saved.size()), "a saved value loads back whole");
  Expect(SameValue(v, again), "a saved value loads back equal");

  for (bool copyData : {true, false}) {
    TQLVVariant copy;
    copy.Assign(&v, copyData);
    Expect(SameValue(v, copy), "a copy holds the value's bytes");
    Expect(copy.GetBinaryHash() == v.GetBinaryHash(), "a copy hashes like the value");
    Expect(SavedValue(copy) == saved, "a copy saves like the value");
  }
  Expect(v.StrLen() <= v.DataSize(), "a text is no longer than its data");

  // Whatever the bytes, reading the value as text or number either works
  // or is an engine error, and a value equals its own copy.
  try {
    (void)v.AsString();
  } catch (const EQLVException&) {}
  try {
    (void)v.AsInt64();
  } catch (const EQLVException&) {}
  try {
    TQLVVariant copy;
    copy.Assign(&v, true);
    if (!IsNaN(v)) Expect(v.Compare(copy) == cmprEqual, "a value equals its copy");
  } catch (const EQLVException&) {}
}

}  // namespace qlv::fuzz
