// SQL parameters: named values handed to statements, expressions and stored
// functions (a query's parameters, a session's variables, a routine's
// arguments).
//
// Stream form of a parameter list, little-endian:
//
//   field        width            meaning
//   count        Int32            number of parameters; 0 or less = empty
//   parameters   count x param    in list order
//
// One parameter:
//
//   name length  Int32            bytes of the name (2 x characters); 0 = ""
//   name         name length      UTF-16LE, no terminator
//   value        variable         the value stream of TQLVVariant
//
// The count is untrusted: a reader takes parameters one at a time and fails
// with the stream error of the first one the stream cannot hold, so a huge
// count never allocates ahead. A load that fails part way leaves the
// parameters read so far in the list.
//
// Not thread-safe: a list belongs to one statement or session.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/QLVVariant.h"
#include "platform/dataset/QLVPlatformVariant.h"
#include "platform/os/QLVByteStream.h"

namespace qlv {

// A value with a name. The name keeps its letter case; NameCRC is always
// WideNameCRC of the upper-cased name.
class TQLVSQLParam : public TQLVVariant {
 public:
  // A null bftUnknown value with an empty name.
  TQLVSQLParam();
  // Wipes the name (0xFF over its characters) before it is released.
  ~TQLVSQLParam() override;

  const std::u16string& Name() const { return FName; }
  // Wipes the old name, stores `name` and recomputes NameCRC.
  void SetName(std::u16string_view name);
  uint32_t NameCRC() const { return FNameCRC; }

  // The value part of TQLVVariant::Assign; with `assignName` and a
  // TQLVSQLParam source the name is taken too. A plain value source leaves
  // the name alone.
  void Assign(const TQLVVariant* source, bool copyDataFlag, bool assignName = false) override;
  // Name (stream error 11191 / 11193), then the value stream.
  void LoadFromStream(TStream& stream) override;
  void SaveToStream(TStream& stream) const override;

 private:
  std::u16string FName;
  uint32_t FNameCRC = 0;
};

// The ordered, owning list of parameters. Names need not be unique; a lookup
// by name finds the first match in list order.
class TQLVSQLParams {
 public:
  static constexpr uint32_t kEmptyHash = 0xF37ADE3B;

  TQLVSQLParams();
  ~TQLVSQLParams();
  TQLVSQLParams(const TQLVSQLParams&) = delete;
  TQLVSQLParams& operator=(const TQLVSQLParams&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FParamList.size()); }
  // Raises 11611 "Invalid index %d, count = %d" outside 0..Count-1.
  // Read per row by routine calls: the check stays inline, the raise not.
  TQLVSQLParam* GetValue(int32_t index) const {
    if (index < 0 || index >= Count()) RaiseIndexError(index);
    return FParamList[static_cast<size_t>(index)].get();
  }
  // Frees the parameter at `index` and owns `value` in its place; 11610
  // outside 0..Count-1 (`value` is then freed), 12092 for nullptr.
  void SetValue(int32_t index, std::unique_ptr<TQLVSQLParam> value);
  // Appends a null bftUnknown parameter with an empty name; the list owns it.
  TQLVSQLParam* AddCreated();
  // Frees every parameter; never raises.
  void Clear();
  // Deep copy of values and names; nullptr raises 12092 "Nil pointer occured".
  void Assign(const TQLVSQLParams* source);

  // Case-insensitive name lookups. A hash match is confirmed by comparing
  // the upper-cased names, so two names sharing a hash are told apart.
  // nullptr / -1 when no parameter has that name.
  TQLVSQLParam* GetParamByName(std::u16string_view name) const;
  int32_t GetParamIndexByName(std::u16string_view name) const;
  // Position of the first parameter whose NameCRC is `nameCRC`; -1 if none.
  // Hash only: callers that hold the name use the lookups above.
  int32_t FindByNameCRC(uint32_t nameCRC) const;

  // Count (stream error 11188), then each parameter. The list is cleared
  // after the count is read.
  void LoadFromStream(TStream& stream);
  // Count (stream error 11189), then each parameter.
  void SaveToStream(TStream& stream) const;

  // Hash over the values (not the names) in list order, for noticing
  // changed parameters: kEmptyHash combined with each value's binary hash,
  // the position taken as an 8-bit counter.
  uint32_t GetHashValue() const;

  // No parameters: a null variant; one: its value's variant; more: a
  // variant array (bounds 0..Count-1) of the values' variants.
  TQLVPlatformVariant AsVariant() const;
  // A null variant clears the list. An array fills parameters 0.. from its
  // elements (appending bftUnknown parameters as needed; later ones keep
  // their values). Anything else goes to the first parameter (appended
  // when the list is empty).
  void SetAsVariant(const TQLVPlatformVariant& value);

 private:
  // 11611.
  [[noreturn]] void RaiseIndexError(int32_t index) const;
  std::vector<std::unique_ptr<TQLVSQLParam>> FParamList;
};

}  // namespace qlv
