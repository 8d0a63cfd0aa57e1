// A list of short wide texts (names, comments, SQL texts) packed one after
// another in one engine buffer, saved and loaded as one block of bytes. The
// table list, the stored-function catalog and view definitions keep theirs
// in the database file, so the buffer layout is a file format:
//
//   offset  size  field
//   0       4     TotalSize  int32: bytes in use, these 8 header bytes included
//   4       4     Count      int32: number of entries
//   8       ...   entries, one after another:
//                   4    ByteLength  int32: 2 x characters
//                   ByteLength bytes of UTF-16LE text, no terminator
//
// Entry 0 starts at 8, entry i + 1 at entry i's offset + 4 + its ByteLength;
// the last entry ends exactly at TotalSize. An empty array is TotalSize 8,
// Count 0. All integers little-endian.
//
// A loaded array is checked before use: TotalSize against the bytes the
// stream still holds (before anything is allocated), then Count and every
// ByteLength against TotalSize. Anything that does not fit raises the read
// code 11956 and leaves the array empty.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/QLVMemoryBlock.h"
#include "engine/containers/QLVIntegerArray.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

class TQLVObjectNameArray {
 public:
  TQLVObjectNameArray();
  ~TQLVObjectNameArray();
  TQLVObjectNameArray(const TQLVObjectNameArray&) = delete;
  TQLVObjectNameArray& operator=(const TQLVObjectNameArray&) = delete;

  // An empty array with an 8-byte buffer.
  void Clear();
  void Add(std::u16string_view name);
  // "" for an index outside 0..Count-1.
  std::u16string GetString(int32_t itemIndex) const;
  // Replaces in place, moving the later entries; out of range: no change.
  void SetString(int32_t itemIndex, std::u16string_view name);
  // Out of range: no change.
  void Delete(int32_t itemNo);
  // Null: no change; an empty source clears.
  void Assign(const TQLVObjectNameArray* source);
  // With `countSize` answers TotalSize and writes nothing; otherwise writes
  // the TotalSize bytes (11954) and answers 0.
  int32_t SaveToStream(TStream& stream, bool countSize);
  // Reads one array written by SaveToStream: 11955 for TotalSize, 11956 for
  // the rest or anything that does not fit.
  void LoadFromStream(TStream& stream);

  int32_t Count() const { return FItemOffsets.ItemCount; }
  const uint8_t* Buffer() const { return FBuffer.Data(); }
  int32_t TotalSize() const { return ReadInt(0); }
  // Byte offset of entry `i` in the buffer.
  int32_t ItemOffset(int32_t i) const { return FItemOffsets.Items[static_cast<size_t>(i)]; }

 private:
  int32_t ReadInt(int32_t offset) const;
  void WriteInt(int32_t offset, int32_t value);
  void WriteChars(int32_t offset, std::u16string_view text);
  // Makes the used size `n` bytes (growing or shrinking the buffer by the
  // rule of the format) and records it in the header.
  void SetUsedSize(int32_t n);
  void ResetToEmpty();

  TQLVIntegerArray FItemOffsets;
  TQLVMemoryBlock FBuffer;
  int32_t FAllocatedSize = 0;
};

}  // namespace qlv
