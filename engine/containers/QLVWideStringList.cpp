/*
 * Holds lines of text behind a reader/writer lock and turns them into one text with line breaks,
 * or a stream form, and back. Operations such as Add and GetText take the lock, then call SetSize,
 * AppendLocked, TextLocked or SetTextLocked, which take none and rely on the caller's. Operations
 * that report a change declare the notifier before the guard, so destruction in reverse order
 * frees the lock before OnChange runs. A null line pointer counts as an empty line.
 */
#include "engine/containers/QLVWideStringList.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "platform/os/QLVScopeEnd.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The line break of the text form.
constexpr std::u16string_view kLineBreak = u"\r\n";

}  // namespace

TQLVWideStringList::TQLVWideStringList(int32_t size, int32_t defaultAllocBy, int32_t maximumAllocBy)
    : FAllocBy(defaultAllocBy),
      FdeAllocBy(defaultAllocBy),
      FMaxAllocBy(maximumAllocBy),
      FThreadSync(std::make_unique<TQLVReadWriteThreadSyncByCriticalSections>(this, "TQLVWideStringList")) {
  // The size becomes the count, not just the capacity: 5 with the default steps leaves 5 null
  // lines, read as empty, in 20 slots.
  SetSize(size);
}

TQLVWideStringList::~TQLVWideStringList() {
  SetSize(0);
  FOnChange = nullptr;
}

bool TQLVWideStringList::NeedsUnicode(std::u16string_view text) {
  // Above U+00FF, and also the few characters below it that Windows-1252
  // has no byte for (most C1 controls): the 8-bit form would lose them.
  char unused;
  for (char16_t c : text) {
    if (c > 0xFF || !WideCharToAnsi(c, unused)) return true;
  }
  return false;
}

void TQLVWideStringList::WipeLine(Line& line) {
  if (line) {
    WipeWideString(*line, true);
    line.reset();
  }
}

void TQLVWideStringList::Lock(bool exclusive) const { FThreadSync->Lock(exclusive); }

void TQLVWideStringList::Unlock() const { FThreadSync->Unlock(); }

void TQLVWideStringList::Notify() {
  if (FOnChange) FOnChange(*this);
}

void TQLVWideStringList::SetSize(int32_t newSize) {
  const auto capacity = static_cast<int32_t>(FItems.size());
  if (newSize <= 0) {
    // Every slot, also those kept beyond the count after a small shrink.
    for (Line& line : FItems) WipeLine(line);
    std::vector<Line>().swap(FItems);
    FItemCount = 0;
    return;
  }
  if (newSize > capacity) {
    FAllocBy = std::min(2 * FAllocBy, FMaxAllocBy);
    const int64_t grown = static_cast<int64_t>(capacity) + FAllocBy;
    FItems.resize(static_cast<size_t>(grown > newSize ? grown : newSize));
  } else if (newSize < FItemCount && capacity - newSize > FdeAllocBy) {
    // Storage is released only when more than FdeAllocBy slots would be spare. With 20 slots, a
    // step of 10 and 12 lines, cutting to 11 leaves the dropped line's text in its slot, while
    // cutting to 9 wipes slots 9 to 19.
    for (int32_t i = newSize; i < capacity; ++i) WipeLine(FItems[static_cast<size_t>(i)]);
    FdeAllocBy = std::min(2 * FdeAllocBy, FMaxAllocBy);
    FItems.resize(static_cast<size_t>(newSize));
    FItems.shrink_to_fit();
  }
  FItemCount = newSize;
}

void TQLVWideStringList::AppendLocked(std::u16string_view value) {
  SetSize(FItemCount + 1);
  Line& slot = FItems[static_cast<size_t>(FItemCount - 1)];
  WipeLine(slot);  // a slot kept from before a shrink
  slot = std::make_unique<std::u16string>(value);
}

void TQLVWideStringList::Clear() {
  // OnChange runs after the lock guard (declared later) has gone; its error
  // reaches the caller. The other changing operations do the same.
  TScopeEnd notify([this] { Notify(); });
  TQLVThreadSyncGuard guard(*FThreadSync, true);
  SetSize(0);
}

int32_t TQLVWideStringList::Add(std::u16string_view value, bool addIfNotExists) {
  TScopeEnd notify([this] { Notify(); });
  TQLVThreadSyncGuard guard(*FThreadSync, true);
  // The flag may go up before the duplicate test, since an equal line already held would need
  // Unicode too.
  if (NeedsUnicode(value)) FUnicode = true;
  if (addIfNotExists) {
    for (int32_t i = 0; i < FItemCount; ++i) {
      const Line& line = FItems[static_cast<size_t>(i)];
      if (line ? *line == value : value.empty()) return -1;
    }
  }
  AppendLocked(value);
  return FItemCount - 1;
}

int32_t TQLVWideStringList::IndexOf(std::u16string_view value) const {
  TQLVThreadSyncGuard guard(*FThreadSync, false);
  for (int32_t i = 0; i < FItemCount; ++i) {
    const Line& line = FItems[static_cast<size_t>(i)];
    if (line ? *line == value : value.empty()) return i;
  }
  return -1;
}

std::u16string TQLVWideStringList::GetStrings(int32_t index) const {
  TQLVThreadSyncGuard guard(*FThreadSync, false);
  if (index < 0 || index >= FItemCount) return {};
  const Line& line = FItems[static_cast<size_t>(index)];
  // The text is returned as a copy, so it stays valid once the lock is gone.
  return line ? *line : std::u16string();
}

void TQLVWideStringList::SetStrings(int32_t index, std::u16string_view value) {
  TScopeEnd notify([this] { Notify(); });
  TQLVThreadSyncGuard guard(*FThreadSync, true);
  // Leaving here still runs OnChange, because the notifier is already in place.
  if (index < 0 || index >= FItemCount) return;
  Line& line = FItems[static_cast<size_t>(index)];
  WipeLine(line);
  line = std::make_unique<std::u16string>(value);
  if (NeedsUnicode(value)) FUnicode = true;
}

std::u16string TQLVWideStringList::TextLocked() const {
  // The length is counted first so that the appends below do not reallocate, which would free a
  // buffer still holding text. Lines "ab" and "" give 2 + 2 + 0 + 2 = 6 units.
  size_t length = 0;
  for (int32_t i = 0; i < FItemCount; ++i) {
    const Line& line = FItems[static_cast<size_t>(i)];
    length += (line ? line->size() : 0) + kLineBreak.size();
  }
  std::u16string text;
  text.reserve(length);
  for (int32_t i = 0; i < FItemCount; ++i) {
    const Line& line = FItems[static_cast<size_t>(i)];
    if (line) text += *line;
    text += kLineBreak;
  }
  return text;
}

std::u16string TQLVWideStringList::GetText() const {
  TQLVThreadSyncGuard guard(*FThreadSync, false);
  return TextLocked();
}

// The caller holds the write lock, and value must not view this list's own lines, which SetSize(0)
// frees before value is read.
void TQLVWideStringList::SetTextLocked(std::u16string_view value) {
  SetSize(0);
  const size_t n = value.size();
  size_t i = 0;
  // The text a, CR LF, b, LF gives two lines and no empty third, because the loop ends with the
  // text. The text a, LF CR, b gives a, an empty line and b.
  while (i < n) {
    const size_t start = i;
    while (i < n && value[i] != u'\r' && value[i] != u'\n' && value[i] != u'\0') ++i;
    std::u16string line(value.substr(start, i - start));
    AppendLocked(line);
    WipeWideString(line, true);
    if (i < n) {
      // CR LF is one break; LF CR are two; a NUL ends the line and is skipped.
      if (value[i] == u'\r' && i + 1 < n && value[i + 1] == u'\n') ++i;
      ++i;
    }
  }
  // Here the flag can fall back to false; Add, SetStrings and both Assign overloads only raise it.
  FUnicode = NeedsUnicode(value);
}

void TQLVWideStringList::SetText(std::u16string_view value) {
  TScopeEnd notify([this] { Notify(); });
  TQLVThreadSyncGuard guard(*FThreadSync, true);
  SetTextLocked(value);
}

void TQLVWideStringList::Assign(const TQLVWideStringList* source) {
  TScopeEnd notify([this] { Notify(); });
  if (source == nullptr) RaiseQLV(11947, msg::SNilPointer);
  if (source == this) return;
  // Copy under the source's read lock first, then change this list under
  // its own write lock: never both at once, so two lists assigned to each
  // other from two threads cannot deadlock.
  std::vector<std::u16string> lines;
  {
    TQLVThreadSyncGuard sourceGuard(*source->FThreadSync, false);
    // Room for all lines at once keeps the vector from moving the strings to new storage while it
    // fills.
    lines.reserve(static_cast<size_t>(source->FItemCount));
    for (int32_t i = 0; i < source->FItemCount; ++i) {
      const Line& line = source->FItems[static_cast<size_t>(i)];
      lines.push_back(line ? *line : std::u16string());
    }
  }
  TQLVThreadSyncGuard guard(*FThreadSync, true);
  SetSize(0);
  for (std::u16string& line : lines) {
    if (NeedsUnicode(line)) FUnicode = true;
    AppendLocked(line);
    WipeWideString(line, true);
  }
}

void TQLVWideStringList::Assign(const std::vector<std::string>* source) {
  TScopeEnd notify([this] { Notify(); });
  if (source == nullptr) RaiseQLV(11947, msg::SNilPointer);
  TQLVThreadSyncGuard guard(*FThreadSync, true);
  SetSize(0);
  for (const std::string& ansi : *source) {
    std::u16string line = AnsiToWide(ansi);
    // The Windows-1252 byte 0x80 turns into U+20AC, so 8-bit input can raise the flag too. Line
    // breaks inside a string are not split.
    if (NeedsUnicode(line)) FUnicode = true;
    AppendLocked(line);
    WipeWideString(line, true);
  }
}

void TQLVWideStringList::Sort() {
  TQLVThreadSyncGuard guard(*FThreadSync, true);
  auto text = [this](int32_t i) -> std::u16string_view {
    const Line& line = FItems[static_cast<size_t>(i)];
    return line ? std::u16string_view(*line) : std::u16string_view();
  };
  // Quicksort with the pivot followed by position through the swaps; the
  // smaller part recurses, the larger one loops, so the stack stays small.
  std::function<void(int32_t, int32_t)> quickSort = [&](int32_t lo, int32_t hi) {
    while (lo < hi) {
      int32_t i = lo;
      int32_t j = hi;
      // Tracking the index avoids a copy of the pivot line. A swap exchanges the pointers, so a
      // pivot that sat at i is now at j; the index has to follow, or later comparisons would use
      // another line.
      int32_t pivot = (lo + hi) / 2;
      do {
        while (i < hi && CompareWide(text(i), text(pivot), true) < 0) ++i;
        while (j > lo && CompareWide(text(j), text(pivot), true) > 0) --j;
        if (i <= j) {
          if (i != j) {
            std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
            if (pivot == i) {
              pivot = j;
            } else if (pivot == j) {
              pivot = i;
            }
          }
          ++i;
          --j;
        }
      } while (i <= j);
      // Both scans stop at the pivot at the latest, so the first round should lower j. If j were
      // still at hi, the same range would be partitioned again without end.
      if (lo < j && j == hi) RaiseQLV(12130, msg::SWideStringListSortError, {i, j, lo, hi, FItemCount});
      if (j - lo < hi - i) {
        if (lo < j) quickSort(lo, j);
        lo = i;
      } else {
        if (i < hi) quickSort(i, hi);
        hi = j;
      }
    }
  };
  if (FItemCount > 1) quickSort(0, FItemCount - 1);
}

void TQLVWideStringList::LoadFromStream(TStream& stream) {
  TScopeEnd notify([this] { Notify(); });
  TQLVThreadSyncGuard guard(*FThreadSync, true);
  const int64_t rest = StreamBytesLeft(stream);
  if (rest == 0) {
    SetTextLocked({});
    return;
  }
  if (rest > INT32_MAX) {
    RaiseQLV(11949, msg::SCannotReadFromStream, {stream.Position(), stream.Size(), INT32_MAX, 0});
  }
  const auto count = static_cast<int32_t>(rest);
  const TQLVMemoryBlock bytes = TQLVMemoryBlock::Allocate(count);
  // The old lines are dropped only in SetTextLocked further down, so an exception from this read
  // leaves them in place, though OnChange still runs.
  ReadStreamBuffer(bytes.Data(), count, stream, 11949);
  std::u16string text;
  if (count >= 2 && count % 2 == 0 && bytes.Data()[0] == 0xFF && bytes.Data()[1] == 0xFE) {
    // The mark takes one unit of the total: 6 bytes give 6 / 2 - 1 = 2 characters, and FF FE alone
    // gives an empty text.
    text.resize(static_cast<size_t>(count / 2 - 1));
    const uint8_t* p = bytes.Data() + 2;
    for (char16_t& c : text) {
      c = DecodeFixed<char16_t>(p);
      p += 2;
    }
  } else {
    text = AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes.Data()), static_cast<size_t>(count)));
  }
  SetTextLocked(text);
  WipeWideString(text, true);
}

void TQLVWideStringList::SaveToStream(TStream& stream) {
  TQLVThreadSyncGuard guard(*FThreadSync, true);
  std::u16string text = TextLocked();
  // Destructors wipe the text and its 8-bit copy, so this also happens when a stream write throws.
  // Each is declared after its string and therefore runs before that string is freed.
  struct Wipe {
    std::u16string& s;
    ~Wipe() { WipeWideString(s, true); }
  } wipeText{text};
  std::string ansi;
  struct WipeAnsi {
    std::string& s;
    ~WipeAnsi() { WipeAnsiString(s, true); }
  } wipeAnsi{ansi};
  bool unicode = FUnicode;
  if (!unicode && !text.empty()) {
    ansi = WideToAnsi(text);
    // 8-bit text that begins like the byte-order mark would load as UTF-16.
    unicode = ansi.size() >= 2 && static_cast<uint8_t>(ansi[0]) == 0xFF && static_cast<uint8_t>(ansi[1]) == 0xFE;
  }
  if (unicode) {
    const uint8_t bom[2] = {0xFF, 0xFE};
    // An empty list with the flag set writes just the mark, which loads back as no lines.
    WriteStreamBuffer(bom, 2, stream, 11950);
    if (!text.empty()) {
      // The final CR LF is left out, unless the last line is empty: a load
      // would then lose that line.
      const Line& last = FItems[static_cast<size_t>(FItemCount - 1)];
      // A single line "ab" makes 4 units, of which 2 are written. For "ab" and an empty line all 6
      // go out, since "ab" with one CR LF would load as a single line.
      const bool lastEmpty = !last || last->empty();
      const size_t units = lastEmpty ? text.size() : text.size() - 2;
      std::string bytes(units * 2, '\0');
      auto* out = reinterpret_cast<uint8_t*>(bytes.data());
      for (size_t i = 0; i < units; ++i) EncodeFixed(out + 2 * i, text[i]);
      WriteStreamBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), stream, 11951);
      WipeAnsiString(bytes, true);
    }
  } else if (!text.empty()) {
    // An empty list never gets here and writes no bytes, which LoadFromStream reads as an empty
    // list.
    WriteStreamBuffer(ansi.data(), static_cast<int32_t>(ansi.size()), stream, 11953);
  }
}

void TQLVWideStringList::ExportToTstrings(std::vector<std::string>* destination) const {
  // Checked before the lock is taken. What destination already holds stays: 3 strings there and 2
  // lines here end as 5.
  if (destination == nullptr) RaiseQLV(12110, msg::SNilPointer);
  TQLVThreadSyncGuard guard(*FThreadSync, false);
  for (int32_t i = 0; i < FItemCount; ++i) {
    const Line& line = FItems[static_cast<size_t>(i)];
    destination->push_back(line ? WideToAnsi(*line) : std::string());
  }
}

}  // namespace qlv
