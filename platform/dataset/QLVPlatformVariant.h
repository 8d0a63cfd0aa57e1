// The variant value of the data-access framework: what a dataset field or a
// parameter hands to the engine and gets back. Only the kinds the engine
// exchanges exist; the type codes are the framework's.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qlv {

enum TQLVVarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varOleStr = 8,
  varBoolean = 11,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varString = 256,
  varUString = 258,
  varByteArray = 0x2011,    // an array (0x2000) of varByte
  varVariantArray = 0x200C  // an array (0x2000) of varVariant: parameter lists
};

class TQLVPlatformVariant;

// A one-dimensional array of variants with the bounds LowBound ..
// LowBound + Items.size() - 1.
struct TQLVVariantArray {
  int32_t LowBound = 0;
  std::vector<TQLVPlatformVariant> Items;
  friend bool operator==(const TQLVVariantArray&, const TQLVVariantArray&) = default;
};

class TQLVPlatformVariant {
 public:
  // Unassigned (varEmpty).
  TQLVPlatformVariant() = default;

  // Built in place: a moved-in empty value has g++ 12 (-O1) report the
  // variant's storage as maybe uninitialised once the caller is inlined.
  static TQLVPlatformVariant Null() {
    TQLVPlatformVariant null;
    null.FType = varNull;
    return null;
  }
  static TQLVPlatformVariant Smallint(int16_t v) { return {varSmallint, int64_t{v}}; }
  static TQLVPlatformVariant Integer(int32_t v) { return {varInteger, int64_t{v}}; }
  static TQLVPlatformVariant ShortInt(int8_t v) { return {varShortInt, int64_t{v}}; }
  static TQLVPlatformVariant Byte(uint8_t v) { return {varByte, int64_t{v}}; }
  static TQLVPlatformVariant Word(uint16_t v) { return {varWord, int64_t{v}}; }
  static TQLVPlatformVariant LongWord(uint32_t v) { return {varLongWord, int64_t{v}}; }
  static TQLVPlatformVariant Int64(int64_t v) { return {varInt64, v}; }
  static TQLVPlatformVariant Single(float v) { return {varSingle, double{v}}; }
  static TQLVPlatformVariant Double(double v) { return {varDouble, v}; }
  // The amount scaled by 10,000.
  static TQLVPlatformVariant Currency(int64_t scaled) { return {varCurrency, scaled}; }
  // Days since 1899-12-30, time of day as the fraction.
  static TQLVPlatformVariant Date(double v) { return {varDate, v}; }
  static TQLVPlatformVariant Boolean(bool v) { return {varBoolean, v}; }
  static TQLVPlatformVariant String(std::string v) { return {varString, std::move(v)}; }
  static TQLVPlatformVariant OleStr(std::u16string v) { return {varOleStr, std::move(v)}; }
  static TQLVPlatformVariant UString(std::u16string v) { return {varUString, std::move(v)}; }
  static TQLVPlatformVariant ByteArray(std::vector<uint8_t> v) { return {varByteArray, std::move(v)}; }
  static TQLVPlatformVariant VariantArray(std::vector<TQLVPlatformVariant> items, int32_t lowBound = 0) {
    return {varVariantArray, TQLVVariantArray{lowBound, std::move(items)}};
  }

  uint16_t VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }

  // Accessors for the kind the type code names; asking a kind the variant
  // does not hold throws std::bad_variant_access.
  int64_t Int() const { return std::get<int64_t>(FValue); }  // integers and currency
  double Float() const { return std::get<double>(FValue); }  // single, double, date
  bool Bool() const { return std::get<bool>(FValue); }
  const std::string& Ansi() const { return std::get<std::string>(FValue); }
  const std::u16string& Wide() const { return std::get<std::u16string>(FValue); }
  const std::vector<uint8_t>& Bytes() const { return std::get<std::vector<uint8_t>>(FValue); }
  const TQLVVariantArray& Array() const { return std::get<TQLVVariantArray>(FValue); }

  friend bool operator==(const TQLVPlatformVariant&, const TQLVPlatformVariant&) = default;

 private:
  using Value = std::variant<std::monostate, int64_t, double, bool, std::string, std::u16string, std::vector<uint8_t>,
                             TQLVVariantArray>;
  TQLVPlatformVariant(uint16_t type, Value value) : FType(type), FValue(std::move(value)) {}

  uint16_t FType = varEmpty;
  Value FValue;
};

}  // namespace qlv
