/*
 * Converts field values between the raw bytes of a dataset's record and the types a program asks
 * for. Reads first try to look at the value where it lies in the current record, through a cached
 * TFieldPlace, and otherwise copy it out with GetData. Writes build a value buffer in the field
 * type's own layout and pass it to SetData, while BLOB types go through streams. Conversions a
 * type does not handle itself are forwarded to another accessor, and those with no meaning end in
 * TypeError. While OnValidate runs, reads return the proposed value instead of the stored one.
 */
#include "platform/dataset/QLVField.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/dataset/QLVDataSet.h"
#include "platform/os/QLVCalendar.h"
#include "platform/os/QLVText.h"

namespace qlv {

// ---------------------------------------------------------------- dates

double CombineDateTime(double date, double time) { return date < 0 ? date - time : date + time; }

bool TryDateTimeToSQLTimeStamp(double value, TSQLTimeStamp& out) {
  int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  // `out` is written only after the date has decoded, so a caller's value survives a failure.
  if (!DecodeDate(value, year, month, day)) return false;
  DecodeTime(value, hour, minute, second, msec);
  out = {static_cast<int16_t>(year),  static_cast<uint16_t>(month),  static_cast<uint16_t>(day),
         static_cast<uint16_t>(hour), static_cast<uint16_t>(minute), static_cast<uint16_t>(second),
         static_cast<uint32_t>(msec)};
  return true;
}

bool TrySQLTimeStampToDateTime(const TSQLTimeStamp& value, double& out) {
  double date = 0, time = 0;
  // Fractions are milliseconds here, so 999 is the largest value that still fits within a second.
  if (value.Fractions > 999) return false;
  if (!TryEncodeDate(value.Year, value.Month, value.Day, date)) return false;
  if (!TryEncodeTime(value.Hour, value.Minute, value.Second, static_cast<int32_t>(value.Fractions), time)) return false;
  // Before day zero the time is subtracted, because the fraction counts away from zero: date -1
  // with 06:00 (0.25) becomes -1.25, not -0.75.
  out = CombineDateTime(date, time);
  return true;
}

// ---------------------------------------------------------------- types

bool IsBlobType(TFieldType type) {
  // Types listed here have no value in the fixed record buffer; AsBytes and SetAsBytes reach them
  // through the dataset's BLOB calls, and CreateField makes a TBlobField for them.
  switch (type) {
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftWideMemo:
    case ftTypedBinary:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftOraBlob:
    case ftOraClob: return true;
    default: return false;
  }
}

namespace {

// Bytes of a fixed-size type's value buffer; 0 for the types whose declared
// size sets it, BLOB and unknown types.
constexpr int32_t FixedDataSize(TFieldType type) {
  switch (type) {
    case ftShortint:
    case ftByte: return 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean: return 2;
    case ftInteger:
    case ftAutoInc:
    case ftLongWord:
    case ftSingle: return 4;
    case ftLargeint:
    case ftFloat:
    case ftCurrency:
    case ftExtended:
    case ftDate:
    case ftTime:
    case ftDateTime: return 8;
    case ftTimeStamp: return 16;
    default: return 0;
  }
}

// Memo types are left out on purpose: they hold text too, but have no fixed-size buffer, so
// callers test for them separately.
bool IsAnsiType(TFieldType t) { return t == ftString || t == ftFixedChar || t == ftGuid; }
bool IsWideType(TFieldType t) { return t == ftWideString || t == ftFixedWideChar; }
// A whole-number type's buffer size by type, 0 for the other types: one
// load answers both for every number cell a walk reads.
constexpr auto kIntSizes = [] {
  // Sized up to ftSingle only, so IsIntType must compare a type with the array's size before using
  // it as an index.
  std::array<int8_t, ftSingle + 1> sizes{};
  for (const TFieldType t : {ftShortint, ftByte, ftSmallint, ftWord, ftInteger, ftAutoInc, ftLongWord, ftLargeint})
    sizes[t] = static_cast<int8_t>(FixedDataSize(t));
  return sizes;
}();
bool IsIntType(TFieldType t) { return t < kIntSizes.size() && kIntSizes[t] > 0; }
// Includes ftSingle, whose buffer is 4 bytes and not 8, so code that loads or stores a double must
// deal with ftSingle first.
bool IsFloatType(TFieldType t) { return t == ftFloat || t == ftCurrency || t == ftExtended || t == ftSingle; }
bool IsDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

// The value buffer of a fixed-size type, on the stack: reads need no heap.
class TSmallBuffer {
 public:
  // Sixteen bytes hold the largest fixed type, ftTimeStamp. Callers may pass the size of a long
  // text field before testing its type, and the clamp keeps the span within FData.
  explicit TSmallBuffer(int32_t size) : FSize(static_cast<size_t>(std::clamp(size, 0, 16))) {}
  operator std::span<uint8_t>() { return {FData, FSize}; }
  const uint8_t* data() const { return FData; }

 private:
  alignas(8) uint8_t FData[16] = {};
  size_t FSize;
};

// A value as a record or buffer holds it, at any alignment.
template <class T>
T Load(const uint8_t* bytes) {
  T v{};
  std::memcpy(&v, bytes, sizeof(T));
  return v;
}

// The type decides how the bits widen: the byte 0xFF is -1 as ftShortint but 255 as ftByte. Types
// not listed are read as 8 bytes, so callers check IsIntType first.
inline int64_t LoadInt(TFieldType t, const uint8_t* bytes) {
  switch (t) {
    case ftShortint: return Load<int8_t>(bytes);
    case ftByte: return Load<uint8_t>(bytes);
    case ftSmallint: return Load<int16_t>(bytes);
    case ftWord: return Load<uint16_t>(bytes);
    case ftInteger:
    case ftAutoInc: return Load<int32_t>(bytes);
    case ftLongWord: return Load<uint32_t>(bytes);
    default: return Load<int64_t>(bytes);
  }
}

template <class T>
void Store(std::vector<uint8_t>& b, T v) {
  // Copies without a size check: `b` must already hold at least sizeof(T) bytes.
  std::memcpy(b.data(), &v, sizeof(T));
}

void IntRange(TFieldType t, int64_t& lo, int64_t& hi) {
  switch (t) {
    case ftShortint: lo = INT8_MIN, hi = INT8_MAX; break;
    case ftByte: lo = 0, hi = UINT8_MAX; break;
    case ftSmallint: lo = INT16_MIN, hi = INT16_MAX; break;
    case ftWord: lo = 0, hi = UINT16_MAX; break;
    case ftInteger:
    case ftAutoInc: lo = INT32_MIN, hi = INT32_MAX; break;
    case ftLongWord: lo = 0, hi = UINT32_MAX; break;
    default: lo = INT64_MIN, hi = INT64_MAX;
  }
}

// Whole numbers as integers ("-700000", not "-7e+05"), others shortest.
std::string FloatText(double v) {
  // The bound is tested before the cast, since converting a double outside int64's range is
  // undefined. NaN fails the comparison as well and goes to to_chars.
  if (std::fabs(v) < 1e15 && v == std::trunc(v)) return std::to_string(static_cast<int64_t>(v));
  char text[64];
  auto r = std::to_chars(text, text + sizeof text, v);
  return std::string(text, r.ptr);
}

}  // namespace

int32_t FieldDataSize(TFieldType type, int32_t size) {
  // A declared size comes from definitions we did not make: keep the sums
  // below from overflowing.
  size = std::clamp(size, 0, kMaxFieldSize);
  // Text gets room for a terminator: a declared size of 20 takes 21 bytes as ftString and 42 as
  // ftWideString. ftVarBytes adds two bytes for the length kept in front of its data.
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftGuid: return size + 1;
    case ftWideString:
    case ftFixedWideChar: return (size + 1) * 2;
    case ftBytes: return size;
    case ftVarBytes: return size + 2;
    default: return FixedDataSize(type);
  }
}

// ---------------------------------------------------------------- TField

TField::TField(TComponent* owner, TFieldType type, int32_t size) : TComponent(owner), FDataType(type), FSize(size) {}

TField::~TField() {
  // The dataset keeps a pointer to its fields, so the field must take itself out before its memory
  // goes.
  if (LDataSet != nullptr) LDataSet->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataSet) {
  if (dataSet == LDataSet) return;
  // Both the old and the new dataset must be closed. The test precedes any change, so a refusal
  // leaves the field where it was.
  if ((dataSet != nullptr && dataSet->Active()) || (LDataSet != nullptr && LDataSet->Active()))
    DatabaseError(TDatabaseErrorText::DataSetOpen, dataSet != nullptr ? dataSet : LDataSet);
  if (LDataSet != nullptr) LDataSet->RemoveField(this);
  LDataSet = dataSet;
  if (LDataSet != nullptr) LDataSet->AddField(this);
}

void TField::TypeError(const char* as) const {
  // DatabaseError always throws, which is why methods that return a value can end on a call to
  // this one.
  DatabaseError(TDatabaseErrorText::FieldTypeMismatch, LDataSet, DisplayName(), as);
}

void TField::CheckWritable() const {
  // Tests only that there is a dataset; whether it is in an edit state is not looked at here.
  if (LDataSet == nullptr) DatabaseError(TDatabaseErrorText::DataSetClosed, nullptr);
}

bool TField::GetData(std::span<uint8_t> buffer) const {
  // During validation the proposed bytes stand in for the record, and a null pointer there means
  // the proposed value is null. The copy is limited to the smaller of the caller's buffer and the
  // field's size.
  if (FIsValidating) {
    if (FValidating == nullptr) return false;
    if (!buffer.empty())
      std::memcpy(buffer.data(), FValidating, std::min(buffer.size(), static_cast<size_t>(DataSize())));
    return true;
  }
  if (LDataSet == nullptr || !LDataSet->Active()) return false;
  return LDataSet->GetFieldData(*this, buffer);
}

void TField::SetData(const uint8_t* buffer) {
  CheckWritable();
  LDataSet->SetFieldData(*this, buffer);
}

// An empty buffer asks only whether there is a value, so nothing is copied. A field without an
// open dataset counts as null.
bool TField::IsNull() const { return !GetData({}); }

void TField::Validate(const uint8_t* buffer) {
  if (!OnValidate) return;
  // The destructor resets both members even when OnValidate throws to reject the value; otherwise
  // later reads would keep using a pointer to the caller's buffer.
  struct TScope {
    TField& F;
    ~TScope() {
      F.FIsValidating = false;
      F.FValidating = nullptr;
    }
  } scope{*this};
  FIsValidating = true;
  FValidating = buffer;
  OnValidate(*this);
}

void TField::Change() {
  if (OnChange) OnChange(*this);
}

// Asks the dataset where this field lies in a record and keeps the answer until the dataset's
// stamp changes. The answer is narrowed to forms the readers below can use, so they need not check
// sizes again for each row.
void TField::AskPlace() const {
  TFieldPlace place;
  if (!LDataSet->FieldPlace(*this, place)) place = {};
  // Kept only in the forms this field reads in place: its own text (never
  // past its size), its own number buffer.
  if (place.Kind == TFieldPlace::Text) {
    if (IsAnsiType(FDataType))
      place.Size = std::min(place.Size, std::min(std::max(FSize, 0), kMaxFieldSize + 1));
    else
      place.Kind = TFieldPlace::NullOnly;
  } else if (place.Kind == TFieldPlace::Bytes) {
    // The reported size must equal what LoadInt or an 8-byte load will read. ftSingle, booleans
    // and dates do not qualify and become NullOnly: their null flag can still be read in place,
    // their value cannot.
    const bool number =
        IsIntType(FDataType)
            ? place.Size == kIntSizes[FDataType]
            : (FDataType == ftFloat || FDataType == ftCurrency || FDataType == ftExtended) && place.Size == 8;
    if (!number) place.Kind = TFieldPlace::NullOnly;
  }
  // A negative size would turn into a huge one when cast to size_t in AsString, so such a place is
  // not used at all.
  if (place.Size < 0) place.Kind = TFieldPlace::None;
  FPlace = place;
  FPlaceStamp = LDataSet->FPlaceStamp;
}

inline const uint8_t* TField::PlacedRecord() const {
  const TDataSet* dataSet = LDataSet;
  // Only a non-empty dataset in browse state is read directly. In other states, and during
  // validation, callers get null and fall back to GetData, which knows which value applies.
  if (dataSet == nullptr || dataSet->FState != dsBrowse || dataSet->IsEmpty() || FIsValidating) return nullptr;
  if (FPlaceStamp != dataSet->FPlaceStamp) AskPlace();
  return FPlace.Kind != TFieldPlace::None ? dataSet->ActiveBuffer() : nullptr;
}

// Null and Value are final answers; None means the caller must take the GetData route. `bytes` is
// set only together with Value.
TFieldView TField::ViewInPlace(const uint8_t*& bytes) const {
  const uint8_t* record = PlacedRecord();
  if (record == nullptr) return TFieldView::None;
  // The null flag is tested before the kind, so a NullOnly place can still answer Null.
  if ((record[FPlace.NullByte] & FPlace.NullMask) != 0) return TFieldView::Null;
  if (FPlace.Kind != TFieldPlace::Bytes) return TFieldView::None;
  bytes = record + FPlace.Offset;
  return TFieldView::Value;
}

// Returns a reference to FText, which the next call on the same field overwrites; copy the text to
// keep it across rows.
const std::string& TField::AsString() const {
  // Read for every cell of every row a program walks: a text or a whole
  // number taken from the record where it lies into the field's own
  // string, whose room serves the next row.
  if (const uint8_t* record = PlacedRecord()) {
    if ((record[FPlace.NullByte] & FPlace.NullMask) != 0) {
      FText.clear();
      return FText;
    }
    const uint8_t* value = record + FPlace.Offset;
    if (FPlace.Kind == TFieldPlace::Text) {
      const auto* text = reinterpret_cast<const char*>(value);
      const auto size = static_cast<size_t>(FPlace.Size);
      // Text that fills the whole field has no terminator within `size`, in which case memchr
      // returns null and the full size is taken.
      const auto* end = static_cast<const char*>(std::memchr(text, 0, size));
      // Not assign: an append into the room the last row left is cheaper.
      FText.clear();
      FText.append(text, end != nullptr ? static_cast<size_t>(end - text) : size);
      return FText;
    }
    if (FPlace.Kind == TFieldPlace::Bytes && IsIntType(FDataType)) {
      // The longest value, -9223372036854775808, has 20 characters, so to_chars cannot run out of
      // room.
      char digits[24];
      const auto r = std::to_chars(digits, digits + sizeof digits, LoadInt(FDataType, value));
      FText.clear();
      FText.append(digits, r.ptr);
      return FText;
    }
  }
  // A memo read whole goes into the field's own string without a byte copy
  // between.
  if ((FDataType == ftMemo || FDataType == ftFmtMemo) && LDataSet != nullptr && LDataSet->Active() &&
      LDataSet->ReadBlobText(const_cast<TField&>(*this), FText))
    return FText;
  FText = MakeString();
  return FText;
}

std::string TField::MakeString() const {
  if (IsAnsiType(FDataType)) {
    const auto size = static_cast<size_t>(std::max(DataSize(), 0));
    // Up to the terminator, and never past the field whatever the buffer holds.
    const size_t limit = std::min(size, static_cast<size_t>(std::max(FSize, 0)));
    // The limit leaves out the terminator's byte: a field of size 10 has an 11-byte buffer but
    // gives at most 10 characters.
    const auto length = [limit](const char* text) {
      const auto* end = static_cast<const char*>(std::memchr(text, 0, limit));
      return end != nullptr ? static_cast<size_t>(end - text) : limit;
    };
    // A short field is read on the stack and kept at its own length.
    constexpr size_t kShort = 64;
    if (size <= kShort) {
      std::array<char, kShort> text{};
      if (!GetData(std::span(reinterpret_cast<uint8_t*>(text.data()), size))) return {};
      return std::string(text.data(), length(text.data()));
    }
    std::string text(size, '\0');
    if (!GetData(std::span(reinterpret_cast<uint8_t*>(text.data()), text.size()))) return {};
    text.resize(length(text.data()));
    return text;
  }
  if (IsWideType(FDataType) || FDataType == ftWideMemo) return WideToAnsi(AsWideString());
  if (FDataType == ftMemo || FDataType == ftFmtMemo) {
    std::vector<uint8_t> b = AsBytes();
    return std::string(b.begin(), b.end());
  }
  // Every cell of a row a program lists comes here but texts: a null or a
  // number is read where it lies, not copied out first to see which.
  const uint8_t* bytes = nullptr;
  // Null here is enough for types whose value cannot be read in place, such as dates, and spares
  // them the second lookup by IsNull below.
  const TFieldView view = ViewInPlace(bytes);
  if (view == TFieldView::Null) return {};
  if (view == TFieldView::Value && IsIntType(FDataType)) return std::to_string(LoadInt(FDataType, bytes));
  // Needed when the view was None. The typed reads that follow return 0 for a null, which would
  // otherwise appear as "0" or "False" instead of empty text.
  if (IsNull()) return {};
  if (IsIntType(FDataType)) return std::to_string(AsLargeInt());
  if (IsFloatType(FDataType)) return FloatText(AsFloat());
  if (FDataType == ftBoolean) return AsBoolean() ? "True" : "False";
  if (IsDateType(FDataType)) {
    TSQLTimeStamp ts;
    // A value that cannot be decoded into a calendar date gives empty text and does not raise.
    if (!TryDateTimeToSQLTimeStamp(AsDateTime(), ts)) return {};
    char date[32], time[48];
    // For 5 March 2024, 06:07:08.009 the two parts are "2024-03-05" and "06:07:08.009"; ftDate and
    // ftTime return one of them, the others both with a space between.
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", ts.Year, ts.Month, ts.Day);
    std::snprintf(time, sizeof time, "%02u:%02u:%02u.%03u", ts.Hour, ts.Minute, ts.Second, ts.Fractions);
    if (FDataType == ftDate) return date;
    if (FDataType == ftTime) return time;
    return std::string(date) + " " + time;
  }
  TypeError("String");
}

void TField::SetAsString(const std::string& value) {
  if (IsAnsiType(FDataType)) {
    std::vector<uint8_t> b = Buffer();
    // Longer text is cut without an error: "abcdefg" in a field of size 5 stores "abcde".
    std::memcpy(b.data(), value.data(), std::min(value.size(), static_cast<size_t>(FSize)));
    SetData(b.data());
    return;
  }
  if (IsWideType(FDataType) || FDataType == ftWideMemo) return SetAsWideString(AnsiToWide(value));
  if (FDataType == ftMemo || FDataType == ftFmtMemo)
    return SetAsBytes(std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size()));
  // Comes after the text types, so empty text stays a value for them but makes a number, boolean
  // or date null.
  if (value.empty()) return Clear();
  const char* end = value.data() + value.size();
  if (IsIntType(FDataType)) {
    int64_t v = 0;
    auto r = std::from_chars(value.data(), end, v);
    // The whole text must be used up: "12a" stops at the "a" and raises. from_chars skips no
    // blanks and takes no leading plus, so " 12" and "+12" raise too.
    if (r.ec != std::errc() || r.ptr != end)
      DatabaseError(TDatabaseErrorText::InvalidValue, LDataSet, value, DisplayName());
    return SetAsLargeInt(v);
  }
  if (IsFloatType(FDataType)) {
    double v = 0;
    auto r = std::from_chars(value.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end)
      DatabaseError(TDatabaseErrorText::InvalidValue, LDataSet, value, DisplayName());
    return SetAsFloat(v);
  }
  if (FDataType == ftBoolean) {
    std::string upper = AnsiUpperCase(value);
    if (upper == "TRUE" || upper == "T" || upper == "1") return SetAsBoolean(true);
    if (upper == "FALSE" || upper == "F" || upper == "0") return SetAsBoolean(false);
    DatabaseError(TDatabaseErrorText::InvalidValue, LDataSet, value, DisplayName());
  }
  TypeError("String");
}

std::u16string TField::AsWideString() const {
  if (IsWideType(FDataType)) {
    std::vector<uint8_t> b = Buffer();
    if (!GetData(b)) return {};
    std::u16string out;
    // Steps through two bytes per character, low byte first, and stops at a zero character or
    // after FSize characters, whichever comes first.
    for (size_t i = 0; i + 1 < b.size() && i / 2 < static_cast<size_t>(FSize); i += 2) {
      char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
      if (c == 0) break;
      out.push_back(c);
    }
    return out;
  }
  if (FDataType == ftWideMemo) {
    std::vector<uint8_t> b = AsBytes();
    // An odd last byte is dropped: 7 bytes give 3 characters.
    std::u16string out(b.size() / 2, u'\0');
    std::memcpy(out.data(), b.data(), out.size() * 2);
    return out;
  }
  // Cannot loop: MakeString calls back into AsWideString only for wide types, and those have
  // returned above.
  return AnsiToWide(AsString());
}

void TField::SetAsWideString(const std::u16string& value) {
  if (IsWideType(FDataType)) {
    std::vector<uint8_t> b = Buffer();
    // The limit counts characters and the copy counts bytes, hence the doubling: a size of 10
    // copies at most 20 bytes.
    std::memcpy(b.data(), value.data(), std::min(value.size(), static_cast<size_t>(FSize)) * 2);
    SetData(b.data());
    return;
  }
  if (FDataType == ftWideMemo)
    return SetAsBytes(std::span(reinterpret_cast<const uint8_t*>(value.data()), value.size() * 2));
  SetAsString(WideToAnsi(value));
}

int64_t TField::AsLargeInt() const {
  // Read for every number cell of every row a program walks: from the
  // record where it lies.
  if (IsIntType(FDataType)) {
    const int32_t size = kIntSizes[FDataType];
    const uint8_t* bytes = nullptr;
    switch (ViewInPlace(bytes)) {
      case TFieldView::Null: return 0;
      case TFieldView::Value: return LoadInt(FDataType, bytes);
      case TFieldView::None: break;
    }
    TSmallBuffer b(size);
    // Null reads as 0, as it does in place, so a caller who must tell the two apart has to ask
    // IsNull.
    return GetData(b) ? LoadInt(FDataType, b.data()) : 0;
  }
  if (FDataType == ftBoolean) return AsBoolean() ? 1 : 0;
  if (IsFloatType(FDataType)) {
    double v = AsFloat();
    // The upper bound is 2^63, which int64 cannot hold, so it is excluded. Writing the test as a
    // negated range also catches NaN, for which both comparisons are false.
    if (!(v >= -9.2233720368547758e18 && v < 9.2233720368547758e18)) TypeError("Largeint");
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
    return std::llround(v);
  }
  if (IsAnsiType(FDataType) || IsWideType(FDataType)) {
    const std::string& text = AsString();
    if (text.empty()) return 0;
    int64_t v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
      DatabaseError(TDatabaseErrorText::InvalidValue, LDataSet, text, DisplayName());
    return v;
  }
  TypeError("Largeint");
}

void TField::SetAsLargeInt(int64_t value) {
  if (IsIntType(FDataType)) {
    int64_t lo = 0, hi = 0;
    IntRange(FDataType, lo, hi);
    // Checked before narrowing: 300 in a ftByte field raises, where the cast alone would store 44.
    if (value < lo || value > hi)
      DatabaseError(TDatabaseErrorText::InvalidValue, LDataSet, std::to_string(value), DisplayName());
    std::vector<uint8_t> b = Buffer();
    // Storing the low bits as unsigned serves signed types too: -1 in a ftSmallint is stored as
    // 0xFFFF, and LoadInt reads it back as -1.
    switch (DataSize()) {
      case 1: Store<uint8_t>(b, static_cast<uint8_t>(value)); break;
      case 2: Store<uint16_t>(b, static_cast<uint16_t>(value)); break;
      case 4: Store<uint32_t>(b, static_cast<uint32_t>(value)); break;
      default: Store<int64_t>(b, value);
    }
    SetData(b.data());
    return;
  }
  if (IsFloatType(FDataType)) return SetAsFloat(static_cast<double>(value));
  if (FDataType == ftBoolean) return SetAsBoolean(value != 0);
  if (IsAnsiType(FDataType) || IsWideType(FDataType)) return SetAsString(std::to_string(value));
  TypeError("Largeint");
}

int32_t TField::AsInteger() const {
  int64_t v = AsLargeInt();
  // A ftLongWord or ftLargeint value may not fit: 3000000000 raises here rather than wrapping to a
  // negative number.
  if (v < INT32_MIN || v > INT32_MAX) TypeError("Integer");
  return static_cast<int32_t>(v);
}

void TField::SetAsInteger(int32_t value) { SetAsLargeInt(value); }

double TField::AsFloat() const {
  // ftSingle is missing because AskPlace accepts only 8-byte floats; it is read through the buffer
  // below.
  if (FDataType == ftFloat || FDataType == ftCurrency || FDataType == ftExtended) {
    const uint8_t* bytes = nullptr;
    switch (ViewInPlace(bytes)) {
      case TFieldView::Null: return 0.0;
      case TFieldView::Value: return Load<double>(bytes);
      case TFieldView::None: break;
    }
  }
  TSmallBuffer b(DataSize());
  if (FDataType == ftSingle) return GetData(b) ? Load<float>(b.data()) : 0.0;
  if (IsFloatType(FDataType)) return GetData(b) ? Load<double>(b.data()) : 0.0;
  if (IsDateType(FDataType)) return AsDateTime();
  if (IsIntType(FDataType) || FDataType == ftBoolean) return static_cast<double>(AsLargeInt());
  if (IsAnsiType(FDataType) || IsWideType(FDataType)) {
    const std::string& text = AsString();
    if (text.empty()) return 0;
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec != std::errc() || r.ptr != text.data() + text.size())
      DatabaseError(TDatabaseErrorText::InvalidValue, LDataSet, text, DisplayName());
    return v;
  }
  TypeError("Float");
}

void TField::SetAsFloat(double value) {
  std::vector<uint8_t> b = Buffer();
  // Must precede the IsFloatType test, which also accepts ftSingle and would store 8 bytes where
  // the type has 4.
  if (FDataType == ftSingle) {
    Store<float>(b, static_cast<float>(value));
    return SetData(b.data());
  }
  if (IsFloatType(FDataType)) {
    Store<double>(b, value);
    return SetData(b.data());
  }
  if (IsDateType(FDataType)) return SetAsDateTime(value);
  if (IsIntType(FDataType)) {
    if (!(value >= -9.2233720368547758e18 && value < 9.2233720368547758e18))
      DatabaseError(TDatabaseErrorText::InvalidValue, LDataSet, FloatText(value), DisplayName());
    // Rounding comes first and the type's range is checked afterwards: 255.5 for a ftByte field
    // becomes 256, which SetAsLargeInt refuses.
    return SetAsLargeInt(std::llround(value));
  }
  if (IsAnsiType(FDataType) || IsWideType(FDataType)) return SetAsString(FloatText(value));
  TypeError("Float");
}

bool TField::AsBoolean() const {
  if (FDataType == ftBoolean) {
    TSmallBuffer b(DataSize());
    // Any non-zero value of the two bytes counts as true, not just the 1 that SetAsBoolean writes;
    // null counts as false.
    return GetData(b) && Load<uint16_t>(b.data()) != 0;
  }
  if (IsIntType(FDataType)) return AsLargeInt() != 0;
  if (IsAnsiType(FDataType) || IsWideType(FDataType)) {
    std::string upper = AnsiUpperCase(AsString());
    // Text other than these three reads as false and does not raise, unlike SetAsString, which
    // refuses unknown words.
    return upper == "TRUE" || upper == "T" || upper == "1";
  }
  TypeError("Boolean");
}

void TField::SetAsBoolean(bool value) {
  if (FDataType == ftBoolean) {
    std::vector<uint8_t> b = Buffer();
    Store<uint16_t>(b, value ? 1 : 0);
    return SetData(b.data());
  }
  if (IsIntType(FDataType)) return SetAsLargeInt(value ? 1 : 0);
  // SetAsString cuts the word to the field's size, so a one-character field holds "T" or "F",
  // which AsBoolean also understands.
  if (IsAnsiType(FDataType) || IsWideType(FDataType)) return SetAsString(value ? "True" : "False");
  TypeError("Boolean");
}

double TField::AsDateTime() const {
  TSmallBuffer b(DataSize());
  if (FDataType == ftDate || FDataType == ftTime || FDataType == ftDateTime)
    return GetData(b) ? Load<double>(b.data()) : 0;
  if (FDataType == ftTimeStamp) {
    if (!GetData(b)) return 0;
    double out = 0;
    // A stored timestamp that is no real date or time raises, while a null one has already
    // returned 0.
    if (!TrySQLTimeStampToDateTime(Load<TSQLTimeStamp>(b.data()), out)) TypeError("DateTime");
    return out;
  }
  if (IsFloatType(FDataType)) return AsFloat();
  TypeError("DateTime");
}

void TField::SetAsDateTime(double value) {
  std::vector<uint8_t> b = Buffer();
  switch (FDataType) {
    // A date field keeps only the whole days: 45000.75 is stored as 45000.
    case ftDate: Store<double>(b, std::trunc(value)); break;
    // A time field keeps only the fraction, without its sign: -1.25 is stored as 0.25, matching
    // how CombineDateTime treats dates before day zero.
    case ftTime: Store<double>(b, std::fabs(value - std::trunc(value))); break;
    case ftDateTime: Store<double>(b, value); break;
    case ftTimeStamp: {
      TSQLTimeStamp ts;
      if (!TryDateTimeToSQLTimeStamp(value, ts))
        DatabaseError(TDatabaseErrorText::InvalidValue, LDataSet, FloatText(value), DisplayName());
      Store<TSQLTimeStamp>(b, ts);
      break;
    }
    default:
      // SetAsFloat deals with float types before it turns to dates, so the two methods do not call
      // each other in a circle.
      if (IsFloatType(FDataType)) return SetAsFloat(value);
      TypeError("DateTime");
  }
  SetData(b.data());
}

TSQLTimeStamp TField::AsSQLTimeStamp() const {
  TSQLTimeStamp ts;
  if (FDataType == ftTimeStamp) {
    std::vector<uint8_t> b = Buffer();
    return GetData(b) ? Load<TSQLTimeStamp>(b.data()) : ts;
  }
  // A null leaves the default-built timestamp as the result; only a value that is present and
  // cannot be decoded raises.
  if (!IsNull() && !TryDateTimeToSQLTimeStamp(AsDateTime(), ts)) TypeError("SQLTimeStamp");
  return ts;
}

void TField::SetAsSQLTimeStamp(const TSQLTimeStamp& value) {
  if (FDataType == ftTimeStamp) {
    double check = 0;
    // The converted number is discarded: the call only makes sure that what is stored can later be
    // read by AsDateTime.
    if (!TrySQLTimeStampToDateTime(value, check))
      DatabaseError(TDatabaseErrorText::InvalidValue, LDataSet, "SQLTimeStamp", DisplayName());
    std::vector<uint8_t> b = Buffer();
    Store<TSQLTimeStamp>(b, value);
    return SetData(b.data());
  }
  double v = 0;
  if (!TrySQLTimeStampToDateTime(value, v))
    DatabaseError(TDatabaseErrorText::InvalidValue, LDataSet, "SQLTimeStamp", DisplayName());
  SetAsDateTime(v);
}

std::vector<uint8_t> TField::AsBytes() const {
  if (IsBlobType(FDataType)) {
    if (LDataSet == nullptr || !LDataSet->Active()) return {};
    // The dataset may hand over the bytes directly; if it declines, the value is read through a
    // stream.
    if (std::vector<uint8_t> bytes; LDataSet->ReadBlobBytes(const_cast<TField&>(*this), bytes)) return bytes;
    std::unique_ptr<TStream> stream = LDataSet->CreateBlobStream(const_cast<TField&>(*this), bmRead);
    int64_t size = stream->Size();
    if (size <= 0) return {};
    // Read takes its count as int32, so a larger BLOB is refused before memory is set aside for
    // it.
    if (size > std::numeric_limits<int32_t>::max()) TypeError("Bytes");
    std::vector<uint8_t> out(static_cast<size_t>(size));
    stream->SetPosition(0);
    // The result shrinks to the bytes really delivered, and a negative answer from Read is treated
    // as none.
    out.resize(static_cast<size_t>(std::max(stream->Read(out.data(), static_cast<int32_t>(size)), 0)));
    return out;
  }
  std::vector<uint8_t> b = Buffer();
  if (!GetData(b)) return {};
  if (FDataType == ftVarBytes) {
    // The first two bytes hold the length, low byte first: 03 00 means three data bytes. It is
    // capped by the buffer, so a wrong stored length cannot read past the end.
    size_t length = std::min<size_t>(static_cast<size_t>(b[0] | (b[1] << 8)), b.size() - 2);
    return std::vector<uint8_t>(b.begin() + 2, b.begin() + 2 + static_cast<std::ptrdiff_t>(length));
  }
  return b;
}

void TField::SetAsBytes(std::span<const uint8_t> value) {
  if (IsBlobType(FDataType)) {
    CheckWritable();
    std::unique_ptr<TStream> stream = LDataSet->CreateBlobStream(*this, bmWrite);
    if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) TypeError("Bytes");
    // Emptying the stream first keeps the tail of a longer old value from remaining behind a
    // shorter new one.
    stream->SetSize(0);
    stream->Write(value.data(), static_cast<int32_t>(value.size()));
    if (auto* blob = dynamic_cast<TBlobField*>(this)) blob->SetModified(true);
    return;
  }
  std::vector<uint8_t> b = Buffer();
  if (FDataType == ftVarBytes) {
    // Data beyond the field's room is cut and the prefix records the cut length: 300 bytes are
    // written as 2C 01.
    size_t length = std::min(value.size(), b.size() - 2);
    b[0] = static_cast<uint8_t>(length);
    b[1] = static_cast<uint8_t>(length >> 8);
    std::memcpy(b.data() + 2, value.data(), length);
  } else {
    std::memcpy(b.data(), value.data(), std::min(value.size(), b.size()));
  }
  SetData(b.data());
}

TQLVPlatformVariant TField::AsVariant() const {
  // Has to come first, because the typed reads below turn a null into 0 or empty text.
  if (IsNull()) return TQLVPlatformVariant::Null();
  switch (FDataType) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo: return TQLVPlatformVariant::String(AsString());
    case ftWideString:
    case ftFixedWideChar:
    case ftWideMemo: return TQLVPlatformVariant::UString(AsWideString());
    case ftShortint: return TQLVPlatformVariant::ShortInt(static_cast<int8_t>(AsLargeInt()));
    case ftByte: return TQLVPlatformVariant::Byte(static_cast<uint8_t>(AsLargeInt()));
    case ftSmallint: return TQLVPlatformVariant::Smallint(static_cast<int16_t>(AsLargeInt()));
    case ftWord: return TQLVPlatformVariant::Word(static_cast<uint16_t>(AsLargeInt()));
    case ftInteger:
    case ftAutoInc: return TQLVPlatformVariant::Integer(static_cast<int32_t>(AsLargeInt()));
    case ftLongWord: return TQLVPlatformVariant::LongWord(static_cast<uint32_t>(AsLargeInt()));
    case ftLargeint: return TQLVPlatformVariant::Int64(AsLargeInt());
    case ftBoolean: return TQLVPlatformVariant::Boolean(AsBoolean());
    case ftSingle: return TQLVPlatformVariant::Single(static_cast<float>(AsFloat()));
    case ftFloat:
    case ftExtended: return TQLVPlatformVariant::Double(AsFloat());
    // The currency variant counts ten-thousandths as an integer: 12.34 becomes 123400.
    // SetAsVariant divides by the same 10000 on the way back.
    case ftCurrency: return TQLVPlatformVariant::Currency(std::llround(AsFloat() * 10000.0));
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp: return TQLVPlatformVariant::Date(AsDateTime());
    // Binary and BLOB types not named above are handed over as plain bytes.
    default: return TQLVPlatformVariant::ByteArray(AsBytes());
  }
}

void TField::SetAsVariant(const TQLVPlatformVariant& value) {
  switch (value.VarType()) {
    case varEmpty:
    // An empty variant and a null one both make the field null.
    case varNull: return Clear();
    case varString: return SetAsString(value.Ansi());
    case varOleStr:
    case varUString: return SetAsWideString(value.Wide());
    case varBoolean: return SetAsBoolean(value.Bool());
    case varSingle:
    case varDouble: return SetAsFloat(value.Float());
    case varDate: return SetAsDateTime(value.Float());
    case varCurrency: return SetAsFloat(static_cast<double>(value.Int()) / 10000.0);
    case varByteArray: return SetAsBytes(value.Bytes());
    case varVariantArray: TypeError("Variant");
    // The remaining kinds are treated as whole numbers, so SetAsLargeInt's range check applies to
    // them.
    default: return SetAsLargeInt(value.Int());
  }
}

TField* CreateField(TComponent* owner, TFieldType type, int32_t size) {
  // `size` is not used for BLOB types, and SetAsBytes relies on this class when it marks a written
  // field as modified.
  if (IsBlobType(type)) return new TBlobField(owner, type);
  return new TField(owner, type, size);
}

}  // namespace qlv
