/*
 * Holds one typed value as bytes that lie either in the variant's own buffer or in linked memory
 * owned elsewhere, and converts it on access. Getters convert a copy to the type asked for;
 * setters convert their argument into the type the value already has, unless it is untyped, a
 * large object or of the same type. FPData and FDataSize describe the current bytes wherever they
 * lie, so code that replaces or resizes FOwn must refresh them. Cast and the setters convert into
 * a separate buffer first, so a failed conversion leaves the old value in place.
 */
#include "engine/values/QLVVariant.h"

#include <algorithm>
#include <cstring>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/values/QLVValueConvert.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The kinds whose bytes AsString can take as they are, without a conversion.
bool IsAnsiKind(TQLVBaseFieldType t) { return t == bftChar || t == bftVarchar || t == bftClob; }

// Whether [a, a + aSize) and [b, b + bSize) share a byte; an empty block
// shares none.
bool Overlaps(const uint8_t* a, int32_t aSize, const uint8_t* b, int32_t bSize) {
  if (a == nullptr || b == nullptr) return false;
  // Compared as integers, since ordering pointers into unrelated blocks with < is not defined by
  // the language.
  const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + static_cast<uintptr_t>(bSize) && y < x + static_cast<uintptr_t>(aSize);
}

}  // namespace

TQLVVariant::TQLVVariant(TQLVBaseFieldType dataType) noexcept : FDataType(dataType) {}

TQLVVariant::~TQLVVariant() = default;

// Leaves the null flag alone: the caller fills the bytes and then marks the value as present.
uint8_t* TQLVVariant::NewOwnBuffer(int32_t size) {
  uint8_t* p = FOwn.Allocate(size);
  AdoptOwn();
  return p;
}

// Has to follow a change of FOwn, which may move the bytes and leave FPData pointing at the old
// place. Type and null flag are not touched.
void TQLVVariant::AdoptOwn() {
  FPData = FOwn.Data();
  FDataSize = FOwn.Size();
  FIsDataLinked = false;
}

void TQLVVariant::SetDataType(TQLVBaseFieldType dataType) {
  if (IsNull()) {
    // SetNull leaves bytes behind. They belong to the old type and are dropped here, so that
    // SetTypedValue cannot take them for a buffer of the new type.
    if (FPData != nullptr || !FOwn.Empty()) {
      Clear(dataType);
    } else {
      FDataType = dataType;
    }
    return;
  }
  // A value that cannot be converted becomes a null of the new type; the caller sees no exception.
  // Call Cast directly to learn of the failure.
  try {
    Cast(dataType);
  } catch (...) { Clear(dataType); }
}

// Drops the bytes or the link and leaves a null of the given type. FMaxStrLen is kept, so a length
// limit outlives the value.
void TQLVVariant::Clear(TQLVBaseFieldType dataType) {
  FOwn.Release();
  FPData = nullptr;
  FIsDataLinked = false;
  FDataType = dataType;
  FDataSize = 0;
  FIsNull = kNullFlag;
}

// Sets only the flag. Type and bytes stay, which lets SetTypedValue write the next number into the
// same buffer.
void TQLVVariant::SetNull() { FIsNull = kNullFlag; }

void TQLVVariant::SetDataSize(int32_t newSize) {
  if (newSize <= 0) {
    SetNull();
    return;
  }
  // Linked memory cannot be resized from here, so the value moves into an own buffer. A link to 4
  // bytes grown to 10 keeps its 4 bytes followed by 6 zeros.
  if (FIsDataLinked && FPData != nullptr) {
    TQLVValueBuffer copy;
    uint8_t* p = copy.AllocateZeroed(newSize);
    std::memcpy(p, FPData, static_cast<size_t>(std::min(FDataSize, newSize)));
    FOwn = std::move(copy);
  } else {
    FOwn.Resize(newSize);
  }
  AdoptOwn();
  // The value counts as present from here on even if it was null before; the caller is expected to
  // fill in the bytes.
  FIsNull = 0;
}

// Takes over the buffer under the current type, which the caller must have set. An empty buffer
// gives a null of that type.
void TQLVVariant::InternalSetBuffer(TQLVValueBuffer&& buffer) {
  if (buffer.Empty() || buffer.Size() <= 0) {
    Clear(FDataType);
    return;
  }
  FOwn = std::move(buffer);
  AdoptOwn();
  FIsNull = 0;
}

void TQLVVariant::SetDataFrom(const void* buffer, int32_t size, TQLVBaseFieldType dataType, bool copyDataFlag) {
  // A present value always has data: every reader trusts its pointer and
  // size, so nothing to link or copy leaves a null of the type.
  if (size <= 0 || buffer == nullptr) {
    Clear(dataType);
    return;
  }
  if (!copyDataFlag) {
    // Releases the own buffer, as a linked value needs none. The caller must keep the linked
    // memory alive and in place for as long as this value refers to it.
    Clear(bftUnknown);
    FPData = static_cast<const uint8_t*>(buffer);
    FIsDataLinked = true;
  } else if (const auto* source = static_cast<const uint8_t*>(buffer);
             size <= FOwn.Capacity() && !Overlaps(source, size, FOwn.Data(), FOwn.Capacity())) {
    // The own buffer has room and the source lies elsewhere: a value set
    // row after row keeps its buffer.
    uint8_t* own = FOwn.Allocate(size);
    // Numbers mostly: copied without a library call.
    if (size == 8)
      std::memcpy(own, source, 8);
    else if (size == 4)
      std::memcpy(own, source, 4);
    else
      std::memcpy(own, source, static_cast<size_t>(size));
    FPData = own;
    FIsDataLinked = false;
  } else {
    // Copy before the old contents go: `buffer` may be this value's own,
    // and releasing first would zero-fill or free the source.
    TQLVValueBuffer fresh;
    std::memcpy(fresh.Allocate(size), buffer, static_cast<size_t>(size));
    FOwn = std::move(fresh);
    FPData = FOwn.Data();
    FIsDataLinked = false;
  }
  // Common end of the three ways above. Exactly `size` bytes are held and no terminator is added,
  // so a text must bring its own.
  FDataSize = size;
  FDataType = dataType;
  FIsNull = 0;
}

// Clear comes first to set the type, because InternalSetBuffer keeps whatever type it finds.
void TQLVVariant::SetData(TQLVValueBuffer&& buffer, TQLVBaseFieldType dataType) {
  Clear(dataType);
  InternalSetBuffer(std::move(buffer));
}

// Answers false for a null and leaves `buffer` untouched. A maxSize of -1 means no limit;
// otherwise longer data is cut without notice, and the caller has to compare sizes if that
// matters.
bool TQLVVariant::CopyDataToAddress(void* buffer, int32_t maxSize) const {
  if (IsNull()) return false;
  int32_t n = FDataSize;
  if (maxSize != -1 && maxSize < n) n = maxSize;
  if (n > 0) std::memcpy(buffer, FPData, static_cast<size_t>(n));
  return true;
}

void TQLVVariant::Cast(TQLVBaseFieldType newDataType) {
  if (FDataType == newDataType) return;
  if (IsNull()) {
    Clear(newDataType);
    return;
  }
  const bool sameText = (IsVarcharBaseFieldType(FDataType) || FDataType == bftChar || FDataType == bftWideChar) &&
                        (IsVarcharBaseFieldType(newDataType) || newDataType == bftChar || newDataType == bftWideChar) &&
                        IsWideStringBaseFieldType(FDataType) == IsWideStringBaseFieldType(newDataType);
  if (sameText) {
    // Text types of the same character width share their layout, so only the type changes. The
    // bytes stay where they are, and a link remains a link.
    FDataType = newDataType;
    return;
  }
  TQLVValueBuffer converted;
  // May raise. Nothing of this value has changed yet, so it then keeps its old type and bytes.
  ConvertBaseFieldTypeValue(Data(), FDataType, newDataType, converted);
  // A linked value does not come this way: it goes through Clear below, which drops the link.
  if (!FIsDataLinked && FixedBaseFieldTypeSize(newDataType) != 0 && converted.Size() <= FOwn.Capacity()) {
    // The own buffer takes a fixed-size result: a number cast row after row
    // keeps its buffer.
    std::memcpy(FOwn.Allocate(converted.Size()), converted.Data(), static_cast<size_t>(converted.Size()));
    FDataType = newDataType;
    AdoptOwn();
    FIsNull = 0;
    return;
  }
  Clear(newDataType);
  FOwn = std::move(converted);
  AdoptOwn();
  FIsNull = 0;
}

// Copies or links the value of `source`. This value is cleared first, so it is an untyped null
// when the nil error is raised.
void TQLVVariant::Assign(const TQLVVariant* source, bool copyDataFlag, bool /*assignName*/) {
  Clear(bftUnknown);
  if (source == nullptr) RaiseQLV(12442, msg::SNilPointer);
  FDataType = source->FDataType;
  FDataSize = source->FDataSize;
  FIsNull = source->FIsNull;
  // A limit already set on this value wins; otherwise the source's limit is taken over.
  if (FMaxStrLen == 0) FMaxStrLen = source->FMaxStrLen;
  // A limited text is copied even when a link was asked for, because its terminator cannot be
  // written into the source's memory.
  if (FMaxStrLen > 0 && FDataSize > 0 && IsStringBaseFieldType(FDataType) && source->FPData != nullptr) {
    const int64_t c = IsWideStringBaseFieldType(FDataType) ? 2 : 1;
    // Counted in bytes with room for the terminator, in 64 bits so that a large limit cannot
    // overflow. With limit 3, the 7 bytes of "abcdef" give n = 4; as wide text, its 14 bytes give
    // n = 8.
    int64_t n = std::min<int64_t>(FDataSize, (static_cast<int64_t>(FMaxStrLen) + 1) * c);
    if (n < c) n = c;
    TQLVValueBuffer cut;
    uint8_t* p = cut.AllocateZeroed(static_cast<int32_t>(n));
    // The last unit is left as zero, so the source's last unit is taken for its terminator. In the
    // example three characters are copied and "abc" results.
    const int64_t take = std::min<int64_t>(n - c, source->FDataSize);
    if (take > 0) std::memcpy(p, source->FPData, static_cast<size_t>(take));
    FOwn = std::move(cut);
    AdoptOwn();
    return;
  }
  if (source->IsNull()) {
    FPData = nullptr;
    return;
  }
  if (FDataSize <= 0) {  // nothing to copy or link: a null of the type
    Clear(FDataType);
    return;
  }
  if (!copyDataFlag) {
    // The link points at the source's bytes, so the source must outlive it, and a number later
    // written in place there shows through here.
    FPData = source->FPData;
    FIsDataLinked = true;
    return;
  }
  if (IsBlob()) {
    // Large objects keep a terminator behind their content so that they
    // also read as texts.
    FOwn.AllocateZeroed(FDataSize + 2);
    std::memcpy(FOwn.Data(), source->FPData, static_cast<size_t>(FDataSize));
    // Shrinks the size back to the content, so the two zero bytes lie behind it and are not
    // counted. Two are needed to end a wide text.
    FOwn.Resize(FDataSize);
  } else {
    std::memcpy(FOwn.Allocate(FDataSize), source->FPData, static_cast<size_t>(FDataSize));
  }
  AdoptOwn();
}

// Writes the type byte, the null byte and, for a present value, a 32-bit size and the bytes.
// LoadFromStream reads them in this order, so the two must change together. The length limit is
// not stored.
void TQLVVariant::SaveToStream(TStream& stream) const {
  const uint8_t type = FDataType;
  WriteStreamBuffer(&type, 1, stream, 10179);
  WriteStreamBuffer(&FIsNull, 1, stream, 10180);
  if (FIsNull != 0) return;
  const int32_t size = FPData == nullptr ? 0 : FDataSize;
  WriteStreamInt32(size, stream, 10181);
  if (size > 0) WriteStreamBuffer(FPData, size, stream, 10182);
}

void TQLVVariant::LoadFromStream(TStream& stream) {
  Clear(bftUnknown);
  uint8_t type = 0;
  ReadStreamBuffer(&type, 1, stream, 10183);
  // Checked before the cast below, so that a byte outside the enumeration never becomes a type.
  if (type >= kQLVBaseFieldTypeCount) RaiseQLV(10183, msg::SInvalidValueStream, {int32_t{type}, 0});
  const auto t = static_cast<TQLVBaseFieldType>(type);
  // Set early for two reasons: IsBlob below asks this value itself, and a failure further on
  // leaves a null of the type read.
  FDataType = t;
  uint8_t nullByte = 0;
  ReadStreamBuffer(&nullByte, 1, stream, 10184);
  if (nullByte != 0) {
    FIsNull = nullByte;
    return;
  }
  const int32_t size = ReadStreamInt32(stream, 10185);
  // A present value without bytes is loaded as null, in keeping with SetDataFrom.
  if (size <= 0) {
    FIsNull = kNullFlag;
    return;
  }
  // The size is untrusted: it must suit the type and the bytes left, and a
  // large object keeps room for its two terminator bytes.
  const int32_t fixed = FixedBaseFieldTypeSize(t);
  // A fixed-size type must come with exactly its own size, so a 32-bit integer stored with 5 bytes
  // is refused. For large objects the bound keeps size + 2 from overflowing.
  const bool fits =
      fixed != 0 ? size == fixed : (t != bftUnknown && t != bftBFile && !(IsBlob() && size > INT32_MAX - 2));
  if (!fits) RaiseQLV(10185, msg::SInvalidValueStream, {int32_t{type}, size});
  const int64_t position = stream.Position();
  const int64_t streamSize = stream.Size();
  const int64_t left = std::max<int64_t>(streamSize - position, 0);
  // Cut-short data reads as the short read it would have been, without
  // allocating the size first.
  if (size > left) {
    RaiseQLV(10186, msg::SCannotReadFromStream, {position, streamSize, size, static_cast<int32_t>(left)});
  }
  // Read into a separate buffer, so a read that fails halfway leaves this value null and not
  // partly filled.
  TQLVValueBuffer data;
  if (IsBlob()) {
    data.AllocateZeroed(size + 2);
    data.Resize(size);
  } else {
    data.Allocate(size);
  }
  ReadStreamBuffer(data.Data(), size, stream, 10186);
  FOwn = std::move(data);
  AdoptOwn();
  FIsNull = 0;
}

int32_t TQLVVariant::StrLen() const {
  // Large objects answer their size in bytes, wide ones too, since their content may hold zeros.
  // Null or non-text values of the other types give -1.
  if (IsBlob()) return FDataSize;
  if (IsNull() || !IsStringBaseFieldType(FDataType)) return -1;
  if (IsWideStringBaseFieldType(FDataType)) {
    // Steps by whole 16-bit units and stops at the first one with both bytes zero: "ab" is 61 00
    // 62 00 00 00, so i ends at 4 and the length is 2. An odd last byte is ignored.
    int32_t i = 0;
    while (i + 1 < FDataSize && (FPData[i] != 0 || FPData[i + 1] != 0)) i += 2;
    return i / 2;
  }
  const void* z = std::memchr(FPData, 0, static_cast<size_t>(std::max(FDataSize, 0)));
  return z ? static_cast<int32_t>(static_cast<const uint8_t*>(z) - FPData) : std::max(FDataSize, 0);
}

void TQLVVariant::ConvertWideStringToAnsiStringIfNotUnicode() {
  if (!IsWideStringBaseFieldType(FDataType)) return;
  if (!IsNull()) {
    // Looks at the high byte of each little-endian unit. A text up to U+00FF, such as one with
    // U+00E9, is cast; a single U+20AC keeps the whole text wide.
    for (int32_t i = 1; i < FDataSize; i += 2)
      if (FPData[i] != 0) return;
  }
  Cast(FDataType == bftWideClob ? bftClob : bftChar);
}

// ---- Typed access ----

void TQLVVariant::CheckNotNull() const {
  if (IsNull()) RaiseQLV(30016, msg::SValueIsNull);
}

void TQLVVariant::GetTypedBytes(TQLVBaseFieldType carrier, void* dest, int32_t destSize) const {
  CheckNotNull();
  // Zeroed first, so data shorter than the carrier reads as if extended with zeros.
  std::memset(dest, 0, static_cast<size_t>(destSize));
  if (FDataType == carrier) {
    // Never more than the carrier holds, whatever the data size says.
    std::memcpy(dest, FPData, static_cast<size_t>(std::clamp(FDataSize, 0, destSize)));
    return;
  }
  TQLVValueBuffer tmp;
  ConvertBaseFieldTypeValue(Data(), FDataType, carrier, tmp);
  std::memcpy(dest, tmp.Data(), static_cast<size_t>(std::min(tmp.Size(), destSize)));
}

template <typename T>
T TQLVVariant::GetFixed(TQLVBaseFieldType carrier) const {
  // The common case reads straight from the value. Nulls, other types and data that is too short
  // go through GetTypedBytes, which raises, converts or zero-extends.
  if (FDataType == carrier && FIsNull == 0 && FPData != nullptr && FDataSize >= int32_t{sizeof(T)}) {
    return DecodeFixed<T>(FPData);
  }
  uint8_t raw[sizeof(T)];
  GetTypedBytes(carrier, raw, sizeof(T));
  return DecodeFixed<T>(raw);
}

template <typename T>
void TQLVVariant::SetFixed(T value, TQLVBaseFieldType carrier) {
  uint8_t raw[sizeof(T)];
  EncodeFixed(raw, value);
  SetTypedValue(raw, int32_t{sizeof(T)}, carrier);
}

void TQLVVariant::SetTypedValue(const void* value, int32_t size, TQLVBaseFieldType carrier) {
  // Same type in place: no allocation.
  if (FDataType == carrier && FPData != nullptr && !FIsDataLinked && FDataSize == size) {
    std::memcpy(FOwn.Data(), value, static_cast<size_t>(size));
    FIsNull = 0;
    return;
  }
  // Large objects and untyped values take on the carrier type here; they do not keep their own.
  if (IsBlob() || FDataType == bftUnknown || FDataType == carrier) {
    Clear(carrier);
    std::memcpy(NewOwnBuffer(size), value, static_cast<size_t>(size));
    FIsNull = 0;
    return;
  }
  // Converted into the value's own type; on failure the value stays as it was.
  TQLVValueBuffer converted;
  // The type of the value wins: an integer 42 set on a bftVarchar value is stored as the text
  // "42".
  ConvertBaseFieldTypeValue({static_cast<const uint8_t*>(value), static_cast<size_t>(size)}, carrier, FDataType,
                            converted);
  const TQLVBaseFieldType keep = FDataType;
  Clear(keep);
  FOwn = std::move(converted);
  AdoptOwn();
  FIsNull = 0;
}

// `chars` holds `bytes` bytes of text without terminator.
void TQLVVariant::SetStringValue(const void* chars, int32_t bytes, TQLVBaseFieldType carrier) {
  // One zero byte ends an 8-bit text and two end a wide one, so "abc" takes 4 or 8 bytes.
  const int32_t term = carrier == bftWideVarchar ? 2 : 1;
  if (bytes == 0) {
    // The type becomes the carrier's here, even if the value had another one before.
    Clear(carrier);  // an empty text is stored as null
    return;
  }
  // The text is copied before the old contents go: it may point into them.
  TQLVValueBuffer text;
  uint8_t* p = text.Allocate(bytes + term);
  std::memcpy(p, chars, static_cast<size_t>(bytes));
  std::memset(p + bytes, 0, static_cast<size_t>(term));
  if (IsBlob() || FDataType == bftUnknown || FDataType == carrier) {
    Clear(carrier);
    FOwn = std::move(text);
    AdoptOwn();
    FIsNull = 0;
    return;
  }
  TQLVValueBuffer converted;
  // The terminator goes into the conversion along with the text. If it raises, the value has not
  // been touched yet.
  ConvertBaseFieldTypeValue(text.Bytes(), carrier, FDataType, converted);
  const TQLVBaseFieldType keep = FDataType;
  Clear(keep);
  FOwn = std::move(converted);
  AdoptOwn();
  FIsNull = 0;
}

// The numeric getters raise 30016 on a null, unlike AsString and AsWideString, which answer an
// empty text.
int8_t TQLVVariant::AsShortint() const { return GetFixed<int8_t>(bftSignedInt8); }
void TQLVVariant::SetAsShortint(int8_t v) { SetFixed<int8_t>(v, bftSignedInt8); }
int16_t TQLVVariant::AsSmallint() const { return GetFixed<int16_t>(bftSignedInt16); }
void TQLVVariant::SetAsSmallint(int16_t v) { SetFixed<int16_t>(v, bftSignedInt16); }
int32_t TQLVVariant::AsInteger() const { return GetFixed<int32_t>(bftSignedInt32); }
void TQLVVariant::SetAsInteger(int32_t v) { SetFixed<int32_t>(v, bftSignedInt32); }
int64_t TQLVVariant::AsInt64() const {
  // Any integer widens exactly: read at its own width, as the cast would,
  // without converting through a buffer (a key written for every lookup).
  if (!IsNull()) {
    const std::span<const uint8_t> bytes = Data();
    switch (FDataType) {
      case bftSignedInt8: return LoadValueAs<int8_t>(bytes);
      case bftSignedInt16: return LoadValueAs<int16_t>(bytes);
      case bftSignedInt32: return LoadValueAs<int32_t>(bytes);
      case bftSignedInt64: return LoadValueAs<int64_t>(bytes);
      // Unsigned types are loaded as unsigned, so FFFFFFFF widens to 4294967295 and not to -1.
      case bftUnsignedInt8: return LoadValueAs<uint8_t>(bytes);
      case bftUnsignedInt16: return LoadValueAs<uint16_t>(bytes);
      case bftUnsignedInt32: return LoadValueAs<uint32_t>(bytes);
      default: break;
    }
  }
  // Reached by nulls, which raise here, and by types that need a real conversion, such as texts.
  return GetFixed<int64_t>(bftSignedInt64);
}
void TQLVVariant::SetAsInt64(int64_t v) { SetFixed<int64_t>(v, bftSignedInt64); }
uint8_t TQLVVariant::AsByte() const { return GetFixed<uint8_t>(bftUnsignedInt8); }
void TQLVVariant::SetAsByte(uint8_t v) { SetFixed<uint8_t>(v, bftUnsignedInt8); }
uint16_t TQLVVariant::AsWord() const { return GetFixed<uint16_t>(bftUnsignedInt16); }
void TQLVVariant::SetAsWord(uint16_t v) { SetFixed<uint16_t>(v, bftUnsignedInt16); }
uint32_t TQLVVariant::AsCardinal() const { return GetFixed<uint32_t>(bftUnsignedInt32); }
void TQLVVariant::SetAsCardinal(uint32_t v) { SetFixed<uint32_t>(v, bftUnsignedInt32); }
float TQLVVariant::AsSingle() const { return GetFixed<float>(bftSingle); }
void TQLVVariant::SetAsSingle(float v) { SetFixed<float>(v, bftSingle); }
double TQLVVariant::AsDouble() const { return GetFixed<double>(bftDouble); }
void TQLVVariant::SetAsDouble(double v) { SetFixed<double>(v, bftDouble); }

long double TQLVVariant::AsExtended() const {
  // Does not use GetFixed, which sizes its buffer by sizeof(T): for long double that differs
  // between platforms and may include padding. The stored form has kExtendedSize bytes.
  uint8_t raw[kExtendedSize];
  GetTypedBytes(bftExtended, raw, kExtendedSize);
  return DecodeExtended(raw);
}

void TQLVVariant::SetAsExtended(long double v) {
  uint8_t raw[kExtendedSize];
  EncodeExtended(raw, v);
  SetTypedValue(raw, kExtendedSize, bftExtended);
}

int32_t TQLVVariant::AsQLVDate() const { return GetFixed<int32_t>(bftDate); }
void TQLVVariant::SetAsQLVDate(int32_t v) { SetFixed<int32_t>(v, bftDate); }
int32_t TQLVVariant::AsQLVTime() const { return GetFixed<int32_t>(bftTime); }
void TQLVVariant::SetAsQLVTime(int32_t v) { SetFixed<int32_t>(v, bftTime); }

TQLVDateTime TQLVVariant::AsQLVDateTime() const {
  uint8_t raw[8];
  GetTypedBytes(bftDateTime, raw, 8);
  // The date takes the first four bytes and the time the next four, the same layout
  // SetAsQLVDateTime writes.
  return {DecodeFixed<int32_t>(raw), DecodeFixed<int32_t>(raw + 4)};
}

void TQLVVariant::SetAsQLVDateTime(const TQLVDateTime& v) {
  uint8_t raw[8];
  EncodeFixed(raw, v.Date);
  EncodeFixed(raw + 4, v.Time);
  SetTypedValue(raw, 8, bftDateTime);
}

TDateTime TQLVVariant::AsTDate() const { return QLVDateToTDate(AsQLVDate()); }
void TQLVVariant::SetAsTDate(TDateTime v) { SetAsQLVDate(TDateToQLVDate(v)); }
TDateTime TQLVVariant::AsTTime() const { return QLVTimeToTTime(AsQLVTime()); }
void TQLVVariant::SetAsTTime(TDateTime v) { SetAsQLVTime(TTimeToQLVTime(v)); }
TDateTime TQLVVariant::AsTDateTime() const { return QLVDateTimeToTDateTime(AsQLVDateTime()); }
void TQLVVariant::SetAsTDateTime(TDateTime v) { SetAsQLVDateTime(TDateTimeToQLVDateTime(v)); }

bool TQLVVariant::AsBoolean() const { return GetFixed<int16_t>(bftLogical) != 0; }
// True is stored as -1, all 16 bits set; on reading, any value other than zero counts as true.
void TQLVVariant::SetAsBoolean(bool v) { SetFixed<int16_t>(v ? -1 : 0, bftLogical); }

double TQLVVariant::AsCurrency() const { return GetFixed<double>(bftCurrency); }
void TQLVVariant::SetAsCurrency(double v) { SetFixed<double>(v, bftCurrency); }

std::string TQLVVariant::AsString() const {
  if (FIsNull != 0) return {};
  CheckNotNull();
  if (IsAnsiKind(FDataType)) {
    const char* p = reinterpret_cast<const char*>(FPData);
    // The content of a large text is returned whole, including zero bytes inside it.
    if (IsBlob()) return std::string(p, static_cast<size_t>(std::max(FDataSize, 0)));
    // The last byte is left out as the terminator: "abc" has FDataSize 4, so 3 bytes are searched
    // and, with no zero among them, all 3 are returned.
    const size_t limit = static_cast<size_t>(std::max(FDataSize - 1, 0));
    const void* z = std::memchr(p, 0, limit);
    return std::string(p, z ? static_cast<size_t>(static_cast<const char*>(z) - p) : limit);
  }
  TQLVValueBuffer tmp;
  ConvertBaseFieldTypeValue(Data(), FDataType, bftVarchar, tmp);
  // The converted text ends with its terminator, which the -1 leaves out.
  return std::string(reinterpret_cast<const char*>(tmp.Data()), static_cast<size_t>(tmp.Size() - 1));
}

void TQLVVariant::SetAsString(std::string_view v) {
  // An empty text becomes null, and AsString reads that back as empty, so the two cannot be told
  // apart through the string getters.
  SetStringValue(v.data(), static_cast<int32_t>(v.size()), bftVarchar);
}

std::u16string TQLVVariant::AsWideString() const {
  if (FIsNull != 0) return {};
  CheckNotNull();
  if (IsWideStringBaseFieldType(FDataType)) {
    std::u16string s;
    // A wide large text is taken at full length, two bytes to a unit; other wide texts end at
    // their first zero unit.
    const int32_t units = IsBlob() ? FDataSize / 2 : StrLen();
    s.resize(static_cast<size_t>(std::max(units, 0)));
    std::memcpy(s.data(), FPData, s.size() * 2);
    return s;
  }
  TQLVValueBuffer tmp;
  ConvertBaseFieldTypeValue(Data(), FDataType, bftWideVarchar, tmp);
  // One unit less than the buffer holds, for the terminator: 8 bytes give 3 characters.
  std::u16string s(static_cast<size_t>(tmp.Size() / 2 - 1), u'\0');
  std::memcpy(s.data(), tmp.Data(), s.size() * 2);
  return s;
}

void TQLVVariant::SetAsWideString(std::u16string_view v) {
  SetStringValue(v.data(), static_cast<int32_t>(v.size() * 2), bftWideVarchar);
}

// The type decides how a null comes out: text types and bftBlob give an empty string, numbers,
// dates and logicals raise in their getter, bftBytes gives a default variant, and the types of the
// default branch give Null.
TQLVPlatformVariant TQLVVariant::AsVariant() const {
  switch (FDataType) {
    case bftChar:
    case bftVarchar:
    case bftBlob: return TQLVPlatformVariant::String(AsString());
    case bftWideChar:
    case bftWideVarchar: return TQLVPlatformVariant::OleStr(AsWideString());
    case bftSignedInt8: return TQLVPlatformVariant::ShortInt(AsShortint());
    case bftSignedInt16: return TQLVPlatformVariant::Smallint(AsSmallint());
    case bftSignedInt32: return TQLVPlatformVariant::Integer(AsInteger());
    case bftSignedInt64: return TQLVPlatformVariant::Int64(AsInt64());
    case bftUnsignedInt8: return TQLVPlatformVariant::Byte(AsByte());
    case bftUnsignedInt16: return TQLVPlatformVariant::Word(AsWord());
    case bftUnsignedInt32: return TQLVPlatformVariant::LongWord(AsCardinal());
    case bftSingle: return TQLVPlatformVariant::Double(AsSingle());
    case bftDouble: return TQLVPlatformVariant::Double(AsDouble());
    case bftExtended: return TQLVPlatformVariant::Double(static_cast<double>(AsExtended()));
    case bftCurrency: return TQLVPlatformVariant::Double(AsCurrency());
    // Dates and times alone are passed on as plain doubles; only bftDateTime becomes a platform
    // date.
    case bftDate: return TQLVPlatformVariant::Double(AsTDate());
    case bftTime: return TQLVPlatformVariant::Double(AsTTime());
    case bftDateTime: return TQLVPlatformVariant::Date(AsTDateTime());
    case bftLogical: return TQLVPlatformVariant::Boolean(AsBoolean());
    case bftBytes: {
      if (IsNull()) return TQLVPlatformVariant();
      const auto d = Data();
      return TQLVPlatformVariant::ByteArray(std::vector<uint8_t>(d.begin(), d.end()));
    }
    default:
      if (IsNull()) return TQLVPlatformVariant::Null();
      RaiseQLV(30114, msg::SUnsupportedVariantType, {std::string(BaseFieldTypeToSQLName(FDataType))});
  }
}

// Apart from nulls and byte arrays, the typed setters do the work, so a value that already has a
// type keeps it and the argument is converted.
void TQLVVariant::SetAsVariant(const TQLVPlatformVariant& v) {
  switch (v.VarType()) {
    case varNull: SetNull(); return;
    case varSmallint: SetAsSmallint(static_cast<int16_t>(v.Int())); return;
    case varInteger: SetAsInteger(static_cast<int32_t>(v.Int())); return;
    case varSingle: SetAsSingle(static_cast<float>(v.Float())); return;
    case varDouble: SetAsDouble(v.Float()); return;
    // The platform currency is an integer in ten-thousandths: 12500 becomes 1.25.
    case varCurrency: SetAsCurrency(static_cast<double>(v.Int()) / 10000.0); return;
    case varDate: SetAsTDateTime(v.Float()); return;
    case varOleStr: SetAsWideString(v.Wide()); return;
    case varBoolean: SetAsBoolean(v.Bool()); return;
    case varShortInt: SetAsShortint(static_cast<int8_t>(v.Int())); return;
    case varByte: SetAsByte(static_cast<uint8_t>(v.Int())); return;
    case varWord: SetAsWord(static_cast<uint16_t>(v.Int())); return;
    case varLongWord: SetAsCardinal(static_cast<uint32_t>(v.Int())); return;
    case varInt64: SetAsInt64(v.Int()); return;
    case varString: SetAsString(v.Ansi()); return;
    case varUString: SetAsWideString(v.Wide()); return;
    case varByteArray: {
      const auto& bytes = v.Bytes();
      if (bytes.empty()) {
        // No elements: the value becomes a null of the byte type.
        Clear(bftBytes);
        return;
      }
      FDataType = bftBytes;
      // Gives the value an own buffer of this size even if it was linked before, so the copy below
      // may write into FOwn.
      SetDataSize(static_cast<int32_t>(bytes.size()));
      std::memcpy(FOwn.Data(), bytes.data(), bytes.size());
      return;
    }
    default: RaiseQLV(30113, msg::SUnsupportedVariantType, {std::to_string(v.VarType())});
  }
}

}  // namespace qlv
