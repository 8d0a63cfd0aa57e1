// The key of one index: a fixed-size byte string built from a memory record
// buffer, and its order.
//
// A key is the index's parts back to back, in column order. Each part is
//
//   offset  width     field
//   0       1         null flag: 1 the field is NULL, 0 a value follows
//   1       Size - 1  the field's memory form (its FMemoryDataSize bytes);
//                     zero for a NULL part
//
// Parts compare by their field's base type; texts by the engine's locale
// order, over at most their Size - 1 value bytes, so a text without its
// terminator (a damaged page) never reads past its part. NULL sorts first
// in an ascending and last in a descending part; two NULLs are equal. The
// record reference after the key takes no part in the order.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVMemoryBlock.h"
#include "engine/values/QLVFieldTypes.h"

namespace qlv {

class TQLVIndexDef;
class TQLVBTreePageSource;
struct TQLVAsciiOrder;

// Header bytes of an index page (see QLVBTreePage.h).
inline constexpr int32_t kBTreePageHeaderSize = 18;
inline constexpr int32_t kBTreeNodeReferenceSize = 4;
inline constexpr int32_t kMaxBTreeKeySize = 65535;

struct TQLVKeyPart {
  int32_t OffsetInKeyBuffer = 0;
  int32_t OffsetInRecordBuffer = 0;
  int32_t FieldNo = 0;
  int32_t Size = 0;
  TQLVBaseFieldType DataType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TQLVBTreeKeyRef {
 public:
  TQLVBTreeKeyRef() = default;

  // The layout of `indexDef` over the table's field definitions: 20044
  // without a field manager, 20045 without definitions, 20043 for a column
  // the table does not have. Sizes are not checked here, since existing
  // indexes are opened through it too (see CheckKeySize).
  void Assign(const TQLVIndexDef& indexDef, const TQLVBTreePageSource& tableData);
  // Refuses a layout no page of `pageSize` bytes can carry: 20080 for a key
  // that KeyPrefixSize cannot record, 20081 when fewer than two entries fit
  // a page, which no split could bring under the page size.
  void CheckKeySize(int32_t pageSize) const;

  // A zero-filled block of KeySize bytes (at least one).
  TQLVMemoryBlock AllocKeyBuffer() const;
  // Writes every part, whatever CompareFieldCount is.
  void MakeKeyFromRecordBuffer(const uint8_t* recordBuffer, uint8_t* keyBuffer) const;
  // -1, 0 or 1 over the first CompareFieldCount parts. 30047 for a part of
  // a type without order (BLOB, bytes).
  int32_t CompareKeys(const uint8_t* keyBuffer1, const uint8_t* keyBuffer2) const;
  static bool CompareReferences(const uint8_t* reference1, const uint8_t* reference2, int32_t size);

  int32_t KeySize() const { return FKeySize; }
  uint16_t ReferenceSize() const { return FReferenceSize; }
  void SetReferenceSize(uint16_t value) { FReferenceSize = value; }
  bool KeyIsReference() const { return FKeyIsReference; }
  void SetKeyIsReference(bool value) { FKeyIsReference = value; }
  int32_t CompareFieldCount() const { return FCompareFieldCount; }
  void SetCompareFieldCount(int32_t value) { FCompareFieldCount = value; }
  int32_t PartCount() const { return static_cast<int32_t>(FParts.size()); }
  void SetPartCount(int32_t count) { FParts.resize(static_cast<size_t>(count < 0 ? 0 : count)); }
  TQLVKeyPart& Part(int32_t index) { return FParts.at(static_cast<size_t>(index)); }
  const TQLVKeyPart& Part(int32_t index) const { return FParts.at(static_cast<size_t>(index)); }
  // For layouts made by hand: KeySize and the offsets from the parts' Size.
  void RecalcOffsets();

 private:
  friend class TQLVSearchKey;

  int32_t FKeySize = 0;
  uint16_t FReferenceSize = 0;
  bool FKeyIsReference = false;
  int32_t FCompareFieldCount = 0;
  std::vector<TQLVKeyPart> FParts;
};

// A key about to be compared with many entries, as a search through a page
// does: the ends of its 8-bit texts, and whether they are printable ASCII,
// are found once instead of at every entry; an entry sharing a printable
// text's prefix then needs only its own remaining bytes looked at. Answers
// what CompareKeys(key, entry) answers. Lives on the thread that made it
// (the text order is the thread's), no longer than the key and layout.
class TQLVSearchKey {
 public:
  TQLVSearchKey(const TQLVBTreeKeyRef& keyRef, const uint8_t* key);
  TQLVSearchKey(const TQLVSearchKey&) = delete;
  TQLVSearchKey& operator=(const TQLVSearchKey&) = delete;

  int32_t Compare(const uint8_t* entry) const {
    if (FIntOffset < 0) return FTextOffset < 0 ? CompareParts(entry) : CompareText(entry);
    // The key's one part is a non-NULL integer: a NULL entry sorts first.
    const uint8_t* b = entry + FIntOffset;
    int32_t r = 1;
    if (b[0] == 0) {
      const int64_t value = FIntWide ? DecodeFixed<int64_t>(b + 1) : int64_t{DecodeFixed<int32_t>(b + 1)};
      r = (FIntValue > value) - (FIntValue < value);
    }
    return FIntDescending ? -r : r;
  }

  // For a key of one integer part: the key's value and an entry's, signed
  // so that they ascend in the index's order, as estimates of where the key
  // lies. False for any other key and for a NULL entry.
  bool HasIntValue() const { return FIntOffset >= 0; }
  double OrderedIntValue() const { return Ordered(FIntValue); }
  bool OrderedIntValue(const uint8_t* entry, double& value) const {
    if (FIntOffset < 0) return false;
    const uint8_t* b = entry + FIntOffset;
    if (b[0] != 0) return false;
    value = Ordered(FIntWide ? DecodeFixed<int64_t>(b + 1) : int64_t{DecodeFixed<int32_t>(b + 1)});
    return true;
  }

 private:
  int32_t CompareParts(const uint8_t* entry) const;
  int32_t CompareText(const uint8_t* entry) const;
  [[gnu::noinline]] int32_t CompareTextFully(const uint8_t* entry) const;
  double Ordered(int64_t value) const {
    const auto v = static_cast<double>(value);
    return FIntDescending ? -v : v;
  }

  // Parts beyond these are compared as CompareKeys does.
  static constexpr int32_t kPreparedParts = 4;
  struct TPreparedPart {
    const TQLVAsciiOrder* Order = nullptr;  // null: not a printable 8-bit text
    int32_t Length = 0;                     // the text's bytes before its end
  };

  const TQLVBTreeKeyRef& FKeyRef;
  const uint8_t* const FKey;
  int32_t FCount = 0;
  std::array<TPreparedPart, kPreparedParts> FParts{};
  // A key of one non-NULL 32- or 64-bit integer part, the usual primary
  // key, is compared inline, the value read once: the offset of the part
  // (-1 otherwise).
  int32_t FIntOffset = -1;
  bool FIntWide = false;
  bool FIntDescending = false;
  int64_t FIntValue = 0;
  // A key of one non-NULL printable 8-bit text, the usual secondary key,
  // skips the walk over the parts: the offset of the part (-1 otherwise).
  int32_t FTextOffset = -1;
  int32_t FTextBytes = 0;
  bool FTextDescending = false;
  bool FTextCaseInsensitive = false;
};

}  // namespace qlv
