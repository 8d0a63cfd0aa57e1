// An in-memory table behind TQLVAODataset for the operator tests: rows of
// values kept as given, read in insertion order or in the order of the
// current index (fields, DESC and NO_CASE lists as the operators build
// them), with a projection, record addresses and counters of what the
// operators did to it. Tables made through the factory are listed, so that
// a test finds the INTO target or a copy made for TOP.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/sql/QLVAODataset.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/values/QLVVariant.h"

namespace qlv::test {

class TMemoryAODataset;

// Posts into any memory table since the count was last reset, and the one
// (counted from 1) that fails; 0 fails none.
inline int32_t& GlobalPosts() {
  static int32_t posts = 0;
  return posts;
}
inline int32_t& FailGlobalPostAt() {
  static int32_t at = 0;
  return at;
}

// Every table the factory made and not yet freed.
inline std::vector<TMemoryAODataset*>& LiveMemoryTables() {
  static std::vector<TMemoryAODataset*> tables;
  return tables;
}

using TMemoryRow = std::vector<std::shared_ptr<TQLVVariant>>;

// A named table of the memory catalog: what every dataset opened on its name
// reads and writes.
struct TMemoryTableData {
  // A row's values stand in the order of Defs. An empty pointer, or a row shorter than Defs, reads
  // as a cleared value.
  std::vector<TQLVAOFieldDef> Defs;
  std::vector<TMemoryRow> Rows;
  struct Index {
    std::u16string Name, Fields, DescFields, CaseInsFields;
  };
  std::vector<Index> Indexes;
};

// The tables a dataset finds by name (any database), and the table list
// the TABLES source reports.
inline std::map<std::u16string, std::shared_ptr<TMemoryTableData>>& MemoryCatalog() {
  // Keys match by exact spelling, case included. Nothing in this header removes an entry, so a
  // table stays for later tests until a caller erases it.
  static std::map<std::u16string, std::shared_ptr<TMemoryTableData>> catalog;
  return catalog;
}
inline TQLVTableInfoArray& MemoryTablesInfo() {
  static TQLVTableInfoArray infos;
  return infos;
}

// Definitions, rows and indexes sit in FData, which datasets opened on one name share. Reading
// order, position, filter, projection and the pending row belong to each dataset. Usual use is
// AddFieldDef, CreateTable, Open, then Insert, SetFieldValue and Post for each row, and First, Eof
// and Next to read.
class TMemoryAODataset : public TQLVAODataset {
 public:
  using Row = TMemoryRow;

  TMemoryAODataset() { LiveMemoryTables().push_back(this); }
  ~TMemoryAODataset() override { std::erase(LiveMemoryTables(), this); }

  // A table already created and open with `columns` (type aftInteger unless
  // given) for an operator to read.
  static std::unique_ptr<TMemoryAODataset> Source(const std::vector<TQLVAOFieldDef>& columns) {
    // The table gets no name, so CreateTable keeps it out of the catalog, and Open stays on its
    // own data because definitions are present.
    auto t = std::make_unique<TMemoryAODataset>();
    for (const TQLVAOFieldDef& c : columns) t->AddFieldDef(c);
    t->CreateTable();
    t->Open();
    return t;
  }
  // Appends a row to the table (shared with every dataset open on it).
  void AddRow(std::vector<std::unique_ptr<TQLVVariant>> values) {
    Row row;
    for (auto& v : values) row.push_back(std::shared_ptr<TQLVVariant>(std::move(v)));
    FData->Rows.push_back(std::move(row));
    // This drops the order of this dataset alone. Another one that has already built its order
    // sees the new row after its own Open, SetIndexName or SetSQLFilter.
    FOrderValid = false;
  }

  // ---- TQLVAODataset ----
  void SetTemporary(bool value) override { Temporary = value; }
  void SetInMemory(bool value) override { InMemory = value; }
  void SetDatabaseName(std::string_view name) override { DatabaseName = name; }
  void SetTableName(std::u16string_view name) override { TableName = name; }
  void SetCaseInsensitive(bool value) override { CaseInsensitive = value; }
  // Takes fresh data instead of emptying the old, because the catalog and other datasets may still
  // share it.
  void ClearDefinitions() override { FData = std::make_shared<TMemoryTableData>(); }
  void SetSessionName(std::string_view name) override { SessionName = name; }
  bool GetExists() override { return FActive || MemoryCatalog().count(TableName) > 0; }
  // A catalog table that is itself named TABLES takes precedence over the system source.
  bool IsSystemTableName() override {
    return !FActive && MemoryCatalog().count(TableName) == 0 && CompareWideStrings(TableName, u"TABLES", false) == 0;
  }
  TQLVTableInfoArray GetTablesInfo() override { return MemoryTablesInfo(); }
  std::u16string FindIndex(const std::vector<std::u16string>& fieldList, const std::vector<std::u16string>& ascDesc,
                           const std::vector<std::u16string>& caseIns) override {
    // The three input lists run in parallel, one entry per field. Fields b and a with DESC on b
    // alone give "b;a" as fields and "b" as descending fields.
    std::u16string fields, descFields, caseInsFields;
    const auto add = [](std::u16string& to, const std::u16string& name) { to += (to.empty() ? u"" : u";") + name; };
    for (size_t f = 0; f < fieldList.size(); ++f) {
      add(fields, fieldList[f]);
      if (ascDesc[f] == u"DESC") add(descFields, fieldList[f]);
      if (caseIns[f] == u"NO_CASE") add(caseInsFields, fieldList[f]);
    }
    // All three lists have to match in full and in order, so an index on "a;b" does not serve a
    // request for "a". An empty result means no index fits.
    for (const Index& i : FData->Indexes)
      if (CompareWideStrings(i.Fields, fields, false) == 0 && CompareWideStrings(i.DescFields, descFields, false) == 0 &&
          CompareWideStrings(i.CaseInsFields, caseInsFields, false) == 0)
        return i.Name;
    return {};
  }
  void SetSQLFilter(TQLVExpression* filter) override {
    // The filter is held by plain pointer and not freed here, so it must outlive its use or be
    // reset to null.
    FSQLFilter = filter;
    FOrderValid = false;
  }
  TQLVExpression* SQLFilter() override { return FSQLFilter; }
  void DropVisibleRecords() override { ++Drops; }
  TQLVCursor* Cursor() override { return nullptr; }
  uint8_t* CurrentRecordBuffer() override { return nullptr; }
  bool FieldDefExists(std::u16string_view name) override {
    return std::any_of(FData->Defs.begin(), FData->Defs.end(),
                       [&](const TQLVAOFieldDef& d) { return CompareWideStrings(d.Name, name, false) == 0; });
  }
  void AddFieldDef(const TQLVAOFieldDef& def) override { FData->Defs.push_back(def); }
  std::vector<TQLVAOFieldDef> VisibleFieldDefs() override {
    std::vector<TQLVAOFieldDef> out;
    for (size_t c = 0; c < VisibleCount(); ++c) {
      out.push_back(FData->Defs[static_cast<size_t>(Column(static_cast<int32_t>(c)))]);
      // Aliases are taken by visible position, so a non-empty alias list needs an entry for each
      // visible column.
      if (!FAliases.empty()) out.back().Name = FAliases[c];
    }
    return out;
  }
  bool IndexDefExists(std::u16string_view name) override {
    return std::any_of(FData->Indexes.begin(), FData->Indexes.end(), [&](const Index& i) { return i.Name == name; });
  }
  void AddIndexDef(std::u16string_view name, std::u16string_view fields, std::u16string_view descFields,
                   std::u16string_view caseInsFields) override {
    FData->Indexes.push_back({std::u16string(name), std::u16string(fields), std::u16string(descFields),
                        std::u16string(caseInsFields)});
  }
  int32_t IndexDefCount() override { return static_cast<int32_t>(FData->Indexes.size()); }
  std::u16string IndexDefName(int32_t index) override { return FData->Indexes.at(static_cast<size_t>(index)).Name; }
  void SetIndexName(std::u16string_view name) override {
    IndexName = name;
    FOrderValid = false;
  }
  void CreateTable() override {
    // Counted before the forced failure, so a failed attempt shows in Creates too.
    ++Creates;
    if (FailCreate) RaiseQLV(99001, "create failed");
    FData->Rows.clear();
    // The catalog shares this data, so rows posted later are seen by datasets that open the name
    // afterwards. An earlier table of the same name is replaced in the catalog; temporary and
    // unnamed tables are not entered.
    if (!Temporary && !TableName.empty()) MemoryCatalog()[TableName] = FData;
    FProjection.clear();
    FAliases.clear();
    FOrderValid = false;
  }
  void Open() override {
    if (!OpenError.empty()) RaiseQLV(99004, OpenError);
    // The catalog is consulted just when the dataset has no definitions. One that has them keeps
    // its data even if TableName changes, so ClearDefinitions must come before opening another
    // table.
    if (!FActive && FData->Defs.empty()) {
      auto found = MemoryCatalog().find(TableName);
      if (found == MemoryCatalog().end()) RaiseQLV(99005, "no such table");
      FData = found->second;
    }
    FActive = true;
    // The position is not reset here, nor is the filter applied; a reader calls First for that.
    FOrderValid = false;
  }
  void Close() override { FActive = false; }
  bool Active() override { return FActive; }
  void First() override {
    ++Reads;
    // The order must exist before SkipFiltered, which tests the position against its size.
    BuildOrder();
    FPos = 0;
    SkipFiltered();
  }
  // Steps through the order as it stands and stays put at the end. Reads grows by one per call,
  // however many rows the filter skips.
  void Next() override {
    ++Reads;
    if (FPos < FOrder.size()) ++FPos;
    SkipFiltered();
  }
  bool Eof() override {
    BuildOrder();
    return FPos >= FOrder.size();
  }
  // Counts the stored rows, whatever the filter or position.
  int64_t RecordCount() override { return static_cast<int64_t>(FData->Rows.size()); }
  std::u16string FieldName(int32_t column) override {
    if (!FAliases.empty()) return FAliases.at(static_cast<size_t>(column));
    return FData->Defs.at(static_cast<size_t>(Column(column))).Name;
  }
  void GetFieldValue(TQLVVariant& value, int32_t column, bool) override {
    BuildOrder();
    value.Clear(bftUnknown);
    // Past the last row the value is left cleared and nothing is raised.
    if (FPos >= FOrder.size()) return;
    const Row& row = FData->Rows[FOrder[FPos]];
    const auto c = static_cast<size_t>(Column(column));
    if (c < row.size() && row[c]) value.Assign(row[c].get(), true);
  }
  // Reads by the address Post returned, where PageNo is the row's index. The column counts in
  // Defs, not in the projection, and order, filter and position play no part.
  void GetRecordFieldValue(const TQLVRecordID& id, TQLVVariant& value, int32_t column) override {
    ++RecordReads;
    value.Clear(bftUnknown);
    const Row& row = FData->Rows.at(static_cast<size_t>(id.PageNo));
    if (static_cast<size_t>(column) < row.size() && row[static_cast<size_t>(column)])
      value.Assign(row[static_cast<size_t>(column)].get(), true);
  }
  void SetProjection(const std::vector<std::u16string>& fields, const std::vector<std::u16string>& aliases) override {
    // With columns a, b, s the fields {s, a} give {2, 0}, so visible column 0 reads s. A name that
    // matches no definition is passed over, and an empty projection shows all columns.
    FProjection.clear();
    for (const std::u16string& f : fields)
      for (size_t c = 0; c < FData->Defs.size(); ++c)
        if (CompareWideStrings(FData->Defs[c].Name, f, false) == 0) {
          FProjection.push_back(static_cast<int32_t>(c));
          break;
        }
    FAliases = aliases;
  }
  // Starts a row with an empty value per column, so a column that is not set reads as null.
  void Insert() override { FPending.assign(FData->Defs.size(), nullptr); }
  void SetFieldValue(const TQLVVariant& value, int32_t column) override {
    auto v = std::make_shared<TQLVVariant>();
    v->Assign(&value, true);
    // The column is a position in Defs, not in the projection. Without an Insert before it the
    // pending row is empty and at() throws.
    FPending.at(static_cast<size_t>(column)) = std::move(v);
  }
  TQLVRecordID Post() override {
    ++Posts;
    // Raised before the row is stored: with FailPostAt = 3 two rows go in and the third post
    // fails.
    if (FailPostAt > 0 && Posts == FailPostAt) RaiseQLV(99002, "post failed");
    // GlobalPosts advances just while FailGlobalPostAt is above 0, so posts made with it switched
    // off are not counted.
    if (FailGlobalPostAt() > 0 && ++GlobalPosts() == FailGlobalPostAt()) RaiseQLV(99002, "post failed");
    FData->Rows.push_back(std::move(FPending));
    // A moved-from vector has no specified content, so it is emptied explicitly.
    FPending.clear();
    FOrderValid = false;
    // The address is the index of the row just added, 0 for the first. Rows are not moved by
    // sorting, so it holds until CreateTable clears them.
    return {static_cast<int32_t>(FData->Rows.size() - 1), 0};
  }
  bool HasCursor() override { return FActive; }
  bool IsTemporaryTable() override { return Temporary; }
  // Locks logs calls in order: a write lock and its release leave "W", "-W".
  void LockTable(bool writeMode) override { Locks.push_back(writeMode ? "W" : "R"); }
  void UnlockTable(bool writeMode) override { Locks.push_back(writeMode ? "-W" : "-R"); }
  void ResetHandle() override { ++Resets; }

  // ---- What the test reads ----
  // The rows in reading order, each column's text ("NULL" for null).
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    TQLVVariant v;
    // This moves the position and adds to Reads, 4 for three unfiltered rows (one First, three
    // Next), so a test checks Reads before calling it.
    for (First(); !Eof(); Next()) {
      std::string line;
      for (size_t c = 0; c < VisibleCount(); ++c) {
        GetFieldValue(v, static_cast<int32_t>(c), true);
        line += (c ? "|" : "") + (v.IsNull() ? std::string("NULL") : v.AsString());
      }
      out.push_back(line);
    }
    return out;
  }
  std::vector<std::u16string> ColumnNames() {
    std::vector<std::u16string> out;
    for (size_t c = 0; c < VisibleCount(); ++c) out.push_back(FieldName(static_cast<int32_t>(c)));
    return out;
  }
  const std::vector<TQLVAOFieldDef>& Defs() const { return FData->Defs; }

  bool Temporary = false;
  bool InMemory = false;
  bool CaseInsensitive = false;
  std::string DatabaseName;
  std::u16string TableName;
  std::u16string IndexName;
  std::string SessionName;
  std::string OpenError;  // Open fails with it
  int32_t Drops = 0;
  int32_t Reads = 0;
  int32_t RecordReads = 0;
  int32_t Creates = 0;
  int32_t Posts = 0;
  int32_t Resets = 0;
  int32_t FailPostAt = 0;
  bool FailCreate = false;
  std::vector<std::string> Locks;

 private:
  using Index = TMemoryTableData::Index;

  // GetResult takes no row, so FPos must already stand on the candidate when the filter is
  // evaluated.
  void SkipFiltered() {
    while (FSQLFilter != nullptr && FPos < FOrder.size() && !FSQLFilter->GetResult()) ++FPos;
  }
  size_t VisibleCount() const { return FProjection.empty() ? FData->Defs.size() : FProjection.size(); }
  int32_t Column(int32_t visible) const {
    return FProjection.empty() ? visible : FProjection.at(static_cast<size_t>(visible));
  }
  int32_t ColumnOf(std::u16string_view name) const {
    for (size_t c = 0; c < FData->Defs.size(); ++c)
      if (CompareWideStrings(FData->Defs[c].Name, name, false) == 0) return static_cast<int32_t>(c);
    RaiseQLV(99003, "index column missing");
  }
  // Builds the reading order on demand. Setters and posts just clear FOrderValid, and the next
  // First, Eof or GetFieldValue rebuilds it.
  void BuildOrder() {
    if (FOrderValid) return;
    FOrder.clear();
    for (size_t i = 0; i < FData->Rows.size(); ++i) FOrder.push_back(i);
    auto index = std::find_if(FData->Indexes.begin(), FData->Indexes.end(), [&](const Index& i) { return i.Name == IndexName; });
    // With an empty or unknown index name the rows stay in insertion order.
    if (!IndexName.empty() && index != FData->Indexes.end()) {
      struct Key {
        size_t column;
        bool desc, caseIns;
      };
      std::vector<Key> keys;
      const auto names = [](const std::u16string& s) { return SplitNames(s); };
      const std::vector<std::u16string> desc = names(index->DescFields), ci = names(index->CaseInsFields);
      // DESC and NO_CASE entries are matched by exact spelling against the field list, while
      // ColumnOf finds the column regardless of case.
      for (const std::u16string& f : names(index->Fields))
        keys.push_back({static_cast<size_t>(ColumnOf(f)), std::find(desc.begin(), desc.end(), f) != desc.end(),
                        std::find(ci.begin(), ci.end(), f) != ci.end()});
      // The sort is stable, so rows with equal keys keep their insertion order.
      std::stable_sort(FOrder.begin(), FOrder.end(), [&](size_t a, size_t b) {
        for (const Key& k : keys) {
          const TQLVCompareResult r = FData->Rows[a][k.column]->Compare(*FData->Rows[b][k.column], false, k.caseIns, false);
          // Equal keys must pass to the next one: under DESC the line below would otherwise put
          // each of two equal rows before the other, which breaks the sort's ordering rule.
          if (r == cmprEqual) continue;
          // For keys 1 and 2, ascending gives true != false, so 1 goes first; DESC gives true !=
          // true, so it does not.
          return (r == cmprLower) != k.desc;
        }
        return false;
      });
    }
    FOrderValid = true;
    // The position is kept as a number, not as a row, so after a rebuild it may stand on a
    // different row.
    FPos = std::min(FPos, FOrder.size());
  }
  static std::vector<std::u16string> SplitNames(const std::u16string& s) {
    std::vector<std::u16string> out;
    size_t start = 0;
    // "a;b" gives a and b, and an empty string gives no names, which the emptiness test ensures. A
    // trailing separator yields a last empty name.
    while (start <= s.size() && !s.empty()) {
      const size_t end = s.find(u';', start);
      out.push_back(s.substr(start, end == std::u16string::npos ? std::u16string::npos : end - start));
      if (end == std::u16string::npos) break;
      start = end + 1;
    }
    return out;
  }

  std::shared_ptr<TMemoryTableData> FData = std::make_shared<TMemoryTableData>();
  TQLVExpression* FSQLFilter = nullptr;
  Row FPending;
  std::vector<int32_t> FProjection;
  std::vector<std::u16string> FAliases;
  // Indexes into FData->Rows in reading order; FPos is a position in this list, not a row number.
  std::vector<size_t> FOrder;
  bool FOrderValid = false;
  size_t FPos = 0;
  bool FActive = false;
};

// Puts a table of `columns` into the catalog and answers a dataset open on
// it, to add rows through.
inline std::unique_ptr<TMemoryAODataset> CatalogTable(std::u16string_view name,
                                                      const std::vector<TQLVAOFieldDef>& columns) {
  auto t = std::make_unique<TMemoryAODataset>();
  // The name must be set before CreateTable, which enters the table under it. The catalog keeps
  // the rows after the returned dataset is freed.
  t->SetTableName(name);
  for (const TQLVAOFieldDef& c : columns) t->AddFieldDef(c);
  t->CreateTable();
  t->Open();
  return t;
}

inline std::unique_ptr<TQLVAODataset> MakeMemoryAODataset() { return std::make_unique<TMemoryAODataset>(); }

}  // namespace qlv::test
