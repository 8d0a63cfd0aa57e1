// TQLVStoredFunction: one compiled stored function or procedure.
//
// The routine's list holds, in order, its declared parameters (the first
// ParamCount entries), its VAR variables and, for a function, one entry
// "RESULT" of the result type. Statements of the body refer to entries by
// position. A call never changes the compiled routine: it runs fresh copies
// of the body's statements over its own copy of the list (GetParams), so
// one routine runs on several threads at once and inside itself.
//
// Lifetime: the catalog owns the routine; whoever runs it holds its use
// count for the call (TQLVStoredFunctionHold). The catalog releases a
// routine it drops, replaces or reloads with Release: freed at once when
// unused, else freed by the last DecUseCount.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/values/QLVFieldTypes.h"

namespace qlv {

class TQLVBaseSession;
class TQLVSQLCommand;
class TQLVSQLParam;
class TQLVSQLParams;
class TQLVVariant;

// Calls nested deeper than this on one thread raise 50610.
inline constexpr int32_t kMaxStoredFunctionDepth = 32;

class TQLVStoredFunction {
 public:
  // Takes over `params` (may be null); a result type other than bftUnknown
  // appends the RESULT entry (creating the list when needed).
  TQLVStoredFunction(std::u16string_view functionName, std::unique_ptr<TQLVSQLParams> params, int32_t paramCount,
                     TQLVBaseFieldType resultType, int32_t resultTypeSize);
  // Wipes the name.
  ~TQLVStoredFunction();
  TQLVStoredFunction(const TQLVStoredFunction&) = delete;
  TQLVStoredFunction& operator=(const TQLVStoredFunction&) = delete;

  const std::u16string& FunctionName() const { return FFunctionName; }
  TQLVBaseFieldType ResultType() const { return FResultType; }
  int32_t ResultTypeSize() const { return FResultTypeSize; }
  int32_t ParamCount() const { return FParamCount; }
  TQLVSQLParams* Params() const { return FParams.get(); }
  int32_t CommandCount() const { return static_cast<int32_t>(FCommands.size()); }
  TQLVSQLCommand* Command(int32_t i) const { return FCommands[static_cast<size_t>(i)].get(); }
  // The body, set once by the parser after the routine exists (its
  // statements refer to it).
  void SetCommands(std::vector<std::unique_ptr<TQLVSQLCommand>> commands);

  // By upper-cased name; nullptr / -1 when none or without a list.
  TQLVSQLParam* FindVariable(std::u16string_view name) const;
  int32_t GetParamIndex(std::u16string_view name) const;
  // A copy of the list for one call; nullptr without a list.
  std::unique_ptr<TQLVSQLParams> GetParams() const;

  // Runs the body for `session` over `callParams`. 12118 for a function
  // without `resultValue`, 12114 for a list of another length, 12186 for a
  // statement without copy, 12117 without RESULT, 50610 beyond the depth
  // limit. The result is RESULT cast to the result type, or null.
  void Execute(TQLVBaseSession* session, TQLVSQLParams* callParams, TQLVVariant* resultValue) const;
  // Execute over copies made once by MakeReusableCopies for the same
  // session and list; nullptr makes fresh ones.
  void ExecutePrepared(TQLVBaseSession* session, TQLVSQLParams* callParams,
                       const std::vector<std::unique_ptr<TQLVSQLCommand>>* prepared, TQLVVariant* resultValue) const;
  // Copies of the body bound to `session` and `callParams` that may run
  // call after call: only bodies of assignments, blocks and IF statements,
  // which keep nothing between runs; empty for any other body.
  std::vector<std::unique_ptr<TQLVSQLCommand>> MakeReusableCopies(TQLVBaseSession* session,
                                                                  TQLVSQLParams* callParams) const;
  // Gives a list made by GetParams its declared values back.
  void ResetCallParams(TQLVSQLParams& callParams) const;

  void IncUseCount();
  // The last one after Release frees the routine.
  void DecUseCount();
  // The catalog lets go: freed now when unused, else by its last user.
  static void Release(TQLVStoredFunction* storedFunction);
  int32_t UseCount();

 private:
  std::u16string FFunctionName;
  TQLVBaseFieldType FResultType;
  int32_t FResultTypeSize;
  std::unique_ptr<TQLVSQLParams> FParams;
  std::vector<std::unique_ptr<TQLVSQLCommand>> FCommands;
  int32_t FParamCount;
  // Position of RESULT in the list; -1 for a procedure.
  int32_t FResultIndex = -1;
  std::mutex FThreadSync;
  // Guarded by FThreadSync.
  int32_t FUseCount = 0;
  bool FFreeIfNotUsed = false;
};

// Holds a routine's use count for its scope.
class TQLVStoredFunctionHold {
 public:
  TQLVStoredFunctionHold() = default;
  // Takes over a use count already taken (the catalog's lookups).
  explicit TQLVStoredFunctionHold(TQLVStoredFunction* held) : F(held) {}
  ~TQLVStoredFunctionHold() { Reset(); }
  TQLVStoredFunctionHold(TQLVStoredFunctionHold&& other) noexcept : F(other.F) { other.F = nullptr; }
  TQLVStoredFunctionHold& operator=(TQLVStoredFunctionHold&& other) noexcept {
    if (this != &other) {
      Reset();
      F = other.F;
      other.F = nullptr;
    }
    return *this;
  }
  void Reset() {
    if (F != nullptr) std::exchange(F, nullptr)->DecUseCount();
  }
  // A second hold of the same routine.
  TQLVStoredFunctionHold Share() const {
    if (F != nullptr) F->IncUseCount();
    return TQLVStoredFunctionHold(F);
  }
  TQLVStoredFunction* Get() const { return F; }
  TQLVStoredFunction* operator->() const { return F; }
  explicit operator bool() const { return F != nullptr; }

 private:
  TQLVStoredFunction* F = nullptr;
};

}  // namespace qlv
