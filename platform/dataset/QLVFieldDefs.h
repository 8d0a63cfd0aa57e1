// Field and index definitions of a dataset: what its cursor offers, read by
// the dataset's hooks when they are out of date. Names match ignoring case
// (UTF-16 simple case mapping of the 8-bit names).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/QLVDataFieldType.h"

namespace qlv {

bool SameDefName(const std::string& a, const std::string& b);
// The names of a ";"-list, blanks around each trimmed, empty items dropped.
std::vector<std::string> SplitFieldNames(const std::string& names);

struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  int32_t FieldNo = 0;  // 1-based, given by Add
};

// A list of definitions that is refreshed through an update hook whenever it
// is read out of date; every change calls OnChange.
template <class TDef>
class TDefCollection {
 public:
  using TUpdater = std::function<void()>;
  explicit TDefCollection(TUpdater updater = {}) : FUpdater(std::move(updater)) {}

  bool Updated() const { return FUpdated; }
  void SetUpdated(bool value) { FUpdated = value; }
  // Runs the update hook when out of date; the list is up to date afterwards,
  // also when the hook raised (so a failing hook is not run in a loop).
  void Update() {
    if (FUpdated) return;
    FUpdated = true;
    if (FUpdater) FUpdater();
  }
  void Clear() {
    FItems.clear();
    Changed();
  }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const TDef& Items(int32_t index) const { return FItems.at(static_cast<size_t>(index)); }
  int32_t IndexOf(const std::string& name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
      if (SameDefName(FItems[i].Name, name)) return static_cast<int32_t>(i);
    return -1;
  }
  const TDef* Find(const std::string& name) const {
    int32_t i = IndexOf(name);
    return i < 0 ? nullptr : &FItems[static_cast<size_t>(i)];
  }
  // Counts every change of the list: equal counts, the same list.
  uint64_t Changes() const { return FChanges; }
  std::function<void()> OnChange;

 protected:
  void Changed() {
    ++FChanges;
    if (OnChange) OnChange();
  }
  std::vector<TDef> FItems;

 private:
  TUpdater FUpdater;
  bool FUpdated = false;
  uint64_t FChanges = 0;
};

class TFieldDefs : public TDefCollection<TFieldDef> {
 public:
  using TDefCollection::TDefCollection;
  const TFieldDef& Add(const std::string& name, TFieldType type, int32_t size = 0, bool required = false);
};

enum TIndexOption : uint8_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
  ixNonMaintained = 32
};

struct TIndexDef {
  std::string Name;
  std::string Fields;         // ";"-list
  std::string DescFields;     // the fields sorted descending
  std::string CaseInsFields;  // the fields compared ignoring case
  uint8_t Options = 0;
};

class TIndexDefs : public TDefCollection<TIndexDef> {
 public:
  using TDefCollection::TDefCollection;
  const TIndexDef& Add(const TIndexDef& def);
  // Replaces the list by a copy of `source`, every member included.
  void Assign(const TIndexDefs& source);
  // The first index whose leading fields are `fields` (ignoring case); with
  // caseInsensitive only one marked ixCaseInsensitive. nullptr when none.
  const TIndexDef* GetIndexForFields(const std::string& fields, bool caseInsensitive) const;
  // The index whose fields are exactly `fields`; raises when there is none.
  const TIndexDef& FindIndexForFields(const std::string& fields) const;
};

}  // namespace qlv
