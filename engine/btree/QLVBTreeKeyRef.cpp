#include "engine/btree/QLVBTreeKeyRef.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/base/QLVByteRuns.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/btree/QLVBTreeMessages.h"
#include "engine/btree/QLVBTreePageSource.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "platform/os/QLVText.h"
#include "platform/os/QLVTextOrder.h"

namespace qlv {

namespace {

template <typename T>
int32_t Order(T a, T b) {
  if (a == b) return 0;
  return a > b ? 1 : -1;
}

template <typename T>
int32_t OrderAt(const uint8_t* a, const uint8_t* b) {
  return Order(DecodeFixed<T>(a), DecodeFixed<T>(b));
}

bool HasZeroByte(uint64_t w) { return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0; }

// Whether none of the eight bytes of `w` is below 0x20 or above 0x7E. A
// borrow or carry between bytes starts only at a byte that is itself out
// of range, so the test is exact for the word as a whole.
bool AllPrintable(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t below = (w - 0x20 * kOnes) & ~w & kHigh;
  const uint64_t above = ((w + (0x7F - 0x7E) * kOnes) | w) & kHigh;
  return (below | above) == 0;
}

// Where the text in bytes [from, n) ends (its terminator, or n) when every
// byte before that is printable ASCII; kNotPrintable when one is not. A
// search key asks it of its text once per descent, sixteen bytes at a
// time where the part has them.
constexpr size_t kNotPrintable = SIZE_MAX;

size_t PrintableTextEnd(const uint8_t* p, size_t from, size_t n) {
  size_t k = from;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi8(0x20);
  const __m128i high = _mm_set1_epi8(0x7E);
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    // Compared signed, bytes from 0x80 on are below 0x20 too; so is the
    // terminator, which the first flagged byte is or is not.
    const auto flagged = static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmplt_epi8(v, low), _mm_cmpgt_epi8(v, high))));
    if (flagged == 0) continue;
    const size_t at = k + static_cast<size_t>(std::countr_zero(flagged));
    return p[at] == 0 ? at : kNotPrintable;
  }
#endif
  for (; k + 8 <= n; k += 8) {
    uint64_t w;
    std::memcpy(&w, p + k, 8);
    if (HasZeroByte(w)) break;
    if (!AllPrintable(w)) return kNotPrintable;
  }
  for (; k < n && p[k] != 0; ++k) {
    if (static_cast<uint8_t>(p[k] - 0x20) >= 0x5F) return kNotPrintable;
  }
  return k;
}

// Where the text in bytes [from, n) ends: its terminator, or n. Key parts
// are short, so a word at a time here beats a library call.
size_t TextEnd(const uint8_t* p, size_t from, size_t n) {
  size_t k = from;
  for (; k + 8 <= n; k += 8) {
    uint64_t w;
    std::memcpy(&w, p + k, 8);
    if (HasZeroByte(w)) break;
  }
  while (k < n && p[k] != 0) ++k;
  return k;
}

// Two 8-bit parts by the locale order, their texts ending at a terminator
// or after `bytes`. Lengths are measured only past the shared part; texts
// equal byte for byte are equal in every order and skip the collation.
int32_t CompareAnsiParts(const uint8_t* a, const uint8_t* b, int32_t bytes, bool caseInsensitive) {
  const size_t n = bytes > 0 ? static_cast<size_t>(bytes) : 0;
  const size_t i = SharedBytes<true>(a, b, n);
  if (i == n || (a[i] == 0 && b[i] == 0)) return 0;
  const char* sa = reinterpret_cast<const char*>(a);
  const char* sb = reinterpret_cast<const char*>(b);
  const size_t la = TextEnd(a, i, n);
  const size_t lb = TextEnd(b, i, n);
  return std::clamp(CompareAnsiAfter({sa, la}, {sb, lb}, i, caseInsensitive), -1, 1);
}

// Where two texts first part, at byte `i`, in two characters of unequal
// rank that take part in no contraction, those decide alone: -1 or 1 by
// them, 0 when they do not decide. `a`'s text is printable up to `la`.
int32_t LoneOrder(const uint8_t* a, size_t la, const uint8_t* b, size_t i, const TQLVAsciiOrder& order) {
  if (i >= la) return 0;
  const uint8_t ra = order.lone[a[i]];
  const uint8_t rb = order.lone[b[i]];
  if (ra == rb || ra == 0 || rb == 0) return 0;
  return ra < rb ? -1 : 1;
}

// CompareAnsiParts of `a`, whose text is its first `la` bytes, all printable
// ASCII, and `b`, by `order`; kNotRanked when b's text has a character the
// table leaves to the collator. The bytes the two share are a's, so only
// b's from where they part are looked at.
constexpr int32_t kNotRanked = 2;

int32_t ComparePrintableAnsi(const uint8_t* a, size_t la, const uint8_t* b, size_t n, const TQLVAsciiOrder& order,
                             bool caseInsensitive) {
  // a has no zero byte before la: the shared part needs no terminator test.
  const size_t i = SharedBytes<false>(a, b, la);
  if (i == n || (a[i] == 0 && b[i] == 0)) return 0;
  if (const int32_t r = LoneOrder(a, la, b, i, order); r != 0) return r;
  // b's text from there must be printable too.
  const size_t lb = PrintableTextEnd(b, i, n);
  if (lb == kNotPrintable) return kNotRanked;
  // From here as the collator's table orders two printable texts.
  const size_t m = std::min(la, lb);
  int32_t tertiary = 0;
  for (size_t k = i; k < m; ++k) {
    if (a[k] == b[k]) continue;
    const uint8_t ra = order.rank[a[k]];
    const uint8_t rb = order.rank[b[k]];
    if (ra != rb) return ra < rb ? -1 : 1;
    if (tertiary == 0) tertiary = order.upper[a[k]] < order.upper[b[k]] ? -1 : 1;
  }
  if (la != lb) return la < lb ? -1 : 1;
  return caseInsensitive ? 0 : tertiary;
}

bool IsAnsiText(TQLVBaseFieldType type) { return type == bftChar || type == bftVarchar || type == bftClob; }

// The text of a UTF-16 part from code unit `from` on, copied out (page
// entries need not be aligned) into `out` of at least `units` places.
size_t WidePart(const uint8_t* p, size_t from, size_t units, char16_t* out) {
  size_t k = from;
  for (; k < units; ++k) {
    const char16_t c = DecodeFixed<uint16_t>(p + 2 * k);
    if (c == 0) break;
    out[k] = c;
  }
  return k;
}

// As CompareAnsiParts, over UTF-16 code units; a text shorter than the
// part is copied to the stack, not the heap.
int32_t CompareWideParts(const uint8_t* a, const uint8_t* b, int32_t bytes, bool caseInsensitive) {
  const size_t units = bytes > 0 ? static_cast<size_t>(bytes) / 2 : 0;
  size_t i = 0;
  for (; i < units; ++i) {
    const uint16_t ca = DecodeFixed<uint16_t>(a + 2 * i);
    if (ca != DecodeFixed<uint16_t>(b + 2 * i) || ca == 0) break;
  }
  if (i == units || (a[2 * i] == 0 && a[2 * i + 1] == 0 && b[2 * i] == 0 && b[2 * i + 1] == 0)) return 0;
  constexpr size_t kStack = 128;
  char16_t stackA[kStack];
  char16_t stackB[kStack];
  std::u16string heapA;
  std::u16string heapB;
  char16_t* wa = stackA;
  char16_t* wb = stackB;
  if (units > kStack) {
    heapA.resize(units);
    heapB.resize(units);
    wa = heapA.data();
    wb = heapB.data();
  }
  for (size_t k = 0; k < i; ++k) wa[k] = wb[k] = DecodeFixed<uint16_t>(a + 2 * k);
  const size_t la = WidePart(a, i, units, wa);
  const size_t lb = WidePart(b, i, units, wb);
  return std::clamp(CompareWide({wa, la}, {wb, lb}, caseInsensitive), -1, 1);
}

int32_t CompareValues(const TQLVKeyPart& part, const uint8_t* a, const uint8_t* b) {
  const int32_t bytes = part.Size - 1;
  switch (part.DataType) {
    case bftChar:
    case bftVarchar:
    case bftClob: return CompareAnsiParts(a, b, bytes, part.CaseInsensitive);
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: return CompareWideParts(a, b, bytes, part.CaseInsensitive);
    // Fixed-size types. A part too short for its type (a damaged layout)
    // compares equal rather than read past it.
    case bftSignedInt8: return bytes >= 1 ? Order(static_cast<int8_t>(a[0]), static_cast<int8_t>(b[0])) : 0;
    case bftUnsignedInt8: return bytes >= 1 ? Order(a[0], b[0]) : 0;
    case bftSignedInt16: return bytes >= 2 ? OrderAt<int16_t>(a, b) : 0;
    case bftUnsignedInt16: return bytes >= 2 ? OrderAt<uint16_t>(a, b) : 0;
    case bftLogical: return bytes >= 2 ? Order(DecodeFixed<uint16_t>(a) != 0, DecodeFixed<uint16_t>(b) != 0) : 0;
    case bftSignedInt32:
    case bftDate:
    case bftTime: return bytes >= 4 ? OrderAt<int32_t>(a, b) : 0;
    case bftUnsignedInt32: return bytes >= 4 ? OrderAt<uint32_t>(a, b) : 0;
    case bftSingle: return bytes >= 4 ? OrderAt<float>(a, b) : 0;
    case bftSignedInt64: return bytes >= 8 ? OrderAt<int64_t>(a, b) : 0;
    case bftDouble:
    case bftCurrency: return bytes >= 8 ? OrderAt<double>(a, b) : 0;
    case bftDateTime: {
      if (bytes < 8) return 0;
      const int32_t d = OrderAt<int32_t>(a, b);
      return d != 0 ? d : OrderAt<int32_t>(a + 4, b + 4);
    }
    case bftExtended: return bytes >= 10 ? Order(DecodeExtended(a), DecodeExtended(b)) : 0;
    default: RaiseQLV(30047, msg::SUnknownDataType, {std::string(BaseFieldTypeToSQLName(part.DataType))});
  }
}

}  // namespace

void TQLVBTreeKeyRef::Assign(const TQLVIndexDef& indexDef, const TQLVBTreePageSource& tableData) {
  // The layout is built aside, so a failure leaves the old one intact.
  std::vector<TQLVKeyPart> parts(static_cast<size_t>(indexDef.ColumnCount()));
  if (!tableData.HasFieldManager()) RaiseQLV(20044, msg::SPointerIsNil);
  const TQLVFieldDefs* fieldDefs = tableData.FieldDefs();
  if (fieldDefs == nullptr) RaiseQLV(20045, msg::SPointerIsNil);
  int64_t offset = 0;
  for (int32_t i = 0; i < indexDef.ColumnCount(); ++i) {
    const TQLVIndexColumn& column = indexDef.GetIndexColumn(i);
    const TQLVFieldDef* field = fieldDefs->GetFieldDefByName(column.FieldName());
    if (field == nullptr) RaiseQLV(20043, msg::SCannotFindIndexField, {column.FieldName()});
    TQLVKeyPart& part = parts[static_cast<size_t>(i)];
    part.OffsetInKeyBuffer = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
    part.OffsetInRecordBuffer = field->FMemoryOffset;
    part.FieldNo = fieldDefs->GetDefNumberByName(column.FieldName());
    part.Size = field->FMemoryDataSize + 1;
    part.DataType = field->FBaseFieldType;
    part.Descending = column.FDescending != 0;
    part.CaseInsensitive = column.FCaseInsensitive != 0;
    offset += part.Size;
  }
  FParts = std::move(parts);
  FCompareFieldCount = PartCount();
  FKeySize = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
}

void TQLVBTreeKeyRef::RecalcOffsets() {
  int32_t offset = 0;
  for (TQLVKeyPart& part : FParts) {
    part.OffsetInKeyBuffer = offset;
    offset += part.Size;
  }
  FKeySize = offset;
  FCompareFieldCount = PartCount();
}

void TQLVBTreeKeyRef::CheckKeySize(int32_t pageSize) const {
  if (FKeySize > kMaxBTreeKeySize) RaiseQLV(20080, msg::SIndexKeyTooLarge, {FKeySize, kMaxBTreeKeySize});
  const int32_t entrySize = FKeySize + std::max<int32_t>(FReferenceSize, kBTreeNodeReferenceSize);
  if ((pageSize - kBTreePageHeaderSize) / entrySize < 2)
    RaiseQLV(20081, msg::SIndexEntryTooLarge, {FKeySize, pageSize, entrySize});
}

TQLVMemoryBlock TQLVBTreeKeyRef::AllocKeyBuffer() const {
  return TQLVMemoryBlock::AllocateZeroed(std::max(FKeySize, 1));
}

void TQLVBTreeKeyRef::MakeKeyFromRecordBuffer(const uint8_t* recordBuffer, uint8_t* keyBuffer) const {
  for (const TQLVKeyPart& part : FParts) {
    uint8_t* out = keyBuffer + part.OffsetInKeyBuffer;
    if (IsRecordFieldNull(recordBuffer, part.FieldNo)) {
      out[0] = 1;
      std::memset(out + 1, 0, static_cast<size_t>(part.Size - 1));
    } else {
      out[0] = 0;
      std::memcpy(out + 1, recordBuffer + part.OffsetInRecordBuffer, static_cast<size_t>(part.Size - 1));
    }
  }
}

int32_t TQLVBTreeKeyRef::CompareKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2) const {
  const int32_t count = std::min(FCompareFieldCount, PartCount());
  for (int32_t i = 0; i < count; ++i) {
    const TQLVKeyPart& part = FParts[static_cast<size_t>(i)];
    const uint8_t* a = keyBuffer1 + part.OffsetInKeyBuffer;
    const uint8_t* b = keyBuffer2 + part.OffsetInKeyBuffer;
    const bool nullA = a[0] != 0;
    const bool nullB = b[0] != 0;
    int32_t r;
    if (nullA || nullB) {
      r = nullA == nullB ? 0 : (nullA ? -1 : 1);
    } else {
      r = CompareValues(part, a + 1, b + 1);
    }
    if (r != 0) return part.Descending ? -r : r;
  }
  return 0;
}

TQLVSearchKey::TQLVSearchKey(const TQLVBTreeKeyRef& keyRef, const uint8_t* key)
    : FKeyRef(keyRef), FKey(key), FCount(std::min(keyRef.FCompareFieldCount, keyRef.PartCount())) {
  for (int32_t i = 0; i < std::min(FCount, kPreparedParts); ++i) {
    const TQLVKeyPart& part = keyRef.FParts[static_cast<size_t>(i)];
    const uint8_t* a = key + part.OffsetInKeyBuffer;
    if (!IsAnsiText(part.DataType) || a[0] != 0 || part.Size <= 1) continue;
    const size_t length = PrintableTextEnd(a + 1, 0, static_cast<size_t>(part.Size - 1));
    if (length == kNotPrintable) continue;
    FParts[static_cast<size_t>(i)] = {PrintableAsciiOrder(part.CaseInsensitive), static_cast<int32_t>(length)};
  }
  if (FCount != 1) return;
  const TQLVKeyPart& part = keyRef.FParts[0];
  if (FParts[0].Order != nullptr) {
    FTextOffset = part.OffsetInKeyBuffer;
    FTextBytes = part.Size - 1;
    FTextDescending = part.Descending;
    FTextCaseInsensitive = part.CaseInsensitive;
    return;
  }
  // The types CompareValues orders as one signed integer, in a part long
  // enough to hold it (a shorter one compares equal there).
  const uint8_t* a = key + part.OffsetInKeyBuffer;
  const bool narrow = part.DataType == bftSignedInt32 || part.DataType == bftDate || part.DataType == bftTime;
  const bool wide = part.DataType == bftSignedInt64;
  if (a[0] != 0 || !(narrow ? part.Size >= 5 : wide && part.Size >= 9)) return;
  FIntOffset = part.OffsetInKeyBuffer;
  FIntWide = wide;
  FIntDescending = part.Descending;
  FIntValue = wide ? DecodeFixed<int64_t>(a + 1) : int64_t{DecodeFixed<int32_t>(a + 1)};
}

int32_t TQLVSearchKey::CompareText(const uint8_t* entry) const {
  const uint8_t* b = entry + FTextOffset;
  if (b[0] == 0) {
    // Inline as far as the usual answer; anything else starts over below,
    // so that this part saves no registers.
    const uint8_t* a = FKey + FTextOffset + 1;
    const auto la = static_cast<size_t>(FParts[0].Length);
    const int32_t r = LoneOrder(a, la, b + 1, SharedBytes<false>(a, b + 1, la), *FParts[0].Order);
    if (r != 0) return FTextDescending ? -r : r;
  }
  return CompareTextFully(entry);
}

int32_t TQLVSearchKey::CompareTextFully(const uint8_t* entry) const {
  const uint8_t* b = entry + FTextOffset;
  int32_t r = 1;  // a NULL entry sorts first
  if (b[0] == 0) {
    const uint8_t* a = FKey + FTextOffset + 1;
    r = ComparePrintableAnsi(a, static_cast<size_t>(FParts[0].Length), b + 1, static_cast<size_t>(FTextBytes),
                             *FParts[0].Order, FTextCaseInsensitive);
    if (r == kNotRanked) r = CompareAnsiParts(a, b + 1, FTextBytes, FTextCaseInsensitive);
  }
  return FTextDescending ? -r : r;
}

int32_t TQLVSearchKey::CompareParts(const uint8_t* entry) const {
  for (int32_t i = 0; i < FCount; ++i) {
    const TQLVKeyPart& part = FKeyRef.FParts[static_cast<size_t>(i)];
    const uint8_t* a = FKey + part.OffsetInKeyBuffer;
    const uint8_t* b = entry + part.OffsetInKeyBuffer;
    const bool nullA = a[0] != 0;
    const bool nullB = b[0] != 0;
    int32_t r;
    if (nullA || nullB) {
      r = nullA == nullB ? 0 : (nullA ? -1 : 1);
    } else if (i < kPreparedParts && FParts[static_cast<size_t>(i)].Order != nullptr) {
      const TPreparedPart& prepared = FParts[static_cast<size_t>(i)];
      r = ComparePrintableAnsi(a + 1, static_cast<size_t>(prepared.Length), b + 1, static_cast<size_t>(part.Size - 1),
                               *prepared.Order, part.CaseInsensitive);
      if (r == kNotRanked) r = CompareAnsiParts(a + 1, b + 1, part.Size - 1, part.CaseInsensitive);
    } else {
      r = CompareValues(part, a + 1, b + 1);
    }
    if (r != 0) return part.Descending ? -r : r;
  }
  return 0;
}

bool TQLVBTreeKeyRef::CompareReferences(const uint8_t* reference1, const uint8_t* reference2, int32_t size) {
  return std::memcmp(reference1, reference2, static_cast<size_t>(size)) == 0;
}

}  // namespace qlv
