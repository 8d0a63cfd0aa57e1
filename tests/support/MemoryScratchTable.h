// An in-memory stand-in for the table component behind TQLVScratchTable:
// records read in the order the index "Index" on "Expr" gives them
// (ascending or descending by the engine's value order, duplicates kept in
// the order they came),
// and a catalog of named tables with their columns and last
// auto-increment values for LASTAUTOINC.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/expressions/QLVScratchTable.h"
#include "engine/values/QLVVariant.h"

namespace qlv::test {

struct TScratchCatalogEntry {
  std::vector<std::pair<std::u16string, TQLVAdvancedFieldType>> fields;
  std::map<std::u16string, int64_t> lastAutoinc;
};

// Tables a system value can open, by name.
inline std::map<std::u16string, TScratchCatalogEntry>& ScratchCatalog() {
  static std::map<std::u16string, TScratchCatalogEntry> catalog;
  return catalog;
}

struct TScratchStats {
  int32_t created = 0;  // tables made by CreateTable
  int32_t live = 0;     // components not yet freed
  int32_t opened = 0;
};
inline TScratchStats& ScratchStats() {
  static TScratchStats stats;
  return stats;
}

class TMemoryScratchTable : public TQLVScratchTable {
 public:
  TMemoryScratchTable() { ++ScratchStats().live; }
  ~TMemoryScratchTable() override { --ScratchStats().live; }

  void SetSessionName(std::string_view name) override { FSessionName = name; }
  void SetDatabaseName(std::string_view name) override { FDatabaseName = name; }
  void SetTableName(std::u16string_view name) override { FTableName = name; }
  void SetInMemory(bool value) override { FInMemory = value; }
  void SetTemporary(bool value) override { FTemporary = value; }
  void SetReadOnly(bool value) override { FReadOnly = value; }
  bool GetExists() override { return FOpen || ScratchCatalog().count(FTableName) != 0; }

  void ClearDefinitions() override {
    FFields.clear();
    FIndexField.clear();
  }
  void AddFieldDef(std::u16string_view name, TQLVAdvancedFieldType dataType, int32_t size) override {
    FFields.push_back({std::u16string(name), dataType});
    FSizes.push_back(size);
  }
  bool FindFieldDef(std::u16string_view name, TQLVAdvancedFieldType& dataType) override {
    for (const auto& [n, t] : FFields) {
      if (n != name) continue;
      dataType = t;
      return true;
    }
    return false;
  }
  void AddIndexDef(std::u16string_view, std::u16string_view fieldName, bool descending) override {
    FIndexField = fieldName;
    FDescending = descending;
  }
  void CreateTable() override {
    FCreated = true;
    ++ScratchStats().created;
  }
  void SetIndexName(std::u16string_view) override {}

  void Open() override {
    if (!FCreated) {
      auto it = ScratchCatalog().find(FTableName);
      if (it == ScratchCatalog().end()) RaiseQLV(10000, "Table not found");
      FFields = it->second.fields;
    }
    FSorted.clear();
    FTail.clear();
    FPos = 0;
    FOpen = true;
    ++ScratchStats().opened;
  }
  void Close() override { FOpen = false; }
  void First() override {
    Merge();
    FPos = 0;
  }
  void Next() override {
    if (FPos < FSorted.size()) ++FPos;
  }
  bool Eof() override { return FPos >= FSorted.size() || !FTail.empty(); }
  bool IsEmpty() override { return FSorted.empty() && FTail.empty(); }
  void SetKey() override { FPending = Mode::Key; }
  // Binary search of the ordered part, then a look through the records
  // posted since it was last merged.
  bool GotoKey() override {
    FPending = Mode::None;
    if (FTail.size() > 64 && FTail.size() * FTail.size() > FSorted.size()) Merge();
    for (const Rec& r : FTail)
      if (Compare(r, FKey) == cmprEqual) {
        Merge();
        break;
      }
    auto it =
        std::lower_bound(FSorted.begin(), FSorted.end(), FKey, [&](const Rec& a, const Rec& b) { return Less(a, b); });
    if (it == FSorted.end() || Compare(*it, FKey) != cmprEqual) return false;
    FPos = static_cast<size_t>(it - FSorted.begin());
    return true;
  }
  void Insert() override { FPending = Mode::Insert; }
  void Post() override {
    FPending = Mode::None;
    FTail.push_back(std::move(FNew));
  }
  // The value links to the record: valid until the next Post or Merge.
  void GetFieldValue(TQLVVariant& value, int32_t) override {
    const Rec& r = FSorted[FPos];
    if (r.bytes.empty())
      value.Clear(r.type);
    else
      value.SetData(r.bytes.data(), static_cast<int32_t>(r.bytes.size()), r.type, false);
  }
  void SetFieldValue(const TQLVVariant& value, int32_t) override {
    Rec r{value.DataType(), {}};
    if (!value.IsNull())
      r.bytes.assign(reinterpret_cast<const char*>(value.PData()), static_cast<size_t>(value.DataSize()));
    if (FPending == Mode::Key)
      FKey = std::move(r);
    else
      FNew = std::move(r);
  }
  int64_t LastAutoincValue(std::u16string_view fieldName) override {
    return ScratchCatalog().at(FTableName).lastAutoinc.at(std::u16string(fieldName));
  }

  const std::u16string& TableName() const { return FTableName; }
  bool Temporary() const { return FTemporary; }
  bool ReadOnly() const { return FReadOnly; }
  size_t RecordCount() const { return FSorted.size() + FTail.size(); }

 private:
  // A record's value as its type and bytes (none for null), kept in one
  // array in index order, so reading in order walks memory as an index's
  // pages would.
  struct Rec {
    TQLVBaseFieldType type;
    std::string bytes;
  };
  enum class Mode { None, Key, Insert };

  TQLVCompareResult Compare(const Rec& a, const Rec& b) {
    FA.SetData(a.bytes.data(), static_cast<int32_t>(a.bytes.size()), a.type, false);
    FB.SetData(b.bytes.data(), static_cast<int32_t>(b.bytes.size()), b.type, false);
    return FA.Compare(FB);
  }
  bool Less(const Rec& a, const Rec& b) { return Compare(a, b) == (FDescending ? cmprGreater : cmprLower); }
  // Posted records join the ordered ones (after those equal to them).
  void Merge() {
    if (FTail.empty()) return;
    auto less = [&](const Rec& a, const Rec& b) { return Less(a, b); };
    if (FTail.size() * 16 < FSorted.size()) {  // a few: each into its place
      for (Rec& r : FTail) FSorted.insert(std::upper_bound(FSorted.begin(), FSorted.end(), r, less), std::move(r));
      FTail.clear();
      return;
    }
    std::stable_sort(FTail.begin(), FTail.end(), less);
    const size_t middle = FSorted.size();
    FSorted.insert(FSorted.end(), std::make_move_iterator(FTail.begin()), std::make_move_iterator(FTail.end()));
    FTail.clear();
    std::inplace_merge(FSorted.begin(), FSorted.begin() + static_cast<std::ptrdiff_t>(middle), FSorted.end(), less);
  }

  std::string FSessionName, FDatabaseName;
  std::u16string FTableName, FIndexField;
  bool FInMemory = false, FTemporary = false, FReadOnly = false, FCreated = false, FOpen = false;
  bool FDescending = false;
  std::vector<std::pair<std::u16string, TQLVAdvancedFieldType>> FFields;
  std::vector<int32_t> FSizes;
  std::vector<Rec> FSorted, FTail;
  size_t FPos = 0;
  Mode FPending = Mode::None;
  Rec FKey{bftUnknown, {}}, FNew{bftUnknown, {}};
  TQLVVariant FA, FB;
};

inline std::unique_ptr<TQLVScratchTable> MakeMemoryScratchTable() { return std::make_unique<TMemoryScratchTable>(); }

}  // namespace qlv::test
