#include "engine/sql/QLVFieldAssignment.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/values/QLVVariant.h"
#include "platform/dataset/QLVDataSet.h"
#include "platform/dataset/QLVField.h"

namespace qlv {

namespace {

bool IsWideText(TQLVAdvancedFieldType type) {
  return type == aftWideChar || type == aftWideString || type == aftWideMemo;
}

// The bytes a BLOB field receives: a text stops at its terminating zero.
std::span<const uint8_t> BlobBytes(const TQLVVariant& value) {
  std::span<const uint8_t> data = value.Data();
  if (value.IsBlob() || !value.IsStringDataType()) return data;
  const size_t unit = IsWideText(value.AdvDataType()) ? 2 : 1;
  const int32_t length = std::max<int32_t>(value.StrLen(), 0);
  return data.first(std::min(data.size(), static_cast<size_t>(length) * unit));
}

}  // namespace

void AssignVariantToField(const TQLVVariant* value, TField& field) {
  if (value == nullptr) RaiseQLV(30359, msg::SValueIsNull);
  if (value->IsNull()) {
    field.Clear();
    return;
  }
  switch (field.DataType()) {
    case ftDate:
      field.SetAsDateTime(value->AsTDate());
      break;
    case ftTime:
      field.SetAsDateTime(value->AsTTime());
      break;
    case ftDateTime:
    case ftTimeStamp:
      field.SetAsDateTime(value->AsTDateTime());
      break;
    case ftBytes: {
      // The field takes exactly its size: a shorter value is padded, never
      // read past its end.
      std::vector<uint8_t> buffer(static_cast<size_t>(std::max(field.DataSize(), 0)), 0);
      std::span<const uint8_t> data = value->Data();
      std::memcpy(buffer.data(), data.data(), std::min(buffer.size(), data.size()));
      field.SetData(buffer.data());
      break;
    }
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo: {
      TDataSet* dataset = field.DataSet();
      if (dataset == nullptr) RaiseQLV(30359, msg::SValueIsNull);
      std::unique_ptr<TStream> stream = dataset->CreateBlobStream(field, bmWrite);
      // A memo holds Windows-1252: wide text is converted, not stored as its
      // UTF-16 bytes. A binary field keeps the bytes it is given.
      std::string narrowed;
      std::span<const uint8_t> bytes = BlobBytes(*value);
      if (field.DataType() != ftBlob && field.DataType() != ftGraphic && value->IsWideStringDataType()) {
        narrowed = value->AsString();
        bytes = {reinterpret_cast<const uint8_t*>(narrowed.data()), narrowed.size()};
      }
      if (!bytes.empty()) stream->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
      break;  // freeing the stream stores the data
    }
    case ftLargeint:
      field.SetAsLargeInt(value->AsInt64());
      break;
    default:
      // A text large value has no variant form: its text goes in, into a
      // wide memo as into any other field.
      if (value->DataType() == bftWideClob)
        field.SetAsWideString(value->AsWideString());
      else if (value->DataType() == bftClob)
        field.SetAsString(value->AsString());
      else
        field.SetAsVariant(value->AsVariant());
  }
}

}  // namespace qlv
