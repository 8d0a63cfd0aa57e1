/*
 * Checks the list of SQL parameters: its byte form in a stream, lookup by name, copying, index
 * errors, the hash and the conversion to and from a platform variant. The byte form is a count
 * followed, for each parameter, by name length, name, type, null flag and, when a value is
 * present, its size and data. The stream tests save what FillAB builds and load bytes back whole,
 * cut short or altered through LoadBytes. Failures are compared by the engine's error code, where
 * CodeOf gives 0 if nothing was raised.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVNameHash.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/values/QLVSQLParams.h"
#include "support/StreamBytes.h"

namespace qlv {
namespace {

using namespace test;

// An error from LoadFromStream passes through to the caller, and params then keeps what was read
// before it.
void LoadBytes(TQLVSQLParams& params, const std::vector<uint8_t>& bytes) {
  TQLVMemoryStream s;
  FillStream(s, bytes);
  params.LoadFromStream(s);
}

// Appends one present value and one null, the two shapes a parameter can take in the stream. The
// list owns what AddCreated returns, so nothing is freed here.
void FillAB(TQLVSQLParams& params) {
  TQLVSQLParam* a = params.AddCreated();
  a->SetName(u"A");
  a->SetAsInteger(1);
  TQLVSQLParam* b = params.AddCreated();
  b->SetName(u"B");
  b->Clear(bftVarchar);
}

TEST(SQLParamsTest, SavesTheExactStreamFormAndLoadsItBack) {
  TQLVSQLParams params;
  FillAB(params);
  TQLVMemoryStream s;
  params.SaveToStream(s);
  // Numbers are little-endian. A null parameter ends with its flag, without size or data, so the
  // form takes 4 + 16 + 8 = 28 bytes.
  const std::vector<uint8_t> expected = {
      0x02, 0x00, 0x00, 0x00,              // two parameters
      0x02, 0x00, 0x00, 0x00, 0x41, 0x00,  // name "A": 2 bytes of UTF-16LE
      0x07, 0x00,                          // bftSignedInt32, present
      0x04, 0x00, 0x00, 0x00,              // 4 data bytes
      0x01, 0x00, 0x00, 0x00,              // 1
      0x02, 0x00, 0x00, 0x00, 0x42, 0x00,  // name "B"
      0x03, 0xFF,                          // bftVarchar, null
  };
  EXPECT_EQ(StreamBytes(s), expected);

  TQLVSQLParams back;
  // This entry must be gone after loading: the count expected below is 2, not 3.
  back.AddCreated()->SetName(u"old");
  LoadBytes(back, expected);
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetValue(0)->Name(), u"A");
  EXPECT_EQ(back.GetValue(0)->DataType(), bftSignedInt32);
  EXPECT_EQ(back.GetValue(0)->AsInteger(), 1);
  EXPECT_EQ(back.GetValue(1)->Name(), u"B");
  EXPECT_EQ(back.GetValue(1)->DataType(), bftVarchar);
  EXPECT_TRUE(back.GetValue(1)->IsNull());
  // The stream holds no hash, so loading has to compute it from the name.
  EXPECT_EQ(back.GetValue(1)->NameCRC(), WideNameCRC(u"B", true));
}

TEST(SQLParamsTest, ZeroOrNegativeCountLoadsAnEmptyList) {
  // A negative count is no error; it empties the list just as 0 does.
  for (int32_t count : {0, -1, INT32_MIN}) {
    TQLVSQLParams params;
    FillAB(params);
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &count, 4);
    LoadBytes(params, bytes);
    EXPECT_EQ(params.Count(), 0) << count;
  }
}

TEST(SQLParamsTest, DamagedStreamsRaiseAndKeepWhatWasRead) {
  TQLVSQLParams src;
  FillAB(src);
  TQLVMemoryStream s;
  src.SaveToStream(s);
  const std::vector<uint8_t> good = StreamBytes(s);

  // Every truncation fails with an engine error, never a crash.
  for (size_t n = 0; n < good.size(); ++n) {
    TQLVSQLParams params;
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NE(CodeOf([&] { LoadBytes(params, cut); }), 0) << n;
  }
  // Cut inside the second parameter: the first one stays.
  TQLVSQLParams partial;
  std::vector<uint8_t> cut(good.begin(), good.end() - 1);
  EXPECT_EQ(CodeOf([&] { LoadBytes(partial, cut); }), 10184);
  // "B" counts although its null flag was cut off: a parameter joins the list before its fields
  // are complete.
  ASSERT_EQ(partial.Count(), 2);
  EXPECT_EQ(partial.GetValue(0)->AsInteger(), 1);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // The huge count fails with the same code as the names, as no byte follows it for a first name.
  // A name length is in bytes and must be even for UTF-16, hence the refusal of 3, and 0x40000000
  // runs far past the end. Type 0x40 is no base type. The last row announces 0x7FFFFFFF bytes of
  // text and has none.
  const Case cases[] = {
      {"count", {0x01, 0x00}, 11188},
      {"huge count", {0xFF, 0xFF, 0xFF, 0x7F}, 11191},
      {"odd name length", {0x01, 0, 0, 0, 0x03, 0, 0, 0, 0x41, 0, 0x41}, 11191},
      {"name past the end", {0x01, 0, 0, 0, 0x00, 0, 0, 0x40}, 11191},
      {"bad type", {0x01, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x00}, 10183},
      {"data shorter than its size", {0x01, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x00, 0xFF, 0xFF, 0xFF, 0x7F}, 10186},
  };
  for (const Case& c : cases) {
    TQLVSQLParams params;
    EXPECT_EQ(CodeOf([&] { LoadBytes(params, c.bytes); }), c.code) << c.what;
  }
}

TEST(SQLParamsTest, RandomStreamsLoadOrRaise) {
  std::mt19937 rng(1234);
  TQLVSQLParams src;
  FillAB(src);
  src.AddCreated()->SetAsWideString(u"text");
  TQLVMemoryStream s;
  src.SaveToStream(s);
  const std::vector<uint8_t> good = StreamBytes(s);
  int loaded = 0;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes;
    if (round % 2 == 0) {
      bytes = good;  // flipped bytes in a valid stream
      for (int k = 0; k < 3; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    } else {
      bytes.resize(rng() % 40);
      // About three bytes in four stay below 8, so that lengths and types are often plausible and
      // the loader gets beyond the count.
      for (auto& b : bytes) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : rng() % 8);
    }
    TQLVSQLParams params;
    try {
      LoadBytes(params, bytes);
    } catch (const EQLVException&) { continue; }
    ++loaded;
    // Whatever loaded saves to a form that loads back to itself.
    TQLVMemoryStream saved;
    params.SaveToStream(saved);
    TQLVSQLParams again;
    LoadBytes(again, StreamBytes(saved));
    TQLVMemoryStream resaved;
    again.SaveToStream(resaved);
    // The comparison is with the first save, not with the input, as an altered input may load to
    // values that are written differently.
    ASSERT_EQ(StreamBytes(resaved), StreamBytes(saved)) << "round " << round;
  }
  // Without this the test would also pass if every stream were refused.
  EXPECT_GT(loaded, 0);
}

TEST(SQLParamsTest, NameLookupIgnoresCaseAndConfirmsTheName) {
  TQLVSQLParams params;
  params.AddCreated()->SetName(u"ID");
  params.AddCreated()->SetName(u"Name");
  params.AddCreated()->SetName(u"id");
  // "ID" and "id" are equal names to the lookup, and the first one in the list wins.
  EXPECT_EQ(params.GetParamIndexByName(u"id"), 0);
  EXPECT_EQ(params.GetParamByName(u"nAmE"), params.GetValue(1));
  EXPECT_EQ(params.GetParamByName(u"missing"), nullptr);
  EXPECT_EQ(params.GetParamIndexByName(u"missing"), -1);
  EXPECT_EQ(params.FindByNameCRC(WideNameCRC(u"NAME", false)), 1);
  EXPECT_EQ(params.FindByNameCRC(0x12345678), -1);

  // Two different names with one hash, found by a birthday search over
  // three-character CJK names (no case mapping applies to them).
  std::u16string first, twin;
  {
    std::unordered_map<uint32_t, std::u16string> seen;
    std::mt19937 rng(99);
    while (twin.empty()) {
      std::u16string n;
      for (int k = 0; k < 3; ++k) n.push_back(static_cast<char16_t>(0x4E00 + rng() % 0x5000));
      // emplace keeps the earlier name when the hash is already there. The same name drawn twice
      // lands here too, so the names are compared before they count as a pair. If the 32-bit
      // hashes spread evenly, a pair turns up after some 80 thousand names.
      auto [it, fresh] = seen.emplace(WideNameCRC(n, true), n);
      if (!fresh && it->second != n) {
        first = it->second;
        twin = n;
      }
    }
  }
  ASSERT_FALSE(twin.empty());
  TQLVSQLParams pair;
  // twin goes in first, so a search by hash alone would answer 0 for both names; the 1 expected
  // for first shows that the name is compared.
  pair.AddCreated()->SetName(twin);
  pair.AddCreated()->SetName(first);
  EXPECT_EQ(pair.GetValue(0)->NameCRC(), pair.GetValue(1)->NameCRC());
  EXPECT_EQ(pair.GetParamIndexByName(first), 1);
  EXPECT_EQ(pair.GetParamByName(twin), pair.GetValue(0));
}

TEST(SQLParamsTest, AssignCopiesValuesAndNamesDeeply) {
  TQLVSQLParams src;
  FillAB(src);
  src.GetValue(1)->SetAsString("text");
  TQLVSQLParams copy;
  copy.AddCreated();
  copy.Assign(&src);
  ASSERT_EQ(copy.Count(), 2);
  EXPECT_EQ(copy.GetValue(1)->Name(), u"B");
  copy.GetValue(0)->SetAsInteger(7);
  copy.GetValue(1)->SetAsString("other");
  EXPECT_EQ(src.GetValue(0)->AsInteger(), 1);
  EXPECT_EQ(src.GetValue(1)->AsString(), "text");
  EXPECT_FALSE(copy.GetValue(1)->IsDataLinked());
  EXPECT_EQ(CodeOf([&] { copy.Assign(nullptr); }), 12092);

  // A plain value leaves the name alone even when asked to assign it.
  TQLVVariant plain(bftSignedInt32);
  plain.SetAsInteger(5);
  copy.GetValue(0)->Assign(&plain, true, true);
  EXPECT_EQ(copy.GetValue(0)->Name(), u"A");
  EXPECT_EQ(copy.GetValue(0)->AsInteger(), 5);
}

TEST(SQLParamsTest, IndexChecks) {
  TQLVSQLParams params;
  params.AddCreated();
  EXPECT_EQ(CodeOf([&] { params.GetValue(1); }), 11611);
  EXPECT_EQ(CodeOf([&] { params.GetValue(-1); }), 11611);
  EXPECT_EQ(CodeOf([&] { params.SetValue(1, std::make_unique<TQLVSQLParam>()); }), 11610);
  EXPECT_EQ(CodeOf([&] { params.SetValue(0, nullptr); }), 12092);
  auto p = std::make_unique<TQLVSQLParam>();
  p->SetName(u"X");
  // The list takes the parameter over, and it replaces the one at index 0.
  params.SetValue(0, std::move(p));
  EXPECT_EQ(params.GetValue(0)->Name(), u"X");
}

TEST(SQLParamsTest, HashCoversValuesInOrderNotNames) {
  TQLVSQLParams params;
  // The hash of an empty list is pinned to a number, so a change to its starting value shows here.
  EXPECT_EQ(params.GetHashValue(), 0xF37ADE3Bu);
  FillAB(params);
  const uint32_t h = params.GetHashValue();
  EXPECT_NE(h, 0xF37ADE3Bu);
  params.GetValue(0)->SetName(u"renamed");
  EXPECT_EQ(params.GetHashValue(), h);
  params.GetValue(0)->SetAsInteger(2);
  EXPECT_NE(params.GetHashValue(), h);

  // Equal values in swapped order hash differently.
  TQLVSQLParams x, y;
  x.AddCreated()->SetAsInteger(1);
  x.AddCreated()->SetAsInteger(2);
  y.AddCreated()->SetAsInteger(2);
  y.AddCreated()->SetAsInteger(1);
  EXPECT_NE(x.GetHashValue(), y.GetHashValue());
}

TEST(SQLParamsTest, VariantForms) {
  TQLVSQLParams params;
  EXPECT_TRUE(params.AsVariant().IsNull());
  params.AddCreated()->SetAsInteger(4);
  EXPECT_EQ(params.AsVariant(), TQLVPlatformVariant::Integer(4));
  params.AddCreated()->SetAsString("x");
  params.AddCreated()->SetAsInteger(9);
  // No parameter gives null, one gives its bare value, and several give an array that counts from
  // 0.
  const TQLVPlatformVariant all = params.AsVariant();
  ASSERT_EQ(all.VarType(), varVariantArray);
  EXPECT_EQ(all.Array().LowBound, 0);
  ASSERT_EQ(all.Array().Items.size(), 3u);
  EXPECT_EQ(all.Array().Items[1], TQLVPlatformVariant::String("x"));

  // Two elements change the first two parameters and keep the third.
  params.SetAsVariant(
      TQLVPlatformVariant::VariantArray({TQLVPlatformVariant::Integer(10), TQLVPlatformVariant::Integer(11)}, 1));
  // The array's low bound of 1 does not shift the target: its first item goes to parameter 0.
  ASSERT_EQ(params.Count(), 3);
  EXPECT_EQ(params.GetValue(0)->AsInteger(), 10);
  EXPECT_EQ(params.GetValue(1)->AsString(), "11");
  EXPECT_EQ(params.GetValue(2)->AsInteger(), 9);

  params.SetAsVariant(TQLVPlatformVariant::Null());
  EXPECT_EQ(params.Count(), 0);
  params.SetAsVariant(TQLVPlatformVariant::Double(1.5));
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.GetValue(0)->AsDouble(), 1.5);
  // An array longer than the list adds parameters: one becomes two.
  params.SetAsVariant(
      TQLVPlatformVariant::VariantArray({TQLVPlatformVariant::Integer(1), TQLVPlatformVariant::Integer(2)}));
  EXPECT_EQ(params.Count(), 2);
}

}  // namespace
}  // namespace qlv
