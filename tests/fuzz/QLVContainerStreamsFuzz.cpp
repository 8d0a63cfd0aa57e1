// The lists and arrays with a stream form, and the stream routines they
// read with, against readers written here from the layouts: the bit array,
// the object-name array, the wide-string list, and sequences of wide
// strings, Booleans and integers. Each takes exactly what its model takes,
// reads the model's content, and saves back to the bytes it read (save the
// forms the layout lets it normalise: an empty name array, tail bits past
// the size, a true Boolean, a list's 8-bit or Unicode text).
#include <cstring>
#include <optional>
#include <string>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/containers/QLVBitsArray.h"
#include "engine/containers/QLVObjectNameArray.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "platform/os/QLVText.h"

namespace qlv::fuzz {

namespace {

// Gives 0 when four bytes do not fit at `at`, so a short input looks like a stored zero; callers
// test the length themselves to tell the two apart.
int32_t Int32At(std::span<const uint8_t> b, size_t at) {
  int32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// A bit array: BitCount, NonZeroBitCount, then the bits.
void CheckBitsArray(std::span<const uint8_t> bytes) {
  TQLVMemoryStream in;
  Fill(in, bytes);
  TQLVBitsArray bits;
  bool loaded = true;
  try {
    // An EQLVException counts as a refusal and is compared with the model below; an exception of
    // another type leaves the check.
    bits.LoadFromStream(in);
  } catch (const EQLVException&) { loaded = false; }

  const int32_t bitCount = Int32At(bytes, 0), nonZero = Int32At(bytes, 4);
  // Widened to 64 bits before adding 7, as a count near INT32_MAX would overflow in 32. For 77
  // bits this is 84 / 8 = 10 bytes.
  const int64_t byteCount = (int64_t{bitCount} + 7) / 8;
  // The bit bytes may be followed by others: the test is for at least byteCount after the 8-byte
  // header, not for an exact length.
  bool valid = bytes.size() >= 8 && bitCount >= 0 && nonZero >= 0 && nonZero <= bitCount &&
               static_cast<int64_t>(bytes.size()) - 8 >= byteCount;
  int32_t set = 0;
  // The bits are counted once the header has passed, because the loop indexes up to byteCount
  // bytes past it. Bits run from the low end of each byte: bit 10 is byte 8 + 1, shifted by 2.
  if (valid)
    for (int32_t i = 0; i < bitCount; ++i) set += (bytes[8 + static_cast<size_t>(i / 8)] >> (i % 8)) & 1;
  valid = valid && set == nonZero;
  Expect(loaded == valid, "a bit array loads exactly when its counts and bits agree");
  if (!loaded) return;

  Expect(bits.Size() == bitCount && bits.NonZeroBitCount() == nonZero, "a bit array keeps its counts");
  Bytes expected(bytes.begin(), bytes.begin() + 8 + byteCount);
  // Clears the bits past the size, which the input may have set. With 77 bits, 77 % 8 = 5 and the
  // mask is 0x1F. A remainder means there is at least one bit byte, so back() is not part of the
  // header.
  if (bitCount % 8 != 0) expected.back() &= static_cast<uint8_t>((1u << (bitCount % 8)) - 1);
  Expect(Saved([&](TStream& s) { bits.SaveToStream(s); }) == expected, "a bit array saves its bits");
  int32_t first = -1;
  if (bits.Find(true, first)) {
    Expect(first >= 0 && first < bitCount && bits.GetBit(first), "Find answers a set bit");
    for (int32_t i = 0; i < first; ++i) Expect(!bits.GetBit(i), "Find answers the lowest set bit");
  } else {
    Expect(nonZero == 0, "Find finds a set bit when there is one");
  }
}

// An object-name array: TotalSize, Count, then Count entries of a byte
// length and UTF-16 text, the last one ending at TotalSize.
std::optional<std::vector<std::u16string>> ModelNameArray(std::span<const uint8_t> b) {
  const int32_t total = Int32At(b, 0);
  if (b.size() < 4) return std::nullopt;
  // A zero or negative TotalSize is an empty array, even when no Count follows it. The length test
  // above comes first because Int32At also gives 0 for a missing field.
  if (total <= 0) return std::vector<std::u16string>{};
  // Both header fields lie inside TotalSize, hence the minimum of 8. Bytes beyond TotalSize are
  // allowed and ignored.
  if (total < 8 || static_cast<int64_t>(b.size()) < total) return std::nullopt;
  const int32_t count = Int32At(b, 4);
  if (count < 0) return std::nullopt;
  std::vector<std::u16string> names;
  // Kept in 64 bits so that `at + 4 + length` cannot overflow for a length near INT32_MAX.
  int64_t at = 8;
  // A huge count ends early: each entry takes at least its 4 length bytes, so `at` soon passes
  // total. The entries are bounded by total, which is known to lie within b, so the subspan stays
  // in range.
  for (int32_t i = 0; i < count; ++i) {
    if (at + 4 > total) return std::nullopt;
    const int32_t length = Int32At(b, static_cast<size_t>(at));
    if (length < 0 || length % 2 != 0 || at + 4 + length > total) return std::nullopt;
    names.push_back(WideChars(b.subspan(static_cast<size_t>(at) + 4, static_cast<size_t>(length))));
    at += 4 + length;
  }
  // Entries that stop short of TotalSize are refused too. The three names in Seeds end at 8 + 16 +
  // 4 + 22 = 50, so their TotalSize has to be 50.
  if (at != total) return std::nullopt;
  return names;
}

void CheckNameArray(std::span<const uint8_t> bytes) {
  TQLVMemoryStream in;
  Fill(in, bytes);
  TQLVObjectNameArray names;
  bool loaded = true;
  try {
    names.LoadFromStream(in);
  } catch (const EQLVException&) { loaded = false; }
  const auto model = ModelNameArray(bytes);
  Expect(loaded == model.has_value(), "a name array loads exactly when its entries fill TotalSize");
  if (!loaded) {
    // Holds even when the fault comes after some good entries: names read before it must not
    // remain.
    Expect(names.Count() == 0, "a refused name array is left empty");
    return;
  }
  Expect(names.Count() == static_cast<int32_t>(model->size()), "a name array keeps its count");
  for (int32_t i = 0; i < names.Count(); ++i)
    Expect(names.GetString(i) == (*model)[static_cast<size_t>(i)], "a name array reads the model's names");
  const int32_t total = Int32At(bytes, 0);
  // An empty array saves as a bare header, TotalSize 8 and Count 0, whatever non-positive total
  // was read. Otherwise the bytes up to TotalSize are expected, without those after it.
  const Bytes expected = total <= 0 ? Bytes{8, 0, 0, 0, 0, 0, 0, 0} : Bytes(bytes.begin(), bytes.begin() + total);
  Expect(Saved([&](TStream& s) { names.SaveToStream(s, false); }) == expected, "a name array saves back its bytes");
  Expect(names.SaveToStream(in, true) == static_cast<int32_t>(expected.size()), "a name array counts its size");
}

// A wide-string list: FF FE and UTF-16 text, or Windows-1252 text; lines
// end at CR, LF, CR LF or NUL, and a break at the very end adds no line.
std::vector<std::u16string> ModelLines(std::span<const uint8_t> b) {
  std::u16string text;
  // The mark counts only with an even length; FF FE followed by an odd number of bytes is read as
  // 8-bit text. The mark alone gives empty text and so no lines.
  if (b.size() >= 2 && b.size() % 2 == 0 && b[0] == 0xFF && b[1] == 0xFE)
    text = WideChars(b.subspan(2));
  else
    text = AnsiToWide(Chars(b));
  std::vector<std::u16string> lines;
  std::u16string line;
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\r' || c == u'\n' || c == u'\0') {
      // Pushed even when empty, so two breaks in a row give an empty line between them.
      lines.push_back(line);
      line.clear();
      open = false;
      // Skips the LF of a CR LF pair so that it ends one line, not two. LF CR is not a pair:
      // "a\n\rb" gives "a", "" and "b".
      if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      line.push_back(c);
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

std::vector<std::u16string> LinesOf(const TQLVWideStringList& list) {
  std::vector<std::u16string> lines;
  for (int32_t i = 0; i < list.Count(); ++i) lines.push_back(list.GetStrings(i));
  return lines;
}

void CheckWideStringList(std::span<const uint8_t> bytes) {
  TQLVMemoryStream in;
  Fill(in, bytes);
  TQLVWideStringList list;
  // No try here: the model has lines for any bytes, so a load that throws is not an accepted
  // outcome.
  list.LoadFromStream(in);
  const std::vector<std::u16string> lines = LinesOf(list);
  Expect(lines == ModelLines(bytes), "a list reads the model's lines");
  TQLVMemoryStream saved;
  list.SaveToStream(saved);
  // The second load has to start at the first byte saved. Lines are compared rather than bytes,
  // since the saved text may take the other encoding.
  saved.SetPosition(0);
  TQLVWideStringList again;
  again.LoadFromStream(saved);
  // Both forms keep every line, a last empty one included.
  const std::vector<std::u16string>& expected = lines;
  Expect(LinesOf(again) == expected, "a saved list loads back its lines");
}

// Wide strings, Booleans and integers one after another, as the op bytes
// say, against a reader of the same forms.
void CheckRoutines(TFuzzInput& in) {
  // Taken before Rest(), which hands over what is left as the data the ops read.
  const auto ops = in.Sized();
  const auto bytes = in.Rest();
  TQLVMemoryStream stream;
  Fill(stream, bytes);
  TQLVMemoryStream rewritten;
  size_t at = 0;
  Bytes expected;
  for (uint8_t op : ops) {
    // Cannot wrap: `at` moves on only past bytes that a check has found present.
    const size_t left = bytes.size() - at;
    switch (op % 4) {
      case 0: {
        const int32_t count = Int32At(bytes, at);
        const bool fits = left >= 4 && count >= 0 && count % 2 == 0 && static_cast<int64_t>(left) - 4 >= count;
        std::u16string text;
        try {
          // The 1 is the error number the refusal must carry back in NativeError(). The writes
          // pass 2.
          ReadStreamWideString(text, stream, 1);
        } catch (const EQLVException& e) {
          Expect(!fits && e.NativeError() == 1, "a wide string fails exactly when its count does not fit");
          // A refusal ends the sequence, so neither the position check nor the final comparison
          // runs after it.
          return;
        }
        Expect(fits, "a wide string reads only when its count fits");
        Expect(text == WideChars(bytes.subspan(at + 4, static_cast<size_t>(count))), "a wide string reads its text");
        WriteStreamWideString(text, rewritten, 2);
        expected.insert(expected.end(), bytes.begin() + at, bytes.begin() + at + 4 + count);
        at += 4 + static_cast<size_t>(count);
        break;
      }
      case 1: {
        bool value;
        try {
          ReadStreamBoolean(value, stream, 1);
        } catch (const EQLVException&) {
          Expect(left == 0, "a Boolean fails only at the end");
          return;
        }
        Expect(left >= 1 && value == (bytes[at] != 0), "any non-zero byte is true");
        WriteStreamBoolean(value, rewritten, 2);
        // True is written back as FF whatever non-zero byte was read: 01 comes out as FF.
        expected.push_back(value ? 0xFF : 0x00);
        at += 1;
        break;
      }
      default: {
        const size_t width = op % 4 == 2 ? 4 : 8;
        int64_t value;
        try {
          value = width == 4 ? ReadStreamInt32(stream, 1) : ReadStreamInt64(stream, 1);
        } catch (const EQLVException&) {
          Expect(left < width, "an integer fails only when its bytes are missing");
          return;
        }
        Expect(left >= width, "an integer reads only whole");
        int64_t model = 0;
        std::memcpy(&model, bytes.data() + at, width);
        // The copy fills just the low four bytes, so a negative number needs its sign extended: FB
        // FF FF FF is first 4294967291, then -5.
        if (width == 4) model = static_cast<int32_t>(model);
        Expect(value == model, "an integer reads little-endian");
        if (width == 4)
          WriteStreamInt32(static_cast<int32_t>(value), rewritten, 2);
        else
          WriteStreamInt64(value, rewritten, 2);
        expected.insert(expected.end(), bytes.begin() + at, bytes.begin() + at + width);
        at += width;
      }
    }
    // Catches a routine that gives the right value but consumes too much or too little, which
    // would shift each later read.
    Expect(stream.Position() == static_cast<int64_t>(at), "each routine reads exactly its form");
  }
  Expect(StreamBytes(rewritten) == expected, "what the routines read, they write back");
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  auto add = [&](uint8_t kind, const Bytes& stream) {
    Bytes b{kind};
    Put(b, stream);
    seeds.push_back(b);
  };
  TQLVBitsArray bits;
  // 77 is no multiple of 8, so the seed has a partly used last byte. The loop sets bits 0, 3, up
  // to 75, which is 26 of them.
  bits.SetSize(77);
  for (int i = 0; i < 77; i += 3) bits.SetBit(i, true);
  add(0, Saved([&](TStream& s) { bits.SaveToStream(s); }));
  TQLVObjectNameArray names;
  names.Add(u"TABLE1");
  names.Add(u"");
  names.Add(u"comment \u0416");
  add(1, Saved([&](TStream& s) { names.SaveToStream(s, false); }));
  TQLVWideStringList list;
  list.SetText(u"SELECT *\r\nFROM ENTRIES\r\nWHERE x = 1");
  add(2, Saved([&](TStream& s) { list.SaveToStream(s); }));
  // A character outside Windows-1252 and an empty middle line, neither of which the first list
  // has.
  list.SetText(u"\u0416\r\n\r\nlast");
  add(2, Saved([&](TStream& s) { list.SaveToStream(s); }));
  // 3 selects CheckRoutines, 5 is the number of ops, and the ops 0, 1, 2, 3, 0 match the order of
  // the writes below. Changing one side means changing the other.
  Bytes routines{3, 5, 0, 1, 2, 3, 0};
  Put(routines, Saved([](TStream& s) {
        WriteStreamWideString(u"name", s, 1);
        WriteStreamBoolean(true, s, 1);
        WriteStreamInt32(-5, s, 1);
        WriteStreamInt64(INT64_MIN, s, 1);
        WriteStreamWideString(u"", s, 1);
      }));
  seeds.push_back(routines);
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  // The first byte picks the check by remainder, so every value is usable. CheckRoutines takes the
  // input itself because it splits the remainder into ops and data.
  switch (in.Byte() % 4) {
    case 0: CheckBitsArray(in.Rest()); break;
    case 1: CheckNameArray(in.Rest()); break;
    case 2: CheckWideStringList(in.Rest()); break;
    default: CheckRoutines(in); break;
  }
}

}  // namespace qlv::fuzz
