// The dataset base's field data: values between the framework's buffers
// and the cursor's record buffers, the types whose engine form differs
// (32- and 80-bit floats, dates, times, date-times, time stamps),
// calculated fields, engine values for the engine's own layers, and the
// BLOB streams.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/components/QLVBlobStream.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDataSet.h"
#include "engine/schema/QLVFieldDef.h"
#include "engine/schema/QLVFieldDefs.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVLocalBLOBStream.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVValueBuffer.h"
#include "engine/values/QLVVariant.h"

namespace qlv {

namespace {

// A calculated field's area starts with one flag byte. SetFieldData writes this value for a field
// that is set and 0 for null; GetFieldData tests only for zero.
constexpr uint8_t kCalcHasValue = 0xFF;
// Scratch for a stored value on the stack; larger ones take the heap.
constexpr size_t kSmallValue = 64;

bool IsWideText(TFieldType type) { return type == ftWideString || type == ftFixedWideChar; }
bool IsText(TFieldType type) { return IsWideText(type) || type == ftString || type == ftFixedChar; }

// Bytes of the text at `data` before its terminator, looking at no more
// than `limit` bytes.
int32_t TextLength(const uint8_t* data, int32_t limit, bool wide) {
  // The result counts bytes, not characters. Wide text ends at a pair of zero bytes and is walked
  // in pairs: with a limit of 5 and no terminator the count stops at 4, so half a character is not
  // included.
  int32_t n = 0;
  if (wide) {
    while (n + 1 < limit && (data[n] != 0 || data[n + 1] != 0)) n += 2;
  } else {
    while (n < limit && data[n] != 0) ++n;
  }
  return n;
}

void StoreDouble(std::span<uint8_t> buffer, double value) {
  // A buffer too short for a double is left untouched, without an error.
  if (buffer.size() >= sizeof(double)) EncodeFixed<double>(buffer.data(), value);
}

double LoadDouble(const uint8_t* buffer) { return DecodeFixed<double>(buffer); }

// The engine form is eight bytes, the date in the first four and the time in the next four.
TQLVDateTime LoadEngineDateTime(const uint8_t* p) { return {DecodeFixed<int32_t>(p), DecodeFixed<int32_t>(p + 4)}; }

void StoreEngineDateTime(uint8_t* p, const TQLVDateTime& value) {
  // Must keep the layout LoadEngineDateTime reads, and needs eight writable bytes at `p`.
  EncodeFixed<int32_t>(p, value.Date);
  EncodeFixed<int32_t>(p + 4, value.Time);
}

// A scratch value buffer, zeroed, on the stack when small.
class TScratch {
 public:
  explicit TScratch(size_t size) {
    // A size of 64 still fits on the stack; 65 goes to the heap. Only the store in use is zeroed.
    if (size > kSmallValue) {
      FLarge.assign(size, 0);
      FData = FLarge.data();
    } else {
      FSmall.fill(0);
      FData = FSmall.data();
    }
  }
  uint8_t* Data() { return FData; }

 private:
  std::array<uint8_t, kSmallValue> FSmall;
  std::vector<uint8_t> FLarge;
  // Points into this object's own storage, so a copied TScratch would still point at the storage
  // of the first.
  uint8_t* FData;
};

// The 32-bit float nearest to the shortest decimal text of `value`; a
// value the 32-bit range cannot hold raises.
float ToSingle(double value, const TField& field) {
  char text[64];
  // Going through text gives the float nearest to the decimal a user sees: 0.1 is written as "0.1"
  // and read back as the single closest to that.
  const auto written = std::to_chars(text, text + sizeof text, value);
  float single = 0;
  const auto read = std::from_chars(text, written.ptr, single);
  // 1e39 is rejected by from_chars as out of range. Infinity and NaN have texts that from_chars
  // accepts, so they need the finite tests.
  if (!std::isfinite(value) || read.ec != std::errc() || !std::isfinite(single))
    RaiseQLV(50481, msg::SSingleOutOfRange, {std::string(text, written.ptr), field.DisplayName()});
  return single;
}

// The whole content of `stream` followed by two zero bytes; `size` counts
// the content only. Checked before anything is allocated: a value's size
// is 32 bits.
TQLVValueBuffer ReadWholeStream(TStream& stream, int32_t& size) {
  const int64_t length = stream.Size();
  // The limit leaves room for the two extra bytes, so `size + 2` cannot overflow 32 bits.
  if (length < 0 || length > std::numeric_limits<int32_t>::max() - 2) throw EQLVRangeError();
  size = static_cast<int32_t>(length);
  TQLVValueBuffer data;
  // Ten content bytes allocate twelve and leave `size` at 10. The two zero bytes behind the
  // content can end narrow or wide text.
  data.AllocateZeroed(size + 2);
  // The read starts at the beginning wherever the stream stood, and leaves its position moved.
  stream.SetPosition(0);
  ReadStreamBuffer(data.Data(), size, stream, 10146);
  return data;
}

}  // namespace

// ---------------------------------------------------------------- framework field data

uint8_t* TQLVDataSet::CalcFieldArea(TRecordBuffer record, const TField& field, int32_t length) const {
  const int32_t offset = field.Offset();
  // The flag byte and the value must both fit: offset 10 with length 4 needs at least 15 bytes of
  // calculated area. The 64-bit sum cannot wrap around.
  if (offset < 0 || length < 0 || static_cast<int64_t>(offset) + 1 + length > CalcFieldsSize())
    RaiseQLV(60733, msg::SErrorGettingFieldData, {field.FieldNo(), offset, length});
  // The address is that of the flag byte; the value begins one byte further. FHandle must be set.
  return record + FHandle->CalculatedFieldsOffset() + offset;
}

bool TQLVDataSet::GetFieldData(const TField& field, std::span<uint8_t> buffer) {
  // False means there is no value to give: dataset closed, no record, or a null field. An empty
  // `buffer` asks only whether the field has a value.
  if (!Active()) return false;
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) return false;
  TQLVCursor& cursor = Cursor(10050);

  if (field.FieldNo() < 0 || field.Calculated()) {
    // A key buffer has no calculated area.
    if (State() == dsSetKey) return false;
    const int32_t size = field.DataSize();
    const uint8_t* area = CalcFieldArea(record, field, size);
    // A zero flag is null, whatever bytes still lie behind it.
    if (area[0] == 0) return false;
    if (buffer.empty()) return true;
    int32_t length = size;
    if (IsText(field.DataType())) {
      const bool wide = IsWideText(field.DataType());
      // Text is copied up to and including its terminator: "abc" in a 21-byte narrow field copies
      // min(3 + 1, 21) = 4 bytes, and the rest of the caller's buffer stays as it was.
      length = std::min(TextLength(area + 1, size, wide) + (wide ? 2 : 1), size);
    }
    std::memcpy(buffer.data(), area + 1, std::min(buffer.size(), static_cast<size_t>(length)));
    return true;
  }

  // Framework field numbers start at one, the cursor's at zero.
  const int32_t fieldNo = field.FieldNo() - 1;
  const TQLVFieldDefs* visible = cursor.VisibleFieldDefs();
  if (buffer.empty() || visible == nullptr || fieldNo >= visible->Count())
    return cursor.GetFieldData(fieldNo, nullptr, record);
  // In range (below, the look-up raises as before): taken in place.
  const TQLVFieldDef& def = *(fieldNo >= 0 ? static_cast<const TQLVFieldDef*>(
                                                 visible->Items()[static_cast<size_t>(fieldNo)].get())
                                           : visible->GetDef(fieldNo));
  // A negative size becomes 0 before the cast, which would otherwise turn it into a huge unsigned
  // number.
  const size_t engineSize = static_cast<size_t>(std::max(def.FMemoryDataSize, 0));
  const TFieldType type = field.DataType();
  // These types have engine bytes that differ from what the framework expects, so they cannot be
  // read straight into the caller's buffer.
  const bool converted = def.FAdvancedFieldType == aftSingle || def.FAdvancedFieldType == aftExtended ||
                         type == ftDate || type == ftTime || type == ftDateTime || type == ftTimeStamp;
  // The direct read needs room for the whole engine value. A shorter buffer goes through scratch,
  // so the read cannot run past its end.
  if (!converted && buffer.size() >= engineSize) {
    // Read for every field of every row a program walks: the definition
    // found above serves, not a second look-up through the cursor.
    const TQLVFieldDefs* fields = cursor.FieldDefs();
    if (fields == nullptr) RaiseQLV(10005, msg::SNilPointer);
    // The record is laid out by stored field number, so the visible definition's reference is used
    // and not the visible position.
    return GetRecordFieldData(def.FFieldNoReference, *fields, buffer.data(), record);
  }

  // At least eight bytes, so that decoding a date-time stays inside the scratch even if the
  // definition gives a smaller size.
  TScratch scratch(std::max(engineSize, sizeof(double)));
  // A null field returns before anything is written to the caller's buffer.
  if (!cursor.GetFieldData(fieldNo, scratch.Data(), record)) return false;
  const uint8_t* value = scratch.Data();
  // The advanced type is tested ahead of the framework type because it tells how the stored bytes
  // are encoded. Singles and extendeds both reach the caller as doubles.
  if (def.FAdvancedFieldType == aftSingle) {
    StoreDouble(buffer, DecodeFixed<float>(value));
  } else if (def.FAdvancedFieldType == aftExtended) {
    StoreDouble(buffer, static_cast<double>(DecodeExtended(value)));
  } else if (type == ftDate) {
    StoreDouble(buffer, QLVDateToTDate(DecodeFixed<int32_t>(value)));
  } else if (type == ftTime) {
    StoreDouble(buffer, QLVTimeToTTime(DecodeFixed<int32_t>(value)));
  } else if (type == ftDateTime) {
    StoreDouble(buffer, QLVDateTimeToTDateTime(LoadEngineDateTime(value)));
  } else if (type == ftTimeStamp) {
    TSQLTimeStamp stamp;
    // The stamp is built by way of a double date-time. A stored moment that cannot be expressed as
    // a stamp raises, with the field's number, offset and size.
    if (!TryDateTimeToSQLTimeStamp(QLVDateTimeToTDateTime(LoadEngineDateTime(value)), stamp))
      RaiseQLV(60733, msg::SErrorGettingFieldData, {field.FieldNo(), def.FMemoryOffset, def.FMemoryDataSize});
    if (buffer.size() >= sizeof stamp) std::memcpy(buffer.data(), &stamp, sizeof stamp);
  } else {
    // Reached by unconverted values whose buffer is too short; they are cut to what fits.
    std::memcpy(buffer.data(), value, std::min(buffer.size(), engineSize));
  }
  return true;
}

// Asked once per field and layout: every later read of the browse record
// takes the value where this says it lies. Anything unusual goes to
// GetFieldData and the paths that raise.
bool TQLVDataSet::FieldPlace(const TField& field, TFieldPlace& place) {
  // On a false result `place` has not been touched, because it is filled only after the last
  // check.
  if (field.FieldNo() <= 0 || field.Calculated() || FHandle == nullptr) return false;
  const TQLVFieldDefs* visible = FHandle->VisibleFieldDefs();
  const TQLVFieldDefs* fields = FHandle->FieldDefs();
  if (visible == nullptr || fields == nullptr) return false;
  const auto visibleDefs = visible->Items();
  const auto fieldNo = static_cast<size_t>(field.FieldNo() - 1);
  if (fieldNo >= visibleDefs.size() || visibleDefs[fieldNo] == nullptr) return false;
  const auto& shown = static_cast<const TQLVFieldDef&>(*visibleDefs[fieldNo]);
  // The stored definition as GetRecordFieldData checks it.
  const int32_t storedNo = shown.FFieldNoReference;
  const auto defs = fields->Items();
  if (storedNo < 0 || static_cast<size_t>(storedNo) >= defs.size()) return false;
  const auto* stored = static_cast<const TQLVFieldDef*>(defs[static_cast<size_t>(storedNo)].get());
  // The value must start behind the null bitmap, have a size and end inside the record. These
  // bounds are settled here once, since later reads rely on the place without asking again.
  if (stored == nullptr || stored->FMemoryOffset < NullBitmapSize(static_cast<int32_t>(defs.size())) ||
      stored->FMemoryDataSize <= 0 ||
      static_cast<int64_t>(stored->FMemoryOffset) + stored->FMemoryDataSize > FHandle->RecordSize())
    return false;
  // One bit per stored field: field 10 has its bit in byte 10 / 8 = 1, with mask 1 << 2 = 4.
  place.NullByte = storedNo / 8;
  place.NullMask = static_cast<uint8_t>(1u << (storedNo % 8));
  place.Offset = stored->FMemoryOffset;
  place.Size = stored->FMemoryDataSize;
  const TFieldType type = field.DataType();
  // Relies on the order of the enumeration: the character types must stay together from bftChar to
  // bftWideVarchar.
  const bool text = stored->FBaseFieldType >= bftChar && stored->FBaseFieldType <= bftWideVarchar;
  if (text) {
    // For wide text the place serves only to tell null from not null; its characters are not
    // offered for a read in place.
    place.Kind = IsWideStringBaseFieldType(stored->FBaseFieldType) ? TFieldPlace::NullOnly : TFieldPlace::Text;
  } else if (shown.FMemoryDataSize == stored->FMemoryDataSize && shown.FAdvancedFieldType != aftSingle &&
             shown.FAdvancedFieldType != aftExtended && type != ftDate && type != ftTime && type != ftDateTime &&
             type != ftTimeStamp && !IsBLOBAdvancedFieldType(stored->FAdvancedFieldType)) {
    // Only where GetFieldData copies the stored bytes as they are.
    place.Kind = TFieldPlace::Bytes;
  } else {
    // BLOBs, floats that need converting, dates and times, and fields whose shown and stored sizes
    // differ end here: the null bit can be used, the stored bytes cannot be taken as the value.
    place.Kind = TFieldPlace::NullOnly;
  }
  return true;
}

void TQLVDataSet::SetFieldData(TField& field, const uint8_t* buffer) {
  switch (State()) {
    // A field can be set only in these states; a dataset that is merely browsing raises. A null
    // `buffer` clears the field.
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      RaiseQLV(10007, msg::SDataSetNotEditOrInsert);
  }
  // While a key is being filled, fields with a negative number are refused. With an index applied,
  // so are fields that do not belong to it.
  if (State() == dsSetKey &&
      (field.FieldNo() < 0 || (FHandle != nullptr && FHandle->IsIndexApplied() && !IsIndexField(field))))
    RaiseQLV(20019, msg::SFieldNotInIndex, {field.DisplayName()});
  TQLVCursor& cursor = Cursor(10051);
  // Tells PostWithEvents that values it has already read may be outdated. It is set even if the
  // change fails below, which costs no more than one extra read.
  FValuesChangedByEventHandler = true;
  TRecordBuffer record = GetActiveRecordBuffer();
  if (record == nullptr) RaiseQLV(10051, msg::SNilPointer);

  if (field.FieldNo() < 0 || field.Calculated()) {
    const int32_t size = field.DataSize();
    uint8_t* area = CalcFieldArea(record, field, size);
    // Clearing resets only the flag byte; the old data stays behind it but is no longer read.
    area[0] = buffer != nullptr ? kCalcHasValue : 0;
    if (buffer != nullptr) {
      uint8_t* data = area + 1;
      if (IsText(field.DataType())) {
        const bool wide = IsWideText(field.DataType());
        const int32_t terminator = wide ? 2 : 1;
        // Room is kept for the terminator: 30 characters for a 21-byte narrow field count as 21,
        // are cut to 20, and the zero goes into the last byte.
        const int32_t length = std::min(TextLength(buffer, size, wide), std::max(size - terminator, 0));
        std::memcpy(data, buffer, static_cast<size_t>(length));
        // A field too small to hold even a terminator gets none, so nothing is written beyond its
        // area.
        if (length + terminator <= size) std::memset(data + length, 0, static_cast<size_t>(terminator));
      } else {
        // Takes exactly the field's data size, so the caller's buffer must hold at least that many
        // bytes.
        std::memcpy(data, buffer, static_cast<size_t>(size));
      }
    }
  } else {
    // Runs before the record is touched, so an exception from validation leaves the stored value
    // as it was.
    field.Validate(buffer);
    const int32_t fieldNo = field.FieldNo() - 1;
    const TQLVFieldDefs* visible = cursor.VisibleFieldDefs();
    if (buffer == nullptr || visible == nullptr || fieldNo >= visible->Count()) {
      // A null buffer needs no conversion, and a field number past the visible fields is left for
      // the cursor to deal with.
      cursor.SetFieldData(fieldNo, buffer, record);
    } else {
      const TQLVFieldDef& def = *visible->GetDef(fieldNo);
      // BLOB values go through their streams; a buffer has none to give.
      if (IsBLOBAdvancedFieldType(def.FAdvancedFieldType)) RaiseQLV(10006, msg::SNilPointer);
      const size_t platformSize = static_cast<size_t>(std::max(field.DataSize(), 0));
      // Room for the larger of the engine's and the framework's form, and never less than a time
      // stamp, since that structure is copied out of the scratch below.
      TScratch scratch(std::max({static_cast<size_t>(std::max(def.FMemoryDataSize, 0)), platformSize,
                                 sizeof(TSQLTimeStamp)}));
      uint8_t* value = scratch.Data();
      // The conversions work in place on this copy, so the caller's buffer is not changed. It must
      // hold the field's full data size.
      std::memcpy(value, buffer, platformSize);
      const TFieldType type = field.DataType();
      if (def.FAdvancedFieldType == aftSingle) {
        // The double is loaded before its bytes are overwritten. A value out of range raises here,
        // before the cursor is given anything.
        EncodeFixed<float>(value, ToSingle(LoadDouble(value), field));
      } else if (def.FAdvancedFieldType == aftExtended) {
        EncodeExtended(value, static_cast<long double>(LoadDouble(value)));
      } else if (type == ftDate) {
        EncodeFixed<int32_t>(value, TDateToQLVDate(LoadDouble(value)));
      } else if (type == ftTime) {
        EncodeFixed<int32_t>(value, TTimeToQLVTime(LoadDouble(value)));
      } else if (type == ftDateTime) {
        StoreEngineDateTime(value, TDateTimeToQLVDateTime(LoadDouble(value)));
      } else if (type == ftTimeStamp) {
        TSQLTimeStamp stamp;
        std::memcpy(&stamp, value, sizeof stamp);
        double moment = 0;
        if (!TrySQLTimeStampToDateTime(stamp, moment))
          DatabaseError(TDatabaseErrorText::InvalidValue, this, "time stamp", field.DisplayName());
        // Wipes the whole stamp first, so none of its bytes remain behind the eight that the
        // engine form takes.
        std::memset(value, 0, sizeof stamp);
        StoreEngineDateTime(value, TDateTimeToQLVDateTime(moment));
      }
      cursor.SetFieldData(fieldNo, value, record);
    }
  }
  // Setting a calculated field, a filter value or a new value must not announce a change to the
  // record, so these states send no event.
  if (State() != dsCalcFields && State() != dsFilter && State() != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(&field));
}

// ---------------------------------------------------------------- engine values

int32_t TQLVDataSet::VisibleFieldNo(int32_t tableFieldNo) const {
  const TQLVFieldDefs* visible = FHandle != nullptr ? FHandle->VisibleFieldDefs() : nullptr;
  if (visible == nullptr) return -1;
  // Maps a table's field number to its place among the visible fields. If those refer to table
  // fields 4, 0 and 2, table field 0 gives 1 and table field 3 gives -1.
  for (int32_t i = 0; i < visible->Count(); ++i)
    if (visible->GetDef(i)->FFieldNoReference == tableFieldNo) return i;
  return -1;
}

bool TQLVDataSet::ReadStoredBlob(int32_t fieldNo, TQLVValueBuffer& data, int32_t& size) {
  // A stream the read would end, or a record being inserted, takes the
  // stream's way.
  if (State() != dsBrowse || !FBlobStreams.empty()) return false;
  // Only a local cursor offers the direct read. It works on the cursor's current buffer, so the
  // caller must have set that beforehand.
  TQLVLocalCursor* cursor = LocalHandle();
  return cursor != nullptr && cursor->CurrentRecordBuffer() != nullptr &&
         cursor->ReadStoredBLOB(fieldNo, data, size, 2);
}

TQLVLocalCursor* TQLVDataSet::LocalHandle() {
  // The cast is made again only when the stamp changes, and a failed cast is remembered too. The
  // cached pointer is therefore good only while a change of FHandle also changes
  // FieldPlaceStamp().
  if (FLocalHandleStamp != FieldPlaceStamp()) {
    FLocalHandle = dynamic_cast<TQLVLocalCursor*>(FHandle);
    FLocalHandleStamp = FieldPlaceStamp();
  }
  return FLocalHandle;
}

bool TQLVDataSet::ReadBlobWhole(TField& field, TQLVValueBuffer& data, int32_t& size) {
  // The memo of every row a program lists comes here: the field's exact
  // class answers before the cast's walk of the class tree.
  if (FHandle == nullptr || (typeid(field) != typeid(TBlobField) && dynamic_cast<TBlobField*>(&field) == nullptr))
    return false;
  // A field of this dataset is the one its name finds: no look-up per read.
  const TField* named = field.DataSet() == this ? &field : FindField(field.FieldName());
  // Calculated and other fields that are not plain data have no stored BLOB to read.
  if (named == nullptr || named->FieldKind() != fkData) return false;
  // ReadStoredBlob reads from the buffer the cursor stands on, so the record shown is set first.
  FHandle->SetCurrentRecordBuffer(GetActiveRecordBuffer());
  return ReadStoredBlob(named->FieldNo() - 1, data, size);
}

bool TQLVDataSet::ReadBlobBytes(TField& field, std::vector<uint8_t>& bytes) {
  TQLVValueBuffer data;
  int32_t size = 0;
  // On false `bytes` keeps its old content, and the caller has to get the value another way.
  if (!ReadBlobWhole(field, data, size)) return false;
  // Takes `size` bytes and not the whole buffer, which may be larger than the value.
  bytes.assign(data.Data(), data.Data() + size);
  return true;
}

bool TQLVDataSet::ReadBlobText(TField& field, std::string& text) {
  // A memo of every row a program lists is read here: one buffer of the
  // thread's serves them all instead of a block had and given back each
  // time. It is wiped whole after each read while encryption is in use, so
  // one grown past a few pages is given back: a large memo read once must
  // not make every later read wipe its room.
  constexpr int32_t kKeptRoom = 4 << 10;
  // Each thread has its own buffer, shared by all datasets it reads from, so no lock is needed.
  // The content must be copied out before the method returns.
  thread_local TQLVValueBuffer data;
  // The destructor covers every exit, exceptions included, and runs after `text` has its copy. The
  // limit is 4096 bytes: a buffer of exactly that capacity is kept, a larger one is released.
  struct TAfterRead {
    TQLVValueBuffer& Data;
    ~TAfterRead() {
      if (Data.Capacity() > kKeptRoom) {
        Data.Release();
      } else if (!Data.Empty()) {
        // Clears the full capacity and not just the last size, since a longer memo read earlier
        // may have left bytes further back.
        ZeroFillIfEncrypted({Data.Data(), static_cast<size_t>(Data.Capacity())});
      }
    }
  } after{data};
  int32_t size = 0;
  if (!ReadBlobWhole(field, data, size)) return false;
  text.assign(reinterpret_cast<const char*>(data.Data()), static_cast<size_t>(size));
  return true;
}

void TQLVDataSet::ReadBlobValue(TQLVVariant& value, int32_t fieldNo) {
  TQLVCursor& cursor = *FHandle;
  const TQLVBaseFieldType type = cursor.VisibleFieldDefs()->GetDef(fieldNo)->FBaseFieldType;
  // Sets the type first, so an empty BLOB still yields a cleared value of the field's own type.
  value.Clear(type);
  TQLVValueBuffer stored;
  int32_t storedSize = 0;
  if (ReadStoredBlob(fieldNo, stored, storedSize)) {
    if (storedSize > 0) {
      // The buffer is moved in, not copied. The size follows as a separate step, because the
      // buffer may be longer than the value.
      value.SetData(std::move(stored), type);
      value.SetDataSize(storedSize);
    }
    return;
  }
  // The general way, for a record being inserted or edited, for open streams, and for cursors that
  // are not local.
  TStream* stream = cursor.InternalCreateBlobStream(State() == dsInsert, fieldNo, bomRead);
  try {
    if (stream != nullptr && stream->Size() > 0) {
      int32_t size = 0;
      value.SetData(ReadWholeStream(*stream, size), type);
      // The zero bytes stay behind the value, which no longer counts them.
      value.SetDataSize(size);
    }
  } catch (...) {
    // The stream is not deleted here. It is closed through the cursor on both ways out, or it
    // would stay open after a failed read.
    CloseBlobOf(fieldNo);
    throw;
  }
  CloseBlobOf(fieldNo);
}

std::span<const uint8_t> BlobBytes(const TQLVVariant& value) {
  int32_t size = value.DataSize();
  // A string that is not a BLOB ends at its terminator: "ab" in a ten-byte narrow value gives 2
  // bytes. A BLOB may contain zero bytes, so its full size counts.
  if (value.IsStringDataType() && !value.IsBlob()) size = TextLength(value.PData(), size, value.IsWideStringDataType());
  if (size <= 0) return {};
  // The span points into `value` and is good only while that value is unchanged.
  return {value.PData(), static_cast<size_t>(size)};
}

void WriteBlobBytes(const TQLVVariant& value, TStream& stream) {
  const std::span<const uint8_t> bytes = BlobBytes(value);
  // Emptied first, so a shorter value leaves no tail of the longer one before it.
  stream.SetSize(0);
  if (!bytes.empty()) WriteStreamBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), stream, 10147);
  // Also an empty value replaces what the field held.
  if (auto* engineStream = dynamic_cast<TQLVStream*>(&stream)) engineStream->SetModified(true);
}

void TQLVDataSet::WriteBlobValue(TQLVVariant& value, int32_t fieldNo) {
  TQLVCursor& cursor = *FHandle;
  // Opened for the record being inserted or the existing one, as the state says. `fieldNo` counts
  // visible fields, not the table's.
  TStream* stream = cursor.InternalCreateBlobStream(State() == dsInsert, fieldNo, bomWrite);
  try {
    if (stream != nullptr) WriteBlobBytes(value, *stream);
  } catch (...) {
    CloseBlobOf(fieldNo);
    throw;
  }
  CloseBlobOf(fieldNo);
}

void TQLVDataSet::GetFieldValue(TQLVVariant& value, int32_t index, bool directAccess, bool copyFlag) {
  TQLVCursor& cursor = Cursor(10315);
  TRecordBuffer record = GetActiveRecordBuffer();
  // The cursor reads values from its current buffer, so it is first pointed at the record shown.
  cursor.SetCurrentRecordBuffer(record);
  const TQLVFieldDefs* defs = directAccess ? cursor.FieldDefs() : cursor.VisibleFieldDefs();
  const TQLVFieldDef* def = defs != nullptr && index >= 0 && index < defs->Count() ? defs->GetDef(index) : nullptr;
  if (def == nullptr) return cursor.GetFieldValue(value, index, directAccess, copyFlag);  // the cursor's error
  if (record == nullptr) {
    // Without a record the result is a cleared value of the field's type, not an error.
    value.Clear(def->FBaseFieldType);
    return;
  }
  // With `directAccess` the index counts the table's fields, but BLOB streams go by visible
  // number, so it is translated. A BLOB that is not visible gives -1 and is left to the cursor.
  const int32_t visibleNo = directAccess ? VisibleFieldNo(index) : index;
  if (IsBLOBAdvancedFieldType(def->FAdvancedFieldType) && visibleNo >= 0) return ReadBlobValue(value, visibleNo);
  cursor.GetFieldValue(value, index, directAccess, copyFlag);
}

void TQLVDataSet::SetFieldValue(TQLVVariant& value, int32_t fieldNo, bool directAccess) {
  TQLVCursor& cursor = Cursor(10316);
  cursor.SetCurrentRecordBuffer(GetActiveRecordBuffer());
  const TQLVFieldDefs* defs = directAccess ? cursor.FieldDefs() : cursor.VisibleFieldDefs();
  const TQLVFieldDef* def =
      defs != nullptr && fieldNo >= 0 && fieldNo < defs->Count() ? defs->GetDef(fieldNo) : nullptr;
  const int32_t visibleNo = directAccess ? VisibleFieldNo(fieldNo) : fieldNo;
  // A null value does not go through a stream; the cursor's SetFieldValue takes it. The same holds
  // for a hidden BLOB or when there is no current record.
  if (def != nullptr && !value.IsNull() && IsBLOBAdvancedFieldType(def->FAdvancedFieldType) && visibleNo >= 0 &&
      cursor.CurrentRecordBuffer() != nullptr)
    return WriteBlobValue(value, visibleNo);
  cursor.SetFieldValue(value, fieldNo, directAccess);
}

// ---------------------------------------------------------------- BLOB streams

std::unique_ptr<TStream> TQLVDataSet::CreateBlobStream(TField& field, TBlobStreamMode mode) {
  // A read-only dataset still allows streams opened for reading.
  if (mode != bmRead && FReadOnly) RaiseQLV(10107, msg::SDataSetReadOnly);
  auto* blobField = dynamic_cast<TBlobField*>(&field);
  if (blobField == nullptr) return TDataSet::CreateBlobStream(field, mode);
  auto stream = std::make_unique<TQLVBlobStream>(*blobField, mode);
  // Writing through a stream bypasses SetFieldData, so the change is marked here, as soon as the
  // stream is made.
  if (mode != bmRead) FValuesChangedByEventHandler = true;
  return stream;
}

TStream* TQLVDataSet::CreateCursorBlobStream(const TField& field, TBlobStreamMode mode) {
  TQLVCursor& cursor = Cursor(10108);
  if (mode != bmRead && State() != dsInsert && State() != dsEdit) RaiseQLV(10111, msg::SDataSetNotEditOrInsert);
  const TQLVBLOBOpenMode openMode = mode == bmRead ? bomRead : mode == bmWrite ? bomWrite : bomReadWrite;
  // With no current record buffer the stream is opened as for an insert, whatever the state.
  const bool toInsert = cursor.CurrentRecordBuffer() == nullptr || State() == dsInsert;
  return cursor.InternalCreateBlobStream(toInsert, field.FieldNo() - 1, openMode);
}

void TQLVDataSet::CloseBlobOf(int32_t fieldNo) {
  TQLVCursor& cursor = Cursor(10108);
  // The BLOB to be closed belongs to the record shown, so the cursor must stand on it first.
  cursor.SetCurrentRecordBuffer(GetActiveRecordBuffer());
  // Every stream of the field ends here, those of other wrappers too.
  try {
    cursor.InternalCloseBLOB(fieldNo);
  } catch (...) {
    // Even when closing fails the wrappers are cut loose, so none of them goes on using the
    // cursor's stream. The error then continues to the caller.
    DetachBlobStreams(fieldNo, false);
    throw;
  }
  DetachBlobStreams(fieldNo, false);
}

void TQLVDataSet::DetachBlobStreams(int32_t fieldNo, bool writeOnly) {
  // Works on a copy of the list, so a stream that leaves FBlobStreams while it is detached does
  // not disturb the loop.
  std::vector<TQLVBlobStream*> streams = FBlobStreams;
  for (TQLVBlobStream* stream : streams) {
    // A negative number selects the streams of every field, as InternalCancel uses it; CloseBlobOf
    // passes a single field.
    if (fieldNo >= 0 && stream->FieldNo() != fieldNo) continue;
    if (writeOnly && stream->Mode() == bmRead) continue;
    stream->Detach(stream->StillWrapped());
  }
}

void TQLVDataSet::FinishWriteBlobStreams() {
  // Copied for the same reason as in DetachBlobStreams. Streams opened for reading have nothing to
  // write and are skipped.
  std::vector<TQLVBlobStream*> streams = FBlobStreams;
  for (TQLVBlobStream* stream : streams)
    if (stream->Mode() != bmRead) stream->Finish();
}

// ---------------------------------------------------------------- wide memos

bool TQLVDataSet::IsWideMemoField(const TField& field) {
  TQLVCursor& cursor = Cursor(11233);
  const int32_t fieldNo = field.FieldNo() - 1;
  const int32_t count = cursor.VisibleFieldDefs() != nullptr ? cursor.VisibleFieldDefs()->Count() : 0;
  // A field without a place in the cursor raises here: number -1 becomes -2 and fails the test.
  // With no visible definitions the count is 0, so every number fails.
  if (fieldNo < 0 || fieldNo >= count) RaiseQLV(11234, msg::SInvalidFieldNumber, {fieldNo, count});
  return cursor.VisibleFieldDefs()->GetDef(fieldNo)->FAdvancedFieldType == aftWideMemo;
}

namespace {
// The attribute holds because DatabaseError throws. Both wide memo methods rely on it and go on
// without a return.
[[noreturn]] void NotWideMemo(const TField& field) {
  std::string text;
  FormatMessage(msg::SNotWideMemoField, {field.FieldName()}, text);
  DatabaseError(text);
}
}  // namespace

void TQLVDataSet::SetWideMemoField(TField& field, const std::u16string& value) {
  if (!IsWideMemoField(field)) NotWideMemo(field);
  // An empty text clears the field; no stream is opened for it.
  if (value.empty()) {
    field.Clear();
    return;
  }
  std::unique_ptr<TStream> stream = CreateBlobStream(field, bmWrite);
  std::vector<uint8_t> bytes(value.size() * 2);
  // Two bytes for each UTF-16 unit, so a character made of a surrogate pair takes four.
  for (size_t i = 0; i < value.size(); ++i) EncodeFixed<uint16_t>(bytes.data() + 2 * i, value[i]);
  // The writer takes a 32-bit count: 2^30 units would make 2^31 bytes, one more than it can
  // express.
  if (bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw EQLVRangeError();
  WriteStreamBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), *stream, 10147);
}

std::u16string TQLVDataSet::GetWideMemoField(TField& field) {
  if (!IsWideMemoField(field)) NotWideMemo(field);
  std::unique_ptr<TStream> stream;
  try {
    stream = CreateBlobStream(field, bmRead);
  } catch (...) {
    // A stream that cannot be opened gives an empty text. Errors from reading it further down do
    // reach the caller.
    return {};
  }
  // Empty content returns early, so an empty memo and a failed opening look the same to the
  // caller.
  if (stream->Size() <= 0) return {};
  int32_t size = 0;
  TQLVValueBuffer data = ReadWholeStream(*stream, size);
  // An odd byte is half a character: it goes.
  std::u16string text(static_cast<size_t>(size / 2), u'\0');
  // Seven bytes give 7 / 2 = 3 characters, taken from offsets 0, 2 and 4.
  for (size_t i = 0; i < text.size(); ++i) text[i] = DecodeFixed<uint16_t>(data.Data() + 2 * i);
  return text;
}

}  // namespace qlv
