// A set of 32-bit hash values, each optionally with a fixed-size data item,
// in a fixed number of buckets chosen by some bits of the value.
//
// The SQL layer uses it to drop duplicate rows: only the answer of Append
// (new, or seen before) matters there. Memory is taken per bucket from the
// engine memory manager: AllocBy values first, then doubling (never by less
// than AllocBy), so a set of n values costs at most about 2n x (4 +
// DataSize) bytes plus the key table; a lookup scans one bucket.
#pragma once

#include <cstdint>

#include "engine/base/QLVMemoryBlock.h"

namespace qlv {

class TQLVHashArray {
 public:
  // `keySize` bits from `keyStartBitNo` upwards select the bucket (1..31,
  // else 11662). The key table has 2^keySize elements.
  TQLVHashArray(int32_t dataSize, int32_t allocBy, int32_t keyStartBitNo, int32_t keySize);
  ~TQLVHashArray();
  TQLVHashArray(const TQLVHashArray&) = delete;
  TQLVHashArray& operator=(const TQLVHashArray&) = delete;

  // True when `hashValue` was new and has been added (with DataSize bytes of
  // `data` when given); False when it was already there. Raises 11665 for
  // data without a positive DataSize, 11664 when the bucket is full.
  bool Append(uint32_t hashValue, const void* data = nullptr);
  // The DataSize bytes kept beside `hashValue`; nullptr when the value is
  // not in the set or the set keeps no data.
  uint8_t* FindData(uint32_t hashValue);

  int64_t KeyMemAllocated() const { return FKeyMemAllocated; }
  int64_t DataMemAllocated() const { return FDataMemAllocated; }
  int64_t TotalMemAllocated() const { return FTotalMemAllocated; }
  uint32_t KeyElementCount() const { return FKeyElementCount; }
  uint32_t ValueElementCount() const { return FValueElementCount; }
  uint32_t MaxKeyCount() const { return FMaxKeyCount; }
  int32_t ReallocMemCount() const { return FReallocMemCount; }

 private:
  // Built in place in the key table's block.
  struct Bucket {
    uint32_t Count = 0;     // values held
    uint32_t Capacity = 0;  // slots the page has room for
    TQLVMemoryBlock Page;   // empty until the first value
  };

  Bucket* Buckets() const { return FKeyData.As<Bucket>(); }
  Bucket& BucketOf(uint32_t hashValue) const;

  const int32_t FDataSize;
  const int32_t FAllocBy;
  const int32_t FKeyStartBitNo;
  const int32_t FKeySize;
  const int32_t FValueElementSize;
  const int64_t FPageSize;
  TQLVMemoryBlock FKeyData;
  int64_t FKeyMemAllocated = 0;
  int64_t FDataMemAllocated = 0;
  int64_t FTotalMemAllocated = 0;
  uint32_t FKeyElementCount = 0;
  uint32_t FValueElementCount = 0;
  uint32_t FMaxKeyCount = 0;
  uint32_t FMaxElementCount = 0;
  int32_t FReallocMemCount = 0;
};

}  // namespace qlv
