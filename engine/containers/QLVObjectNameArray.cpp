/*
 * Packs UTF-16 texts, each behind its byte length, into one buffer that goes to a stream as it
 * stands. FItemOffsets holds where each entry starts, so a lookup need not walk the entries before
 * it. An edit has to keep the entry bytes, these offsets and the two header integers in step.
 * SetUsedSize may move or cut the buffer, so a growing edit calls it before shifting bytes and a
 * shrinking one afterwards.
 */
#include "engine/containers/QLVObjectNameArray.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv {

namespace {

constexpr int32_t kHeaderSize = 8;

// The step rises with the size wanted, so a long run of Add calls resizes less often; 600 gives
// 512, and 102400 still gives 10240.
int32_t GrowthStep(int32_t n) {
  if (n < 128) return 128;
  if (n < 512) return 256;
  if (n < 1024) return 512;
  if (n < 5120) return 1024;
  if (n < 51200) return 5120;
  if (n <= 102400) return 10240;
  return 102400;
}

}  // namespace

TQLVObjectNameArray::TQLVObjectNameArray() : FItemOffsets(0, 10, 100) { ResetToEmpty(); }

TQLVObjectNameArray::~TQLVObjectNameArray() = default;

int32_t TQLVObjectNameArray::ReadInt(int32_t offset) const { return DecodeFixed<int32_t>(FBuffer.Data() + offset); }

void TQLVObjectNameArray::WriteInt(int32_t offset, int32_t value) { EncodeFixed(FBuffer.Data() + offset, value); }

void TQLVObjectNameArray::WriteChars(int32_t offset, std::u16string_view text) {
  uint8_t* p = FBuffer.Data() + offset;
  for (char16_t c : text) {
    EncodeFixed(p, c);
    p += 2;
  }
}

void TQLVObjectNameArray::ResetToEmpty() {
  FBuffer.Release();
  FBuffer = TQLVMemoryBlock::AllocateZeroed(kHeaderSize);
  FAllocatedSize = kHeaderSize;
  WriteInt(0, kHeaderSize);
  FItemOffsets.SetSize(0);
}

void TQLVObjectNameArray::Clear() { ResetToEmpty(); }

void TQLVObjectNameArray::SetUsedSize(int32_t n) {
  const int32_t used = ReadInt(0);
  if (n == used) return;
  if (n > FAllocatedSize) {
    // A new array of 8 bytes that needs 16 gets max(8, 128) more, 136 in all, so the next short
    // names fit without a resize.
    const int32_t grown = FAllocatedSize + std::max(n - FAllocatedSize, GrowthStep(n));
    FBuffer.Resize(grown);
    FAllocatedSize = grown;
  } else if (n < used && FAllocatedSize - n > FAllocatedSize / 10) {
    // Spare room up to a tenth of the allocation is kept: with 1000 bytes allocated, falling to
    // 900 leaves the buffer alone and falling to 899 cuts it.
    FBuffer.Resize(n);
    FAllocatedSize = n;
  }
  WriteInt(0, n);
}

void TQLVObjectNameArray::Add(std::u16string_view name) {
  const int32_t length = static_cast<int32_t>(name.size() * 2);
  const int32_t count = Count();
  // The new entry starts where the last one ends, found through the last offset and its length.
  const int32_t offset = count == 0 ? kHeaderSize : ItemOffset(count - 1) + 4 + ReadInt(ItemOffset(count - 1));
  SetUsedSize(ReadInt(0) + 4 + length);
  WriteInt(offset, length);
  WriteChars(offset + 4, name);
  FItemOffsets.Append(offset);
  WriteInt(4, count + 1);
}

std::u16string TQLVObjectNameArray::GetString(int32_t itemIndex) const {
  if (itemIndex < 0 || itemIndex >= Count()) return {};
  const int32_t offset = ItemOffset(itemIndex);
  const int32_t length = ReadInt(offset);
  std::u16string text(static_cast<size_t>(length / 2), u'\0');
  const uint8_t* p = FBuffer.Data() + offset + 4;
  for (char16_t& c : text) {
    c = DecodeFixed<char16_t>(p);
    p += 2;
  }
  return text;
}

void TQLVObjectNameArray::SetString(int32_t itemIndex, std::u16string_view name) {
  if (itemIndex < 0 || itemIndex >= Count()) return;
  const int32_t offset = ItemOffset(itemIndex);
  const int32_t oldLength = ReadInt(offset);
  const int32_t newLength = static_cast<int32_t>(name.size() * 2);
  const int32_t diff = newLength - oldLength;
  const int32_t used = ReadInt(0);
  const int32_t next = offset + 4 + oldLength;  // the later entries start here
  // With "ab" at 8 and "c" at 16, TotalSize is 22. Setting entry 0 to "abcd" gives diff 4: the
  // used size becomes 26 first, then 6 bytes move from 16 to 20, and entry 1's offset becomes 20.
  if (diff > 0) {
    SetUsedSize(used + diff);
    std::memmove(FBuffer.Data() + next + diff, FBuffer.Data() + next, static_cast<size_t>(used - next));
  } else if (diff < 0) {
    // Here the tail moves first, because SetUsedSize may cut the buffer to the new size and lose
    // the bytes at its end.
    std::memmove(FBuffer.Data() + next + diff, FBuffer.Data() + next, static_cast<size_t>(used - next));
    SetUsedSize(used + diff);
  }
  for (int32_t i = itemIndex + 1; i < Count(); ++i) FItemOffsets.Items[static_cast<size_t>(i)] += diff;
  WriteInt(offset, newLength);
  WriteChars(offset + 4, name);
}

void TQLVObjectNameArray::Delete(int32_t itemNo) {
  const int32_t count = Count();
  if (count <= 0 || itemNo < 0 || itemNo >= count) return;
  const int32_t offset = ItemOffset(itemNo);
  const int32_t entrySize = 4 + ReadInt(offset);
  const int32_t used = ReadInt(0);
  if (itemNo < count - 1) {
    const int32_t next = offset + entrySize;
    std::memmove(FBuffer.Data() + offset, FBuffer.Data() + next, static_cast<size_t>(used - next));
    for (int32_t i = itemNo + 1; i < count; ++i) FItemOffsets.Items[static_cast<size_t>(i)] -= entrySize;
  }
  FItemOffsets.Delete(itemNo);
  SetUsedSize(used - entrySize);
  WriteInt(4, count - 1);
}

void TQLVObjectNameArray::Assign(const TQLVObjectNameArray* source) {
  if (source == nullptr || source == this) return;
  if (source->Count() == 0) {
    ResetToEmpty();
    return;
  }
  // The copy is complete before the old buffer goes, so an exception from Allocate leaves this
  // array as it was. Spare room is copied too, which keeps FAllocatedSize true for the new buffer.
  TQLVMemoryBlock copy = TQLVMemoryBlock::Allocate(source->FAllocatedSize);
  std::memcpy(copy.Data(), source->FBuffer.Data(), static_cast<size_t>(source->FAllocatedSize));
  FBuffer.Release();
  FBuffer = std::move(copy);
  FAllocatedSize = source->FAllocatedSize;
  FItemOffsets.Assign(source->FItemOffsets);
}

int32_t TQLVObjectNameArray::SaveToStream(TStream& stream, bool countSize) {
  const int32_t totalSize = ReadInt(0);
  if (countSize) return totalSize;
  WriteStreamBuffer(FBuffer.Data(), totalSize, stream, 11954);
  return 0;
}

void TQLVObjectNameArray::LoadFromStream(TStream& stream) {
  const int32_t totalSize = ReadStreamInt32(stream, 11955);
  if (totalSize <= 0) {
    ResetToEmpty();
    return;
  }
  const int64_t position = stream.Position();
  const int64_t available = StreamBytesLeft(stream);
  // Refuse before allocating: a damaged TotalSize must not cost gigabytes.
  if (totalSize < kHeaderSize || available < totalSize - 4) {
    ResetToEmpty();
    RaiseQLV(11956, msg::SCannotReadFromStream,
             {position, stream.Size(), totalSize - 4, static_cast<int32_t>(std::min<int64_t>(available, totalSize))});
  }
  FBuffer.Release();
  FItemOffsets.SetSize(0);
  FBuffer = TQLVMemoryBlock::Allocate(totalSize);
  FAllocatedSize = totalSize;
  // These four bytes were already taken from the stream, so they are put back by hand and the read
  // below starts at offset 4.
  WriteInt(0, totalSize);
  try {
    ReadStreamBuffer(FBuffer.Data() + 4, totalSize - 4, stream, 11956);
  } catch (...) {
    ResetToEmpty();
    throw;
  }
  // Every entry must lie inside TotalSize and the last one end exactly there.
  const int32_t count = ReadInt(4);
  int32_t offset = kHeaderSize;
  // An entry takes at least its 4 length bytes, so a TotalSize of 22 allows at most (22 - 8) / 4 =
  // 3 entries.
  bool valid = count >= 0 && count <= (totalSize - kHeaderSize) / 4;
  for (int32_t i = 0; valid && i < count; ++i) {
    const int32_t length = offset <= totalSize - 4 ? ReadInt(offset) : -1;
    // Comparing with the bytes left, instead of adding length to offset, keeps a huge length from
    // overflowing int32. An odd length would split a UTF-16 unit.
    if (length < 0 || (length & 1) != 0 || length > totalSize - offset - 4) {
      valid = false;
      break;
    }
    FItemOffsets.Append(offset);
    offset += 4 + length;
  }
  // Bytes left over after the last entry are refused as well; the reset also drops the offsets
  // appended so far.
  if (!valid || offset != totalSize) {
    ResetToEmpty();
    RaiseQLV(11956, msg::SCannotReadFromStream, {position, stream.Size(), totalSize - 4, offset});
  }
}

}  // namespace qlv
