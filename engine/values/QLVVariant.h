// TQLVVariant: one typed, nullable value of the engine.
//
// Field values, default values, expression results, constants, parameters
// and function arguments all travel as TQLVVariant. A value has a base field
// type, a null flag and a data buffer that is either its own or linked to
// another object's (read only, never released or written through; the owner
// of the link keeps the other buffer alive). Own buffers of fixed-size types
// sit inside the object, so numbers never allocate. While encryption is in
// use, own buffers are zero-filled before they are released.
//
// Value stream (SaveToStream / LoadFromStream), little-endian:
//
//   offset  width     field
//   0       1         base field type (ordinal)
//   1       1         null byte: 0 = a value follows, anything else = null
//   2       4         data size, Int32          (only when the null byte is 0)
//   6       size      the data bytes            (only when the null byte is 0)
//
// A reader must check the type ordinal, that the size fits the type (fixed
// types have exactly their size) and that the stream holds that many bytes
// before allocating. A size of 0 or less reads as null with no data.
//
// Not thread-safe: the owner of a value serialises its use.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVValueBuffer.h"
#include "platform/dataset/QLVPlatformVariant.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

// How a left value orders against a right one; the three null results only
// come back when the caller asks for three-valued logic.
enum TQLVCompareResult : uint8_t { cmprEqual, cmprLower, cmprGreater, cmprLeftNull, cmprRightNull, cmprBothNull };

class TQLVVariant {
 public:
  static constexpr uint8_t kNullFlag = 0xFF;
  static constexpr uint32_t kNullHash = 0x73B58EAF;
  static constexpr uint32_t kHashSeed = 0xDE3C6A08;

  // A null value of `dataType` with no buffer.
  explicit TQLVVariant(TQLVBaseFieldType dataType = bftUnknown) noexcept;
  virtual ~TQLVVariant();
  TQLVVariant(const TQLVVariant&) = delete;
  TQLVVariant& operator=(const TQLVVariant&) = delete;

  // ---- State ----
  TQLVBaseFieldType DataType() const { return FDataType; }
  // On a null value only the type changes; a present value is cast, and a
  // failed cast leaves a null of the new type (the error is swallowed).
  void SetDataType(TQLVBaseFieldType dataType);
  TQLVAdvancedFieldType AdvDataType() const { return BaseToAdvancedFieldType(FDataType); }
  int32_t DataSize() const { return FDataSize; }
  const uint8_t* PData() const { return FPData; }
  std::span<const uint8_t> Data() const {
    if (FPData == nullptr || FDataSize <= 0) return {};
    return {FPData, static_cast<size_t>(FDataSize)};
  }
  bool IsDataLinked() const { return FIsDataLinked; }
  bool IsBlob() const { return IsBLOBBaseFieldType(FDataType); }
  // True for a set null flag or a missing buffer.
  bool IsNull() const { return FIsNull != 0 || FPData == nullptr; }
  // The raw null byte (0 or 255, or what a stream held).
  uint8_t NullFlag() const { return FIsNull; }
  int32_t MaxStrLen() const { return FMaxStrLen; }
  void SetMaxStrLen(int32_t value) { FMaxStrLen = value; }

  // Releases the buffer; a null of `dataType` remains.
  void Clear(TQLVBaseFieldType dataType = bftUnknown);
  // Sets the null flag only: type, size and buffer stay.
  void SetNull();
  // 0 (or less) is SetNull; otherwise the size, keeping the leading bytes
  // (a linked buffer is first copied into an own one), null flag cleared.
  void SetDataSize(int32_t newSize);
  // Takes `buffer` as the value's own data (its size becomes DataSize) and
  // clears the null flag; an empty buffer clears the value instead. The type
  // stays.
  void InternalSetBuffer(TQLVValueBuffer&& buffer);
  // copyDataFlag true: copies `size` bytes of `buffer` (which may lie in
  // this value's own data) into an own buffer. false: links to `buffer`,
  // which must outlive the link. The type becomes `dataType` and the null
  // flag is cleared. A null `buffer` or a `size` of 0 or less, linked or
  // copied, leaves a null of `dataType`.
  void SetData(const void* buffer, int32_t size, TQLVBaseFieldType dataType, bool copyDataFlag) {
    // A link from a value without a buffer of its own, as a column read
    // makes it on every row, needs no call.
    if (!copyDataFlag && size > 0 && buffer != nullptr && FOwn.Empty()) {
      FPData = static_cast<const uint8_t*>(buffer);
      FIsDataLinked = true;
      FDataSize = size;
      FDataType = dataType;
      FIsNull = 0;
      return;
    }
    // A copy of the size the own buffer holds, as a computed number is
    // stored on every row, overwrites it in place (memmove: the source may
    // be that buffer).
    if (copyDataFlag && size > 0 && buffer != nullptr && size == FDataSize && !FIsDataLinked &&
        FPData == FOwn.Data() && FPData != nullptr) {
      std::memmove(FOwn.Data(), buffer, static_cast<size_t>(size));
      FDataType = dataType;
      FIsNull = 0;
      return;
    }
    SetDataFrom(buffer, size, dataType, copyDataFlag);
  }
  // Takes over `buffer` as own data of `dataType`.
  void SetData(TQLVValueBuffer&& buffer, TQLVBaseFieldType dataType);
  // False for a null value; otherwise copies DataSize bytes, or `maxSize`
  // when it is not -1 and smaller.
  bool CopyDataToAddress(void* buffer, int32_t maxSize) const;

  // Converts the value to `newDataType` (a null value only changes type;
  // fixed and variable-length text of one width only change the type byte).
  // Conversion errors pass through and leave the value unchanged.
  void Cast(TQLVBaseFieldType newDataType);

  // Takes type, size, null flag and data of `source`: linked when
  // copyDataFlag is false, copied otherwise. MaxStrLen (this value's, or the
  // source's when this one has none) cuts texts, always into an own copy.
  // A null `source` raises 12442. `assignName` is for values with a name.
  virtual void Assign(const TQLVVariant* source, bool copyDataFlag, bool assignName = false);
  virtual void LoadFromStream(TStream& stream);
  virtual void SaveToStream(TStream& stream) const;

  // ---- Type classes of the value's type ----
  bool IsNumericDataType() const { return IsNumericBaseFieldType(FDataType); }
  bool IsIntegerDataType() const { return IsIntegerBaseFieldType(FDataType); }
  bool IsStringDataType() const { return IsStringBaseFieldType(FDataType); }
  bool IsWideStringDataType() const { return IsWideStringBaseFieldType(FDataType); }
  bool IsDateTimeDataType() const { return IsDateTimeBaseFieldType(FDataType); }

  // Large objects: DataSize. Texts: characters before the terminator (never
  // beyond DataSize). Null values and other types: -1.
  int32_t StrLen() const;
  // A wide value whose code units all fit in one byte becomes 8-bit text
  // (bftChar, or bftClob from bftWideClob).
  void ConvertWideStringToAnsiStringIfNotUnicode();

  // ---- Typed access ----
  // Raises 30016 "Value is Null" for a null value.
  void CheckNotNull() const;
  // Getters convert the value to the carrier type and raise 30016 "Value is
  // Null" for a null value (AsString/AsWideString give "" for a set null
  // flag). Setters store into the value's type (an untyped value takes the
  // carrier type; a large-object value becomes the carrier type; an empty
  // text stores a null of the text type).
  int8_t AsShortint() const;
  void SetAsShortint(int8_t v);
  int16_t AsSmallint() const;
  void SetAsSmallint(int16_t v);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t v);
  int64_t AsInt64() const;
  void SetAsInt64(int64_t v);
  uint8_t AsByte() const;
  void SetAsByte(uint8_t v);
  uint16_t AsWord() const;
  void SetAsWord(uint16_t v);
  uint32_t AsCardinal() const;
  void SetAsCardinal(uint32_t v);
  uint32_t AsLongWord() const { return AsCardinal(); }
  void SetAsLongWord(uint32_t v) { SetAsCardinal(v); }
  float AsSingle() const;
  void SetAsSingle(float v);
  double AsDouble() const;
  void SetAsDouble(double v);
  long double AsExtended() const;
  void SetAsExtended(long double v);
  std::string AsString() const;
  void SetAsString(std::string_view v);
  std::u16string AsWideString() const;
  void SetAsWideString(std::u16string_view v);
  int32_t AsQLVDate() const;
  void SetAsQLVDate(int32_t v);
  int32_t AsQLVTime() const;
  void SetAsQLVTime(int32_t v);
  TQLVDateTime AsQLVDateTime() const;
  void SetAsQLVDateTime(const TQLVDateTime& v);
  TDateTime AsTDate() const;
  void SetAsTDate(TDateTime v);
  TDateTime AsTTime() const;
  void SetAsTTime(TDateTime v);
  TDateTime AsTDateTime() const;
  void SetAsTDateTime(TDateTime v);
  bool AsBoolean() const;
  void SetAsBoolean(bool v);
  bool AsLogical() const { return AsBoolean(); }
  void SetAsLogical(bool v) { SetAsBoolean(v); }
  double AsCurrency() const;
  void SetAsCurrency(double v);
  // Raises 30114 for a present value of a type without a variant form and
  // 30113 for a variant kind the engine does not take.
  TQLVPlatformVariant AsVariant() const;
  void SetAsVariant(const TQLVPlatformVariant& v);

  // ---- Comparison and hashing ----
  // Orders this value (left) against `value` (right). Without
  // trueFalseNullLogic a null sorts before every value and two nulls are
  // equal. Texts follow the locale's order (caseInsensitive ignores case);
  // partialKey compares only as many characters as the right text has.
  // A currency amount and a number meet as currency whichever is left.
  // Raises 30044 when the types have no common type, 30047 when the common
  // type has no order (binary large objects, bytes); conversion errors pass.
  TQLVCompareResult Compare(const TQLVVariant& value, bool trueFalseNullLogic = false, bool caseInsensitive = false,
                            bool partialKey = false) const;
  // This large value against the text value `str` (or `str` against this
  // one when reverseResult), in `str`'s type. Null results come back as they
  // are.
  TQLVCompareResult CompareMemoAndAnsiString(bool reverseResult, const TQLVVariant& str, bool trueFalseNullLogic,
                                             bool caseInsensitive, bool partialKey) const;
  // The engine's row hash: kNullHash for a set null flag, otherwise the
  // CRC of the value's bytes (texts without terminator) from kHashSeed plus,
  // for at most 10 bytes, their byte sum.
  uint32_t GetBinaryHash() const;

 private:
  // The own buffer, for writing; allocated as `size` bytes, replacing
  // whatever the value held (own or linked).
  uint8_t* NewOwnBuffer(int32_t size);
  void AdoptOwn();  // FPData := own buffer, owned, sizes in step
  void SetDataFrom(const void* buffer, int32_t size, TQLVBaseFieldType dataType, bool copyDataFlag);
  template <typename T>
  T GetFixed(TQLVBaseFieldType carrier) const;
  template <typename T>
  void SetFixed(T value, TQLVBaseFieldType carrier);
  void GetTypedBytes(TQLVBaseFieldType carrier, void* dest, int32_t destSize) const;
  void SetTypedValue(const void* value, int32_t size, TQLVBaseFieldType carrier);
  void SetStringValue(const void* chars, int32_t bytes, TQLVBaseFieldType carrier);

  TQLVBaseFieldType FDataType;
  uint8_t FIsNull = kNullFlag;
  bool FIsDataLinked = false;
  int32_t FDataSize = 0;
  int32_t FMaxStrLen = 0;
  const uint8_t* FPData = nullptr;
  TQLVValueBuffer FOwn;
};

// The order of two texts as the engine compares them: the locale's order
// of at most `n` characters of each (n = -1: the whole texts).
TQLVCompareResult CompareAnsiText(std::string_view a, std::string_view b, int32_t n, bool caseInsensitive);
TQLVCompareResult CompareWideText(std::u16string_view a, std::u16string_view b, int32_t n, bool caseInsensitive);

}  // namespace qlv
