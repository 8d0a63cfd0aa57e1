// An in-memory stand-in for the table component behind TQLVScratchTable:
// records kept in the order the index "Index" on "Expr" gives them
// (ascending or descending by the engine's value order, duplicates kept),
// and a catalog of named tables with their columns and last
// auto-increment values for LASTAUTOINC.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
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
    FRecords = std::make_unique<Records>(Order{FDescending});
    FPos = FRecords->end();
    FOpen = true;
    ++ScratchStats().opened;
  }
  void Close() override { FOpen = false; }
  void First() override { FPos = FRecords->begin(); }
  void Next() override {
    if (FPos != FRecords->end()) ++FPos;
  }
  bool Eof() override { return FPos == FRecords->end(); }
  bool IsEmpty() override { return FRecords->empty(); }
  void SetKey() override { FPending = Mode::Key; }
  bool GotoKey() override {
    FPending = Mode::None;
    auto it = FRecords->find(FKey);
    if (it == FRecords->end()) return false;
    FPos = it;
    return true;
  }
  void Insert() override { FPending = Mode::Insert; }
  void Post() override {
    FPending = Mode::None;
    FPos = FRecords->insert(std::move(FNew));
  }
  void GetFieldValue(TQLVVariant& value, int32_t) override { value.Assign(FPos->get(), true); }
  void SetFieldValue(const TQLVVariant& value, int32_t) override {
    auto copy = std::make_unique<TQLVVariant>();
    copy->Assign(&value, true);
    if (FPending == Mode::Key)
      FKey = std::move(copy);
    else
      FNew = std::move(copy);
  }
  int64_t LastAutoincValue(std::u16string_view fieldName) override {
    return ScratchCatalog().at(FTableName).lastAutoinc.at(std::u16string(fieldName));
  }

  const std::u16string& TableName() const { return FTableName; }
  bool Temporary() const { return FTemporary; }
  bool ReadOnly() const { return FReadOnly; }
  size_t RecordCount() const { return FRecords ? FRecords->size() : 0; }

 private:
  using Row = std::unique_ptr<TQLVVariant>;
  struct Order {
    bool descending;
    using is_transparent = void;
    bool operator()(const Row& a, const Row& b) const {
      return descending ? a->Compare(*b) == cmprGreater : a->Compare(*b) == cmprLower;
    }
  };
  using Records = std::multiset<Row, Order>;
  enum class Mode { None, Key, Insert };

  std::string FSessionName, FDatabaseName;
  std::u16string FTableName, FIndexField;
  bool FInMemory = false, FTemporary = false, FReadOnly = false, FCreated = false, FOpen = false;
  bool FDescending = false;
  std::vector<std::pair<std::u16string, TQLVAdvancedFieldType>> FFields;
  std::vector<int32_t> FSizes;
  std::unique_ptr<Records> FRecords;
  Records::iterator FPos;
  Mode FPending = Mode::None;
  Row FKey, FNew;
};

inline std::unique_ptr<TQLVScratchTable> MakeMemoryScratchTable() { return std::make_unique<TMemoryScratchTable>(); }

}  // namespace qlv::test
