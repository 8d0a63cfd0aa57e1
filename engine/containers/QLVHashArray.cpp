/*
 * Keeps distinct 32-bit values in a fixed table of buckets, each owning a page of packed slots:
 * four bytes of value, then the data item. Append and FindData pick the bucket through BucketOf
 * and scan its page from the start, so their cost grows with the fill of that one bucket. Values
 * are not sorted and stay in the order they were added.
 */
#include "engine/containers/QLVHashArray.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"

namespace qlv {

namespace {

// A stored hash value: its bytes in a bucket page and its bits.
constexpr int32_t kHashValueSize = 4;
constexpr int32_t kHashBits = 32;

// Runs in the initialiser list, so a bad size raises before the constructor shifts by it or
// allocates the table.
int32_t CheckedKeySize(int32_t keySize) {
  if (keySize < 1 || keySize > kHashBits - 1) RaiseQLV(11662, msg::SInvalidKeySize, {keySize, kHashBits});
  return keySize;
}

}  // namespace

TQLVHashArray::TQLVHashArray(int32_t dataSize, int32_t allocBy, int32_t keyStartBitNo, int32_t keySize)
    : FDataSize(dataSize),
      FAllocBy(allocBy),
      FKeyStartBitNo(keyStartBitNo),
      FKeySize(CheckedKeySize(keySize)),
      FValueElementSize(kHashValueSize + (dataSize > 0 ? dataSize : 0)),
      FPageSize(static_cast<int64_t>(allocBy) * FValueElementSize) {
  // Serves as the bucket mask and the highest bucket index, hence the + 1 wherever the table is
  // sized. With a key size of 8 it is 255, and a bucket may hold 2^24 values, as many as share the
  // same 8 key bits.
  FMaxKeyCount = (1u << FKeySize) - 1;
  FMaxElementCount = 1u << (kHashBits - FKeySize);
  const int64_t bytes = (static_cast<int64_t>(FMaxKeyCount) + 1) * static_cast<int64_t>(sizeof(Bucket));
  FKeyData = TQLVMemoryBlock::AllocateZeroed(bytes);
  // The block is raw memory, so the buckets and their pages need constructing here; the destructor
  // ends them while the block still exists.
  std::uninitialized_default_construct_n(Buckets(), static_cast<size_t>(FMaxKeyCount) + 1);
  FKeyMemAllocated = bytes;
  FTotalMemAllocated = bytes;
}

TQLVHashArray::~TQLVHashArray() { std::destroy_n(Buckets(), static_cast<size_t>(FMaxKeyCount) + 1); }

TQLVHashArray::Bucket& TQLVHashArray::BucketOf(uint32_t hashValue) const {
  // The bucket is the KeySize bits from KeyStartBitNo upwards; bits that
  // would lie above bit 31 are zero.
  const uint32_t shifted = FKeyStartBitNo >= kHashBits ? 0 : hashValue >> (FKeyStartBitNo > 0 ? FKeyStartBitNo : 0);
  // With start bit 4 and key size 8, 0x12345678 shifts to 0x01234567 and lands in bucket 0x67.
  return Buckets()[shifted & FMaxKeyCount];
}

// The result points into the bucket's page, which a later Append may resize.
uint8_t* TQLVHashArray::FindData(uint32_t hashValue) {
  if (FDataSize <= 0) return nullptr;
  Bucket& bucket = BucketOf(hashValue);
  if (bucket.Page.Empty()) return nullptr;
  uint8_t* p = bucket.Page.Data();
  for (uint32_t i = 0; i < bucket.Count; ++i, p += FValueElementSize) {
    uint32_t v;
    // Slots are packed, so a data size of 3 puts values at odd addresses; memcpy reads them at any
    // alignment.
    std::memcpy(&v, p, kHashValueSize);
    if (v == hashValue) return p + kHashValueSize;
  }
  return nullptr;
}

bool TQLVHashArray::Append(uint32_t hashValue, const void* data) {
  if (data != nullptr && FDataSize <= 0) RaiseQLV(11665, msg::SInvalidDataSize, {FDataSize});
  Bucket& bucket = BucketOf(hashValue);
  const size_t slot = static_cast<size_t>(FValueElementSize);
  if (bucket.Page.Empty()) {
    bucket.Page = TQLVMemoryBlock::Allocate(FPageSize);
    bucket.Capacity = static_cast<uint32_t>(FAllocBy);
    bucket.Count = 0;
    FDataMemAllocated += FPageSize;
    FTotalMemAllocated += FPageSize;
    ++FKeyElementCount;
  } else {
    const uint8_t* p = bucket.Page.Data();
    for (uint32_t i = 0; i < bucket.Count; ++i, p += slot) {
      uint32_t v;
      std::memcpy(&v, p, kHashValueSize);
      if (v == hashValue) return false;
    }
    // Checked after the scan, so a duplicate still answers false in a full bucket.
    if (bucket.Count >= FMaxElementCount) {
      RaiseQLV(11664, msg::SInvalidCount,
               {static_cast<int64_t>(bucket.Count) + 1, static_cast<int64_t>(FMaxElementCount)});
    }
    if (bucket.Count >= bucket.Capacity) {
      // Doubling, never by less than AllocBy: a bucket filled one step at a
      // time would copy itself once per value when AllocBy is small.
      const int64_t step = std::max<int64_t>(FAllocBy, bucket.Capacity);
      // With AllocBy 10 the capacity goes 10, 20, 40, up to the bucket's maximum.
      const int64_t grown = std::min<int64_t>(static_cast<int64_t>(bucket.Capacity) + step, FMaxElementCount);
      const int64_t added = (grown - bucket.Capacity) * FValueElementSize;
      bucket.Page.Resize(grown * FValueElementSize);
      bucket.Capacity = static_cast<uint32_t>(grown);
      ++FReallocMemCount;
      FDataMemAllocated += added;
      FTotalMemAllocated += added;
    }
  }
  // Taken only after the page has its final size for this call.
  uint8_t* target = bucket.Page.Data() + bucket.Count * slot;
  std::memcpy(target, &hashValue, kHashValueSize);
  if (data != nullptr) std::memcpy(target + kHashValueSize, data, static_cast<size_t>(FDataSize));
  ++bucket.Count;
  ++FValueElementCount;
  return true;
}

}  // namespace qlv
