/*
 * Carries SQL text from edit to result. A change runs SQLChanged, which drops the old statement
 * and parses the parameters; SetPreparedState has PrepareSQL build a processor; ExecuteSQL then
 * fills in master and parameter values and runs it, with or without a cursor. The processor in
 * FStmtHandle owns that cursor, so the dataset must forget it rather than free it. FPrepared,
 * FProcessorRan and FCheckRowsAffected together decide whether a row count comes from the
 * processor or from the copy in FRowsAffected.
 */
#include "engine/components/QLVQuery.h"

#include <climits>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVRuntimeErrors.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDatabase.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/contracts/QLVSQLProcessor.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/values/QLVFieldTypes.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"

namespace qlv {

// ---------------------------------------------------------------- master link

TDataSet* TQLVQueryDataLink::GetDetailDataSet() const { return FQuery; }

// Also reached when the master closes; RefreshParams ignores an inactive master, so the query then
// stays open on the rows it has.
void TQLVQueryDataLink::ActiveChanged() {
  if (FQuery->Active()) FQuery->RefreshParams();
}

void TQLVQueryDataLink::RecordChanged(TField* field) {
  // One field of the master record changing is no move to another record.
  if (field == nullptr && FQuery->Active()) FQuery->RefreshParams();
}

void TQLVQueryDataLink::CheckBrowseMode() {
  if (FQuery->Active()) FQuery->CheckBrowseMode();
}

// ---------------------------------------------------------------- life

TQLVQuery::TQLVQuery(TComponent* owner)
    : TQLVDataSet(owner),
      FSQL(std::make_unique<TQLVWideStringList>()),
      FParams(std::make_unique<TParams>(this)),
      FDataLink(std::make_unique<TQLVQueryDataLink>(this)) {
  SetIsTable(false);
  // Edits made directly through SQL() reach SQLChanged this way, not just those made by SetSQL.
  FSQL->SetOnChange([this](TQLVWideStringList&) { SQLChanged(); });
}

TQLVQuery::~TQLVQuery() {
  Destroying_();
  try {
    // Called here because in the base destructor virtual calls no longer reach this class's
    // overrides.
    Disconnect();
  } catch (...) {
    // A close handler raised; the query goes all the same.
  }
  // The processor owned the cursor: the base must find none to free.
  ForgetHandle();
  // The handler captures `this`, so it is unhooked before the members are destroyed.
  FSQL->SetOnChange(nullptr);
  FDataLink->SetDataSource(nullptr);
  WipeWideString(FText, false);
}

// ---------------------------------------------------------------- SQL text

void TQLVQuery::SetSQL(const TQLVWideStringList& value) {
  if (value.GetText() == FSQL->GetText()) return;
  Close();
  UnPrepare();
  // The assignment fires SQLChanged, which takes over the new text and its parameters.
  FSQL->Assign(&value);
}

void TQLVQuery::SQLChanged() {
  if (Loading()) {
    // The stored parameters come with the component.
    if (!FDoNotCallFixParam && ConvertQuestionMarks()) return;
    FText = FSQL->GetText();
    FParams->ParseSQL(WideToAnsi(FText), false);
    return;
  }
  Close();
  UnPrepare();
  // The rewrite sets the text again, which runs this handler once more.
  if (!FDoNotCallFixParam && ConvertQuestionMarks()) return;
  FText = FSQL->GetText();
  if (FParamCheck || Designing()) {
    // Parsed into a separate list so that old values can be carried over by name. Going from ":A,
    // :B" to ":B, :C" keeps the value of B, drops A and adds C without one.
    TParams list(this);
    list.ParseSQL(WideToAnsi(FText), true);
    list.AssignValues(*FParams);
    *FParams = std::move(list);
  }
  DataEvent(dePropertyChange);
}

bool TQLVQuery::ConvertQuestionMarks() {
  std::u16string text = FSQL->GetText();
  if (text.find(u'?') == std::u16string::npos) return false;
  struct TFixing {
    TQLVQuery& Query;
    std::u16string& Text;
    ~TFixing() {
      Query.FDoNotCallFixParam = false;
      WipeWideString(Text, true);
    }
  } fixing{*this, text};
  // SetText fires SQLChanged again. With the flag set, that inner run skips the conversion and
  // does the parsing, so a "?" left in the rewritten text cannot start another round. The guard
  // clears the flag even when SetText raises.
  FDoNotCallFixParam = true;
  FSQL->SetText(ReplaceQuestionMarkParams(text));
  return true;
}

uint16_t TQLVQuery::ParamCount() const {
  // Raises instead of wrapping: 65536 cast to uint16_t would read as 0.
  if (FParams->Count() > UINT16_MAX) throw EQLVRangeError();
  return static_cast<uint16_t>(FParams->Count());
}

// ---------------------------------------------------------------- master

void TQLVQuery::SetDataSource(TDataSource* value) { FDataLink->SetDataSource(value); }

// The two lists need not match by index. With parameters A and B both in the master but only B in
// this query, masterFields holds A and B while detailFields holds just B.
void TQLVQuery::GetDetailLinkFields(std::vector<TField*>& masterFields, std::vector<TField*>& detailFields) const {
  masterFields.clear();
  detailFields.clear();
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  if (master == nullptr) return;
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    const std::string& name = FParams->Items(i).Name();
    TField* masterField = master->FindField(name);
    if (masterField == nullptr) continue;
    masterFields.push_back(masterField);
    if (TField* own = FindField(name)) detailFields.push_back(own);
  }
}

void TQLVQuery::RefreshParams() {
  TControlsDisabled disabled(*this);
  TDataSet* master = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  // In dsSetKey the master's fields hold search values being entered, not a record to follow.
  if (master == nullptr || !master->Active() || master->State() == dsSetKey) return;
  Close();
  Open();
}

// The caller has checked that DataSource() is not null. Bound parameters keep the value they were
// given; the others take type and value from the master field of the same name.
void TQLVQuery::TakeMasterParams() {
  TDataSet* master = DataSource()->DataSet();
  // A closed master has no fields to give.
  if (master == nullptr || !master->Active()) return;
  for (int32_t i = 0; i < FParams->Count(); ++i) {
    TParam& param = FParams->Items(i);
    if (param.Bound()) continue;
    const TField& field = master->FieldByName(param.Name());
    param.SetDataType(field.DataType());
    param.SetAsVariant(field.AsVariant());
    // Still the master's value: the next record gives its own.
    param.SetBound(false);
  }
}

// ---------------------------------------------------------------- preparing

void TQLVQuery::Prepare() {
  // On failure the flag is released only if this call was the one that set it, so an earlier
  // Prepare keeps its hold.
  const bool held = DBFlag(kDBFlagPrepared);
  SetDBFlag(kDBFlagPrepared, true);
  try {
    SetPreparedState(true);
  } catch (...) {
    if (!held) SetDBFlag(kDBFlagPrepared, false);
    throw;
  }
}

void TQLVQuery::UnPrepare() {
  if (Handle() != nullptr) RaiseQLV(30141, msg::SQueryDataSetOpen);
  // Done before the flag goes. Should that flag be the last one, SetDBFlag asks for the same step
  // again, which returns at once because the query is already unprepared.
  SetPreparedState(false);
  SetDBFlag(kDBFlagPrepared, false);
}

void TQLVQuery::SetPreparedState(bool value) {
  if (value && Handle() != nullptr) RaiseQLV(30141, msg::SQueryDataSetOpen);
  // Closing a query without parameters released its processor while it
  // stayed prepared: it prepares again.
  if (value == FPrepared && (!value || FStmtHandle != nullptr)) return;
  if (value) {
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    const std::u16string text = FSQL->GetText();
    bool blank = true;
    for (char16_t c : text) blank = blank && IsBlankChar(c);
    if (blank) RaiseQLV(30142, msg::SNoSQLStatement);
    PrepareSQL(text.c_str());
  } else {
    ReleaseProcessor();
    ForgetHandle();
    SetExternalHandle(nullptr);
  }
  // A raise above skips this line, so a failed prepare does not mark an unprepared query as
  // prepared.
  FPrepared = value;
}

void TQLVQuery::PrepareSQL(const char16_t* text) {
  FStmtHandle.reset();
  FProcessorRan = false;
  std::unique_ptr<TQLVSQLProcessor> processor;
  // A processor is made when no database component is attached, when it is a local one, or for an
  // in-memory query. Otherwise `processor` stays null and the check below raises.
  if (Database() == nullptr || Database()->LocalDatabase() || InMemory()) {
    // What every statement of the script runs on.
    TQLVSQLDatabaseParams databaseParams;
    databaseParams.Session = GetBaseSession();
    databaseParams.ParamsSet = true;
    databaseParams.DatabaseName = DatabaseName();
    databaseParams.SessionName = SessionName();
    databaseParams.InMemory = InMemory();
    databaseParams.RequestLive = FRequestLive;
    databaseParams.Params = FParams.get();
    databaseParams.CaseInsensitive = CaseInsensitive();
    processor = CreateSQLProcessor(this, CaseInsensitive(), &databaseParams);
  }
  if (processor == nullptr) DatabaseError(msg::SSQLProcessorSwitchedOff);
  processor->SetRequestLive(FRequestLive);
  processor->SetInMemory(InMemory());
  processor->PrepareStatement(text);
  // Handed over only after PrepareStatement succeeded; when it raises, FStmtHandle stays empty and
  // the half-made processor is freed.
  FStmtHandle = std::move(processor);
}

// Saves the row count while the processor still exists. The count is clamped, so 3000000000 is
// kept as 2147483647, whereas RowsAffected raises for the same number while the processor is
// alive.
void TQLVQuery::ReleaseProcessor() {
  if (FStmtHandle == nullptr) return;
  if (FCheckRowsAffected && FProcessorRan) {
    const int64_t count = FStmtHandle->RowsAffected();
    FRowsAffected = static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count < INT32_MIN ? INT32_MIN : count);
  }
  FStmtHandle.reset();
}

int32_t TQLVQuery::RowsAffected() const {
  // Directly after Prepare nothing has run: the processor's 0 is no count.
  if (!FPrepared || FStmtHandle == nullptr || !FProcessorRan) return FRowsAffected;
  const int64_t count = FStmtHandle->RowsAffected();
  if (count > INT32_MAX || count < INT32_MIN) throw EQLVRangeError();
  return static_cast<int32_t>(count);
}

// ---------------------------------------------------------------- running

void TQLVQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(kDBFlagExecuting, true);
  try {
    ExecuteSQL(false);
  } catch (...) {
    SetDBFlag(kDBFlagExecuting, false);
    throw;
  }
  // If this is the last flag, clearing it unprepares the query and frees the processor.
  // ReleaseProcessor copies the row count first, so RowsAffected still answers after ExecSQL.
  SetDBFlag(kDBFlagExecuting, false);
}

TQLVCursor* TQLVQuery::CreateHandle() { return ExecuteSQL(true); }

// The order matters: the before-event can block the statement before anything is prepared, and
// master values are taken just before the run so that they belong to the current record.
TQLVCursor* TQLVQuery::ExecuteSQL(bool wantCursor) {
  if (FSQL->Count() == 0) RaiseQLV(20034, msg::SNoSQLStatement);
  if (IsBeforeExecuteSQLAssigned()) {
    bool abort = false;
    Database()->DoBeforeExecuteSQL(*this, abort);
    if (abort) DatabaseError(msg::SExecuteSQLBlocked, this);
  }
  SetPreparedState(true);
  if (DataSource() != nullptr && DataSource()->DataSet() != nullptr) TakeMasterParams();
  TQLVCursor* cursor = RunProcessor(wantCursor);
  if (IsAfterExecuteSQLAssigned()) Database()->DoAfterExecuteSQL(*this);
  // A run that gave a cursor leaves no count to keep when the processor is released.
  FCheckRowsAffected = cursor == nullptr;
  return cursor;
}

namespace {

// The engine value of a platform parameter: null, or of the engine type of
// its data type.
void SetEngineParam(TQLVSQLParam& value, const TParam& param) {
  // Leaves the value as the caller prepared it, which must therefore already be null.
  if (param.IsNull()) return;
  value.Clear(AdvancedToBaseFieldType(FieldTypeToAdvancedFieldType(param.DataType())));
  switch (param.DataType()) {
    case ftString: value.SetAsString(param.AsString()); break;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo: {
      const std::vector<uint8_t> bytes = param.AsBytes();
      value.Clear(bftBlob);
      // An empty blob stops at the typed Clear, since data() of an empty vector may be a null
      // pointer.
      if (!bytes.empty()) value.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), bftBlob, true);
      break;
    }
    case ftWideString: value.SetAsWideString(param.AsWideString()); break;
    default: value.SetAsVariant(param.AsVariant()); break;
  }
}

// Whether the processor's parameters carry the query's names in order, so a
// run need only give them the new values. Names beyond ASCII are widened
// by the code page: those are made afresh.
bool SameParamNames(const TParams& params, const TQLVSQLParams& values) {
  if (values.Count() != params.Count()) return false;
  for (int32_t i = 0; i < params.Count(); ++i) {
    const std::string& name = params.Items(i).Name();
    const std::u16string& kept = values.GetValue(i)->Name();
    if (name.size() != kept.size()) return false;
    for (size_t c = 0; c < name.size(); ++c) {
      const auto ch = static_cast<unsigned char>(name[c]);
      if (ch >= 0x80 || kept[c] != ch) return false;
    }
  }
  return true;
}

}  // namespace

TQLVCursor* TQLVQuery::RunProcessor(bool wantCursor) {
  if (FParams->Count() > 0) {
    TQLVSQLParams& values = *FStmtHandle->SQLParams();
    if (SameParamNames(*FParams, values)) {
      for (int32_t i = 0; i < FParams->Count(); ++i) {
        // As a parameter made afresh: null, of no type, no length limit.
        TQLVSQLParam& value = *values.GetValue(i);
        // SetEngineParam returns at once for a null parameter, so without this reset the previous
        // run's value would stay in place.
        value.Clear(bftUnknown);
        value.SetMaxStrLen(0);
        SetEngineParam(value, FParams->Items(i));
      }
    } else {
      values.Clear();
      for (int32_t i = 0; i < FParams->Count(); ++i) {
        const TParam& param = FParams->Items(i);
        TQLVSQLParam& value = *values.AddCreated();
        value.SetName(AnsiToWide(param.Name()));
        SetEngineParam(value, param);
      }
    }
  }
  // Set before the run, so a run that raises also counts as having happened.
  FProcessorRan = true;
  if (!wantCursor) {
    FStmtHandle->ExecuteQuery();
    return nullptr;
  }
  TQLVCursor* cursor = FStmtHandle->OpenQuery(nullptr);
  // A read-only database stays read-only, whatever the statement allows.
  SetReadOnly(FStmtHandle->ReadOnly() || (Database() != nullptr && Database()->ReadOnly()));
  FIsProjectionSet = cursor != nullptr && cursor->IsProjectionSet();
  return cursor;
}

void TQLVQuery::FreeCursorHandle() {
  // While the cursor is setting its projection, both it and the processor are kept.
  if (Handle() != nullptr && Handle()->SettingProjection()) return;
  // Comes before the release, because the cursor goes with the processor and the dataset must not
  // keep a pointer to it.
  ForgetHandle();
  if (FParams->Count() == 0) ReleaseProcessor();
}

// ---------------------------------------------------------------- database

void TQLVQuery::Disconnect() {
  // Close comes first because UnPrepare raises while a cursor is open.
  Close();
  UnPrepare();
  TQLVDataSet::Disconnect();
}

void TQLVQuery::SetDBFlag(int32_t flag, bool value) {
  // True when this flag is the only one set: for flag 2, DBFlags() must equal 4. The range test
  // keeps the shift within 16 bits. Unpreparing comes before the base call, while the flag is
  // still set.
  if (!value && flag >= 0 && flag < 16 && DBFlags() == (1u << flag)) SetPreparedState(false);
  TQLVDataSet::SetDBFlag(flag, value);
}

bool TQLVQuery::DatabaseObjectExists(const TQLVDatabase& database) const {
  // The query found its component by these very names.
  if (InMemory() || Temporary()) return FindDatabaseData(InMemory(), !InMemory(), DatabaseName(), u"") != nullptr;
  // Without a file name there is nothing to look the object up by.
  if (database.DatabaseFileNameAnsi().empty() && database.DatabaseFileNameUnicode().empty()) return true;
  // A file database is looked up by the component's file names, not by the query's DatabaseName as
  // in the case above.
  return FindDatabaseData(false, false, database.DatabaseFileNameAnsi(), database.DatabaseFileNameUnicode()) != nullptr;
}

}  // namespace qlv
