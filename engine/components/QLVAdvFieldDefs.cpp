/*
 * Holds the column and foreign key definitions of a table in two owning lists that are filled by
 * Add or Assign and searched by name without regard to case. Each list stores pointers to
 * separately allocated definitions, so a reference handed out stays valid while the list grows and
 * ends when its definition is deleted, replaced or cleared. Lookups by name go through IndexOf,
 * which Find and the delete methods share. The lists report a bad index differently: the column
 * list throws std::out_of_range, while the foreign key list returns nullptr from Items and raises
 * an engine error elsewhere.
 */
#include "engine/components/QLVAdvFieldDefs.h"

#include <stdexcept>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/components/QLVComponentsMessages.h"
#include "platform/os/QLVText.h"

namespace qlv {

// ---- TQLVAdvFieldDef ----

void TQLVAdvFieldDef::Assign(const TQLVAdvFieldDef& source) {
  // Copying is written out member by member, so a member added to the class must be added here
  // too, or copies of a list lose it.
  if (&source == this) return;
  Name = source.Name;
  DataType = source.DataType;
  Required = source.Required;
  Size = source.Size;
  FDefaultValue.Assign(&source.FDefaultValue, true);
  FMinValue.Assign(&source.FMinValue, true);
  FMaxValue.Assign(&source.FMaxValue, true);
  BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  BlobCompressionMode = source.BlobCompressionMode;
  BlobBlockSize = source.BlobBlockSize;
  AutoincIncrement = source.AutoincIncrement;
  AutoincInitialValue = source.AutoincInitialValue;
  AutoincMinValue = source.AutoincMinValue;
  AutoincMaxValue = source.AutoincMaxValue;
  AutoincCycled = source.AutoincCycled;
}

// ---- TQLVAdvFieldDefs ----

namespace {

// Throws a standard exception rather than an engine one, so handlers for EQLVException do not see
// it.
[[noreturn]] void RaiseListIndex(int32_t index) {
  std::string text;
  FormatMessage(msg::SListIndexOutOfBounds, {index}, text);
  throw std::out_of_range(text);
}

template <class TList>
bool InRange(const TList& list, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < list.size();
}

}  // namespace

void TQLVAdvFieldDefs::Assign(const TQLVAdvFieldDefs& source) {
  // This test must come before Clear, which would otherwise empty the source before it is copied.
  if (&source == this) return;
  Clear();
  for (const auto& def : source.FDefsList) AddFieldDef().Assign(*def);
}

TQLVAdvFieldDef& TQLVAdvFieldDefs::Items(int32_t index) const {
  if (!InRange(FDefsList, index)) RaiseListIndex(index);
  return *FDefsList[static_cast<size_t>(index)];
}

void TQLVAdvFieldDefs::SetDef(int32_t index, TQLVAdvFieldDef* def) {
  if (!InRange(FDefsList, index)) RaiseListIndex(index);
  std::unique_ptr<TQLVAdvFieldDef>& held = FDefsList[static_cast<size_t>(index)];
  // Resetting to the pointer already held would delete the definition and keep its dead address.
  // The list deletes `def` later, so it must come from new and have no other owner, including
  // another index of this list.
  if (held.get() != def) held.reset(def);
}

TQLVAdvFieldDef& TQLVAdvFieldDefs::AddFieldDef() {
  return *FDefsList.emplace_back(std::make_unique<TQLVAdvFieldDef>());
}

// Duplicate names are accepted, and lookups then find the earlier one. Members without a parameter
// keep their class defaults, such as an autoincrement step of 1.
TQLVAdvFieldDef& TQLVAdvFieldDefs::Add(std::u16string_view name, TQLVAdvancedFieldType dataType, int32_t size,
                                       bool required) {
  TQLVAdvFieldDef& def = AddFieldDef();
  def.Name = name;
  def.DataType = dataType;
  def.Size = size;
  def.Required = required;
  return def;
}

void TQLVAdvFieldDefs::DeleteFieldDef(std::u16string_view fieldName) {
  const int32_t index = IndexOf(fieldName);
  if (index < 0) RaiseQLV(30349, msg::SFieldNotFound, {fieldName});
  // One definition goes, the first of that name; those after it move down by one index.
  FDefsList.erase(FDefsList.begin() + index);
}

int32_t TQLVAdvFieldDefs::IndexOf(std::u16string_view name) const {
  const std::u16string upper = WideUpperCase(name);
  const uint32_t crc = WideNameCRC(upper, false);
  for (size_t i = 0; i < FDefsList.size(); ++i) {
    const std::u16string& other = FDefsList[i]->Name;
    // The cheap tests come first: length, then hash. Different names can share a hash, so the
    // uppercase comparison makes the final decision. The hash flag is false for the name already
    // in upper case and true for the stored spelling.
    if (other.size() == upper.size() && WideNameCRC(other, true) == crc && WideUpperCase(other) == upper)
      return static_cast<int32_t>(i);
  }
  return -1;
}

TQLVAdvFieldDef* TQLVAdvFieldDefs::Find(std::u16string_view name) const {
  const int32_t index = IndexOf(name);
  return index < 0 ? nullptr : FDefsList[static_cast<size_t>(index)].get();
}

bool TQLVAdvFieldDefs::IsVarcharExists() const {
  for (const auto& def : FDefsList)
    if (def->DataType == aftString || def->DataType == aftWideString) return true;
  return false;
}

// ---- TQLVForeignKeyDefs ----

void TQLVForeignKeyDefs::Assign(const TQLVForeignKeyDefs& source) {
  if (&source == this) return;
  Clear();
  // The definition is a plain struct, so its Assign copies new members without further code,
  // unlike the column definition's.
  for (const auto& def : source.FDefsList) AddForeignKeyDef().Assign(*def);
}

TQLVForeignKeyDef* TQLVForeignKeyDefs::Items(int32_t index) const {
  // Callers must test the result, since a bad index gives nullptr here instead of an exception.
  return InRange(FDefsList, index) ? FDefsList[static_cast<size_t>(index)].get() : nullptr;
}

void TQLVForeignKeyDefs::SetDef(int32_t index, TQLVForeignKeyDef* def) {
  if (!InRange(FDefsList, index)) RaiseQLV(11397, msg::SInvalidItemNumber, {index, Count()});
  std::unique_ptr<TQLVForeignKeyDef>& held = FDefsList[static_cast<size_t>(index)];
  // As in the column list, the same pointer is left alone because reset would free it while it
  // stays stored.
  if (held.get() != def) held.reset(def);
}

TQLVForeignKeyDef& TQLVForeignKeyDefs::AddForeignKeyDef() {
  return *FDefsList.emplace_back(std::make_unique<TQLVForeignKeyDef>());
}

TQLVForeignKeyDef& TQLVForeignKeyDefs::Add(std::u16string_view name, std::u16string_view columns,
                                           std::u16string_view referencedTableName, TQLVForeignKeyMatchType matchType,
                                           TQLVForeignKeyAction deleteAction, TQLVForeignKeyAction updateAction) {
  TQLVForeignKeyDef& def = AddForeignKeyDef();
  def.Name = name;
  def.Columns = columns;
  def.ReferencedTableName = referencedTableName;
  def.MatchType = matchType;
  def.DeleteAction = deleteAction;
  def.UpdateAction = updateAction;
  return def;
}

void TQLVForeignKeyDefs::DeleteForeignKeyDef(std::u16string_view name) {
  const int32_t index = IndexOf(name);
  // Checked before Delete so that an unknown name raises 11396 with the name, not 11397 with index
  // -1.
  if (index < 0) RaiseQLV(11396, msg::SForeignKeyNotFound, {name});
  Delete(index);
}

void TQLVForeignKeyDefs::Delete(int32_t index) {
  if (!InRange(FDefsList, index)) RaiseQLV(11397, msg::SInvalidItemNumber, {index, Count()});
  FDefsList.erase(FDefsList.begin() + index);
}

int32_t TQLVForeignKeyDefs::IndexOf(std::u16string_view name) const {
  const std::u16string upper = WideUpperCase(name);
  // Compares uppercase forms directly, without a hash, so "fk_a" finds "FK_A"; with duplicates the
  // lowest index is returned.
  for (size_t i = 0; i < FDefsList.size(); ++i)
    if (WideUpperCase(FDefsList[i]->Name) == upper) return static_cast<int32_t>(i);
  return -1;
}

TQLVForeignKeyDef* TQLVForeignKeyDefs::Find(std::u16string_view name) const {
  const int32_t index = IndexOf(name);
  return index < 0 ? nullptr : FDefsList[static_cast<size_t>(index)].get();
}

}  // namespace qlv
