#include "engine/btree/QLVBTreeKeyRef.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/btree/QLVBTreeMessages.h"
#include "engine/btree/QLVBTreePageSource.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVIndexDef.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "platform/os/QLVText.h"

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

// The text of an 8-bit part: up to its terminator, never past its bytes.
std::string_view AnsiPart(const uint8_t* p, int32_t bytes) {
  const char* s = reinterpret_cast<const char*>(p);
  return {s, strnlen(s, static_cast<size_t>(bytes))};
}

// The text of a UTF-16 part, copied out (page entries need not be aligned).
std::u16string_view WidePart(const uint8_t* p, int32_t bytes, std::u16string& out) {
  out.clear();
  for (int32_t i = 0; i + 1 < bytes; i += 2) {
    const char16_t c = DecodeFixed<uint16_t>(p + i);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}

int32_t CompareValues(const TQLVKeyPart& part, const uint8_t* a, const uint8_t* b) {
  const int32_t bytes = part.Size - 1;
  switch (part.DataType) {
    case bftChar:
    case bftVarchar:
    case bftClob: return std::clamp(CompareAnsi(AnsiPart(a, bytes), AnsiPart(b, bytes), part.CaseInsensitive), -1, 1);
    case bftWideChar:
    case bftWideVarchar:
    case bftWideClob: {
      std::u16string wa, wb;
      return std::clamp(CompareWide(WidePart(a, bytes, wa), WidePart(b, bytes, wb), part.CaseInsensitive), -1, 1);
    }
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

bool TQLVBTreeKeyRef::CompareReferences(const uint8_t* reference1, const uint8_t* reference2, int32_t size) {
  return std::memcmp(reference1, reference2, static_cast<size_t>(size)) == 0;
}

}  // namespace qlv
