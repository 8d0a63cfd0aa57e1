// Query parameters: named, typed values with a bound flag, and the parser
// that finds ":name" markers in SQL text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dataset/QLVDataFieldType.h"
#include "platform/dataset/QLVPlatformVariant.h"

namespace qlv {

class TComponent;

enum TParamType : uint8_t { ptUnknown, ptInput, ptOutput, ptInputOutput, ptResult };

class TParam {
 public:
  TParam(std::string name, TFieldType dataType = ftUnknown, TParamType paramType = ptUnknown)
      : FName(std::move(name)), FDataType(dataType), FParamType(paramType) {}

  const std::string& Name() const { return FName; }
  void SetName(const std::string& name) { FName = name; }
  TFieldType DataType() const { return FDataType; }
  void SetDataType(TFieldType type) { FDataType = type; }
  TParamType ParamType() const { return FParamType; }
  void SetParamType(TParamType type) { FParamType = type; }
  bool IsNull() const { return FValue.IsNull() || FValue.IsEmpty(); }
  // A value was given (also a null one).
  bool Bound() const { return FBound; }
  void SetBound(bool value) { FBound = value; }
  // Null, not bound; the data type stays.
  void Clear();

  // Each typed setter binds its value with its own data type, or keeps a
  // declared one of the same kind (text, wide text, bytes).
  std::string AsString() const;
  void SetAsString(const std::string& value);
  std::u16string AsWideString() const;
  void SetAsWideString(const std::u16string& value);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t value);
  double AsFloat() const;
  void SetAsFloat(double value);
  bool AsBoolean() const;
  void SetAsBoolean(bool value);
  std::vector<uint8_t> AsBytes() const;
  void SetAsBytes(std::vector<uint8_t> value);
  const TQLVPlatformVariant& AsVariant() const { return FValue; }
  // Binds the value; an unknown data type is taken from the variant's kind.
  void SetAsVariant(const TQLVPlatformVariant& value);
  // Value, type and bound flag of `source`; the name stays.
  void AssignValue(const TParam& source);

 private:
  void Set(TFieldType type, TQLVPlatformVariant value);

  std::string FName;
  TFieldType FDataType;
  TParamType FParamType;
  bool FBound = false;
  TQLVPlatformVariant FValue = TQLVPlatformVariant::Null();
};

class TParams {
 public:
  // `owner` names the errors ("Q1: Parameter 'x' not found"); may be nullptr.
  explicit TParams(const TComponent* owner = nullptr) : LOwner(owner) {}

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TParam& Items(int32_t index) const { return *FItems.at(static_cast<size_t>(index)); }
  TParam& CreateParam(TFieldType type, const std::string& name, TParamType paramType = ptInput);
  void Clear() { FItems.clear(); }
  // Ignoring case; nullptr when there is none.
  TParam* FindParam(const std::string& name) const;
  TParam& ParamByName(const std::string& name) const;
  // Copies the values of the parameters of `source` with equal names.
  void AssignValues(const TParams& source);

  // Finds the ":name" markers of `sql` (not inside '...', "..." or [...];
  // "::" is a literal colon) and answers the text with each marker replaced
  // by "?". A name in quotes after the colon (:'my p', :"my p", :`my p`,
  // a doubled quote inside standing for one) is the text between them, as
  // the SQL layer reads it. With doCreate, one parameter per distinct name
  // (ignoring case) is added in order of first appearance. An unterminated
  // quote raises.
  std::string ParseSQL(const std::string& sql, bool doCreate);

 private:
  const TComponent* LOwner;
  std::vector<std::unique_ptr<TParam>> FItems;
};

}  // namespace qlv
