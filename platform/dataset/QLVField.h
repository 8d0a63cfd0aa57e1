// The framework's fields: one object per column of a dataset (or per
// calculated or lookup value) that reads and writes its value through the
// dataset's field-data hooks in the platform's value buffer form:
//
//   ftString, ftFixedChar   8-bit text, Size characters and a 0 terminator
//   ftWideString           UTF-16, Size code units and a 0 terminator
//   ftSmallint, ftWord     16 bits; ftInteger, ftAutoInc, ftLongWord 32;
//   ftShortint, ftByte     8 bits; ftLargeint 64; ftBoolean 16 (0 or 1)
//   ftFloat, ftCurrency    64-bit float
//   ftDate/ftTime/ftDateTime  64-bit date-time value (days since 1899-12-30)
//   ftTimeStamp            TSQLTimeStamp, 16 bytes (below)
//   BLOB types             no buffer; read and written through streams
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/dataset/QLVComponent.h"
#include "platform/dataset/QLVDataFieldType.h"
#include "platform/dataset/QLVPlatformVariant.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

class TDataSet;
class TField;

enum TFieldKind : uint8_t { fkData, fkCalculated, fkLookup, fkInternalCalc };
enum TBlobStreamMode : uint8_t { bmRead, bmWrite, bmReadWrite };

// The SQL time-stamp record, 16 bytes little-endian: Year int16 at 0, Month,
// Day, Hour, Minute, Second uint16 at 2..10, Fractions (milliseconds) uint32
// at 12.
struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  uint32_t Fractions = 0;
  friend bool operator==(const TSQLTimeStamp&, const TSQLTimeStamp&) = default;
};
static_assert(sizeof(TSQLTimeStamp) == 16);

// False for a value outside years 1..9999 or a time part out of range.
bool TryDateTimeToSQLTimeStamp(double value, TSQLTimeStamp& out);
bool TrySQLTimeStampToDateTime(const TSQLTimeStamp& value, double& out);
// Date part and time part joined the platform's way (negative days carry the
// time with the minus sign).
double CombineDateTime(double date, double time);

// The largest size a field declares; larger ones count as this.
constexpr int32_t kMaxFieldSize = 0x10000000;
// Bytes of a value buffer for `type` and `size`; 0 for BLOB and unknown types.
int32_t FieldDataSize(TFieldType type, int32_t size);
bool IsBlobType(TFieldType type);

using TFieldNotifyEvent = std::function<void(TField&)>;

// What a field finds of its value where the browse record holds it:
// nothing in place (the dataset's GetFieldData reads it), a null, or the
// bytes.
enum class TFieldView : uint8_t { None, Null, Value };

// Where a dataset keeps a field's value in every record buffer of its
// window while it browses, so that a read of the browse record needs no
// call into the dataset. NullOnly: the null flag lies there, the value
// only GetFieldData reads. Text: 8-bit text of at most Size bytes before a
// terminator. Bytes: Size bytes of the field's buffer form.
struct TFieldPlace {
  enum TKind : uint8_t { None, NullOnly, Text, Bytes };
  TKind Kind = None;
  uint8_t NullMask = 0;  // set in byte NullByte for a null
  int32_t NullByte = 0;
  int32_t Offset = 0;
  int32_t Size = 0;
};

class TField : public TComponent {
 public:
  TField(TComponent* owner, TFieldType type, int32_t size = 0);
  ~TField() override;

  TDataSet* DataSet() const { return LDataSet; }
  // Joins the dataset's field list (leaving the previous one's); the dataset
  // must be closed.
  void SetDataSet(TDataSet* dataSet);

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& name) { FFieldName = name; }
  std::string DisplayName() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(const std::string& label) { FDisplayLabel = label; }
  // 1-based for stored fields; calculated and lookup fields count down from -1.
  int32_t FieldNo() const { return FFieldNo; }
  TFieldType DataType() const { return FDataType; }
  int32_t Size() const { return FSize; }
  int32_t DataSize() const { return FieldDataSize(FDataType, FSize); }
  TFieldKind FieldKind() const { return FFieldKind; }
  void SetFieldKind(TFieldKind kind) { FFieldKind = kind; }
  bool Calculated() const { return FFieldKind == fkCalculated || FFieldKind == fkLookup; }
  bool Required() const { return FRequired; }
  void SetRequired(bool value) { FRequired = value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool value) { FReadOnly = value; }
  // Position of the flag byte inside the calculated-fields area.
  int32_t Offset() const { return FOffset; }

  TFieldNotifyEvent OnValidate;  // may raise to reject a new value
  TFieldNotifyEvent OnChange;

  // Raw value buffer; false when the field is null (or there is no record).
  bool GetData(std::span<uint8_t> buffer) const;
  // nullptr makes the field null.
  void SetData(const uint8_t* buffer);
  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  // The text stays the field's own until its next AsString: a walk reads a
  // text column without a string made for every row.
  const std::string& AsString() const;
  void SetAsString(const std::string& value);
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  double AsDateTime() const;
  void SetAsDateTime(double value);
  TSQLTimeStamp AsSQLTimeStamp() const;
  void SetAsSQLTimeStamp(const TSQLTimeStamp& value);
  std::vector<uint8_t> AsBytes() const;
  void SetAsBytes(std::span<const uint8_t> value);
  TQLVPlatformVariant AsVariant() const;
  void SetAsVariant(const TQLVPlatformVariant& value);

  // The buffer being validated while OnValidate runs; nullptr for a null.
  const uint8_t* ValidatingBuffer() const { return FValidating; }
  // Runs OnValidate for a new value; the dataset's set-field-data hook calls
  // it before it stores anything.
  void Validate(const uint8_t* buffer);
  void Change();

 protected:
  [[noreturn]] void TypeError(const char* as) const;

 private:
  friend class TDataSet;
  void CheckWritable() const;
  std::string MakeString() const;
  // The browse record where the field's place (asked of the dataset once
  // per layout) says its value lies; nullptr where the dataset must read it.
  const uint8_t* PlacedRecord() const;
  void AskPlace() const;
  // The value where the browse record holds it in the field's buffer form
  // (as AsLargeInt and AsFloat load it), without a copy.
  TFieldView ViewInPlace(const uint8_t*& bytes) const;
  std::vector<uint8_t> Buffer() const { return std::vector<uint8_t>(static_cast<size_t>(DataSize())); }

  TDataSet* LDataSet = nullptr;
  std::string FFieldName;
  std::string FDisplayLabel;
  int32_t FFieldNo = 0;
  TFieldType FDataType;
  int32_t FSize;
  TFieldKind FFieldKind = fkData;
  bool FRequired = false;
  bool FReadOnly = false;
  int32_t FOffset = 0;
  const uint8_t* FValidating = nullptr;
  bool FIsValidating = false;
  mutable std::string FText;
  mutable TFieldPlace FPlace;
  mutable uint64_t FPlaceStamp = 0;  // the dataset's stamp FPlace was asked under
};

// A BLOB field: its value lives behind the dataset's BLOB streams.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner, TFieldType type = ftBlob) : TField(owner, type, 0) {}
  bool Modified() const { return FModified; }
  void SetModified(bool value) { FModified = value; }

 private:
  bool FModified = false;
};

// Creates the field class for a type: a TBlobField for BLOB types, a TField
// otherwise.
TField* CreateField(TComponent* owner, TFieldType type, int32_t size);

}  // namespace qlv
