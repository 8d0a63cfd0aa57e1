#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/streams/QLVMemoryStream.h"
#include "support/StreamBytes.h"

namespace qlv {

class TQLVWideStringListTestPeer {
 public:
  static const char16_t* LineData(const TQLVWideStringList& l, int32_t i) {
    return l.FItems[static_cast<size_t>(i)]->data();
  }
};

namespace {

using namespace test;

std::vector<std::u16string> Lines(const TQLVWideStringList& l) {
  std::vector<std::u16string> v;
  for (int32_t i = 0; i < l.Count(); ++i) v.push_back(l.GetStrings(i));
  return v;
}

TEST(WideStringList, TextSplitsAtEveryBreak) {
  using V = std::vector<std::u16string>;
  const std::pair<std::u16string, V> cases[] = {
      {u"a\r\nb", V{u"a", u"b"}},
      {u"a\n\nb", V{u"a", u"", u"b"}},
      {u"a\r\n", V{u"a"}},
      {u"a\n\rb", V{u"a", u"", u"b"}},  // LF CR are two breaks
      {u"a\rb\r", V{u"a", u"b"}},
      {std::u16string(u"a\0b", 3), V{u"a", u"b"}},
      {u"", V{}},
      {u"\r\n", V{u""}},
  };
  for (const auto& [text, lines] : cases) {
    TQLVWideStringList l;
    l.Add(u"old");
    l.SetText(text);
    EXPECT_EQ(Lines(l), lines);
  }
  TQLVWideStringList l;
  l.SetText(u"a\r\nb");
  EXPECT_EQ(l.GetText(), u"a\r\nb\r\n");
  EXPECT_EQ(l.GetStrings(2), u"");
  EXPECT_EQ(l.GetStrings(-1), u"");
  l.SetStrings(1, u"c");
  l.SetStrings(5, u"ignored");
  EXPECT_EQ(Lines(l), (std::vector<std::u16string>{u"a", u"c"}));
  EXPECT_EQ(l.IndexOf(u"c"), 1);
  EXPECT_EQ(l.IndexOf(u"C"), -1);
}

TEST(WideStringList, EveryChangeNotifiesOnce) {
  TQLVWideStringList l;
  int changes = 0;
  l.SetOnChange([&](TQLVWideStringList& sender) {
    EXPECT_EQ(&sender, &l);
    ++changes;
  });
  EXPECT_EQ(l.Add(u"x", true), 0);
  EXPECT_EQ(l.Add(u"x", true), -1);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_EQ(changes, 2);
  l.SetText(u"a\nb");
  l.SetStrings(0, u"z");
  l.Clear();
  EXPECT_EQ(changes, 5);
  ExpectCode(11947, [&] { l.Assign(static_cast<const TQLVWideStringList*>(nullptr)); });
  EXPECT_EQ(changes, 6);  // also when the change fails
  l.Sort();
  EXPECT_EQ(changes, 6);
}

TEST(WideStringList, AChangeHandlersErrorReachesTheCaller) {
  // The handler runs when the change has ended; what it raises arrives as
  // it was raised, the change stays made and the list stays usable.
  TQLVWideStringList l;
  bool refuse = true;
  l.SetOnChange([&](TQLVWideStringList&) {
    if (refuse) RaiseQLV(30060, "refused");
  });
  const std::vector<std::string> source{"p", "q"};
  TQLVMemoryStream stream;
  stream.Write("s1\r\ns2", 6);
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::u16string> after;
  };
  const std::vector<Case> cases{
      {"Add", [&] { l.Add(u"a"); }, {u"a"}},
      {"SetStrings", [&] { l.SetStrings(0, u"b"); }, {u"b"}},
      {"SetText", [&] { l.SetText(u"c\nd"); }, {u"c", u"d"}},
      {"Assign", [&] { l.Assign(&source); }, {u"p", u"q"}},
      {"LoadFromStream",
       [&] {
         stream.SetPosition(0);
         l.LoadFromStream(stream);
       },
       {u"s1", u"s2"}},
      {"Clear", [&] { l.Clear(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectCode(30060, c.change);
    EXPECT_EQ(Lines(l), c.after);
  }
  // A change that fails itself reports its own error, not the handler's.
  ExpectCode(11947, [&] { l.Assign(static_cast<const TQLVWideStringList*>(nullptr)); });
  refuse = false;
  l.SetText(u"ok");
  EXPECT_EQ(Lines(l), std::vector<std::u16string>{u"ok"});
}

TEST(WideStringList, SavesTheFormItsLinesNeed) {
  struct Case {
    const char* name;
    std::u16string text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"8-bit", u"\u00E4b", {0xE4, 0x62, 0x0D, 0x0A}},
      {"UTF-16", u"\u0416x", {0xFF, 0xFE, 0x16, 0x04, 0x78, 0x00}},
      {"UTF-16, two lines", u"\u0416\r\ny", {0xFF, 0xFE, 0x16, 0x04, 0x0D, 0x00, 0x0A, 0x00, 0x79, 0x00}},
      // A C1 control has no Windows-1252 byte: the 8-bit form would lose it.
      {"C1 control", u"\u0085", {0xFF, 0xFE, 0x85, 0x00}},
      {"euro sign", u"\u20AC", {0xFF, 0xFE, 0xAC, 0x20}},
      {"empty", u"", {}},
      // A final empty line is kept by both forms.
      {"8-bit, last line empty", u"a\r\n\r\n", {0x61, 0x0D, 0x0A, 0x0D, 0x0A}},
      {"UTF-16, last line empty",
       u"\u0416\r\n\r\n",
       {0xFF, 0xFE, 0x16, 0x04, 0x0D, 0x00, 0x0A, 0x00, 0x0D, 0x00, 0x0A, 0x00}},
      // 8-bit bytes that begin with FF FE would load as UTF-16.
      {"8-bit text looking like the mark", u"\u00FF\u00FE", {0xFF, 0xFE, 0xFF, 0x00, 0xFE, 0x00}},
      {"the same, odd length", u"\u00FF\u00FEA", {0xFF, 0xFE, 0xFF, 0x00, 0xFE, 0x00, 0x41, 0x00}},
      {"FF alone stays 8-bit", u"\u00FFA", {0xFF, 0x41, 0x0D, 0x0A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQLVWideStringList l;
    l.SetText(c.text);
    TQLVMemoryStream s;
    l.SaveToStream(s);
    EXPECT_EQ(StreamBytes(s), c.bytes);
    s.SetPosition(0);
    TQLVWideStringList back;
    back.Add(u"old");
    back.LoadFromStream(s);
    EXPECT_EQ(Lines(back), Lines(l));
    EXPECT_EQ(back.Unicode(), l.Unicode());
  }

  // A list that once needed UTF-16 keeps that form; its one empty line
  // still loads back.
  TQLVWideStringList l;
  l.Add(u"\u0416");
  l.SetStrings(0, u"");
  TQLVMemoryStream s;
  l.SaveToStream(s);
  EXPECT_EQ(StreamBytes(s), (std::vector<uint8_t>{0xFF, 0xFE, 0x0D, 0x00, 0x0A, 0x00}));
  s.SetPosition(0);
  TQLVWideStringList back;
  back.LoadFromStream(s);
  EXPECT_EQ(Lines(back), std::vector<std::u16string>{u""});
}

TEST(WideStringList, LoadsWhatRemainsOfTheStream) {
  TQLVMemoryStream s;
  s.Write("\xFF\xFE", 2);
  s.SetPosition(0);
  TQLVWideStringList l;
  l.Add(u"old");
  l.LoadFromStream(s);
  EXPECT_EQ(l.Count(), 0);
  l.Add(u"old");
  l.LoadFromStream(s);  // at the end: nothing left
  EXPECT_EQ(l.Count(), 0);

  s.Reset();
  s.Write("skipSELECT\r\n*", 13);
  s.SetPosition(4);
  l.LoadFromStream(s);
  EXPECT_EQ(Lines(l), (std::vector<std::u16string>{u"SELECT", u"*"}));
  EXPECT_FALSE(l.Unicode());
  s.Reset();
  s.Write("\xFF\xFE\x41", 3);  // odd length: 8-bit text after all
  s.SetPosition(0);
  l.LoadFromStream(s);
  EXPECT_EQ(Lines(l), (std::vector<std::u16string>{u"\u00FF\u00FE"
                                                   u"A"}));

  // UTF-16 written without its final CR LF, as earlier versions did also
  // for a last empty line, loads as it always has.
  s.Reset();
  s.Write("\xFF\xFE\x16\x04\x0D\x00\x0A\x00", 8);
  s.SetPosition(0);
  l.LoadFromStream(s);
  EXPECT_EQ(Lines(l), std::vector<std::u16string>{u"\u0416"});
}

TEST(WideStringList, AssignSortAndExport) {
  TQLVWideStringList a;
  a.SetText(u"beta\ralpha\rGamma\r\u0416");
  TQLVWideStringList b;
  b.Assign(&a);
  EXPECT_EQ(Lines(b), Lines(a));
  EXPECT_TRUE(b.Unicode());
  b.Sort();
  EXPECT_EQ(Lines(b), (std::vector<std::u16string>{u"alpha", u"beta", u"Gamma", u"\u0416"}));
  b.Assign(&b);  // itself: unchanged
  EXPECT_EQ(b.Count(), 4);
  std::vector<std::string> exported{"first"};
  b.ExportToTstrings(&exported);
  EXPECT_EQ(exported, (std::vector<std::string>{"first", "alpha", "beta", "Gamma", "?"}));
  ExpectCode(12110, [&] { b.ExportToTstrings(nullptr); });
  const std::vector<std::string> ansi{"x", "\xE4"};
  TQLVWideStringList c;
  c.Assign(&ansi);
  EXPECT_EQ(Lines(c), (std::vector<std::u16string>{u"x", u"\u00E4"}));
  EXPECT_FALSE(c.Unicode());
}

// Reads memory the list has already released: the allocator keeps it
// unused for a while (quarantine under the sanitizer), and this read must
// not be reported.
__attribute__((no_sanitize("address"))) std::vector<char16_t> PeekReleased(const char16_t* p, size_t n) {
  std::vector<char16_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = reinterpret_cast<const volatile char16_t*>(p)[i];
  return v;
}

TEST(WideStringList, ReleasedLinesAreWipedWhileEncryptionIsInUse) {
  const std::u16string secret(64, u'S');
  for (bool encrypted : {true, false}) {
    SCOPED_TRACE(encrypted);
    SetEncryptionInUse(encrypted);
    TQLVWideStringList l;
    l.Add(secret);
    const char16_t* data = TQLVWideStringListTestPeer::LineData(l, 0);
    l.Clear();
    // The first bytes of a freed block may hold the allocator's own links.
    const auto after = PeekReleased(data, secret.size());
    size_t wiped = 0, kept = 0;
    for (size_t i = 8; i < after.size(); ++i) {
      wiped += after[i] == 0xFFFF;
      kept += after[i] == u'S';
    }
    if (encrypted) {
      EXPECT_EQ(wiped, after.size() - 8);
    } else {
      EXPECT_EQ(kept, after.size() - 8);
    }
  }
  SetEncryptionInUse(false);
}

TEST(WideStringList, ReadersAndWritersShareTheList) {
  TQLVWideStringList l;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      const std::u16string text = l.GetText();
      ASSERT_TRUE(text.empty() || text.back() == u'\n');
      std::vector<std::string> out;
      l.ExportToTstrings(&out);
    }
  });
  for (int i = 0; i < 300; ++i) {
    l.Add(u"line " + std::u16string(static_cast<size_t>(i % 7), u'x'));
    if (i % 50 == 49) l.Clear();
  }
  stop = true;
  reader.join();
  EXPECT_EQ(l.Count(), 0);
}

}  // namespace
}  // namespace qlv
