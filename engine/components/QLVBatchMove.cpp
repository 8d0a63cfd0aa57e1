/*
 * Execute opens both datasets, builds the field map and side tables, and lets RunLoop drive
 * ProcessRecord once per source record. ProcessRecord picks insert, edit or delete by Mode,
 * CopyValues carries the fields across, and PostOrCount stores the result. Refused records end up
 * in HandleProblem or HandleKeyViolation, which either raise or count the record and go on. The
 * running counts are snapshotted at each commit and restored at each rollback. Field map and side
 * tables live only for the length of one Execute, whose scope guard clears them before any dataset
 * closes.
 */
#include "engine/components/QLVBatchMove.h"

#include <exception>

#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVTable.h"
#include "engine/components/QLVTableSupport.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVCursor.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// A mapping line's destination and source names: the text before and after
// the first "=" (the source at most 255 characters), or the line for both.
std::pair<std::string, std::string> MappingNames(const std::string& line) {
  // Nothing is trimmed: "Total=Amount" gives Total and Amount, and "A=B=C" gives A and "B=C", as
  // only the first "=" splits.
  const size_t equals = line.find('=');
  if (equals == std::string::npos) return {line, line};
  return {line.substr(0, equals), line.substr(equals + 1, 255)};
}

bool IsBlob(const TField& field) { return dynamic_cast<const TBlobField*>(&field) != nullptr; }

// Large integers go through the 64-bit accessors and all other types through a variant;
// ValueSurvived compares along the same split.
void AssignValue(const TField& source, TField& dest) {
  if (dest.DataType() == ftLargeint) {
    if (!source.IsNull()) dest.SetAsLargeInt(source.AsLargeInt());
    return;
  }
  dest.SetAsVariant(source.AsVariant());
}

// Whether `dest` reads back what `source` holds.
bool ValueSurvived(const TField& source, const TField& dest) {
  if (dest.DataType() == ftLargeint) return source.IsNull() || source.AsLargeInt() == dest.AsLargeInt();
  // Blob contents are not compared, so a blob altered by the copy does not count as a problem.
  if (IsBlob(source) || IsBlob(dest)) return true;
  return source.AsVariant() == dest.AsVariant();
}

// Appends a record of `values`' fields, by position, to `table`.
void WriteSideRecord(TQLVTable* table, TDataSet& values) {
  // A null table means no side table was asked for, so callers need not check. Errors raised here
  // are not caught by the move's record handlers and end the move.
  if (table == nullptr) return;
  table->Insert();
  const std::vector<TField*>& from = values.Fields();
  const std::vector<TField*>& to = table->Fields();
  for (size_t i = 0; i < from.size() && i < to.size(); ++i) AssignValue(*from[i], *to[i]);
  table->Post();
}

void CopyFieldDefinitions(TQLVDataSet& source, TQLVTable& dest) {
  source.FieldDefs().Update();
  dest.FieldDefs().Clear();
  for (int32_t i = 0; i < source.FieldDefs().Count(); ++i) {
    const TFieldDef& def = source.FieldDefs().Items(i);
    dest.FieldDefs().Add(def.Name, def.DataType, def.Size, def.Required);
  }
  dest.AdvFieldDefs().Assign(source.AdvFieldDefs());
}

}  // namespace

TQLVBatchMove::TQLVBatchMove(TComponent* owner) : TComponent(owner) {}

// Going through the setters withdraws the free notifications, so neither dataset is left pointing
// at a dead component.
TQLVBatchMove::~TQLVBatchMove() {
  Destroying_();
  SetSource(nullptr);
  SetDestination(nullptr);
}

void TQLVBatchMove::SetDestination(TQLVTable* value) {
  if (FDestination == value) return;
  if (FDestination != nullptr) RemoveFreeNotification(FDestination);
  FDestination = value;
  if (FDestination != nullptr) FreeNotification(FDestination);
}

void TQLVBatchMove::SetSource(TQLVDataSet* value) {
  if (FSource == value) return;
  if (FSource != nullptr) RemoveFreeNotification(FSource);
  FSource = value;
  if (FSource != nullptr) FreeNotification(FSource);
}

// A dataset freed before the move is run clears its pointer here, and Execute then reports invalid
// parameters instead of using it.
void TQLVBatchMove::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation != opRemove) return;
  if (component == FSource) FSource = nullptr;
  if (component == FDestination) FDestination = nullptr;
}

// ---------------------------------------------------------------- transactions

bool TQLVBatchMove::InTransaction() const {
  return FDestination->Database() != nullptr && FDestination->Database()->InTransaction();
}

void TQLVBatchMove::Commit(bool flush) {
  FDestination->Database()->Commit(flush);
  // Taken only once the database commit has returned, so a failed commit leaves the older snapshot
  // for Rollback.
  FCommitted = FCounts;
}

void TQLVBatchMove::Rollback() {
  // A record half made must not outlive the records it was read among.
  if (FDestination->State() == dsInsert || FDestination->State() == dsEdit) FDestination->Cancel();
  FDestination->Database()->Rollback();
  FCounts = FCommitted;
}

// ---------------------------------------------------------------- the move

void TQLVBatchMove::Execute() {
  // The casts bring both pointers to their common base so that they can be compared; one dataset
  // cannot be both ends of a move.
  if (FDestination == nullptr || FSource == nullptr ||
      static_cast<TDataSet*>(FDestination) == static_cast<TDataSet*>(FSource))
    DatabaseError(msg::SBatchMoveInvalidParameters, this);
  // RunLoop divides by CommitCount to find its commit points, so zero must not get through.
  if (UseTransactions && CommitCount < 1) DatabaseError(msg::SBatchMoveInvalidCommitCount, this);
  TQLVTable& dest = *FDestination;
  TQLVDataSet& source = *FSource;
  const bool sourceWasOpen = source.Active();
  const bool destWasOpen = dest.Active();
  TControlsDisabled sourceControls(source);
  TControlsDisabled destControls(dest);
  TBookmark sourcePlace;
  // Runs on every way out, errors included, and before the two control guards declared above it
  // are released. The field map goes first because it holds raw pointers to the datasets' fields.
  // An open destination ends on its first record, an open source on the record it started from.
  TScopeExit restore([&] {
    FFieldMap.clear();
    FProblemTable.reset();
    FKeyViolTable.reset();
    FChangedTable.reset();
    if (destWasOpen) {
      // Copy mode closes the destination to recreate it, so after a failure it may no longer be
      // open.
      if (dest.Active()) dest.First();
    } else {
      dest.Close();
    }
    if (sourceWasOpen) {
      if (!sourcePlace.empty()) source.GotoBookmark(sourcePlace);
    } else {
      source.Close();
    }
  });
  source.Open();
  source.CheckBrowseMode();
  if (sourceWasOpen) sourcePlace = source.GetBookmark();
  if (Mode == batCopy) RedefineDestination();
  dest.Open();
  dest.CheckBrowseMode();
  if ((Mode == batUpdate || Mode == batAppendUpdate) && dest.IndexFieldCount() < 1)
    DatabaseError(msg::SBatchMoveNeedsIndex, this);
  // Problem and key violation tables hold source records and take the source's fields; the changed
  // table holds destination records and takes the destination's.
  if (!ProblemTableName.empty()) FProblemTable = MakeSideTable(ProblemTableName, source);
  if (!KeyViolTableName.empty()) FKeyViolTable = MakeSideTable(KeyViolTableName, source);
  if (!ChangedTableName.empty()) FChangedTable = MakeSideTable(ChangedTableName, dest);
  BuildFieldMap();
  FCounts = {};
  FCommitted = {};
  // A transaction the caller already has open is joined, not nested: the move's first commit or
  // rollback ends it.
  if (UseTransactions && !InTransaction()) dest.Database()->StartTransaction();
  try {
    // Without transactions of its own the move commits once, not per row.
    if (UseTransactions)
      RunLoop();
    else
      RunAsOneStatement(dest.Handle() != nullptr ? dest.Handle()->Session() : nullptr, [this] { RunLoop(); });
  } catch (...) {
    if (UseTransactions && InTransaction()) Rollback();
    throw;
  }
}

void TQLVBatchMove::RedefineDestination() {
  TQLVTable& dest = *FDestination;
  TQLVDataSet& source = *FSource;
  dest.Close();
  source.FieldDefs().Update();
  source.IndexDefs().Update();
  if (Mappings.empty()) {
    dest.AdvFieldDefs().Assign(source.AdvFieldDefs());
  } else {
    // The new table gets one field per mapping line, in line order: "Total=Amount" makes a field
    // Total with Amount's definition. A source field may be named on several lines.
    TQLVAdvFieldDefs defs;
    for (const std::string& line : Mappings) {
      const auto [destName, sourceName] = MappingNames(line);
      const int32_t index = source.AdvFieldDefs().IndexOf(AnsiToWide(sourceName));
      // An unknown source name is the framework's field-not-found error.
      if (index < 0) source.FieldByName(sourceName);
      TQLVAdvFieldDef& def = defs.AddFieldDef();
      def.Assign(source.AdvFieldDefs().Items(index));
      def.Name = AnsiToWide(destName);
    }
    dest.AdvFieldDefs().Assign(defs);
  }
  dest.IndexDefs().Assign(source.IndexDefs());
  dest.FieldDefs().Clear();
  dest.ForeignKeyDefs().Assign(source.ForeignKeyDefs());
  dest.CreateTable();
}

// Takes session, database and in-memory setting from the destination. The table is created and
// opened exclusively, and the caller owns it.
std::unique_ptr<TQLVTable> TQLVBatchMove::MakeSideTable(const std::u16string& name, TQLVDataSet& definitions) {
  auto table = std::make_unique<TQLVTable>();
  table->SetSessionName(FDestination->SessionName());
  if (FDestination->InMemory()) table->SetInMemory(true);
  table->SetDatabaseName(FDestination->DatabaseName());
  table->SetTableName(name);
  table->SetExclusive(true);
  CopyFieldDefinitions(definitions, *table);
  table->CreateTable();
  table->Open();
  return table;
}

// Both datasets must be open, and the pointers hold only while they stay so. By position, surplus
// fields on the longer side are left out: five source and three destination fields give three
// pairs.
void TQLVBatchMove::BuildFieldMap() {
  FFieldMap.clear();
  TQLVTable& dest = *FDestination;
  TQLVDataSet& source = *FSource;
  if (Mappings.empty()) {
    const size_t n = std::min(source.Fields().size(), dest.Fields().size());
    for (size_t i = 0; i < n; ++i) FFieldMap.emplace_back(source.Fields()[i], dest.Fields()[i]);
    return;
  }
  for (const std::string& line : Mappings) {
    const auto [destName, sourceName] = MappingNames(line);
    FFieldMap.emplace_back(&source.FieldByName(sourceName), &dest.FieldByName(destName));
  }
}

void TQLVBatchMove::RunLoop() {
  TQLVDataSet& source = *FSource;
  int64_t total = RecordCount;
  if (total <= 0) {
    source.First();
    total = source.RecordCount();
  }
  // Relies on the batch operations following tbopBatchAppend in the order of TQLVBatchMode.
  const auto operation = static_cast<TQLVTableOperation>(static_cast<int>(tbopBatchAppend) + static_cast<int>(Mode));
  int64_t k = 0;
  auto finished = [&] { return source.Eof() || (RecordCount > 0 && k >= RecordCount); };
  while (!finished()) {
    if (UseTransactions && !InTransaction()) FDestination->Database()->StartTransaction();
    ProcessRecord();
    source.Next();
    ++k;
    // Only the commit that ends the move asks for a flush. With CommitCount 1000, 2500 records
    // commit at 1000 and 2000 without it, and the last 500 after the loop with it; 2000 records
    // flush at the second commit and leave nothing for the one after the loop.
    if (UseTransactions && k % CommitCount == 0) Commit(finished());
    bool abort = false;
    if (OnProgress)
      OnProgress(*this, total > 0 ? static_cast<double>(k) / static_cast<double>(total) : 1.0, operation, abort);
    // Stopping at record 2300 with CommitCount 1000 undoes the last 300 and keeps 2000. The return
    // is normal, with no error raised.
    if (abort) {
      if (UseTransactions && InTransaction()) Rollback();
      return;
    }
  }
  if (UseTransactions && InTransaction()) Commit(true);
}

void TQLVBatchMove::ProcessRecord() {
  TQLVTable& dest = *FDestination;
  if (Mode == batAppend || Mode == batCopy) {
    dest.Insert();
    if (CopyValues()) PostOrCount();
    return;
  }
  const bool found = FindDestinationKey();
  if (Mode == batDelete) {
    if (!found) return;
    // Must come before the delete, while the destination still stands on the old record.
    CountChanged();
    try {
      dest.Delete();
      ++FCounts.Moved;
    } catch (const std::exception& e) { HandleKeyViolation(e.what(), false); }
    return;
  }
  if (found) {
    // The old values are saved before Edit and CopyValues overwrite them.
    CountChanged();
    dest.Edit();
  } else if (Mode == batAppendUpdate) {
    dest.Insert();
  } else {
    return;
  }
  if (CopyValues()) PostOrCount();
}

// Fills the key buffer through the destination's own fields. Index field numbers count from 1, so
// both sides are lowered by one before comparing. If several pairs share a destination field, the
// first one supplies the key.
bool TQLVBatchMove::FindDestinationKey() {
  TQLVTable& dest = *FDestination;
  dest.SetKey();
  const std::vector<uint16_t>& indexFields = dest.IndexFieldMap();
  for (int32_t i = 0; i < dest.IndexFieldCount(); ++i) {
    const int32_t fieldNo = indexFields[static_cast<size_t>(i)] - 1;
    for (const TFieldPair& pair : FFieldMap) {
      if (pair.second->FieldNo() - 1 != fieldNo) continue;
      if (!pair.first->IsNull()) AssignValue(*pair.first, *pair.second);
      break;
    }
  }
  return dest.GotoKey();
}

// The destination must be in insert or edit state. A lossy value does not stop the copying, but an
// exception does; either way the pending record is dropped.
bool TQLVBatchMove::CopyValues() {
  bool survived = true;
  try {
    for (const TFieldPair& pair : FFieldMap) {
      AssignValue(*pair.first, *pair.second);
      if (!ValueSurvived(*pair.first, *pair.second)) survived = false;
    }
  } catch (const std::exception&) { survived = false; }
  // Stands outside the try so that the error HandleProblem raises for AbortOnProblem is not
  // swallowed.
  if (!survived) HandleProblem();
  return survived;
}

// Any exception from Post, not just a duplicate key, is handled as a key violation.
void TQLVBatchMove::PostOrCount() {
  try {
    FDestination->Post();
    ++FCounts.Moved;
  } catch (const std::exception& e) { HandleKeyViolation(e.what(), true); }
}

void TQLVBatchMove::HandleProblem() {
  // Cancelled before the possible raise, so the destination is not left in a half-made record.
  FDestination->Cancel();
  if (AbortOnProblem) DatabaseError(msg::SBatchMoveProblem, this);
  ++FCounts.Problem;
  WriteSideRecord(FProblemTable.get(), *FSource);
}

void TQLVBatchMove::HandleKeyViolation(const std::string& message, bool cancel) {
  // A failed Post leaves a pending record to cancel; a failed delete has none, so it passes false.
  if (cancel) FDestination->Cancel();
  if (AbortOnKeyViol) DatabaseError(std::string(msg::SBatchMoveKeyViolation) + message, this);
  ++FCounts.KeyViol;
  WriteSideRecord(FKeyViolTable.get(), *FSource);
}

void TQLVBatchMove::CountChanged() {
  ++FCounts.Changed;
  WriteSideRecord(FChangedTable.get(), *FDestination);
}

// ---------------------------------------------------------------- the table's call

int64_t TQLVTable::BatchMove(TQLVDataSet& source, TQLVBatchMode mode) {
  // The temporary mover keeps its defaults: commits every 1000 records, no side tables, and an
  // error at the first problem or key violation, in which case no count is returned.
  TQLVBatchMove move;
  move.SetDestination(this);
  move.SetSource(&source);
  move.Mode = mode;
  move.OnProgress = OnProgress;
  move.Execute();
  return move.MovedCount();
}

}  // namespace qlv
