/*
 * Reads one table as an input of a query, handing its rows on either straight from the source
 * dataset or from a result dataset filled from it. The constructor opens the source and gives a
 * field link to each visible column; Execute then leads to Materialize, which picks one of the two
 * ways and ends in SetLiveState. Where an equality in the filter fits an index, the records are
 * looked up by key instead of scanned, through lookups that FindKeyLookups keeps between runs and
 * a key written to FKeyBuffer. That same state serves the shortcuts for a statement run again and
 * for EXISTS sub-queries. Read locks taken at open belong to a scope of the thread until the table
 * takes them over or the scope ends.
 */
#include "engine/sql/QLVAOTable.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "engine/base/QLVException.h"
#include "engine/components/QLVTable.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/expressions/QLVExprNode.h"
#include "engine/expressions/QLVExprNodeArithmetic.h"
#include "engine/expressions/QLVExprNodeBoolean.h"
#include "engine/expressions/QLVExprNodeComparison.h"
#include "engine/expressions/QLVExprNodeConst.h"
#include "engine/expressions/QLVExprNodeField.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/schema/QLVIndexDefs.h"
#include "engine/sql/QLVSQLMessages.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVVariant.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

constexpr std::u16string_view kOrderByIndexName = u"OrderByIndex";

// `digits` is a minimum width: 0x1F with 4 digits gives "001F", while a value that needs more
// digits is written in full. Eight digits and the terminator are the most a 32-bit value needs
// here, so the buffer holds each width used below.
std::u16string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return AnsiToWide(text);
}

TQLVAOFieldDef Def(std::u16string_view name, TQLVAdvancedFieldType type, int32_t size = 0) {
  TQLVAOFieldDef def;
  def.Name = name;
  def.DataType = type;
  def.Size = size;
  return def;
}

// Joins with semicolons and none at the ends: {"a", "b"} becomes "a;b", and an empty list an empty
// string.
std::u16string JoinNames(const std::vector<std::u16string>& names) {
  std::u16string out;
  for (const std::u16string& name : names) out += (out.empty() ? u"" : u";") + name;
  return out;
}

// The innermost scope of this thread, nullptr outside of one. Scopes chain through FOuter, so they
// must end in the reverse order of their start and on the thread that started them.
thread_local TQLVOpenReadLocks* LOpenReadLocks = nullptr;

}  // namespace

TQLVOpenReadLocks::TQLVOpenReadLocks() : FOuter(LOpenReadLocks) { LOpenReadLocks = this; }

TQLVOpenReadLocks::~TQLVOpenReadLocks() {
  LOpenReadLocks = FOuter;
  // Each table leaves the list as it goes or is taken over.
  for (TQLVAOTable* table : FTables) {
    // Cleared first, so that UnlockTable goes straight to releasing the lock instead of searching
    // the scopes' lists for this table.
    table->FOpenReadLocked = false;
    try {
      table->UnlockTable(false);
    } catch (...) {
      // The statement's own outcome is what its caller hears of.
    }
  }
}

// The source's name, database and mode are set before anything asks it whether it exists or is a
// system table. A system table has no stored records to read: its rows are made by FillTablesList.
// A missing in-memory table is told apart by 11505; other failures to open come out as 10303 with
// the cause's text.
TQLVAOTable::TQLVAOTable(TQLVBaseSession* session, TQLVSQLParams* params, std::string_view databaseName,
                         std::string_view sessionName, std::u16string_view tableName, std::u16string_view tableAlias,
                         bool inMemory, bool requestLive, bool systemTable)
    : TQLVRelationalAO(session, params, nullptr, nullptr, tableName, tableAlias),
      FSourceDataset(CreateAODataset()),
      FInMemory(inMemory || (session != nullptr && session->InMemory())),
      FSessionName(sessionName),
      FDatabaseName(databaseName) {
  FRequestLive = requestLive;
  FIsAOTable = true;
  FResultDataset = FSourceDataset.get();
  TQLVAODataset& source = *FSourceDataset;
  source.SetInMemory(inMemory);
  source.SetDatabaseName(databaseName);
  source.SetSessionName(sessionName);
  source.SetTableName(tableName);
  FSystemTable = systemTable || source.IsSystemTableName();
  if (FSystemTable) {
    FillTablesList();
  } else if (inMemory && !source.GetExists()) {
    RaiseQLV(11505, msg::STableNotExists, {tableName});
  }
  // The read lock is asked for as part of opening, and only inside a TQLVOpenReadLocks scope, for
  // a table that is not a system table and whose dataset works through a TQLVTable.
  TQLVTable* lockedOpen = nullptr;
  if (LOpenReadLocks != nullptr && !FSystemTable) {
    if (auto* tableSource = dynamic_cast<TQLVTableAODataset*>(&source)) lockedOpen = &tableSource->Table();
  }
  if (lockedOpen != nullptr) lockedOpen->SetLockReadOnOpen(true);
  try {
    source.Open();
  } catch (const std::exception& e) {
    RaiseQLV(10303, msg::SCannotOpenTableOrSubQuery,
             {tableName, databaseName, sessionName, inMemory ? "True" : "False", "", e.what()});
  }
  const std::vector<TQLVAOFieldDef> defs = source.VisibleFieldDefs();
  for (size_t c = 0; c < defs.size(); ++c) {
    TQLVFieldLink link;
    link.FieldName = defs[c].Name;
    link.OriginalFieldName = defs[c].Name;
    link.TableName = FTableName;
    link.TableAlias = FTableAlias;
    link.FieldType = defs[c].DataType;
    link.FieldSize = defs[c].Size;
    link.BLOBCompressionAlgorithm = defs[c].BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = defs[c].BLOBCompressionMode;
    link.BLOBBlockSize = defs[c].BLOBBlockSize;
    link.Dataset = FSourceDataset.get();
    // Field numbers count the visible columns from 0, in the order of VisibleFieldDefs.
    link.FieldNo = static_cast<int32_t>(c);
    // Each column starts hidden. A live result refuses a field that is still hidden with 11498, so
    // a selected column has to be unhidden before Materialize.
    link.IsHidden = true;
    AddField(link);
  }
  if (lockedOpen != nullptr) {
    lockedOpen->SetLockReadOnOpen(false);
    // Claimed only after the fields are added: up to here the lock is the cursor's. From here on
    // FTableLocked makes this operator the one to release it, through the scope's end, UnlockTable
    // or SetLiveState.
    if (lockedOpen->ClaimOpenReadLock()) {
      // Listed first: a failed push leaves the lock with the cursor.
      LOpenReadLocks->FTables.reserve(LOpenReadLocks->FTables.size() + 1);
      FTableLocked = true;
      FTableLockedInWriteMode = false;
      FOpenReadLocked = true;
      LOpenReadLocks->FTables.push_back(this);
    }
  }
}

// The order matters. The table leaves the scopes' lists first, or a scope would later unlock a
// destroyed object; the unlock needs the source still there; and the source must let go of the
// filter before either is destroyed. Clearing FResultDataset keeps the base class from seeing a
// pointer to the freed source.
TQLVAOTable::~TQLVAOTable() {
  if (FOpenReadLocked) LeaveOpenReadLocks();
  try {
    UnlockTable(FTableLockedInWriteMode);
  } catch (...) {
    // The table goes either way; a failed unlock must not stop it.
  }
  if (FSourceDataset != nullptr) {
    DetachFilterFromSource();
    if (FResultDataset == FSourceDataset.get()) FResultDataset = nullptr;
    FSourceDataset.reset();
  }
}

TQLVCursor* TQLVAOTable::SourceCursor() const {
  return FSourceDataset != nullptr ? FSourceDataset->Cursor() : nullptr;
}

// Takes only this operator's own filters off the source. A filter that someone else has set there,
// such as a join's, is left in place.
void TQLVAOTable::DetachFilterFromSource() {
  if (FSourceDataset == nullptr) return;
  TQLVExpression* held = FSourceDataset->SQLFilter();
  if (held != nullptr && (held == FFilterExpr || held == FSourceFilter.get())) FSourceDataset->SetSQLFilter(nullptr);
}

// Turns the source dataset itself into a temporary table with one row for each table of the
// database. The list must be read before the definitions are cleared, because the same dataset
// object serves both as the place asked and as the table built.
void TQLVAOTable::FillTablesList() {
  TQLVAODataset& table = *FSourceDataset;
  const TQLVTableInfoArray infos = table.GetTablesInfo();
  // Starting from 1 keeps the two text columns from getting size 0 when there are no tables or no
  // comments.
  size_t nameLength = 1, commentLength = 1;
  for (const TQLVTableInfo& info : infos) {
    nameLength = std::max(nameLength, info.TableName.size());
    commentLength = std::max(commentLength, info.Comment.size());
  }
  table.SetTemporary(true);
  table.SetInMemory(false);
  table.ClearDefinitions();
  for (const TQLVAOFieldDef& def :
       {Def(u"Table Name", aftWideChar, static_cast<int32_t>(nameLength)), Def(u"Creation Date", aftDateTime),
        Def(u"Last Modification Date", aftDateTime),
        Def(u"Last Operation", aftWideChar, MaxTableOperationNameLength()), Def(u"Status", aftChar, 4),
        Def(u"State", aftChar, 8), Def(u"MetaData State", aftChar, 2),
        Def(u"Comment", aftWideChar, static_cast<int32_t>(commentLength))})
    table.AddFieldDef(def);
  // The rows are ordered by an index that must be defined before CreateTable; without order fields
  // they come in the order of `infos`.
  if (!FTablesOrderFields.empty()) {
    table.AddIndexDef(kOrderByIndexName, FTablesOrderFields, FTablesOrderDescending, FTablesOrderFields);
    table.SetIndexName(kOrderByIndexName);
  }
  table.CreateTable();
  table.Open();
  TQLVVariant value;
  for (const TQLVTableInfo& info : infos) {
    table.Insert();
    // One variant serves all columns, so it is cleared before each value; no type or content of
    // the column before carries over.
    const auto put = [&](int32_t column, auto&& set) {
      value.Clear(bftUnknown);
      set();
      table.SetFieldValue(value, column);
    };
    put(0, [&] { value.SetAsWideString(info.TableName); });
    put(1, [&] { value.SetAsTDateTime(info.CreationDate); });
    put(2, [&] { value.SetAsTDateTime(info.TableState.LastModificationDate); });
    put(3, [&] { value.SetAsWideString(AnsiToWide(GetTableOperationName(info.TableState.LastTableOperation))); });
    // The digit counts 4, 8 and 2 match the sizes given to the three aftChar columns above; change
    // them together.
    put(4, [&] { value.SetAsWideString(Hex(info.TableState.TableFailureFlags, 4)); });
    put(5, [&] { value.SetAsWideString(Hex(info.TableState.TableState, 8)); });
    put(6, [&] { value.SetAsWideString(Hex(info.TableState.TableMetaDataState, 2)); });
    put(7, [&] { value.SetAsWideString(info.Comment); });
    table.Post();
  }
}

// ---- Streaming ----

void TQLVAOTable::InternalFirst() {
  // FFillingResult holds only while the base class copies rows into the result. Then the rows come
  // from the source and may be found by key; otherwise the reading starts over on whatever dataset
  // ReadDataset names.
  if (FFillingResult && FSourceDataset != nullptr)
    FirstOfSource();
  else
    ReadDataset()->First();
  SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO();
}

void TQLVAOTable::FirstOfSource() {
  TQLVAODataset& source = *FSourceDataset;
  // A point lookup run again and again: the index finds its record, where
  // the filter would otherwise be evaluated into a set of visible records.
  const int32_t keyIndexID = ChooseKeyLookup(source.SQLFilter(), true);
  // Noted for KeyRerunPossible: only a result filled through a one-column unique key can be
  // refilled by RerunKeyLookup.
  FFilledByKey = keyIndexID != -1;
  if (keyIndexID != -1) {
    source.FindByKey(keyIndexID, FKeyBuffer.Data(), 1, source.SQLFilter());
    return;
  }
  // A lookup by key may still be in force from an earlier run; it has to end before the source can
  // be scanned.
  source.EndFindByKey();
  // Only the operator reads the records while it fills its result: they
  // need not pass through the component one by one.
  if (!source.ScanInRuns()) source.First();
}

void TQLVAOTable::InternalNext() {
  ReadDataset()->Next();
  SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO();
}

// Field nodes of sub-queries that refer to this table read their values from a record buffer. They
// are pointed at the current one after each move, or a correlated sub-query would go on with
// another row's values.
void TQLVAOTable::SetCursorBufferInExternalFieldNodesLinkedToSubQueryAO() {
  if (FExternalFieldNodesLinkedToSubQueryAO.empty() || FSourceDataset == nullptr) return;
  uint8_t* buffer = FSourceDataset->CurrentRecordBuffer();
  if (buffer == nullptr) return;
  for (TQLVExprNode* node : FExternalFieldNodesLinkedToSubQueryAO) node->AssignCursorBuffer(buffer);
}

bool TQLVAOTable::InternalGetEof() { return ReadDataset()->Eof(); }

int64_t TQLVAOTable::InternalGetRecordCount() {
  return FIsMaterialized ? FResultDataset->RecordCount() : ReadDataset()->RecordCount();
}

// ---- Materialization ----

bool TQLVAOTable::IsMaterializationRequired() {
  // A root result is copied unless a live one was requested. TOP, DISTINCT, a named result table
  // or more fields than the source has columns force a copy in any case, as the source cannot show
  // these itself.
  bool required = FIsRootAO && !FRequestLive;
  if (FTopRowCount >= 0 || static_cast<int32_t>(FSourceDataset->VisibleFieldDefs().size()) < FieldCount() ||
      FDistinctApplied || !FResultTableName.empty())
    required = true;
  // A wanted order needs no copy when the source has an index for it. Asking therefore has a side
  // effect: the index found is set on the source here, even if a copy is needed for another
  // reason.
  if (HasResultIndexLists()) {
    const TResultIndexLists& lists = *FResultIndexLists;
    const std::u16string index = FSourceDataset->FindIndex(lists.Fields, lists.AscDesc, lists.CaseIns);
    if (index.empty()) {
      required = true;
    } else {
      FSourceDataset->SetIndexName(index);
      if (!FParametrized) FreeResultIndexLists();
    }
  }
  return required;
}

void TQLVAOTable::CreateResultTable() {
  TQLVRelationalAO::CreateResultTable();
  if (FFilterExpr != nullptr) MoveFilterToSourceDataset();
}

// Splits the filter: the conditions the source can decide go to FSourceFilter, which stays owned
// here while the dataset points to it, and the rest stays in FFilterExpr. If nothing is left,
// FFilterExpr goes, which KeyRerunPossible relies on. A repeated run keeps the split of the first.
void TQLVAOTable::MoveFilterToSourceDataset() {
  if (FRestartMaterialization || FSourceDataset == nullptr) return;
  FSourceFilter = FFilterExpr->ExtractFilterConditionsAssignedToSourceDataset(this);
  if (FSourceFilter != nullptr) FSourceDataset->SetSQLFilter(FSourceFilter.get());
  if (FFilterExpr->IsEmpty()) SetFilter(nullptr);
}

// Ends in one of three ways: a filled result dataset, a sub-query read in place on the source, or
// a live root result, which is the source with a projection and the filter. Each goes through
// SetLiveState, which sets FIsMaterialized, so a second call returns at once.
void TQLVAOTable::Materialize() {
  if (FIsMaterialized) return;
  TQLVAODataset& source = *FSourceDataset;
  source.SetCaseInsensitive(FCaseInsensitive);
  if (!FResultIndexName.empty()) {
    if (!source.IndexDefExists(FResultIndexName))
      RaiseQLV(11667, msg::SOrderByIndexNotExists, {FResultIndexName, FTableName});
    source.SetIndexName(FResultIndexName);
  }
  // Decided on the first run only. A repeated run keeps the decision, since the links and filters
  // have been arranged for it.
  if (!FRestartMaterialization) FMaterializationRequired = IsMaterializationRequired();
  if (FMaterializationRequired) {
    // A repeated run fills the result dataset it already has; a new one is made on the first run,
    // or when the result is still the source itself.
    if (!FRestartMaterialization || FResultDataset == FSourceDataset.get()) {
      SetOwnedResultDataset(CreateAODataset());
      FResultDataset->SetCaseInsensitive(FCaseInsensitive);
    }
    // Run on success and on failure alike, and before SetLiveState, which may destroy the source.
    // Otherwise the source would stay in its lookup by key, and InternalFirst would go on treating
    // the operator as filling.
    const auto filled = [this] {
      FFillingResult = false;
      if (FSourceDataset != nullptr) FSourceDataset->EndFindByKey();
    };
    try {
      FFillingResult = true;
      TQLVRelationalAO::Materialize();
    } catch (...) {
      filled();
      // Also after a failure: this releases the table lock and, for a statement without
      // parameters, the source and its filters.
      SetLiveState(false);
      throw;
    }
    filled();
    SetLiveState(false);
    return;
  }
  if (FSubQuery) {
    if (FFilterExpr != nullptr) source.SetSQLFilter(FFilterExpr);
    // Any index that fits will do here, unique or not: the filter goes along with the lookup, and
    // the sub-query may read more than one record.
    const int32_t keyIndexID = ChooseKeyLookup(FFilterExpr, false);
    if (keyIndexID != -1) {
      source.FindByKey(keyIndexID, FKeyBuffer.Data(), 1, FFilterExpr);
    } else {
      source.EndFindByKey();
      source.First();
    }
    SetLiveState(true);
    return;
  }
  // All result fields are checked before the projection is set, so a bad field raises its error
  // while the source still shows its own columns.
  for (int32_t p = 0; p < FResultFieldCount; ++p) {
    const int32_t fieldNo = FResultFieldsOrder[static_cast<size_t>(p)];
    const TQLVFieldLink& link = FieldLink(fieldNo);
    if (link.IsHidden)
      RaiseQLV(11498, msg::SCannotAccessHiddenField, {link.TableName, link.FieldName, link.DisplayName, fieldNo});
    if (link.DisplayName.empty()) RaiseQLV(11500, msg::SEmptyFieldDisplayName, {link.TableName, link.FieldName, fieldNo});
  }
  if (FResultFieldCount > 0) {
    std::vector<std::u16string> fields, aliases;
    for (int32_t p = 0; p < FResultFieldCount; ++p) {
      const TQLVFieldLink& link = FieldLink(FResultFieldsOrder[static_cast<size_t>(p)]);
      fields.push_back(link.FieldName);
      aliases.push_back(link.DisplayName);
    }
    FResultDataset->First();
    FResultDataset->SetProjection(fields, aliases);
  }
  if (FFilterExpr != nullptr) source.SetSQLFilter(FFilterExpr);
  source.DropVisibleRecords();
  source.First();
  SetLiveState(true);
}

void TQLVAOTable::Execute(bool isRootAO) {
  // The shortcut needs a last run that KeyRerunPossible approved and a restart asked for by the
  // caller. When RerunKeyLookup returns false, the whole run follows.
  if (isRootAO && FIsRootAO && FKeyRerun && FRestartMaterialization && RerunKeyLookup()) return;
  // Both flags are cleared before the run, so one that throws leaves the shortcut off;
  // FirstOfSource sets FFilledByKey again during the run.
  FKeyRerun = false;
  FFilledByKey = false;
  TQLVRelationalAO::Execute(isRootAO);
  FKeyRerun = isRootAO && KeyRerunPossible();
}

// True only if the last result was nothing but byte copies of source columns for a record found by
// key. A remaining filter, TOP, DISTINCT, an order, a named result table or a link to an outer
// query each rule it out, because RerunKeyLookup does none of that work. The counts must agree
// too: three result fields need three copies and three entries in the plan's Sources.
bool TQLVAOTable::KeyRerunPossible() const {
  if (!FParametrized || !FMaterializationDataSaved || !FIsMaterialized || FLive || !FMaterializationRequired ||
      !FFilledByKey || !FCopiedBytes || FFilterExpr != nullptr || FSourceDataset == nullptr ||
      FResultDataset == nullptr || FResultDataset == FSourceDataset.get() || FKeptResultDefs.empty() ||
      !FResultTableName.empty() || IsTopSpecified() || FDistinctApplied || HasResultIndexLists() || FSortInMemory ||
      !FResultIndexName.empty() || FSubQuery || !FExternalFieldNodes.empty() ||
      !FExternalFieldNodesLinkedToSubQueryAO.empty() ||
      FResultFieldCount != static_cast<int32_t>(FResultFieldsOrder.size()) ||
      FByteCopies.size() != FResultFieldsOrder.size() || FByteCopyPlan.Sources.size() != FByteCopies.size())
    return false;
  for (const TByteCopy& copy : FByteCopies)
    if (copy.Source != FSourceDataset.get()) return false;
  TQLVExpression* filter = FSourceDataset->SQLFilter();
  return filter != nullptr && filter == FSavedSourceDatasetFilter;
}

// Refills the kept result table with the at most one record that the new parameter values select.
// False means that the caller must make the whole run.
bool TQLVAOTable::RerunKeyLookup() {
  TQLVAODataset& source = *FSourceDataset;
  TQLVAODataset& result = *FResultDataset;
  TQLVExpression* filter = source.SQLFilter();
  if (filter == nullptr || filter != FSavedSourceDatasetFilter || FKeptResultDefs.empty() || !result.Active())
    return false;
  // A table restructured since, or a result table made anew, takes the
  // whole run.
  if (!(FByteCopyPlan.Result == result.LayoutStamp())) return false;
  const TQLVLayoutStamp from = source.LayoutStamp();
  for (const TQLVLayoutStamp& stamp : FByteCopyPlan.Sources)
    if (!(stamp == from)) return false;
  const int32_t keyIndexID = ChooseKeyLookup(filter, true);
  // Emptying the table comes last, after all other checks, so the old rows stay when the layout
  // has changed or no key can be written.
  if (keyIndexID == -1 || !result.EmptyKeptTable()) return false;
  // Not materialized while the table is being refilled; SetLiveState sets it again on both ways
  // out.
  FIsMaterialized = false;
  try {
    source.FindByKey(keyIndexID, FKeyBuffer.Data(), 1, filter);
    // No loop is needed: the index has one column and is unique or primary. No record leaves the
    // result empty.
    if (!source.Eof()) {
      result.Insert();
      if (!CopyResultBytes()) {
        // The table takes this row through its component: value by value.
        TQLVVariant value;
        for (size_t p = 0; p < FByteCopies.size(); ++p) {
          source.GetFieldValue(value, FByteCopyPlan.FieldNos[p], false);
          result.SetSpentFieldValue(value, static_cast<int32_t>(p));
          value.Clear(bftUnknown);
        }
      }
      result.Post();
    }
  } catch (...) {
    // After a failure the next run is a whole one, whatever state the result table was left in.
    FKeyRerun = false;
    source.EndFindByKey();
    SetLiveState(false);
    throw;
  }
  source.EndFindByKey();
  SetLiveState(false);
  return true;
}

// Holds once a parametrized sub-query has had an ordinary run in place on its source. The probes
// use FSourceDataset without a check, so ask this first.
bool TQLVAOTable::CanProbeExists() const {
  return FSubQuery && FParametrized && FMaterializationDataSaved && FIsMaterialized && FLive &&
         !FMaterializationRequired && !IsTopSpecified() && FFilterExpr != nullptr && FSourceDataset != nullptr &&
         FResultDataset == FSourceDataset.get();
}

// Answers EXISTS without a run; nullopt means that the probe cannot tell and an ordinary run must.
std::optional<bool> TQLVAOTable::ProbeExists() {
  TQLVAODataset& source = *FSourceDataset;
  // A run sets its filter on the source as it goes: another one there
  // (the run's was taken off) leaves the answer to a run.
  if (source.SQLFilter() != FFilterExpr) return std::nullopt;
  const int32_t keyIndexID = ChooseKeyLookup(FFilterExpr, false);
  if (keyIndexID == -1) return std::nullopt;
  // EXISTS asks only whether a record passes: where the key decides that
  // alone, the index tells without reading a record.
  if (FKeyLookupDecides[FKeyLookupTaken]) return source.HasKeyRecord(keyIndexID, FKeyBuffer.Data(), 1);
  source.FindByKey(keyIndexID, FKeyBuffer.Data(), 1, FFilterExpr);
  return !source.Eof();
}

// Collects the pairs of an equality in the filter and an index it can use, and makes sure that the
// key buffer is large enough. False means there is no such pair. The pairs are kept until the
// index definitions or their edition, the filter, its conjuncts or `oneColumnUnique` change.
bool TQLVAOTable::FindKeyLookups(TQLVExpression* filter, bool oneColumnUnique) {
  TQLVAODataset& source = *FSourceDataset;
  TQLVCursor* cursor = source.Cursor();
  if (filter == nullptr || filter->RootExprNode() == nullptr || cursor == nullptr) return false;
  const TQLVIndexDefs* lookup = source.KeyLookupIndexes();
  if (lookup == nullptr) return false;
  TQLVExprNode* root = filter->RootExprNode();
  // Only AND may be taken apart: each of its conjuncts must hold, so the records matching one
  // equality include all that can pass. Under OR, a lookup by one branch would lose the records of
  // the other, so any other root counts as a single condition.
  const bool conjunction = root->DataOperator() == doAND && dynamic_cast<TQLVExprNodeBoolean*>(root) != nullptr;
  // The conjuncts as they were when the lookups were found, compared in
  // place: a correlated sub-query asks once per outer row.
  bool sameConjuncts = conjunction ? FKeyLookupConjuncts.size() == static_cast<size_t>(root->ChildrenCount())
                                   : FKeyLookupConjuncts.size() == 1 && FKeyLookupConjuncts[0] == root;
  for (size_t i = 0; conjunction && sameConjuncts && i < FKeyLookupConjuncts.size(); ++i)
    sameConjuncts = FKeyLookupConjuncts[i] == root->Child(static_cast<int32_t>(i));
  // Which equality may serve which index follows from the condition's
  // shape and the indexes alone: found on the first run, tried on each.
  if (lookup != LKeyLookupIndexes || lookup->Edition() != FKeyLookupEdition || filter != LKeyLookupFilter ||
      oneColumnUnique != FKeyLookupOneColumnUnique || !sameConjuncts) {
    FConjuncts.assign(1, root);
    if (conjunction) {
      FConjuncts.clear();
      for (int32_t i = 0; i < root->ChildrenCount(); ++i) FConjuncts.push_back(root->Child(i));
    }
    FKeyLookups.clear();
    FKeyLookupDecides.clear();
    FKeyLookupOperands.clear();
    for (TQLVExprNode* node : FConjuncts) {
      auto* comparison = dynamic_cast<TQLVExprNodeComparison*>(node);
      if (comparison == nullptr) continue;
      for (int32_t x = 0; x < lookup->Count(); ++x) {
        const TQLVIndexDef* index = lookup->GetIndexDef(x);
        if (index == nullptr || !comparison->IsEqualityOn(*index)) continue;
        // For callers that take a single record: only a one-column index that is unique or primary
        // gives at most one per key.
        if (oneColumnUnique && (index->ColumnCount() != 1 || (index->FUnique == 0 && index->FPrimary == 0))) continue;
        FKeyLookups.emplace_back(comparison, index);
        // FKeyLookups, FKeyLookupDecides and FKeyLookupOperands run in parallel, and
        // FKeyLookupTaken is a position in all three. An entry decides alone only if the filter
        // has no other conjunct.
        FKeyLookupDecides.push_back(FConjuncts.size() == 1 && comparison->IsExactEqualityOn(*index));
        comparison->EqualityOperands(FKeyLookupOperands.emplace_back());
      }
    }
    LKeyLookupIndexes = lookup;
    LKeyLookupFilter = filter;
    FKeyLookupOneColumnUnique = oneColumnUnique;
    FKeyLookupEdition = lookup->Edition();
    FKeyLookupConjuncts = FConjuncts;
    // Must follow the filling of the lists, as it plans from their first entry.
    PlanOuterKeyTerm();
  }
  if (FKeyLookups.empty()) return false;
  // The buffer is kept from run to run and replaced only when the cursor's records have become
  // larger.
  if (FKeyBuffer.Empty() || FKeyBufferSize < cursor->RecordBufferSize()) {
    FKeyBuffer = cursor->AllocateRecordBuffer();
    FKeyBufferSize = cursor->RecordBufferSize();
  }
  return true;
}

// Writes the key of the first lookup whose value can be written now to FKeyBuffer and returns its
// index's ID. Lookups are tried in the order of the conjuncts, and for each in the order of the
// indexes. After -1, FKeyLookupTaken lies past the end and must not be used.
int32_t TQLVAOTable::ChooseKeyLookup(TQLVExpression* filter, bool oneColumnUnique) {
  if (!FindKeyLookups(filter, oneColumnUnique)) return -1;
  for (FKeyLookupTaken = 0; FKeyLookupTaken < FKeyLookups.size(); ++FKeyLookupTaken) {
    if (TQLVExprNodeComparison::WriteEqualityKey(FKeyLookupOperands[FKeyLookupTaken], FKeyBuffer.Data()))
      return FKeyLookups[FKeyLookupTaken].second->ObjectID();
  }
  return -1;
}

// Writes the value side of the first lookup as postfix steps, so that OuterKeyValue can compute it
// from the outer row: a * 2 - 1 becomes a, 2, doMUL, 1, doSUB. This is done only where that lookup
// decides the filter alone. Anything but placeholders, constants and two-operand +, - and * leaves
// the plan empty.
void TQLVAOTable::PlanOuterKeyTerm() {
  FOuterKeyTerm.clear();
  if (FKeyLookups.empty() || !FKeyLookupDecides[0] || FKeyLookupOperands[0].Value == nullptr) return;
  // A leaf is added only while there are fewer than 15 steps, so there are at most 15 leaves and
  // the 16-entry stack in OuterKeyValue has room for them.
  constexpr size_t kLongestTerm = 15;
  bool shaped = true;
  const auto plan = [&](const auto& self, TQLVExprNode* node) -> void {
    if (!shaped || FOuterKeyTerm.size() >= kLongestTerm) {
      shaped = false;
      return;
    }
    auto outer = std::find(FExternalConstNodes.begin(), FExternalConstNodes.end(), node);
    if (outer != FExternalConstNodes.end()) {
      // The column of the outer row the placeholder stands for.
      const size_t at = static_cast<size_t>(outer - FExternalConstNodes.begin());
      if (at < FExternalFieldNodes.size())
        FOuterKeyTerm.push_back({FExternalFieldNodes[at], doEQ});
      else
        shaped = false;
      return;
    }
    if (ExactNodeCast<TQLVExprNodeConst>(node) != nullptr) {
      // The operator of a leaf is never read; doEQ only fills the place.
      FOuterKeyTerm.push_back({node, doEQ});
      return;
    }
    auto* arithmetic = ExactNodeCast<TQLVExprNodeArithmetic>(node);
    const TQLVDataOperator op = arithmetic != nullptr ? arithmetic->DataOperator() : doEQ;
    if (arithmetic == nullptr || arithmetic->ChildrenCount() != 2 || (op != doADD && op != doSUB && op != doMUL)) {
      shaped = false;
      return;
    }
    self(self, arithmetic->Child(0));
    self(self, arithmetic->Child(1));
    // A step without a leaf is an operator. It comes after both operands, as the evaluation takes
    // them from the stack.
    FOuterKeyTerm.push_back({nullptr, op});
  };
  plan(plan, FKeyLookupOperands[0].Value);
  // A plan broken off halfway would give a wrong key, so it is dropped whole.
  if (!shaped) FOuterKeyTerm.clear();
}

// Runs the postfix steps on a small stack. With a = 5, the steps a, 2, doMUL, 1, doSUB give 10 and
// then 9. False leaves `value` untouched.
bool TQLVAOTable::OuterKeyValue(int64_t& value) const {
  // Two integers meet in 64 bits when either has them, else in 32, and
  // wrap there, as the expression's own arithmetic does; any other type
  // or a null is left to the expression.
  struct TTerm {
    int64_t Value;
    bool Wide;
  };
  TTerm stack[16];
  size_t depth = 0;
  for (const TKeyTermStep& step : FOuterKeyTerm) {
    if (step.Leaf != nullptr) {
      const TQLVVariant* v = step.Leaf->GetDataValue();
      if (v == nullptr || v->IsNull() || depth == std::size(stack)) return false;
      if (v->DataType() == bftSignedInt32)
        stack[depth++] = {v->AsInteger(), false};
      else if (v->DataType() == bftSignedInt64)
        stack[depth++] = {v->AsInt64(), true};
      else
        return false;
      continue;
    }
    if (depth < 2) return false;
    // The right operand was pushed last and comes off first; for doSUB the order counts.
    const TTerm right = stack[--depth];
    TTerm& left = stack[depth - 1];
    // Unsigned arithmetic wraps where signed overflow would be undefined. The low 32 bits are
    // right for all three operators, so two 32-bit operands are computed in 64 bits and cut:
    // 2147483647 + 1 gives -2147483648, but 2147483648 if either operand is 64-bit.
    const uint64_t a = static_cast<uint64_t>(left.Value), b = static_cast<uint64_t>(right.Value);
    const uint64_t r = step.Operator == doADD ? a + b : step.Operator == doSUB ? a - b : a * b;
    left.Wide = left.Wide || right.Wide;
    left.Value = left.Wide ? static_cast<int64_t>(r) : static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(r)));
  }
  if (depth != 1) return false;
  value = stack[0].Value;
  return true;
}

// Like ProbeExists, but computes the key straight from the outer row's fields, without using the
// placeholder constants in the filter. It handles only the first lookup with an integer key;
// nullopt leaves the question to another way.
std::optional<bool> TQLVAOTable::ProbeExistsByOuterKey() {
  TQLVAODataset& source = *FSourceDataset;
  if (source.SQLFilter() != FFilterExpr || !FindKeyLookups(FFilterExpr, false) || FOuterKeyTerm.empty())
    return std::nullopt;
  const TQLVExprNodeComparison::TQLVEqualityOperands& operands = FKeyLookupOperands[0];
  int64_t key = 0;
  // The key goes into the field's column in a record buffer, which is the form HasKeyRecord is
  // given it in.
  if (operands.Field == nullptr || operands.Field->Cursor() == nullptr || !OuterKeyValue(key) ||
      !operands.Field->Cursor()->SetIntegerFieldValue(key, operands.Field->FieldNo(), FKeyBuffer.Data()))
    return std::nullopt;
  FKeyLookupTaken = 0;
  return source.HasKeyRecord(FKeyLookups[0].second->ObjectID(), FKeyBuffer.Data(), 1);
}

// Ends every way through Materialize and RerunKeyLookup. A live result points its field links at
// the dataset; a copied one no longer needs the table, so its lock goes and, without parameters,
// the source too.
void TQLVAOTable::SetLiveState(bool live) {
  if (live) {
    FLive = true;
    if (FParametrized && !FMaterializationDataSaved) SaveMaterializationData();
    for (int32_t p = 0; p < FResultFieldCount; ++p) {
      TQLVFieldLink& link = MutableFieldLink(FResultFieldsOrder[static_cast<size_t>(p)]);
      link.AO = nullptr;
      link.Dataset = FResultDataset;
      // The projection numbers the selected columns anew: for c, a out of a table (a, b, c), c
      // goes from 2 to 0. A sub-query has no projection and keeps the source's numbers.
      if (!FSubQuery) link.FieldNo = p;
    }
  } else {
    FLive = false;
    // The table may still be listed in a scope of open read locks. With FTableLocked cleared, the
    // scope's own UnlockTable later finds nothing to release.
    if (FTableLocked && FSourceDataset != nullptr) {
      FSourceDataset->UnlockTable(FTableLockedInWriteMode);
      FTableLocked = false;
    }
    // A parametrized statement keeps the source and filters for its next run. Otherwise the source
    // goes before the filters, so it never holds a pointer to a destroyed one.
    if (!FParametrized) {
      DetachFilterFromSource();
      FSourceDataset.reset();
      FSourceFilter.reset();
      SetFilter(nullptr);
    }
  }
  FIsMaterialized = true;
}

void TQLVAOTable::SaveMaterializationData() {
  TQLVRelationalAO::SaveMaterializationData();
  if (FSourceDataset != nullptr) FSavedSourceDatasetFilter = FSourceDataset->SQLFilter();
}

void TQLVAOTable::RestoreMaterializationData() {
  TQLVRelationalAO::RestoreMaterializationData();
  // A copied result is closed before the next run unless its table is kept to be emptied and
  // filled again.
  if (!FLive && FResultDataset != nullptr && FResultDataset != FSourceDataset.get() && FKeptResultDefs.empty())
    FResultDataset->Close();
  if (FSourceDataset == nullptr) return;
  // A sub-query read in place sets its filter on the source again as it
  // runs: set here too, the filter would be fitted to the cursor twice.
  if (FSubQuery && !FMaterializationRequired && FFilterExpr != nullptr && FSavedSourceDatasetFilter == FFilterExpr &&
      FSourceDataset->SQLFilter() == FFilterExpr)
    return;
  FSourceDataset->SetSQLFilter(FSavedSourceDatasetFilter);
  FSourceDataset->DropVisibleRecords();
}

void TQLVAOTable::SetRestartMaterialization(bool value) {
  TQLVRelationalAO::SetRestartMaterialization(value);
  // The records that passed the filter in the last run need not pass with new parameter values, so
  // that set is not carried over.
  if (FSourceDataset != nullptr) FSourceDataset->DropVisibleRecords();
}

void TQLVAOTable::CollectExpressions(std::vector<TExpressionOwner>& out, bool withFieldLinks) {
  TQLVRelationalAO::CollectExpressions(out, withFieldLinks);
  if (FSourceDataset == nullptr) return;
  // The part of the filter moved to the source is reachable only through the dataset. When the
  // source holds FFilterExpr itself, it is not added here.
  TQLVExpression* sourceFilter = FSourceDataset->SQLFilter();
  if (sourceFilter != nullptr && sourceFilter != FFilterExpr) out.push_back({sourceFilter, this});
}

// ---- Order, locks, names ----

void TQLVAOTable::SetOrderBy(const std::vector<TQLVSortSpecification>& orderBySpecs,
                             std::u16string_view orderByIndex) {
  // The list of tables gets its order from an index built with it, not from a sort of the result.
  if (!FSystemTable) {
    TQLVRelationalAO::SetOrderBy(orderBySpecs, orderByIndex);
    return;
  }
  std::vector<std::u16string> fields, descending;
  for (const TQLVSortSpecification& spec : orderBySpecs) {
    std::u16string name = spec.ColumnName;
    // Column numbers count from 1 in the select list: ORDER BY 2 takes the result field at
    // position 1. A number past the last result field raises 11666.
    if (spec.ColumnNumber >= 1) {
      const int32_t index = spec.ColumnNumber - 1;
      if (index >= FResultFieldCount) RaiseQLV(11666, msg::SInvalidOrderByFieldNo, {index, FResultFieldCount});
      name = FieldLink(FResultFieldsOrder[static_cast<size_t>(index)]).FieldName;
    }
    fields.push_back(name);
    if (spec.Descending) descending.push_back(name);
  }
  // An open table takes no new index: the list is made again with it.
  FTablesOrderFields = JoinNames(fields);
  FTablesOrderDescending = JoinNames(descending);
  FSourceDataset->Close();
  // FillTablesList left the dataset temporary and not in memory. Both settings and the database
  // are put back first, because it begins by asking this dataset for the tables.
  FSourceDataset->SetTemporary(false);
  FSourceDataset->SetInMemory(FInMemory);
  FSourceDataset->SetDatabaseName(FDatabaseName);
  FillTablesList();
  // The index already gives the order; lists left here would make Materialize look for another
  // index or make a copy.
  FreeResultIndexLists();
}

// Only takes the table off the lists; the lock stays and FTableLocked with it. The outer scopes
// are searched too, as the table may have been opened in one of them.
void TQLVAOTable::LeaveOpenReadLocks() noexcept {
  FOpenReadLocked = false;
  for (TQLVOpenReadLocks* scope = LOpenReadLocks; scope != nullptr; scope = scope->FOuter) {
    std::erase(scope->FTables, this);
  }
}

void TQLVAOTable::LockTable(bool writeMode) {
  // The lock taken at open passes to this operator: a read request then finds it held and returns,
  // and the end of the scope no longer releases it.
  if (FOpenReadLocked) LeaveOpenReadLocks();
  if (FTableLocked && FTableLockedInWriteMode == writeMode) return;
  // Run again, the copy of the last run is the result: the table read is
  // still the source, and one lock for the statement spares every move
  // through it a lock of its own.
  TQLVAODataset* dataset = FSourceDataset != nullptr ? FSourceDataset.get() : FResultDataset;
  if (dataset == nullptr || !dataset->HasCursor() || dataset->IsTemporaryTable()) return;
  // A lock of the other mode is released before the new one is taken, so the two are never held
  // together.
  if (FTableLocked) UnlockTable(FTableLockedInWriteMode);
  dataset->LockTable(writeMode);
  FTableLocked = true;
  FTableLockedInWriteMode = writeMode;
}

// The argument is ignored: the lock is released in the mode it was taken in, as noted in
// FTableLockedInWriteMode.
void TQLVAOTable::UnlockTable(bool) {
  if (FOpenReadLocked) LeaveOpenReadLocks();
  if (!FTableLocked) return;
  TQLVAODataset* dataset = FSourceDataset != nullptr ? FSourceDataset.get() : FResultDataset;
  // Cleared before the call, so an unlock that throws is not tried again by the destructor.
  FTableLocked = false;
  if (dataset != nullptr && dataset->HasCursor()) dataset->UnlockTable(FTableLockedInWriteMode);
}

void TQLVAOTable::CollectTablesRead(std::vector<TTableRead>& out) const {
  out.push_back({FTableName, FDatabaseName, FSessionName, FInMemory});
}

void TQLVAOTable::ResetRootAOCursorInResultDataset() {
  if (!FIsRootAO) return;
  TQLVAODataset* dataset = FIsMaterialized && FResultDataset != nullptr ? FResultDataset : FSourceDataset.get();
  if (dataset != nullptr) dataset->ResetHandle();
  // Without the kept definitions RerunKeyLookup refuses, and the next run does not refill the old
  // result table by that shortcut.
  FKeptResultDefs.clear();
}

}  // namespace qlv
