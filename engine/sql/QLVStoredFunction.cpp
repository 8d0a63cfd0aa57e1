/*
 * Runs the body of a compiled routine over one call's variable list and decides when the routine
 * itself is freed. Execute is ExecutePrepared without prepared copies; the latter checks the list,
 * counts the nesting, runs the statements in order and reads RESULT last. To call repeatedly, take
 * a list from GetParams, bind copies to it with MakeReusableCopies, and call ResetCallParams
 * before each further run. The use count and the release flag are shared between threads and
 * change only under FThreadSync.
 */
#include "engine/sql/QLVStoredFunction.h"

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/sql/QLVSQLCommand.h"
#include "engine/sql/QLVSQLProcedural.h"
#include "engine/sql/QLVStoredFunctionMessages.h"
#include "engine/storage/QLVPage.h"
#include "engine/values/QLVSQLParams.h"

namespace qlv {

namespace {

// f calling g calling f would otherwise run until the stack overflows.
thread_local int32_t tCallDepth = 0;

// Counts the running calls of this thread. With a limit of 32, the 32nd nested call still runs and
// the 33rd raises. The raise comes before the increment, and a constructor that throws gets no
// destructor call, so the count stays balanced.
class TCallDepthGuard {
 public:
  explicit TCallDepthGuard(const std::u16string& name) {
    if (tCallDepth >= kMaxStoredFunctionDepth)
      RaiseQLV(50610, msg::SStoredFunctionsTooDeep, {name, kMaxStoredFunctionDepth});
    ++tCallDepth;
  }
  ~TCallDepthGuard() { --tCallDepth; }
  TCallDepthGuard(const TCallDepthGuard&) = delete;
  TCallDepthGuard& operator=(const TCallDepthGuard&) = delete;
};

constexpr std::u16string_view kResultName = u"RESULT";

}  // namespace

TQLVStoredFunction::TQLVStoredFunction(std::u16string_view functionName, std::unique_ptr<TQLVSQLParams> params,
                                       int32_t paramCount, TQLVBaseFieldType resultType, int32_t resultTypeSize)
    : FFunctionName(functionName),
      FResultType(resultType),
      FResultTypeSize(resultTypeSize),
      FParams(std::move(params)),
      FParamCount(paramCount) {
  // A procedure stops here: FResultIndex stays -1 and the list may stay null.
  if (FResultType == bftUnknown) return;
  if (FParams == nullptr) FParams = std::make_unique<TQLVSQLParams>();
  // The count before the append is the new entry's position. Two parameters and one variable put
  // RESULT at index 3 of a list of four.
  FResultIndex = FParams->Count();
  TQLVSQLParam* result = FParams->AddCreated();
  result->Clear(FResultType);
  result->SetName(kResultName);
  if (FResultTypeSize > 0) result->SetMaxStrLen(FResultTypeSize);
}

TQLVStoredFunction::~TQLVStoredFunction() {
  // The statements refer to the list's entries, so they go before it.
  FCommands.clear();
  FParams.reset();
  WipeWideString(FFunctionName, false);
}

void TQLVStoredFunction::SetCommands(std::vector<std::unique_ptr<TQLVSQLCommand>> commands) {
  FCommands = std::move(commands);
}

TQLVSQLParam* TQLVStoredFunction::FindVariable(std::u16string_view name) const {
  return FParams ? FParams->GetParamByName(name) : nullptr;
}

int32_t TQLVStoredFunction::GetParamIndex(std::u16string_view name) const {
  return FParams ? FParams->GetParamIndexByName(name) : -1;
}

std::unique_ptr<TQLVSQLParams> TQLVStoredFunction::GetParams() const {
  if (FParams == nullptr) return nullptr;
  auto copy = std::make_unique<TQLVSQLParams>();
  copy->Assign(FParams.get());
  return copy;
}

void TQLVStoredFunction::Execute(TQLVBaseSession* session, TQLVSQLParams* callParams, TQLVVariant* resultValue) const {
  ExecutePrepared(session, callParams, nullptr, resultValue);
}

void TQLVStoredFunction::ExecutePrepared(TQLVBaseSession* session, TQLVSQLParams* callParams,
                                         const std::vector<std::unique_ptr<TQLVSQLCommand>>* prepared,
                                         TQLVVariant* resultValue) const {
  if (FResultType != bftUnknown && resultValue == nullptr) RaiseQLV(12118, msg::SNilPointer);
  // Cleared ahead of the checks and the body, so a failed call does not leave an earlier result
  // behind.
  if (resultValue != nullptr) resultValue->Clear(FResultType);
  // The lengths cover variables and RESULT too, not just the arguments: a function with two
  // parameters and one variable expects four entries. A null list counts as zero.
  const int32_t passed = callParams ? callParams->Count() : 0;
  const int32_t expected = FParams ? FParams->Count() : 0;
  if (passed != expected) RaiseQLV(12114, msg::SInvalidParamCountPassed, {FFunctionName, passed, expected});
  TCallDepthGuard depth(FFunctionName);
  // An empty vector is treated like nullptr. That is how bodies MakeReusableCopies declines still
  // run, through fresh copies.
  if (prepared != nullptr && !prepared->empty()) {
    for (const std::unique_ptr<TQLVSQLCommand>& copy : *prepared) {
      bool readOnly = true;
      copy->ExecSQL(true, true, readOnly);
    }
  } else {
    for (const std::unique_ptr<TQLVSQLCommand>& command : FCommands) {
      // Each copy lives for one statement and is freed before the next is made.
      std::unique_ptr<TQLVSQLCommand> copy = command->MakeCopy(session, callParams);
      if (copy == nullptr)
        RaiseQLV(12186, msg::SCannotCopyCommand, {command->ClassName(), AddressText(command.get())});
      bool readOnly = true;
      copy->ExecSQL(true, true, readOnly);
    }
  }
  if (FResultType == bftUnknown) return;
  // The call list is a copy of this routine's: RESULT is where it was, but
  // the name decides.
  TQLVSQLParam* result = nullptr;
  if (callParams != nullptr && FResultIndex >= 0 && FResultIndex < callParams->Count() &&
      callParams->GetValue(FResultIndex)->NameCRC() == FParams->GetValue(FResultIndex)->NameCRC() &&
      callParams->GetValue(FResultIndex)->Name() == kResultName)
    result = callParams->GetValue(FResultIndex);
  else if (callParams != nullptr)
    result = callParams->GetParamByName(kResultName);
  if (result == nullptr) RaiseQLV(12117, msg::SNoResultVariable, {FFunctionName});
  resultValue->Assign(result, true);
  if (resultValue->DataType() != FResultType) resultValue->Cast(FResultType);
}

namespace {

// Looks through nested blocks and both IF branches; a single other statement anywhere rules out
// the whole body. A TQLVSQLUpdate copy, for one, gives up its query after a run. A null command,
// such as an absent ELSE, is no obstacle.
bool RunsAgain(const TQLVSQLCommand* command) {
  if (command == nullptr) return true;
  if (dynamic_cast<const TQLVSQLAssign*>(command) != nullptr) return true;
  if (const auto* block = dynamic_cast<const TQLVRSQLBeginEndCommandsBlock*>(command)) {
    for (const auto& c : block->Commands())
      if (!RunsAgain(c.get())) return false;
    return true;
  }
  if (const auto* conditional = dynamic_cast<const TQLVSQLIfThenElse*>(command))
    return RunsAgain(conditional->ThenCommand()) && RunsAgain(conditional->ElseCommand());
  return false;
}

}  // namespace

std::vector<std::unique_ptr<TQLVSQLCommand>> TQLVStoredFunction::MakeReusableCopies(TQLVBaseSession* session,
                                                                                    TQLVSQLParams* callParams) const {
  std::vector<std::unique_ptr<TQLVSQLCommand>> copies;
  // All or nothing: the whole body is examined before the first copy is made, so a partial set is
  // not returned.
  for (const std::unique_ptr<TQLVSQLCommand>& command : FCommands)
    if (!RunsAgain(command.get())) return copies;
  for (const std::unique_ptr<TQLVSQLCommand>& command : FCommands) {
    std::unique_ptr<TQLVSQLCommand> copy = command->MakeCopy(session, callParams);
    if (copy == nullptr) return {};
    copies.push_back(std::move(copy));
  }
  return copies;
}

void TQLVStoredFunction::ResetCallParams(TQLVSQLParams& callParams) const {
  // Variables and RESULT are restored along with the parameters, so nothing carries over from the
  // previous call. A list of another length is left untouched.
  const int32_t count = FParams ? FParams->Count() : 0;
  if (callParams.Count() != count) return;
  for (int32_t i = 0; i < count; ++i) {
    const TQLVSQLParam* declared = FParams->GetValue(i);
    TQLVSQLParam* entry = callParams.GetValue(i);
    entry->Assign(declared, true);
    entry->SetMaxStrLen(declared->MaxStrLen());
    if (entry->Name() != declared->Name()) entry->SetName(declared->Name());
  }
}

void TQLVStoredFunction::IncUseCount() {
  std::lock_guard<std::mutex> guard(FThreadSync);
  ++FUseCount;
}

void TQLVStoredFunction::DecUseCount() {
  bool free = false;
  {
    std::lock_guard<std::mutex> guard(FThreadSync);
    FUseCount = FUseCount <= 1 ? 0 : FUseCount - 1;
    free = FFreeIfNotUsed && FUseCount == 0;
  }
  // The delete waits until the guard is gone, since the guard unlocks a mutex that is part of this
  // object. No member may be touched afterwards.
  if (free) delete this;
}

void TQLVStoredFunction::Release(TQLVStoredFunction* storedFunction) {
  if (storedFunction == nullptr) return;
  bool free = false;
  {
    std::lock_guard<std::mutex> guard(storedFunction->FThreadSync);
    // With two users, Release only sets the flag; the first DecUseCount brings the count to 1, and
    // the second reaches 0 and frees the routine. No one may take a new use count once the catalog
    // has let go.
    free = storedFunction->FUseCount <= 0;
    storedFunction->FFreeIfNotUsed = true;
  }
  if (free) delete storedFunction;
}

int32_t TQLVStoredFunction::UseCount() {
  std::lock_guard<std::mutex> guard(FThreadSync);
  return FUseCount;
}

}  // namespace qlv
