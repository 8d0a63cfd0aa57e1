// Materialization of an operator: its rows, filtered, without duplicates
// under DISTINCT and cut to the TOP window, copied into its result table in
// ORDER BY order.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <string>
#include <typeinfo>
#include <unordered_set>
#include <utility>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/schema/QLVRecordBuffer.h"
#include "engine/sql/QLVAOJoin.h"
#include "engine/sql/QLVAOTable.h"
#include "engine/sql/QLVRecordComparison.h"
#include "engine/sql/QLVRelationalAO.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/tables/QLVTemporaryRecordManager.h"
#include "engine/values/QLVValueBuffer.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"
#include "platform/os/QLVTextOrder.h"

namespace qlv {

// How one ORDER BY item orders: its column among the result's, its
// direction, its case rule, and for a text column the width of its
// characters (1 or 2, else 0) and its size.
struct TSortRule {
  size_t Column = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  uint8_t TextWidth = 0;
  int32_t Size = 0;
};

// A result column a sorted fill keeps as its stored bytes: in each kept
// row a null mark (1: null) and the slot's bytes, at `At`; or, where the
// kept rows are laid out as the result table's records, the slot's bytes
// at `At` and the record's null bit `KeptNullBit`.
struct TKeptBytesColumn {
  int32_t Position = 0;  // among the result columns
  size_t Source = 0;     // among the fill's sources
  TQLVColumnSlot From, To;
  int32_t Terminator = 0;  // a text's terminator, zeroed as a store does
  size_t At = 0;
  int32_t KeptNullBit = -1;  // -1: a null mark before the bytes

  bool NullIn(const uint8_t* row) const {
    return KeptNullBit < 0 ? row[At] != 0 : IsRecordFieldNull(row, KeptNullBit);
  }
  const uint8_t* BytesIn(const uint8_t* row) const { return row + At + (KeptNullBit < 0 ? 1 : 0); }
};

namespace {

// Column and table names are short and compared at every run of a kept
// statement: in line, not through the string's three-way compare.
bool SameName(const std::u16string& a, const std::u16string& b) {
  const size_t n = a.size();
  if (n != b.size()) return false;
  const char16_t* x = a.data();
  const char16_t* y = b.data();
  for (size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return false;
  return true;
}

// A stand-in address for a row the first-row window skipped; its values
// are kept in memory at index -(PageNo + 2).
TQLVRecordID SkippedRowID(size_t index) { return {-static_cast<int32_t>(index) - 2, 0}; }

std::u16string JoinNames(const std::vector<std::u16string>& names, const std::vector<std::u16string>* marks,
                         std::u16string_view mark) {
  std::u16string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (marks != nullptr && (*marks)[i] != mark) continue;
    if (!out.empty()) out += u';';
    out += names[i];
  }
  return out;
}

// Rows read in sorted order, the `at`th of `count`, lie anywhere in memory
// (row `rowAt(i)` of `values`, `width` values each): the values of a row a
// few places on are fetched early, their bytes nearer.
template <typename RowAt>
void FetchAhead(const std::deque<TQLVVariant>& values, size_t width, size_t at, size_t count, RowAt rowAt) {
  constexpr size_t kValuesAhead = 8, kBytesAhead = 4;
  if (at + kValuesAhead < count)
    for (size_t c = 0; c < width; ++c) __builtin_prefetch(&values[rowAt(at + kValuesAhead) * width + c]);
  if (at + kBytesAhead < count)
    for (size_t c = 0; c < width; ++c) __builtin_prefetch(values[rowAt(at + kBytesAhead) * width + c].PData());
}


// Rows of kept bytes in blocks of engine memory, neither moved nor zeroed
// as they grow; wiped when released, as a value's buffer is, unless every
// byte came from a file that holds it in clear. Rows laid out as a table's
// records can be handed to its store whole (HandOver).
class TKeptByteRows {
 public:
  TKeptByteRows(size_t stride, bool inClear)
      : FStride(stride),
        FBlockRows(stride == 0 ? 1 : std::max<size_t>(1, (size_t{256} << 10) / stride)),
        FInClear(inClear) {}
  ~TKeptByteRows() { Clear(); }
  TKeptByteRows(const TKeptByteRows&) = delete;
  TKeptByteRows& operator=(const TKeptByteRows&) = delete;

  uint8_t* Append() {
    if (FRows % FBlockRows == 0) {
      FBlocks.reserve(FBlocks.size() + 1);
      void* block = SharedMemoryManager().GetMem(static_cast<int64_t>(FBlockRows * FStride));
      FBlocks.push_back(static_cast<uint8_t*>(block));
    }
    return Row(FRows++);
  }
  uint8_t* Row(size_t row) const { return FBlocks[row / FBlockRows] + (row % FBlockRows) * FStride; }
  void Clear() noexcept {
    size_t left = FRows;
    for (uint8_t*& block : FBlocks) {
      const size_t rows = std::min(left, FBlockRows);
      if (!FInClear) ZeroFillIfEncrypted({block, rows * FStride});
      left -= rows;
      try {
        SharedMemoryManager().FreeAndNilMem(block);
      } catch (...) {
        // A damaged block is released by the manager all the same.
      }
    }
    FBlocks.clear();
    FRows = 0;
  }
  // The rows, in `order`, given to `adopt` (a store that keeps them where
  // they lie); still here when it refuses them.
  template <typename Adopt>
  bool HandOver(std::vector<uint32_t>& order, Adopt adopt) {
    if (FRows == 0 || FStride > size_t{INT32_MAX}) return false;
    TQLVRecordBlocks records;
    records.Blocks = std::move(FBlocks);
    records.RecordsPerBlock = static_cast<int32_t>(FBlockRows);
    records.SlotSize = static_cast<int32_t>(FStride);
    records.Count = static_cast<int64_t>(FRows);
    records.Order = std::move(order);
    records.InClear = FInClear;
    const bool adopted = adopt(records);
    FBlocks = std::move(records.Blocks);
    order = std::move(records.Order);
    if (adopted) FRows = 0;
    return adopted;
  }

 private:
  const size_t FStride, FBlockRows;
  const bool FInClear;
  std::vector<uint8_t*> FBlocks;  // engine memory, owned
  size_t FRows = 0;
};

// Bytes of the BLOB values kept rows link to, in blocks neither moved nor
// zeroed as they grow; wiped when released unless every byte came from a
// file that holds it in clear.
class TKeptValueBytes {
 public:
  explicit TKeptValueBytes(bool inClear) : FInClear(inClear) {}
  ~TKeptValueBytes() {
    if (FInClear) return;
    for (const TBlock& block : FBlocks) ZeroFillIfEncrypted({block.Data.get(), block.Used});
  }
  TKeptValueBytes(const TKeptValueBytes&) = delete;
  TKeptValueBytes& operator=(const TKeptValueBytes&) = delete;

  uint8_t* Take(size_t size) {
    if (FBlocks.empty() || FBlocks.back().Room - FBlocks.back().Used < size) {
      const size_t room = std::max(size, kBlockRoom);
      FBlocks.push_back({std::make_unique_for_overwrite<uint8_t[]>(room), room, 0});
    }
    TBlock& block = FBlocks.back();
    uint8_t* at = block.Data.get() + block.Used;
    block.Used += size;
    return at;
  }

 private:
  static constexpr size_t kBlockRoom = size_t{64} << 10;
  struct TBlock {
    std::unique_ptr<uint8_t[]> Data;
    size_t Room = 0, Used = 0;
  };
  const bool FInClear;
  std::vector<TBlock> FBlocks;
};

// The rows a sorted fill keeps: each result column as the bytes a source
// record holds for it (`ByteColumns`, the rows' bytes in `Bytes`) or as a
// value (`Values`, `ValueColumns.size()` a row).
struct TKeptRows {
  std::vector<TKeptBytesColumn> ByteColumns;
  std::unique_ptr<TKeptByteRows> Bytes;
  std::vector<int32_t> ValueColumns;  // the result columns kept as values
  std::deque<TQLVVariant> Values;
  std::unique_ptr<TKeptValueBytes> ValueBytes;  // what BLOB values link to
  // A result column's byte column, or -1 less its place among the values.
  std::vector<int32_t> Where;
  size_t Rows = 0;

  // Column `column` of row `row`, as a read of its source gives it.
  void Get(size_t row, size_t column, TQLVVariant& value, bool copy) const {
    const int32_t where = Where[column];
    if (where < 0) {
      value.Assign(&Values[row * ValueColumns.size() + static_cast<size_t>(-1 - where)], copy);
      return;
    }
    const TKeptBytesColumn& c = ByteColumns[static_cast<size_t>(where)];
    const uint8_t* kept = Bytes->Row(row);
    if (c.NullIn(kept)) {
      value.Clear(bftUnknown);
      return;
    }
    value.SetData(c.BytesIn(kept), c.From.Size, c.From.Type, copy);
  }
};

// The sorted rows of a grouping operator's input, read from memory in
// their order: no table is filled only to be read through once. Rows can
// also be added one by one, in which case they stay in the order added.
class TSortedRowsDataset final : public TQLVAODataset {
 public:
  // The rows as a sorted fill kept them, a column each definition, and
  // their numbers in order; read only.
  void Adopt(std::unique_ptr<TKeptRows> rows, std::vector<uint32_t> order) {
    FValues.clear();
    FKept = std::move(rows);
    FOrder = std::move(order);
    FPosition = 0;
  }

  void SetTemporary(bool) override {}
  void SetInMemory(bool) override {}
  void SetDatabaseName(std::string_view) override {}
  void SetTableName(std::u16string_view) override {}
  void SetCaseInsensitive(bool) override {}
  void SetSessionName(std::string_view) override {}
  bool GetExists() override { return FActive; }
  bool IsSystemTableName() override { return false; }
  TQLVTableInfoArray GetTablesInfo() override { return {}; }

  void ClearDefinitions() override {
    FDefs.clear();
    FVisible.clear();
    Adopt(nullptr, {});
  }
  bool FieldDefExists(std::u16string_view name) override { return DefOf(name) >= 0; }
  void AddFieldDef(const TQLVAOFieldDef& def) override {
    FDefs.push_back(def);
    FVisible.push_back(FDefs.size() - 1);
  }
  std::vector<TQLVAOFieldDef> VisibleFieldDefs() override {
    std::vector<TQLVAOFieldDef> defs;
    for (size_t c : FVisible) defs.push_back(FDefs[c]);
    return defs;
  }
  bool IndexDefExists(std::u16string_view) override { return false; }
  void AddIndexDef(std::u16string_view, std::u16string_view, std::u16string_view, std::u16string_view) override {}
  int32_t IndexDefCount() override { return 0; }
  std::u16string IndexDefName(int32_t) override { return {}; }
  void SetIndexName(std::u16string_view) override {}
  std::u16string FindIndex(const std::vector<std::u16string>&, const std::vector<std::u16string>&,
                           const std::vector<std::u16string>&) override {
    return {};
  }
  void CreateTable() override { Adopt(nullptr, {}); }

  void Open() override {
    FActive = true;
    FPosition = 0;
  }
  void Close() override {
    FActive = false;
    Adopt(nullptr, {});
  }
  bool Active() override { return FActive; }
  void First() override { FPosition = 0; }
  void Next() override {
    if (FPosition < FOrder.size()) ++FPosition;
    if (FKept == nullptr) FetchAhead(FValues, FDefs.size(), FPosition, FOrder.size(), [this](size_t i) { return FOrder[i]; });
  }
  bool Eof() override { return FPosition >= FOrder.size(); }
  int64_t RecordCount() override { return static_cast<int64_t>(FOrder.size()); }
  std::u16string FieldName(int32_t column) override {
    return column >= 0 && static_cast<size_t>(column) < FVisible.size() ? FDefs[FVisible[static_cast<size_t>(column)]].Name
                                                                         : std::u16string();
  }
  void GetFieldValue(TQLVVariant& value, int32_t column, bool copy) override {
    if (Eof()) RaiseQLV(30348, msg::SNilPointer);
    Get(FOrder[FPosition], column, value, copy);
  }
  void GetRecordFieldValue(const TQLVRecordID& recordID, TQLVVariant& value, int32_t column) override {
    if (recordID.PageNo < 0 || static_cast<size_t>(recordID.PageNo) >= RowCount()) RaiseQLV(30348, msg::SNilPointer);
    Get(static_cast<size_t>(recordID.PageNo), column, value, false);
  }
  void SetProjection(const std::vector<std::u16string>& fields, const std::vector<std::u16string>& aliases) override {
    std::vector<size_t> visible;
    for (size_t i = 0; i < fields.size(); ++i) {
      const int32_t def = DefOf(fields[i]);
      if (def < 0) RaiseQLV(30348, msg::SNilPointer);
      visible.push_back(static_cast<size_t>(def));
      if (i < aliases.size()) FDefs[static_cast<size_t>(def)].Name = aliases[i];
    }
    FVisible = std::move(visible);
  }

  void Insert() override {
    if (FKept != nullptr) RaiseQLV(30348, msg::SNilPointer);
    for (size_t c = 0; c < FDefs.size(); ++c) FValues.emplace_back();
  }
  void SetFieldValue(const TQLVVariant& value, int32_t column) override {
    Stored(RowCount() - 1, column).Assign(&value, true);
  }
  TQLVRecordID Post() override {
    FOrder.push_back(static_cast<uint32_t>(RowCount() - 1));
    return {static_cast<int32_t>(RowCount() - 1), 0};
  }

  void SetSQLFilter(TQLVExpression*) override {}
  TQLVExpression* SQLFilter() override { return nullptr; }
  void DropVisibleRecords() override {}
  TQLVCursor* Cursor() override { return nullptr; }
  uint8_t* CurrentRecordBuffer() override { return nullptr; }
  bool HasCursor() override { return false; }
  bool IsTemporaryTable() override { return true; }
  void LockTable(bool) override {}
  void UnlockTable(bool) override {}
  void ResetHandle() override {}

 private:
  size_t RowCount() const {
    if (FKept != nullptr) return FKept->Rows;
    return FDefs.empty() ? 0 : FValues.size() / FDefs.size();
  }
  void Get(size_t row, int32_t column, TQLVVariant& value, bool copy) {
    if (FKept == nullptr) {
      value.Assign(&Stored(row, column), copy);
      return;
    }
    if (column < 0 || static_cast<size_t>(column) >= FVisible.size()) RaiseQLV(30348, msg::SNilPointer);
    FKept->Get(row, FVisible[static_cast<size_t>(column)], value, copy);
  }
  int32_t DefOf(std::u16string_view name) const {
    for (size_t c = 0; c < FDefs.size(); ++c)
      if (CompareWideStrings(FDefs[c].Name, name, false) == 0) return static_cast<int32_t>(c);
    return -1;
  }
  TQLVVariant& Stored(size_t row, int32_t column) {
    if (column < 0 || static_cast<size_t>(column) >= FVisible.size()) RaiseQLV(30348, msg::SNilPointer);
    return FValues[row * FDefs.size() + FVisible[static_cast<size_t>(column)]];
  }

  std::vector<TQLVAOFieldDef> FDefs;
  std::vector<size_t> FVisible;  // the visible columns' definitions
  std::deque<TQLVVariant> FValues;
  std::unique_ptr<TKeptRows> FKept;  // the rows instead of FValues when set
  std::vector<uint32_t> FOrder;
  size_t FPosition = 0;
  bool FActive = false;
};

}  // namespace

bool TQLVRelationalAO::CheckFilter() {
  if (FFilterExpr == nullptr) return true;
  const bool result = FFilterExpr->GetResult();
  return FNotFilterExpression ? !result : result;
}

bool TQLVRelationalAO::IsRecordComparisonNeeded() const {
  return FDistinctAlgorithm == adaBySourceIndex || FDistinctAlgorithm == adaByRecordHash;
}

void TQLVRelationalAO::ChooseDistinctAlgorithm() { FDistinctAlgorithm = adaByRecordHash; }

bool TQLVRelationalAO::IsDistinctRecordByRecordHash() {
  FRecordComparison->CalculateRecordHash();
  return FRecordComparison->AppendRecordHash();
}

void TQLVRelationalAO::Materialize() {
  if (FIsMaterialized) return;
  try {
    PrepareMaterialization();
    CreateResultTable();
    FillResultTable();
    if (FParametrized && !FMaterializationDataSaved) SaveMaterializationData();
    CompleteMaterialization();
  } catch (...) {
    FinishMaterialization();
    throw;
  }
  FinishMaterialization();
}

void TQLVRelationalAO::PrepareMaterialization() {
  if (FDistinctApplied)
    ChooseDistinctAlgorithm();
  else
    FFieldValue = std::make_unique<TQLVVariant>();
  if (FResultFieldCount == 0) {
    // No select list was given: every visible field (or those the grouping
    // operator above reads), counted once, so that a second run does not
    // list them again.
    for (int32_t i = 0; i < FieldCount(); ++i)
      if (!FieldLink(i).IsHidden &&
          (!FReadByGroupOnly || FFieldsReadByGroup.empty() ||
           std::find(FFieldsReadByGroup.begin(), FFieldsReadByGroup.end(), i) != FFieldsReadByGroup.end()) &&
          std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(), i) == FResultFieldsOrder.end())
        FResultFieldsOrder.push_back(i);
    FResultFieldCount = static_cast<int32_t>(FResultFieldsOrder.size());
    // Nothing above reads a field (COUNT(*) over a cross join), yet its
    // rows must be counted: one hidden column keeps them.
    if (FResultFieldsOrder.empty() && FieldCount() > 0) FResultFieldsOrder.push_back(0);
  }
  if (FDistinctAlgorithm != adaNone) {
    FDistinctFieldValues.clear();
    for (size_t p = 0; p < FResultFieldsOrder.size(); ++p)
      FDistinctFieldValues.push_back(std::make_unique<TQLVVariant>());
  }
  if (IsRecordComparisonNeeded()) FRecordComparison = std::make_unique<TQLVRecordComparison>(FieldCount(), GetRecordCount());
  FTopApplied = IsTopSpecified();
  FTopInside = FTopApplied && !HasResultIndexLists();
  FApplyTopWillCopyToResultTable =
      !FResultTableName.empty() && ((FTopApplied && !FTopInside) || HasResultIndexLists());
}

void TQLVRelationalAO::CreateResultTable() {
  // Rows sorted in memory are stored in their order: no index sorts them.
  FSortInMemory = SortsInMemory() || KeepsBestRowsOnly();
  OpenResultTable();
}

void TQLVRelationalAO::OpenResultTable() {
  const bool inMemory = FSortInMemory && FReadByGroupOnly && !FIsRootAO;
  if (FResultDataset == nullptr || inMemory != (typeid(*FResultDataset) == typeid(TSortedRowsDataset)))
    SetOwnedResultDataset(inMemory ? std::make_unique<TSortedRowsDataset>() : CreateAODataset());
  TQLVAODataset& table = *FResultDataset;
  // A plain copy of the rows into a temporary table of the operator's own
  // is kept open while the statement stays prepared: the next run empties
  // it instead of making another (most of a one-row lookup's time).
  const bool projected =
      FResultFieldCount > 0 && static_cast<size_t>(FResultFieldCount) < FResultFieldsOrder.size();
  const bool keepable = FParametrized && FResultTableName.empty() && !FApplyTopWillCopyToResultTable &&
                        !HasResultIndexLists() && !(FTopApplied && !FTopInside) && !projected;
  if (keepable && !FKeptResultDefs.empty() && ResultFieldsAsKept() && table.Active() && table.EmptyKeptTable())
    return;
  std::vector<TQLVAOFieldDef> defs = ResultFieldDefs();
  FKeptResultDefs.clear();
  if (table.Active()) table.Close();
  table.ClearDefinitions();
  for (const TQLVAOFieldDef& def : defs) table.AddFieldDef(def);
  if (FResultTableName.empty() || FApplyTopWillCopyToResultTable) {
    table.SetTemporary(true);
    table.SetInMemory(false);
  } else {
    table.SetTemporary(false);
    table.SetInMemory(FResultInMemory);
    table.SetDatabaseName(FResultDatabaseName);
    table.SetTableName(FResultTableName);
  }
  if (HasResultIndexLists() && !FSortInMemory) AddResultIndexDef();
  table.SetIndexName(u"");
  table.SetCaseInsensitive(FCaseInsensitive);
  table.CreateTable();
  table.Open();
  if (keepable) FKeptResultDefs = std::move(defs);
}

std::vector<TQLVAOFieldDef> TQLVRelationalAO::ResultFieldDefs() {
  std::vector<TQLVAOFieldDef> defs;
  // The names given so far, each upper-cased once: a wide result would
  // otherwise upper-case every earlier name again for each column.
  std::unordered_set<std::u16string> given;
  const auto taken = [&given](const std::u16string& name) { return given.count(WideUpperCase(name)) != 0; };
  for (int32_t fieldNo : FResultFieldsOrder) {
    const TQLVFieldLink& link = FieldLink(fieldNo);
    std::u16string name = link.DisplayName.empty() ? link.FieldName : link.DisplayName;
    if (taken(name)) {
      const std::u16string prefix = (link.TableAlias.empty() ? link.TableName : link.TableAlias) + u"_" + name;
      std::u16string candidate = prefix;
      for (int32_t n = 1; taken(candidate); ++n) candidate = prefix + u"_" + AnsiToWide(std::to_string(n));
      name = candidate;
      MutableFieldLink(fieldNo).DisplayName = name;
    }
    SetFieldDisplayName(fieldNo, name);
    given.insert(WideUpperCase(name));
    defs.push_back(ResultFieldDef(link, std::move(name)));
  }
  return defs;
}

namespace {

// An auto-increment column arrives as a plain column of its storage.
TQLVAdvancedFieldType ResultFieldType(TQLVAdvancedFieldType type) {
  return IsAutoIncAdvancedFieldType(type) ? BaseToAdvancedFieldType(AdvancedToBaseFieldType(type)) : type;
}

}  // namespace

TQLVAOFieldDef TQLVRelationalAO::ResultFieldDef(const TQLVFieldLink& link, std::u16string name) {
  TQLVAOFieldDef def;
  def.Name = std::move(name);
  def.DataType = ResultFieldType(link.FieldType);
  def.Size = link.FieldSize;
  def.BLOBCompressionAlgorithm = link.BLOBCompressionAlgorithm;
  def.BLOBCompressionMode = link.BLOBCompressionMode;
  def.BLOBBlockSize = link.BLOBBlockSize;
  return def;
}

bool TQLVRelationalAO::ResultFieldsAsKept() const {
  if (FKeptResultDefs.size() != FResultFieldsOrder.size()) return false;
  for (size_t p = 0; p < FResultFieldsOrder.size(); ++p) {
    const TQLVFieldLink& link = FieldLink(FResultFieldsOrder[p]);
    const TQLVAOFieldDef& kept = FKeptResultDefs[p];
    const std::u16string& name = link.DisplayName.empty() ? link.FieldName : link.DisplayName;
    if (!SameName(name, kept.Name) || ResultFieldType(link.FieldType) != kept.DataType || link.FieldSize != kept.Size ||
        link.BLOBCompressionAlgorithm != kept.BLOBCompressionAlgorithm ||
        link.BLOBCompressionMode != kept.BLOBCompressionMode || link.BLOBBlockSize != kept.BLOBBlockSize)
      return false;
  }
  return true;
}

void TQLVRelationalAO::SetFieldDisplayName(int32_t fieldNo, const std::u16string& name) {
  if (FResultIndexLists == nullptr) return;
  for (size_t i = 0; i < FResultIndexLists->FieldNumbers.size(); ++i)
    if (FResultIndexLists->FieldNumbers[i] == fieldNo) FResultIndexLists->Fields[i] = name;
}

void TQLVRelationalAO::AddResultIndexDef() {
  std::u16string name;
  do
    name = AnsiToWide(MakeUniqueObjectName("TEMPORARY_TABLE_INDEX_"));
  while (FResultDataset->IndexDefExists(name));
  const TResultIndexLists& lists = *FResultIndexLists;
  FResultDataset->AddIndexDef(name, JoinNames(lists.Fields, nullptr, u""), JoinNames(lists.Fields, &lists.AscDesc, u"DESC"),
                              JoinNames(lists.Fields, &lists.CaseIns, u"NO_CASE"));
}

void TQLVRelationalAO::FillResultTable() {
  FCopiedBytes = false;
  if (KeepsBestRowsOnly()) {
    FillWithBestRows();
    return;
  }
  if (FSortInMemory) {
    FillSortedInMemory();
    return;
  }
  First();
  FCopiesBytes = PlanByteCopies();
  int64_t passed = 0, inserted = 0;
  try {
    if (FCopiesBytes && FFilterExpr == nullptr && !FTopApplied && FDistinctAlgorithm == adaNone && FillCopiedRows()) {
      FCopiesBytes = false;
      return;
    }
    while (!ReadEof()) {
      if (FTopInside && FTopRowCount >= 0 && inserted >= FTopRowCount) break;
      if (CheckFilter() && InsertResultRecord(passed)) ++inserted;
      Next();
    }
  } catch (...) {
    FCopiesBytes = false;
    throw;
  }
  FCopiedBytes = FCopiesBytes;
  FCopiesBytes = false;
}

bool TQLVRelationalAO::PlanByteCopies() {
  if (FDistinctAlgorithm != adaNone || FResultDataset == nullptr || FResultFieldsOrder.empty()) return false;
  TByteCopyPlan& plan = FByteCopyPlan;
  const TQLVLayoutStamp to = FResultDataset->LayoutStamp();
  if (to.Empty()) return false;
  const size_t n = FResultFieldsOrder.size();
  const auto sourceOf = [this](int32_t fieldNo, int32_t& column) -> TQLVAODataset* {
    if (TQLVAODataset* source = StoredSource(fieldNo, column)) return source;
    // Another operator's own link to a stored column.
    const TQLVFieldLink& link = FieldLink(fieldNo);
    if (link.IsExpression || link.IsAggregate || link.Dataset == nullptr || link.AO != nullptr) return nullptr;
    column = link.FieldNo;
    return link.Dataset;
  };
  bool kept = plan.Whole && plan.Result == to && plan.FieldNos.size() == n && FByteCopies.size() == n &&
              plan.Sources.size() == n;
  for (size_t p = 0; p < n; ++p) {
    int32_t column = 0;
    TQLVAODataset* source = sourceOf(FResultFieldsOrder[p], column);
    if (source == nullptr || source == FResultDataset) return false;
    if (!kept) continue;
    const TByteCopy& copy = FByteCopies[p];
    kept = copy.Source == source && copy.FieldNo == FResultFieldsOrder[p] && plan.FieldNos[p] == column &&
           plan.Sources[p] == source->LayoutStamp();
  }
  if (kept) return true;
  plan = {};
  FByteCopies.clear();
  for (size_t p = 0; p < n; ++p) {
    TByteCopy& copy = FByteCopies.emplace_back();
    int32_t column = 0;
    copy.FieldNo = FResultFieldsOrder[p];
    copy.Source = sourceOf(copy.FieldNo, column);
    const TQLVLayoutStamp from = copy.Source->LayoutStamp();
    if (from.Empty()) return false;
    if (!copy.Source->ColumnSlot(column, copy.From) || !FResultDataset->ColumnSlot(static_cast<int32_t>(p), copy.To))
      return false;
    if (copy.From.Type != copy.To.Type || copy.From.Size != copy.To.Size) return false;
    if (IsStringBaseFieldType(copy.To.Type)) copy.Terminator = IsWideStringBaseFieldType(copy.To.Type) ? 2 : 1;
    if (copy.To.Size < copy.Terminator) return false;
    copy.MayBeNull = StoredSourceMayBeNull(copy.FieldNo);
    plan.FieldNos.push_back(column);
    plan.Sources.push_back(from);
  }
  plan.Whole = true;
  plan.Result = to;
  return true;
}

bool TQLVRelationalAO::CopyResultBytes() {
  uint8_t* to = FResultDataset->InsertedRecordBuffer();
  if (to == nullptr) return false;
  TQLVAODataset* source = nullptr;
  const uint8_t* from = nullptr;
  for (const TByteCopy& copy : FByteCopies) {
    if (copy.Source != source) {
      source = copy.Source;
      // The null row an outer join gives one input reads as nulls.
      from = copy.MayBeNull && StoredSourceNull(copy.FieldNo) ? nullptr : source->CurrentRecordBuffer();
    }
    CopyColumnBytes(copy, from, to);
  }
  return true;
}

void TQLVRelationalAO::CopyColumnBytes(const TByteCopy& copy, const uint8_t* from, uint8_t* to) {
  if (from == nullptr || IsRecordFieldNull(from, copy.From.NullBit)) {
    SetRecordNullBit(to, copy.To.NullBit, true);
    return;
  }
  // As a value of the column's own type is stored: a text keeps the bytes
  // before the slot's last character, which becomes its terminator.
  uint8_t* slot = to + copy.To.Offset;
  std::memcpy(slot, from + copy.From.Offset, static_cast<size_t>(copy.To.Size - copy.Terminator));
  if (copy.Terminator > 0) std::memset(slot + copy.To.Size - copy.Terminator, 0, static_cast<size_t>(copy.Terminator));
  SetRecordNullBit(to, copy.To.NullBit, false);
}

void TQLVRelationalAO::StoreResultValues() {
  for (size_t p = 0; p < FResultFieldsOrder.size(); ++p) {
    GetFieldValue(*FFieldValue, FResultFieldsOrder[p], false, true);
    // The value is this row's own and cleared next: cast in place.
    FResultDataset->SetSpentFieldValue(*FFieldValue, static_cast<int32_t>(p));
    FFieldValue->Clear(bftUnknown);
  }
}

namespace {

// Beyond this many rows in the window the sorted table takes them all.
constexpr int64_t kMostRowsKeptInMemory = 10000;

bool IsAnsiSortText(TQLVBaseFieldType type) { return type == bftChar || type == bftVarchar; }
bool IsWideSortText(TQLVBaseFieldType type) { return type == bftWideChar || type == bftWideVarchar; }

// A text as the index compares it: as its column stores it, up to its
// first terminator and at most the column's size.
template <typename Text>
Text StoredText(Text text, int32_t size) {
  const size_t end = text.find(typename Text::value_type{0});
  if (end != Text::npos) text = text.substr(0, end);
  if (size > 0 && text.size() > static_cast<size_t>(size)) text = text.substr(0, static_cast<size_t>(size));
  return text;
}

// The text of a non-null value as a text key of a column of `size` reads
// it: an 8-bit text from the value's own bytes, anything else converted
// into `spare`.
template <typename Char>
std::basic_string_view<Char> SortText(const TQLVVariant& value, int32_t size, std::basic_string<Char>& spare) {
  std::basic_string_view<Char> text;
  if constexpr (sizeof(Char) == 1) {
    if (IsAnsiSortText(value.DataType()) && value.DataSize() > 0)
      text = {reinterpret_cast<const char*>(value.PData()), static_cast<size_t>(value.DataSize() - 1)};
    else
      text = spare = value.AsString();
  } else {
    text = spare = value.AsWideString();
  }
  return StoredText(text, size);
}


// -1, 0 or 1 as `a` sorts before, with or after `b` in an ascending index
// part: NULL first; texts as their column stores them.
int32_t SortOrder(const TQLVVariant& a, const TQLVVariant& b, const TSortRule& rule) {
  const bool nullA = a.IsNull(), nullB = b.IsNull();
  if (nullA || nullB) return nullA == nullB ? 0 : (nullA ? -1 : 1);
  if (rule.TextWidth == 1) {
    std::string spareA, spareB;
    const int r = CompareAnsi(SortText(a, rule.Size, spareA), SortText(b, rule.Size, spareB), rule.CaseInsensitive);
    return (r > 0) - (r < 0);
  }
  if (rule.TextWidth == 2) {
    std::u16string spareA, spareB;
    const int r = CompareWide(SortText(a, rule.Size, spareA), SortText(b, rule.Size, spareB), rule.CaseInsensitive);
    return (r > 0) - (r < 0);
  }
  switch (a.Compare(b, false, rule.CaseInsensitive)) {
    case cmprLower: return -1;
    case cmprGreater: return 1;
    default: return 0;
  }
}

}  // namespace

std::vector<TSortRule> TQLVRelationalAO::SortRules() const {
  std::vector<TSortRule> rules;
  const TResultIndexLists& lists = *FResultIndexLists;
  for (size_t i = 0; i < lists.FieldNumbers.size(); ++i) {
    const auto at = std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(), lists.FieldNumbers[i]);
    const TQLVFieldLink& link = FieldLink(lists.FieldNumbers[i]);
    const TQLVBaseFieldType type = AdvancedToBaseFieldType(link.FieldType);
    const uint8_t textWidth = IsAnsiSortText(type) ? 1 : IsWideSortText(type) ? 2 : 0;
    rules.push_back({static_cast<size_t>(at - FResultFieldsOrder.begin()), lists.AscDesc[i] == u"DESC",
                     lists.CaseIns[i] == u"NO_CASE", textWidth, link.FieldSize});
  }
  return rules;
}

bool TQLVRelationalAO::KeepsBestRowsOnly() const {
  if (!FTopApplied || FTopInside || FTopRowCount < 0 || FDistinctAlgorithm != adaNone ||
      FApplyTopWillCopyToResultTable || !HasResultIndexLists())
    return false;
  if (FTopRowCount + std::max<int64_t>(FFirstRowNo - 1, 0) > kMostRowsKeptInMemory) return false;
  // Other types (CLOBs) order by rules that only the index applies.
  for (int32_t fieldNo : FResultIndexLists->FieldNumbers) {
    const TQLVBaseFieldType type = AdvancedToBaseFieldType(FieldLink(fieldNo).FieldType);
    if (!IsNumericBaseFieldType(type) && !IsDateTimeBaseFieldType(type) && !IsAnsiSortText(type) &&
        !IsWideSortText(type))
      return false;
    if (std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(), fieldNo) == FResultFieldsOrder.end())
      return false;
  }
  return true;
}

void TQLVRelationalAO::FillWithBestRows() {
  const size_t wanted = static_cast<size_t>(FTopRowCount + std::max<int64_t>(FFirstRowNo - 1, 0));
  const std::vector<TSortRule> sortColumns = SortRules();
  struct TKeptRow {
    int64_t Arrival;
    std::vector<std::unique_ptr<TQLVVariant>> Values;
  };
  // The sort value of item `i` of a candidate against a kept row: -1 when
  // the candidate comes first.
  const auto keyOrder = [&](auto&& candidateValue, const TKeptRow& kept) {
    for (size_t i = 0; i < sortColumns.size(); ++i) {
      const TSortRule& c = sortColumns[i];
      const int32_t r = SortOrder(candidateValue(i), *kept.Values[c.Column], c);
      if (r != 0) return c.Descending ? -r : r;
    }
    return 0;
  };
  // Equal keys keep the order the rows came in.
  const auto before = [&](const TKeptRow& a, const TKeptRow& b) {
    const int32_t r = keyOrder([&](size_t i) -> const TQLVVariant& { return *a.Values[sortColumns[i].Column]; }, b);
    return r != 0 ? r < 0 : a.Arrival < b.Arrival;
  };
  // A heap whose top is the row that would leave the window first.
  std::vector<TKeptRow> kept;
  std::vector<TQLVVariant> probe(sortColumns.size());
  int64_t arrival = 0;
  First();
  // Where every sort column lies in a source record (through the joins and
  // tables below), a row that cannot make the window is judged on its
  // bytes there.
  struct TProbeSlot {
    TQLVAODataset* Dataset = nullptr;
    TQLVColumnSlot Slot;
  };
  std::vector<TProbeSlot> slots(sortColumns.size());
  bool inRecord = true;
  for (size_t i = 0; i < sortColumns.size() && inRecord; ++i) {
    int32_t column = 0;
    TProbeSlot& at = slots[i];
    at.Dataset = StoredSource(FResultFieldsOrder[sortColumns[i].Column], column);
    inRecord = at.Dataset != nullptr && at.Dataset->ColumnSlot(column, at.Slot);
  }
  for (; !ReadEof(); Next()) {
    if (!CheckFilter()) continue;
    ++arrival;
    if (wanted == 0) continue;
    if (kept.size() == wanted) {
      for (size_t i = 0; i < sortColumns.size(); ++i) {
        probe[i].Clear(bftUnknown);
        const int32_t fieldNo = FResultFieldsOrder[sortColumns[i].Column];
        if (!inRecord) {
          GetFieldValue(probe[i], fieldNo, false, true);
          continue;
        }
        const TQLVColumnSlot& slot = slots[i].Slot;
        const uint8_t* record = StoredSourceNull(fieldNo) ? nullptr : slots[i].Dataset->CurrentRecordBuffer();
        if (record != nullptr && !IsRecordFieldNull(record, slot.NullBit))
          probe[i].SetData(record + slot.Offset, slot.Size, slot.Type, false);
      }
      // A row equal to the last one kept came later: it stays out.
      if (keyOrder([&](size_t i) -> const TQLVVariant& { return probe[i]; }, kept.front()) >= 0) continue;
    }
    TKeptRow row{arrival, {}};
    for (int32_t fieldNo : FResultFieldsOrder) {
      row.Values.push_back(std::make_unique<TQLVVariant>());
      GetFieldValue(*row.Values.back(), fieldNo, true, true);
    }
    if (kept.size() == wanted) {
      std::pop_heap(kept.begin(), kept.end(), before);
      kept.back() = std::move(row);
    } else {
      kept.push_back(std::move(row));
    }
    std::push_heap(kept.begin(), kept.end(), before);
  }
  for (TQLVVariant& value : probe) value.Clear(bftUnknown);
  std::sort_heap(kept.begin(), kept.end(), before);
  for (const TKeptRow& row : kept) {
    InsertFromValues(row.Values);
    FResultDataset->Post();
  }
}

namespace {

std::atomic<int64_t> gSortMemoryBound{-1};

int64_t SortMemoryBound() {
  const int64_t bound = gSortMemoryBound.load(std::memory_order_relaxed);
  return bound >= 0 ? bound : int64_t{TempPageBudget()} * 4096;
}

// What a kept value costs beyond its bytes.
constexpr int64_t kKeptValueOverhead = static_cast<int64_t>(sizeof(TQLVVariant)) + 16;

// The keys of a text column's non-null rows (`nulls` marks the others),
// of 8-bit or 16-bit characters (`Char`), in the order the index gives.
template <typename Char>
TQLVSortKeys ColumnSortKeys(const std::deque<TQLVVariant>& values, size_t width, size_t column,
                                        const std::vector<uint8_t>& nulls, int32_t size, bool caseInsensitive) {
  std::vector<std::basic_string_view<Char>> texts(nulls.size());
  std::deque<std::basic_string<Char>> converted;
  for (size_t r = 0; r < nulls.size(); ++r)
    if (nulls[r] == 0) texts[r] = SortText(values[r * width + column], size, converted.emplace_back());
  if constexpr (sizeof(Char) == 1)
    return AnsiSortKeys(texts, caseInsensitive);
  else
    return WideSortKeys(texts, caseInsensitive);
}

// One ORDER BY item over the rows kept in memory: the same order as the
// index part the result table would have, its keys worked out once a row.
struct TMemorySortColumn {
  enum class TKind : uint8_t { kText, kInteger, kFloat, kValue };
  TSortRule Rule;
  TKind Kind = TKind::kValue;
  std::vector<uint8_t> Nulls;
  TQLVSortKeys Texts;
  std::vector<int64_t> Integers;
  std::vector<double> Floats;
  // The bytes every text key shares before the first that tells two apart.
  size_t Prefix = 0;
  // A row's key reduced to a word ordered as the key is: equal words leave
  // the question to the key itself (texts, integers only).
  uint64_t Lead(size_t row) const {
    if (Kind == TKind::kInteger) return static_cast<uint64_t>(Integers[row]) ^ (uint64_t{1} << 63);
    if (Kind != TKind::kText) return 0;
    const std::string_view key = Texts.Key(row);
    uint64_t lead = 0;
    for (size_t i = 0; i < 8; ++i)
      lead = lead << 8 | (Prefix + i < key.size() ? static_cast<uint8_t>(key[Prefix + i]) : 0u);
    return lead;
  }
};

// The bytes all keys of the non-null rows share at their start.
// A row of the sort: the leading word of its first key and its number. A
// null first key has rank 0, any other 1: NULLs come first ascending.
struct TSortEntry {
  uint64_t Lead;
  uint32_t Row;
  uint32_t Rank;
};

// Sorts entries that stand in arrival order by their words alone, by
// bytes from the lowest up (each pass keeps the order of the one before,
// so equal words keep arrival order); a pass whose byte is the same in
// every word is skipped. NULLs first ascending, last descending.
void SortByLeadAlone(std::vector<TSortEntry>& entries, bool descending) {
  const auto values =
      std::stable_partition(entries.begin(), entries.end(), [](const TSortEntry& e) { return e.Rank == 0; });
  const size_t n = static_cast<size_t>(entries.end() - values);
  std::vector<TSortEntry> spare(n);
  TSortEntry* from = entries.data() + (values - entries.begin());
  TSortEntry* to = spare.data();
  const uint64_t flip = descending ? ~uint64_t{0} : 0;
  for (uint32_t shift = 0; shift < 64 && n > 1; shift += 8) {
    size_t counts[256] = {};
    for (size_t i = 0; i < n; ++i) ++counts[((from[i].Lead ^ flip) >> shift) & 0xFF];
    if (counts[((from[0].Lead ^ flip) >> shift) & 0xFF] == n) continue;
    size_t start = 0;
    for (size_t& count : counts) start += std::exchange(count, start);
    for (size_t i = 0; i < n; ++i) to[counts[((from[i].Lead ^ flip) >> shift) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from == spare.data()) std::copy(spare.begin(), spare.end(), values);
  if (descending) std::rotate(entries.begin(), values, entries.end());
}

size_t SharedKeyPrefix(const TQLVSortKeys& keys, const std::vector<uint8_t>& nulls) {
  std::string_view first;
  bool any = false;
  size_t shared = 0;
  for (size_t r = 0; r < keys.Count(); ++r) {
    if (nulls[r] != 0) continue;
    const std::string_view key = keys.Key(r);
    if (!any) {
      any = true;
      first = key;
      shared = first.size();
      continue;
    }
    const size_t n = std::min(shared, key.size());
    size_t i = 0;
    while (i < n && key[i] == first[i]) ++i;
    shared = i;
  }
  return shared;
}


// A value's integer read straight from its bytes where its type holds
// exactly one, else converted.
int64_t IntegerOf(const TQLVVariant& value) {
  const uint8_t* data = value.PData();
  const int32_t size = value.DataSize();
  switch (value.DataType()) {
    case bftSignedInt8: if (size >= 1) return DecodeFixed<int8_t>(data); break;
    case bftSignedInt16: if (size >= 2) return DecodeFixed<int16_t>(data); break;
    case bftSignedInt32: if (size >= 4) return DecodeFixed<int32_t>(data); break;
    case bftSignedInt64: if (size >= 8) return DecodeFixed<int64_t>(data); break;
    case bftUnsignedInt8: if (size >= 1) return DecodeFixed<uint8_t>(data); break;
    case bftUnsignedInt16: if (size >= 2) return DecodeFixed<uint16_t>(data); break;
    case bftUnsignedInt32: if (size >= 4) return DecodeFixed<uint32_t>(data); break;
    default: break;
  }
  return value.AsInt64();
}

// The numbers of `rows` rows in the order `rules` give (equal keys in
// arrival order): `values` holds `width` values a row, a rule's column
// among them; `types` is each sort column's type.
std::vector<uint32_t> SortedRowOrder(const std::deque<TQLVVariant>& values, size_t width, size_t rows,
                                     const std::vector<TSortRule>& rules, const std::vector<TQLVBaseFieldType>& types) {
  std::vector<TMemorySortColumn> columns(rules.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    TMemorySortColumn& c = columns[i];
    c.Rule = rules[i];
    const TQLVBaseFieldType type = types[i];
    const size_t column = c.Rule.Column;
    c.Nulls.resize(rows);
    bool integers = IsIntegerBaseFieldType(type), floats = type == bftDouble || type == bftCurrency;
    for (size_t r = 0; r < rows; ++r) {
      const TQLVVariant& value = values[r * width + column];
      c.Nulls[r] = value.IsNull() ? 1 : 0;
      if (c.Nulls[r] != 0) continue;
      integers = integers && value.IsIntegerDataType();
      floats = floats && value.IsNumericDataType();
    }
    if (c.Rule.TextWidth != 0) {
      c.Kind = TMemorySortColumn::TKind::kText;
      c.Texts = c.Rule.TextWidth == 1
                    ? ColumnSortKeys<char>(values, width, column, c.Nulls, c.Rule.Size, c.Rule.CaseInsensitive)
                    : ColumnSortKeys<char16_t>(values, width, column, c.Nulls, c.Rule.Size, c.Rule.CaseInsensitive);
      c.Prefix = SharedKeyPrefix(c.Texts, c.Nulls);
    } else if (integers) {
      c.Kind = TMemorySortColumn::TKind::kInteger;
      c.Integers.resize(rows);
      for (size_t r = 0; r < rows; ++r)
        if (c.Nulls[r] == 0) c.Integers[r] = IntegerOf(values[r * width + column]);
    } else if (floats) {
      c.Kind = TMemorySortColumn::TKind::kFloat;
      c.Floats.resize(rows);
      for (size_t r = 0; r < rows; ++r)
        if (c.Nulls[r] == 0) c.Floats[r] = values[r * width + column].AsDouble();
    }
  }
  // From sort column `from` on.
  const auto order = [&](uint32_t a, uint32_t b, size_t from) {
    for (size_t i = from; i < columns.size(); ++i) {
      const TMemorySortColumn& c = columns[i];
      const bool nullA = c.Nulls[a] != 0, nullB = c.Nulls[b] != 0;
      int32_t r;
      if (nullA || nullB) {
        r = nullA == nullB ? 0 : (nullA ? -1 : 1);
      } else {
        switch (c.Kind) {
          case TMemorySortColumn::TKind::kText:
            r = c.Texts.Key(a).substr(c.Prefix).compare(c.Texts.Key(b).substr(c.Prefix));
            break;
          case TMemorySortColumn::TKind::kInteger: r = (c.Integers[a] > c.Integers[b]) - (c.Integers[a] < c.Integers[b]); break;
          case TMemorySortColumn::TKind::kFloat: r = (c.Floats[a] > c.Floats[b]) - (c.Floats[a] < c.Floats[b]); break;
          default: r = SortOrder(values[a * width + c.Rule.Column], values[b * width + c.Rule.Column], c.Rule);
        }
      }
      if (r != 0) return c.Rule.Descending ? r > 0 : r < 0;
    }
    // Equal keys keep the order the rows came in.
    return a < b;
  };
  // Most comparisons end at the first key's leading bytes (past those all
  // its keys share), read from beside the row number instead of the key.
  using TEntry = TSortEntry;
  std::vector<TEntry> sorted(rows);
  const TMemorySortColumn& first = columns.front();
  for (size_t r = 0; r < rows; ++r) {
    const bool null = first.Nulls[r] != 0;
    sorted[r] = {null ? 0 : first.Lead(r), static_cast<uint32_t>(r), null ? 0u : 1u};
  }
  const bool leads = first.Kind == TMemorySortColumn::TKind::kText || first.Kind == TMemorySortColumn::TKind::kInteger;
  // An integer's word is the whole key: equal words go on to the next one.
  const bool leadIsKey = first.Kind == TMemorySortColumn::TKind::kInteger;
  if (leadIsKey && columns.size() == 1)
    SortByLeadAlone(sorted, first.Rule.Descending);
  else
    std::sort(sorted.begin(), sorted.end(), [&](const TEntry& a, const TEntry& b) {
      if (leads) {
        if (a.Rank != b.Rank) return first.Rule.Descending ? a.Rank > b.Rank : a.Rank < b.Rank;
        if (a.Rank == 0) return order(a.Row, b.Row, 1);
        if (a.Lead != b.Lead) return first.Rule.Descending ? a.Lead > b.Lead : a.Lead < b.Lead;
        if (leadIsKey) return order(a.Row, b.Row, 1);
      }
      return order(a.Row, b.Row, 0);
    });
  std::vector<uint32_t> numbers(sorted.size());
  for (size_t i = 0; i < sorted.size(); ++i) numbers[i] = sorted[i].Row;
  return numbers;
}

}  // namespace

int64_t SetSortMemoryBound(int64_t bytes) { return gSortMemoryBound.exchange(bytes < 0 ? -1 : bytes); }

bool TQLVRelationalAO::SortsInMemory() const {
  if (!HasResultIndexLists() || FResultIndexLists->FieldNumbers.empty() || FDistinctAlgorithm != adaNone ||
      FKeepOrderIndex || KeepsBestRowsOnly())
    return false;
  for (int32_t fieldNo : FResultIndexLists->FieldNumbers) {
    if (std::find(FResultFieldsOrder.begin(), FResultFieldsOrder.end(), fieldNo) == FResultFieldsOrder.end())
      return false;
    const TQLVBaseFieldType type = AdvancedToBaseFieldType(FieldLink(fieldNo).FieldType);
    if (!IsNumericBaseFieldType(type) && !IsDateTimeBaseFieldType(type) && !IsAnsiSortText(type) &&
        !IsWideSortText(type))
      return false;
  }
  return true;
}

namespace {

// A dataset the kept bytes come from, and one of the operator's fields
// read from it, which tells whether it stands on a row of nulls.
struct TKeptBytesSource {
  TQLVAODataset* Dataset = nullptr;
  int32_t FieldNo = 0;
};

// The operators whose GetFieldValue reads a linked field as it is stored.
bool ReadsLinksAsStored(const TQLVAO& ao) {
  return typeid(ao) == typeid(TQLVAOJoin) || typeid(ao) == typeid(TQLVAOTable);
}

}  // namespace

TQLVAODataset* TQLVRelationalAO::StoredSource(int32_t fieldNo, int32_t& column) const {
  const TQLVRelationalAO* ao = this;
  for (;;) {
    if (!ReadsLinksAsStored(*ao) || fieldNo < 0 || fieldNo >= ao->FieldCount()) return nullptr;
    const TQLVFieldLink& link = ao->FieldLink(fieldNo);
    if (link.IsExpression || link.IsAggregate) return nullptr;
    if (link.Dataset != nullptr) {
      column = link.FieldNo;
      return link.Dataset;
    }
    if (link.AO == nullptr) return nullptr;
    ao = static_cast<const TQLVRelationalAO*>(link.AO);
    fieldNo = link.FieldNo;
  }
}

bool TQLVRelationalAO::StoredSourceNull(int32_t fieldNo) const {
  // As GetFieldValue finds the value.
  for (const TQLVRelationalAO* ao = this;;) {
    const TQLVFieldLink& link = ao->FieldLink(fieldNo);
    if (ao->FAllFieldsNull) return true;
    if (link.Dataset != nullptr) return false;
    if ((ao->FLeftAONull && link.AO == ao->FLeftAO) || (ao->FRightAONull && link.AO == ao->FRightAO)) return true;
    ao = static_cast<const TQLVRelationalAO*>(link.AO);
    fieldNo = link.FieldNo;
  }
}

bool TQLVRelationalAO::StoredSourceMayBeNull(int32_t fieldNo) const {
  // Only an outer join sets a null side; a table's link ends the way.
  for (const TQLVRelationalAO* ao = this;;) {
    if (ao->FAllFieldsNull || !ReadsLinksAsStored(*ao)) return true;
    if (const auto* join = dynamic_cast<const TQLVAOJoin*>(ao); join != nullptr && join->OuterJoin()) return true;
    const TQLVFieldLink& link = ao->FieldLink(fieldNo);
    if (link.Dataset != nullptr) return false;
    if (link.AO == nullptr) return true;
    ao = static_cast<const TQLVRelationalAO*>(link.AO);
    fieldNo = link.FieldNo;
  }
}

size_t TQLVRelationalAO::AppendedRecordSizeFor(std::vector<TKeptBytesColumn>& byteColumns) {
  // Only a table that lays every kept column out as its source does: the
  // record is then what a row stored through Insert would be.
  if (byteColumns.empty() || dynamic_cast<TSortedRowsDataset*>(FResultDataset) != nullptr) return 0;
  for (int32_t fieldNo : FResultFieldsOrder) {
    int32_t column = 0;
    if (StoredSource(fieldNo, column) == FResultDataset) return 0;
  }
  for (TKeptBytesColumn& c : byteColumns)
    if (!FResultDataset->ColumnSlot(c.Position, c.To) || c.To.Type != c.From.Type || c.To.Size != c.From.Size ||
        c.To.Offset < 0)
      return 0;
  const size_t size = FResultDataset->AppendedRecordSize();
  for (const TKeptBytesColumn& c : byteColumns)
    if (static_cast<size_t>(c.To.Offset) + static_cast<size_t>(c.From.Size) > size) return 0;
  return size;
}

void TQLVRelationalAO::FillSortedInMemory() {
  const size_t width = FResultFieldsOrder.size();
  const int64_t bound = SortMemoryBound();
  const std::vector<TSortRule> rules = SortRules();
  std::vector<TQLVBaseFieldType> types;
  for (int32_t fieldNo : FResultIndexLists->FieldNumbers)
    types.push_back(AdvancedToBaseFieldType(FieldLink(fieldNo).FieldType));
  // A column that lies in a source record (through the joins and tables
  // below) is kept as that record's bytes, every other column as a value.
  auto kept = std::make_unique<TKeptRows>();
  std::vector<TKeptBytesColumn>& byteColumns = kept->ByteColumns;
  std::vector<TKeptBytesSource> sources;
  size_t stride = 0;
  for (size_t p = 0; p < width; ++p) {
    TKeptBytesColumn c;
    int32_t column = 0;
    TQLVAODataset* source = StoredSource(FResultFieldsOrder[p], column);
    if (source != nullptr && source != FResultDataset && source->ColumnSlot(column, c.From)) {
      if (IsStringBaseFieldType(c.From.Type)) c.Terminator = IsWideStringBaseFieldType(c.From.Type) ? 2 : 1;
      if (c.From.Size >= c.Terminator) {
        while (c.Source < sources.size() && sources[c.Source].Dataset != source) ++c.Source;
        if (c.Source == sources.size()) sources.push_back({source, FResultFieldsOrder[p]});
        c.Position = static_cast<int32_t>(p);
        c.At = stride;
        stride += 1 + static_cast<size_t>(c.From.Size);
        kept->Where.push_back(static_cast<int32_t>(byteColumns.size()));
        byteColumns.push_back(c);
        continue;
      }
    }
    kept->Where.push_back(-1 - static_cast<int32_t>(kept->ValueColumns.size()));
    kept->ValueColumns.push_back(static_cast<int32_t>(p));
  }
  const std::vector<int32_t>& valueColumns = kept->ValueColumns;
  const size_t valueWidth = valueColumns.size();
  std::deque<TQLVVariant>& values = kept->Values;
  // Into a table that takes rows laid out as its records, each row is kept
  // as its record from the start: the sorted rows are stored from where
  // they lie, not copied into a row of the table's first. The parts of a
  // record no kept column writes are zeroed row by row (`holes`), as is the
  // slot of a null column: no stale byte goes into the table.
  std::vector<std::pair<size_t, size_t>> holes;
  const size_t recordSize = AppendedRecordSizeFor(byteColumns);
  if (recordSize > 0) {
    std::vector<std::pair<size_t, size_t>> slots;
    for (TKeptBytesColumn& c : byteColumns) {
      c.At = static_cast<size_t>(c.To.Offset);
      c.KeptNullBit = c.To.NullBit;
      slots.emplace_back(c.At, c.At + static_cast<size_t>(c.From.Size));
    }
    std::sort(slots.begin(), slots.end());
    size_t at = 0;
    for (const auto& [from, to] : slots) {
      if (from > at) holes.emplace_back(at, from - at);
      at = std::max(at, to);
    }
    if (at < recordSize) holes.emplace_back(at, recordSize - at);
    stride = recordSize;
  }
  // Bytes a file holds in clear are no secret in memory either: neither the
  // kept rows nor a result of only such columns are wiped.
  bool bytesInClear = true;
  for (const TKeptBytesSource& s : sources) bytesInClear = bytesInClear && s.Dataset->RecordsInClear();
  bool rowsInClear = bytesInClear;
  for (int32_t p : valueColumns) {
    int32_t column = 0;
    TQLVAODataset* source = StoredSource(FResultFieldsOrder[static_cast<size_t>(p)], column);
    rowsInClear = rowsInClear && source != nullptr && source != FResultDataset && source->RecordsInClear();
  }
  // A BLOB value read from a table's record goes into the kept rows' own
  // bytes, the value linked to them, through one buffer that serves every
  // row: no engine block of its own for each value.
  struct TBlobValue {
    TQLVAODataset* Source = nullptr;
    int32_t Column = 0;
    int32_t FieldNo = 0;
  };
  std::vector<TBlobValue> blobValues(valueWidth);
  for (size_t v = 0; v < valueWidth; ++v) {
    const int32_t fieldNo = FResultFieldsOrder[static_cast<size_t>(valueColumns[v])];
    int32_t column = 0;
    TQLVAODataset* source = StoredSource(fieldNo, column);
    if (source != nullptr && source != FResultDataset &&
        IsBLOBBaseFieldType(AdvancedToBaseFieldType(FieldLink(fieldNo).FieldType)))
      blobValues[v] = {source, column, fieldNo};
  }
  kept->ValueBytes = std::make_unique<TKeptValueBytes>(rowsInClear);
  TKeptValueBytes& valueBytes = *kept->ValueBytes;
  TQLVValueBuffer blob;
  // As GetFieldValue gives the value; false where only it reads it.
  const auto readBlob = [&](const TBlobValue& b, TQLVVariant& value) {
    if (b.Source == nullptr) return false;
    if (StoredSourceNull(b.FieldNo)) {
      value.Clear(bftUnknown);
      return true;
    }
    int32_t size = 0;
    TQLVBaseFieldType type = bftUnknown;
    if (!b.Source->ReadStoredBLOB(b.Column, blob, size, type)) return false;
    if (size < 0) {
      value.Clear(bftUnknown);
      return true;
    }
    value.Clear(type);
    if (size > 0) {
      // The two zero bytes a read leaves after the value go along.
      uint8_t* at = valueBytes.Take(static_cast<size_t>(size) + 2);
      std::memcpy(at, blob.Data(), static_cast<size_t>(size));
      at[size] = at[size + 1] = 0;
      value.SetData(at, size, type, false);
    }
    return true;
  };
  // Records kept whole take the values' bytes in too when they are stored.
  kept->Bytes = std::make_unique<TKeptByteRows>(stride, recordSize > 0 ? rowsInClear : bytesInClear);
  TKeptByteRows& bytesKept = *kept->Bytes;
  std::vector<const uint8_t*> records(sources.size());
  size_t& rows = kept->Rows;
  int64_t bytes = 0;
  // Each byte column's slot in the result table, where it lies as in the
  // source; else its bytes are stored as a value.
  bool direct = false;
  const auto placeBytes = [this, &byteColumns, &direct, rowsInClear] {
    if (rowsInClear) FResultDataset->TakeRecordsInClear();
    direct = true;
    for (TKeptBytesColumn& c : byteColumns)
      direct = direct && FResultDataset->ColumnSlot(c.Position, c.To) && c.To.Type == c.From.Type &&
               c.To.Size == c.From.Size;
  };
  TQLVVariant cell;
  const auto store = [&](size_t row) {
    FResultDataset->Insert();
    uint8_t* to = direct ? FResultDataset->InsertedRecordBuffer() : nullptr;
    const uint8_t* from = stride == 0 ? nullptr : bytesKept.Row(row);
    for (const TKeptBytesColumn& c : byteColumns) {
      const bool null = c.NullIn(from);
      if (to != nullptr) {
        if (!null) std::memcpy(to + c.To.Offset, c.BytesIn(from), static_cast<size_t>(c.From.Size));
        SetRecordNullBit(to, c.To.NullBit, null);
        continue;
      }
      if (null)
        cell.Clear(bftUnknown);
      else
        cell.SetData(c.BytesIn(from), c.From.Size, c.From.Type, true);
      FResultDataset->SetSpentFieldValue(cell, c.Position);
      cell.Clear(bftUnknown);
    }
    for (size_t v = 0; v < valueWidth; ++v)
      FResultDataset->SetSpentFieldValue(values[row * valueWidth + v], valueColumns[v]);
    FResultDataset->Post();
  };
  for (First(); !ReadEof(); Next()) {
    if (!CheckFilter()) continue;
    if (stride > 0) {
      for (size_t s = 0; s < sources.size(); ++s)
        records[s] = StoredSourceNull(sources[s].FieldNo) ? nullptr : sources[s].Dataset->CurrentRecordBuffer();
      uint8_t* row = bytesKept.Append();
      if (recordSize > 0) {
        for (const auto& [at, size] : holes) std::memset(row + at, 0, size);
        FResultDataset->InitAppendedRecord(row);
      }
      for (const TKeptBytesColumn& c : byteColumns) {
        const uint8_t* record = records[c.Source];
        const bool null = record == nullptr || IsRecordFieldNull(record, c.From.NullBit);
        uint8_t* at = row + c.At;
        if (c.KeptNullBit < 0) {
          *at++ = null ? 1 : 0;
        } else {
          SetRecordNullBit(row, c.KeptNullBit, null);
        }
        if (null) {
          if (c.KeptNullBit >= 0) std::memset(at, 0, static_cast<size_t>(c.From.Size));
          continue;
        }
        const size_t text = static_cast<size_t>(c.From.Size - c.Terminator);
        std::memcpy(at, record + c.From.Offset, text);
        // One or two bytes: stored in place, not through a call per column.
        for (int32_t t = 0; t < c.Terminator; ++t) at[text + static_cast<size_t>(t)] = 0;
      }
      bytes += static_cast<int64_t>(stride);
    }
    for (size_t v = 0; v < valueWidth; ++v) {
      TQLVVariant& value = values.emplace_back();
      if (!readBlob(blobValues[v], value))
        GetFieldValue(value, FResultFieldsOrder[static_cast<size_t>(valueColumns[v])], true, true);
      bytes += kKeptValueOverhead + std::max(value.DataSize(), 0);
    }
    ++rows;
    if (bytes <= bound) continue;
    // Too many to keep: the indexed table sorts them, those kept first.
    FSortInMemory = false;
    OpenResultTable();
    placeBytes();
    for (size_t r = 0; r < rows; ++r) store(r);
    kept.reset();
    int64_t passed = 0;
    for (Next(); !ReadEof(); Next())
      if (CheckFilter()) InsertResultRecord(passed);
    return;
  }
  // The sort reads its columns as values, those kept as bytes linked to
  // them.
  std::deque<TQLVVariant> keys;
  for (size_t r = 0; r < rows; ++r)
    for (const TSortRule& rule : rules) kept->Get(r, rule.Column, keys.emplace_back(), false);
  std::vector<TSortRule> keyRules = rules;
  for (size_t i = 0; i < keyRules.size(); ++i) keyRules[i].Column = i;
  std::vector<uint32_t> order = SortedRowOrder(keys, keyRules.size(), rows, keyRules, types);
  keys.clear();
  if (auto* sorted = dynamic_cast<TSortedRowsDataset*>(FResultDataset)) {
    sorted->Adopt(std::move(kept), std::move(order));
    return;
  }
  if (recordSize > 0) {
    if (rowsInClear) FResultDataset->TakeRecordsInClear();
    // The values go in first, in the rows' order (a BLOB's bytes into the
    // table's BLOB store, its slot into the row); then the rows are the
    // table's records where they lie, or, where it cannot take them so,
    // stored one by one.
    if (valueWidth > 0) {
      for (size_t i = 0; i < rows; ++i) {
        const size_t row = order[i];
        FResultDataset->InsertRecord(bytesKept.Row(row));
        for (size_t v = 0; v < valueWidth; ++v)
          FResultDataset->SetSpentFieldValue(values[row * valueWidth + v], valueColumns[v]);
      }
    }
    if (bytesKept.HandOver(order, [this](TQLVRecordBlocks& records) { return FResultDataset->AdoptRecords(records); }))
      return;
    for (size_t i = 0; i < rows; ++i) {
      FResultDataset->InsertRecord(bytesKept.Row(order[i]));
      FResultDataset->Post();
    }
    return;
  }
  placeBytes();
  constexpr size_t kRowsAhead = 4;
  for (size_t i = 0; i < rows; ++i) {
    if (stride > 0 && i + kRowsAhead < rows) __builtin_prefetch(bytesKept.Row(order[i + kRowsAhead]));
    FetchAhead(values, valueWidth, i, rows, [&order](size_t at) { return size_t{order[at]}; });
    store(order[i]);
  }
}

bool TQLVRelationalAO::PassesFirstRowWindow(int64_t& passed) {
  if (!FTopInside || FFirstRowNo < 0) return true;
  ++passed;
  return passed >= FFirstRowNo;
}

void TQLVRelationalAO::InsertFromValues(const std::vector<std::unique_ptr<TQLVVariant>>& values) {
  FResultDataset->Insert();
  for (size_t p = 0; p < values.size(); ++p) FResultDataset->SetFieldValue(*values[p], static_cast<int32_t>(p));
}

bool TQLVRelationalAO::InsertResultRecord(int64_t& passed) {
  if (FDistinctAlgorithm == adaNone) {
    if (!PassesFirstRowWindow(passed)) return false;
    FResultDataset->Insert();
    if (!FCopiesBytes || FAllFieldsNull || !CopyResultBytes()) StoreResultValues();
    FResultDataset->Post();
    return true;
  }
  if (FDistinctAlgorithm != adaByRecordHash) return false;
  for (size_t p = 0; p < FResultFieldsOrder.size(); ++p)
    GetFieldValue(*FDistinctFieldValues[p], FResultFieldsOrder[p], true, true);
  for (int32_t p = 0; p < FResultFieldCount; ++p)
    FRecordComparison->AddFieldHash(*FDistinctFieldValues[static_cast<size_t>(p)],
                                    FResultFieldsOrder[static_cast<size_t>(p)]);
  // Equal hashes may come from different rows: only equal values make a
  // duplicate.
  if (!IsDistinctRecordByRecordHash() && EqualRowInserted()) return false;
  if (!PassesFirstRowWindow(passed)) {
    // Skipped rows count as seen: later equal rows are duplicates of them.
    FRecordComparison->AddRecordOfCurrentHash(SkippedRowID(FSkippedDistinctRows.size()));
    FSkippedDistinctRows.emplace_back();
    for (int32_t p = 0; p < FResultFieldCount; ++p)
      FSkippedDistinctRows.back().push_back(
          std::exchange(FDistinctFieldValues[static_cast<size_t>(p)], std::make_unique<TQLVVariant>()));
    return false;
  }
  // A value stored into a column of another type (a set operation's right
  // input) no longer matches its own duplicates there: they compare with
  // the row as it came, kept in memory.
  bool converted = false;
  for (int32_t p = 0; p < FResultFieldCount && !converted; ++p) {
    const TQLVVariant& value = *FDistinctFieldValues[static_cast<size_t>(p)];
    converted = !value.IsNull() && value.DataType() != AdvancedToBaseFieldType(
                                                           FieldLink(FResultFieldsOrder[static_cast<size_t>(p)]).FieldType);
  }
  if (converted) {
    FSkippedDistinctRows.emplace_back();
    for (int32_t p = 0; p < FResultFieldCount; ++p) {
      auto copy = std::make_unique<TQLVVariant>();
      copy->Assign(FDistinctFieldValues[static_cast<size_t>(p)].get(), true);
      FSkippedDistinctRows.back().push_back(std::move(copy));
    }
  }
  InsertFromValues(FDistinctFieldValues);
  const TQLVRecordID stored = FResultDataset->Post();
  FRecordComparison->AddRecordOfCurrentHash(converted ? SkippedRowID(FSkippedDistinctRows.size() - 1) : stored);
  for (auto& holder : FDistinctFieldValues) holder->Clear(bftUnknown);
  return true;
}

bool TQLVRelationalAO::EqualRowInserted() {
  TQLVVariant stored;
  for (const TQLVRecordID& id : FRecordComparison->RecordsOfCurrentHash()) {
    bool same = true;
    for (int32_t p = 0; p < FResultFieldCount && same; ++p) {
      const TQLVVariant& candidate = *FDistinctFieldValues[static_cast<size_t>(p)];
      if (id.PageNo <= -2) {
        same = SameRowValue(candidate, *FSkippedDistinctRows[static_cast<size_t>(-(id.PageNo + 2))][static_cast<size_t>(p)]);
      } else {
        FResultDataset->GetRecordFieldValue(id, stored, p);
        same = SameRowValue(candidate, stored);
      }
    }
    if (same) return true;
  }
  return false;
}

void TQLVRelationalAO::CompleteMaterialization() {
  if (HasResultIndexLists() && FActivateIndexAfterMaterialize && !FSortInMemory) {
    const int32_t count = FResultDataset->IndexDefCount();
    if (count != 1) RaiseQLV(11385, msg::SInvalidIndexCount, {count});
    FResultDataset->SetIndexName(FResultDataset->IndexDefName(0));
  }
  const size_t columns = FResultFieldsOrder.size();
  if (FResultFieldCount > 0 && static_cast<size_t>(FResultFieldCount) < columns) {
    std::vector<std::u16string> names;
    for (int32_t p = 0; p < FResultFieldCount; ++p) names.push_back(GetResultFieldName(FResultFieldsOrder[static_cast<size_t>(p)]));
    FResultDataset->SetProjection(names, names);
  }
  if (FApplyTopWillCopyToResultTable && !FTopApplied) {
    // The whole sorted result goes into the INTO table; the operator's own
    // window stays as it was set for a later run.
    const int64_t savedFirst = FFirstRowNo, savedTop = FTopRowCount;
    FFirstRowNo = 1;
    FTopRowCount = FResultDataset->RecordCount();
    try {
      ApplyTopByCopying();
    } catch (...) {
      FFirstRowNo = savedFirst;
      FTopRowCount = savedTop;
      throw;
    }
    FFirstRowNo = savedFirst;
    FTopRowCount = savedTop;
  } else if (FTopApplied && !FTopInside) {
    ApplyTopByCopying();
  }
  FIsMaterialized = true;
  ReleaseInputs(false);
}

void TQLVRelationalAO::ApplyTopByCopying() {
  std::unique_ptr<TQLVAODataset> table = CreateAODataset();
  table->ClearDefinitions();
  if (FApplyTopWillCopyToResultTable) {
    table->SetTemporary(false);
    table->SetInMemory(FResultInMemory);
    table->SetDatabaseName(FResultDatabaseName);
    table->SetTableName(FResultTableName);
  } else {
    table->SetTemporary(true);
    table->SetInMemory(false);
  }
  const std::vector<TQLVAOFieldDef> defs = FResultDataset->VisibleFieldDefs();
  for (const TQLVAOFieldDef& def : defs) table->AddFieldDef(def);
  table->SetCaseInsensitive(FCaseInsensitive);
  table->CreateTable();
  table->Open();
  TQLVVariant value;
  int64_t rowNo = 0, copied = 0;
  for (FResultDataset->First(); !FResultDataset->Eof(); FResultDataset->Next()) {
    if (FTopRowCount >= 0 && copied >= FTopRowCount) break;
    ++rowNo;
    if (FFirstRowNo >= 0 && rowNo < FFirstRowNo) continue;
    table->Insert();
    for (size_t c = 0; c < defs.size(); ++c) {
      FResultDataset->GetFieldValue(value, static_cast<int32_t>(c), false);
      table->SetFieldValue(value, static_cast<int32_t>(c));
    }
    table->Post();
    ++copied;
  }
  SetOwnedResultDataset(std::move(table));
}

void TQLVRelationalAO::FinishMaterialization() {
  FFieldValue.reset();
  FDistinctFieldValues.clear();
  FRecordComparison.reset();
  FSkippedDistinctRows.clear();
}

void TQLVRelationalAO::SaveMaterializationData() {
  FMaterializationDataSaved = true;
  FSavedFieldLinks = FFieldLinks;
}

namespace {

// A run rebinds the links but seldom renames them: a name is copied only
// where it differs, every other member of the link always.
void RestoreLinks(std::vector<TQLVFieldLink>& links, const std::vector<TQLVFieldLink>& saved) {
  if (links.size() != saved.size()) {
    links = saved;
    return;
  }
  for (size_t i = 0; i < saved.size(); ++i) {
    TQLVFieldLink& link = links[i];
    const TQLVFieldLink& from = saved[i];
    for (std::u16string TQLVFieldLink::*name : {&TQLVFieldLink::FieldName, &TQLVFieldLink::DisplayName,
                                                &TQLVFieldLink::OriginalFieldName, &TQLVFieldLink::TableName,
                                                &TQLVFieldLink::TableAlias})
      if (!SameName(link.*name, from.*name)) link.*name = from.*name;
    link.TableNameHidden = from.TableNameHidden;
    link.FieldType = from.FieldType;
    link.FieldPrecision = from.FieldPrecision;
    link.FieldSize = from.FieldSize;
    link.BLOBCompressionAlgorithm = from.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = from.BLOBCompressionMode;
    link.BLOBBlockSize = from.BLOBBlockSize;
    link.AO = from.AO;
    link.Dataset = from.Dataset;
    link.IsHidden = from.IsHidden;
    link.FieldNo = from.FieldNo;
    link.IsExpression = from.IsExpression;
    link.IsAggregate = from.IsAggregate;
    link.Expr = from.Expr;
  }
}

}  // namespace

void TQLVRelationalAO::RestoreMaterializationData() {
  FIsMaterialized = false;
  if (!FIsAOTable && FResultDataset != nullptr && FKeptResultDefs.empty()) FResultDataset->Close();
  RestoreLinks(FFieldLinks, FSavedFieldLinks);
}

}  // namespace qlv
