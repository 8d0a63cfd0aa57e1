// SQL parameter lists from their stream form. A list that loads saves to
// bytes that load back and save the same (the input's own bytes when its
// count and values are in their plain form), keeps its count, finds every
// parameter by its name in any letter case that keeps its upper case, and
// copies with its names and hash.
#include <cstring>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"

namespace qlv::fuzz {

namespace {

Bytes SavedParams(const TQLVSQLParams& p) {
  return Saved([&](TStream& s) { p.SaveToStream(s); });
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  TQLVSQLParams params;
  seeds.push_back(SavedParams(params));
  TQLVSQLParam* user = params.AddCreated();
  user->SetName(u"UserName");
  user->SetAsWideString(u"\u00E9mile");
  TQLVSQLParam* id = params.AddCreated();
  id->SetName(u"ID");
  id->SetAsInteger(42);
  TQLVSQLParam* when = params.AddCreated();
  when->SetName(u"since");
  when->SetAsQLVDateTime({738000, 1000});
  params.AddCreated()->SetName(u"UNSET");
  seeds.push_back(SavedParams(params));
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TQLVMemoryStream in;
  Fill(in, data);
  TQLVSQLParams params;
  try {
    params.LoadFromStream(in);
  } catch (const EQLVException&) { return; }
  int32_t count;
  std::memcpy(&count, data.data(), 4);
  Expect(params.Count() == std::max(count, 0), "a list holds the count it read");

  const Bytes saved = SavedParams(params);
  const Bytes input(data.begin(), data.begin() + in.Position());
  TQLVMemoryStream back;
  Fill(back, saved);
  TQLVSQLParams again;
  again.LoadFromStream(back);
  Expect(back.Position() == static_cast<int64_t>(saved.size()), "a saved list loads back whole");
  Expect(SavedParams(again) == saved, "a saved list loads back equal");
  // The one looser form of a parameter, a present value of no size, saves
  // shorter, as the null it reads as.
  if (count >= 0 && saved.size() == input.size()) Expect(saved == input, "a list saves back to its bytes");

  for (int32_t i = 0; i < params.Count(); ++i) {
    const TQLVSQLParam& p = *params.GetValue(i);
    for (const std::u16string& name : {p.Name(), WideLowerCase(p.Name()), WideUpperCase(p.Name())}) {
      // Names are one name when their upper cases are; a lower case may
      // leave that ("\u212A", the Kelvin sign, lowers to "k").
      if (WideUpperCase(name) != WideUpperCase(p.Name())) continue;
      const int32_t found = params.GetParamIndexByName(name);
      Expect(found >= 0 && found <= i, "a parameter is found by its name in any case");
      Expect(WideUpperCase(params.GetValue(found)->Name()) == WideUpperCase(p.Name()),
             "a name finds a parameter of that name");
    }
    const int32_t byCRC = params.FindByNameCRC(p.NameCRC());
    Expect(byCRC >= 0 && byCRC <= i, "a parameter is found by its name hash");
  }

  TQLVSQLParams copy;
  copy.Assign(&params);
  Expect(SavedParams(copy) == saved, "a copy saves like its source");
  Expect(copy.GetHashValue() == params.GetHashValue(), "a copy hashes like its source");

  try {
    const TQLVPlatformVariant v = params.AsVariant();
    TQLVSQLParams fromVariant;
    fromVariant.SetAsVariant(v);
    if (params.Count() != 1) Expect(fromVariant.Count() == params.Count(), "a list's variant fills as many parameters");
  } catch (const EQLVException&) {
    // a value without a variant form
  }
}

}  // namespace qlv::fuzz
