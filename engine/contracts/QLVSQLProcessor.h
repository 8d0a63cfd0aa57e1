// TQLVSQLProcessor: the base of the object that runs a query component's SQL
// text. The SQL layer's local processor implements it; every OpenQuery runs
// the base part first, which watches the parameter values: once the
// processor has been opened (the implementation clears FNeverOpened), a
// change of the values, seen through their hash, calls UpdateParams on the
// next open.
//
// Not thread-safe: one query component uses it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qlv {

class TQLVCursor;
class TQLVSQLParams;
class TQLVWideStringList;

class TQLVSQLProcessor {
 public:
  // With an empty parameter list of its own.
  TQLVSQLProcessor();
  // The same, bound to `query` (the component; opaque here).
  explicit TQLVSQLProcessor(void* query);
  virtual ~TQLVSQLProcessor();
  TQLVSQLProcessor(const TQLVSQLProcessor&) = delete;
  TQLVSQLProcessor& operator=(const TQLVSQLProcessor&) = delete;

  // ---- Virtual operations, in slot order ----
  // Base part: clears FParamsChanged; with at least one parameter computes
  // their hash, calls UpdateParams when opened before and the hash differs
  // from FParamsHash, and keeps the hash; FRowsAffected = 0. Answers null.
  virtual TQLVCursor* OpenQuery(TQLVWideStringList* tableNames);
  // Base part: sets FParamsChanged.
  virtual void UpdateParams() { FParamsChanged = true; }

  // ---- Base operations ----
  TQLVCursor* ExecuteQuery() { return OpenQuery(nullptr); }
  // Keeps a copy of the zero-terminated text (null: empty).
  void PrepareStatement(const char16_t* sqlText);

  // ---- Data ----
  void* FQLVQuery = nullptr;
  bool FReadOnly = false;
  bool FRequestLive = false;
  bool FInMemory = false;
  int64_t FRowsAffected = 0;
  std::u16string FSqlText;
  std::unique_ptr<TQLVSQLParams> FSQLParams;
  TQLVCursor* FCursor = nullptr;
  bool FNeverOpened = true;
  uint32_t FParamsHash = 0;
  bool FParamsChanged = false;
  bool FCaseInsensitive = false;
};

}  // namespace qlv
