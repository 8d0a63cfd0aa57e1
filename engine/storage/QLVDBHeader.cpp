/*
 * Converts the headers of a database file between structs and packed bytes, computes where each
 * one lies, and rejects field values outside the accepted ranges. Each Encode and Decode pair
 * repeats the same hand-written offsets, so both halves must change together. Decoding checks
 * nothing; CheckDBHeader and CheckFSMHeader do that as separate steps on the decoded structs.
 * ComputeDBLayout works from the sizes the header states, while CheckNewDBGeometry tests the
 * parameters for a new database before there is a header.
 */
#include "engine/storage/QLVDBHeader.h"

#include <cstring>
#include <limits>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVDiskMessages.h"
#include "engine/storage/QLVPage.h"

namespace qlv {

namespace {

// An exclusive limit: the largest group that passes has 2147483647 pages, which still fits the
// int32_t used for page numbers and counts.
constexpr int64_t kMaxGroupPages = int64_t{1} << 31;

void RaiseHeaderField(int32_t code, std::string_view fileName, std::string_view field, int64_t value) {
  RaiseQLV(code, msg::SInvalidDBHeaderField, {fileName, field, value});
}

// a + b, or 50107 when the sum leaves 64 bits.
int64_t AddPosition(int64_t a, int64_t b, std::string_view fileName, std::string_view field) {
  int64_t sum = 0;
  // A negative sum is refused as well, which a negative starting offset could give. The error
  // reports the size being added, not the sum, so it points at the header field at fault.
  if (__builtin_add_overflow(a, b, &sum) || sum < 0) RaiseHeaderField(50107, fileName, field, b);
  return sum;
}

}  // namespace

// Fields are written one by one because the file form has no padding: the 8 bytes of Version start
// at 4, where a struct would usually align them to 8.
void EncodeDBHeader(const TQLVDBHeader& header, std::span<uint8_t, kDBHeaderSize> out) {
  uint8_t* p = out.data();
  std::memcpy(p, header.Signature.data(), 4);
  EncodeFixed<double>(p + 4, header.Version);
  EncodeFixed<uint16_t>(p + 12, header.PageSize);
  EncodeFixed<uint16_t>(p + 14, header.HeaderSize);
  EncodeFixed<uint16_t>(p + 16, header.ExtentPageCount);
  EncodeFixed<uint32_t>(p + 18, header.MaxSessionCount);
  EncodeFixed<uint32_t>(p + 22, header.ReservedSize);
  // The block starts at 26 and the next field sits at 294, which leaves it 268 bytes. A larger
  // kCryptoHeaderSize would have its end overwritten by the four single bytes below.
  WriteCryptoHeader(header.CryptoHeader, std::span<uint8_t, kCryptoHeaderSize>(p + 26, kCryptoHeaderSize));
  p[294] = header.FSMHeaderSize;
  p[295] = header.TLHeaderSize;
  p[296] = header.LockedBytesCount;
  p[297] = header.FUnicodeNames;
}

TQLVDBHeader DecodeDBHeader(std::span<const uint8_t, kDBHeaderSize> in) {
  const uint8_t* p = in.data();
  TQLVDBHeader header;
  std::memcpy(header.Signature.data(), p, 4);
  header.Version = DecodeFixed<double>(p + 4);
  header.PageSize = DecodeFixed<uint16_t>(p + 12);
  header.HeaderSize = DecodeFixed<uint16_t>(p + 14);
  header.ExtentPageCount = DecodeFixed<uint16_t>(p + 16);
  header.MaxSessionCount = DecodeFixed<uint32_t>(p + 18);
  header.ReservedSize = DecodeFixed<uint32_t>(p + 22);
  header.CryptoHeader = ReadCryptoHeader(std::span<const uint8_t, kCryptoHeaderSize>(p + 26, kCryptoHeaderSize));
  header.FSMHeaderSize = p[294];
  header.TLHeaderSize = p[295];
  header.LockedBytesCount = p[296];
  header.FUnicodeNames = p[297];
  return header;
}

void EncodeFSMHeader(const TQLVFSMHeader& header, std::span<uint8_t, kFSMHeaderSize> out) {
  EncodeFixed<int32_t>(out.data(), header.TotalPageCount);
  EncodeFixed<int32_t>(out.data() + 4, header.FreePageCount);
  EncodeFixed<uint32_t>(out.data() + 8, header.State);
}

TQLVFSMHeader DecodeFSMHeader(std::span<const uint8_t, kFSMHeaderSize> in) {
  // The values fill the struct by position. Swapping the two int32_t members in its declaration
  // would still compile and would exchange the total and the free count.
  return {DecodeFixed<int32_t>(in.data()), DecodeFixed<int32_t>(in.data() + 4), DecodeFixed<uint32_t>(in.data() + 8)};
}

void EncodeTLHeader(const TQLVTLHeader& header, std::span<uint8_t, kTLHeaderSize> out) {
  EncodeFixed<uint32_t>(out.data(), header.TableCount);
  EncodeFixed<uint32_t>(out.data() + 4, header.State);
  EncodeFixed<uint32_t>(out.data() + 8, header.StatePageCount);
}

TQLVTLHeader DecodeTLHeader(std::span<const uint8_t, kTLHeaderSize> in) {
  return {DecodeFixed<uint32_t>(in.data()), DecodeFixed<uint32_t>(in.data() + 4), DecodeFixed<uint32_t>(in.data() + 8)};
}

void EncodeSFMHeader(const TQLVSFMHeader& header, std::span<uint8_t, kSFMHeaderSize> out) {
  EncodeFixed<int32_t>(out.data(), header.Count);
  EncodeFixed<uint32_t>(out.data() + 4, header.State);
}

TQLVSFMHeader DecodeSFMHeader(std::span<const uint8_t, kSFMHeaderSize> in) {
  return {DecodeFixed<int32_t>(in.data()), DecodeFixed<uint32_t>(in.data() + 4)};
}

// Takes a bare pointer, so the caller must provide room for bytes 0 to 20; nothing here checks it.
void EncodeDiskPageHeader(const TQLVDiskPageHeader& header, uint8_t* out) {
  std::memcpy(out, header.Signature.data(), 4);
  EncodeFixed<int32_t>(out + 4, header.NextPageNo);
  EncodeFixed<int32_t>(out + 8, header.ObjectID);
  EncodeFixed<uint32_t>(out + 12, header.CRC32);
  EncodeFixed<uint16_t>(out + 16, header.PageType);
  out[18] = header.CRCType;
  out[19] = header.CipherType;
  out[20] = header.Reserved;
}

TQLVDiskPageHeader DecodeDiskPageHeader(const uint8_t* in) {
  TQLVDiskPageHeader header;
  std::memcpy(header.Signature.data(), in, 4);
  header.NextPageNo = DecodeFixed<int32_t>(in + 4);
  header.ObjectID = DecodeFixed<int32_t>(in + 8);
  header.CRC32 = DecodeFixed<uint32_t>(in + 12);
  header.PageType = DecodeFixed<uint16_t>(in + 16);
  header.CRCType = in[18];
  header.CipherType = in[19];
  header.Reserved = in[20];
  return header;
}

// Each part starts where the one before ends. With offset 0, HeaderSize 512 and 12 for both
// FSMHeaderSize and TLHeaderSize, the FSM header is at 512, the TL header at 524 and whatever
// follows at 536.
TQLVDBLayout ComputeDBLayout(const TQLVDBHeader& header, int64_t offset, std::string_view fileName) {
  TQLVDBLayout layout;
  layout.FSMHeader = AddPosition(offset, header.HeaderSize, fileName, "HeaderSize");
  layout.TLHeader = AddPosition(layout.FSMHeader, header.FSMHeaderSize, fileName, "FSMHeaderSize");
  const int64_t afterTL = AddPosition(layout.TLHeader, header.TLHeaderSize, fileName, "TLHeaderSize");
  if (HasSFMHeader(header.Version)) {
    layout.SFMHeader = afterTL;
    layout.LockedBytes = AddPosition(afterTL, kSFMHeaderSize, fileName, "SFMHeaderSize");
  } else {
    // Without an SFM header the locked bytes move up into its place, and layout.SFMHeader keeps
    // the value the struct was made with.
    layout.LockedBytes = afterTL;
  }
  const int64_t afterLocked = AddPosition(layout.LockedBytes, header.LockedBytesCount, fileName, "LockedBytesCount");
  layout.FirstPage = AddPosition(afterLocked, header.ReservedSize, fileName, "ReservedSize");
  return layout;
}

void CheckDBHeader(const TQLVDBHeader& header, std::string_view fileName) {
  // Tested first, so that the difference taken for groupPages below is above zero.
  if (header.PageSize <= kDiskPageHeaderSize) RaiseHeaderField(50100, fileName, "PageSize", header.PageSize);
  if (header.ExtentPageCount < kMinExtentPageCount)
    RaiseHeaderField(50101, fileName, "ExtentPageCount", header.ExtentPageCount);
  // The usable bytes of a page count as bits, times the pages per extent. The product is formed in
  // 64 bits: 60000 usable bytes and 65535 pages per extent make 31456800000, which 32 bits could
  // not hold and the limit refuses.
  const int64_t groupPages = int64_t{header.PageSize - kDiskPageHeaderSize} * 8 * header.ExtentPageCount;
  if (groupPages >= kMaxGroupPages) RaiseHeaderField(50102, fileName, "PagePerExt", groupPages);
  // Only a minimum, unlike the exact sizes required below: a longer header is accepted because
  // ComputeDBLayout steps over it by its stated size.
  if (header.HeaderSize < kDBHeaderSize) RaiseHeaderField(50103, fileName, "HeaderSize", header.HeaderSize);
  if (header.FSMHeaderSize != kFSMHeaderSize) RaiseHeaderField(50104, fileName, "FSMHeaderSize", header.FSMHeaderSize);
  if (header.TLHeaderSize != kTLHeaderSize) RaiseHeaderField(50105, fileName, "TLHeaderSize", header.TLHeaderSize);
  if (header.LockedBytesCount != kLockedBytesCount)
    RaiseHeaderField(50106, fileName, "LockedBytesCount", header.LockedBytesCount);
}

void CheckFSMHeader(const TQLVFSMHeader& header, std::string_view fileName) {
  if (header.TotalPageCount < 3)
    RaiseQLV(50108, msg::SInvalidFSMHeaderField, {fileName, "TotalPageCount", header.TotalPageCount});
  // Both ends are allowed: no page free, or as many free as there are in total.
  if (header.FreePageCount < 0 || header.FreePageCount > header.TotalPageCount)
    RaiseQLV(50109, msg::SInvalidFSMHeaderField, {fileName, "FreePageCount", header.FreePageCount});
}

void CheckNewDBGeometry(uint32_t maxSessionCount, int32_t pageSize, int32_t extentPageCount) {
  if (extentPageCount < kMinExtentPageCount) RaiseQLV(50028, msg::STooSmallExtentPageCount);
  if (pageSize <= kDiskPageHeaderSize) RaiseQLV(50110, msg::SInvalidNewDatabaseParameter, {"PageSize", pageSize});
  const int64_t pfsPages = int64_t{pageSize - kDiskPageHeaderSize} * 8;
  // Stricter than CheckDBHeader, which does not ask for an even division. With 4000 usable bytes
  // there are 32000 bits: an extent of 8 divides them, one of 7 leaves 3 over and is refused.
  if (pfsPages % extentPageCount != 0 || pfsPages * extentPageCount >= kMaxGroupPages)
    RaiseQLV(50111, msg::SInvalidNewDatabaseParameter, {"ExtentPageCount", extentPageCount});
  // Allows 1 to 65535, although the header stores this field in 32 bits.
  if (maxSessionCount == 0 || maxSessionCount > std::numeric_limits<uint16_t>::max())
    RaiseQLV(50112, msg::SInvalidNewDatabaseParameter, {"MaxSessionCount", maxSessionCount});
}

}  // namespace qlv
