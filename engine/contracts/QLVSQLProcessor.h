// TQLVSQLProcessor: the base of the object that runs a query component's SQL
// text. The SQL layer's local processor implements it; every OpenQuery runs
// the base part first, which watches the parameter values: once the
// processor has been opened (the implementation clears FNeverOpened), a
// change of the values, seen through their hash, calls UpdateParams on the
// next open.
//
// Sessions and query components sit below the SQL layer, so they make
// processors through the factory set at start-up (CreateSQLProcessor).
//
// Not thread-safe: one query component uses it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qlv {

class TQLVCursor;
class TQLVQuery;
class TQLVSQLParams;
class TQLVWideStringList;
struct TQLVSQLDatabaseParams;

class TQLVSQLProcessor {
 public:
  // With an empty parameter list of its own.
  TQLVSQLProcessor();
  // The same, bound to `query` (not owned; may be null).
  explicit TQLVSQLProcessor(TQLVQuery* query);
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
  // Hands the last result cursor to the caller: freeing the processor then
  // leaves that cursor alive (a view's cursor outlives its processor). The
  // base keeps no result dataset and does nothing.
  virtual void ResetRootAOCursorInResultDataset() {}

  // ---- Base operations ----
  TQLVCursor* ExecuteQuery() { return OpenQuery(nullptr); }
  // Keeps a copy of the zero-terminated text (null: empty).
  void PrepareStatement(const char16_t* sqlText);

  // ---- Properties ----
  TQLVQuery* QLVQuery() const { return FQLVQuery; }
  const std::u16string& SqlText() const { return FSqlText; }
  // The processor's own list; the query component fills in the values.
  TQLVSQLParams* SQLParams() const { return FSQLParams.get(); }
  // The result of the statements run.
  bool ReadOnly() const { return FReadOnly; }
  int64_t RowsAffected() const { return FRowsAffected; }
  TQLVCursor* Cursor() const { return FCursor; }
  bool RequestLive() const { return FRequestLive; }
  void SetRequestLive(bool value) { FRequestLive = value; }
  bool InMemory() const { return FInMemory; }
  void SetInMemory(bool value) { FInMemory = value; }
  bool CaseInsensitive() const { return FCaseInsensitive; }

 protected:
  // ---- Data ----
  TQLVQuery* FQLVQuery = nullptr;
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

// Makes the engine's SQL processor: for `query` (the query component, or
// nullptr), comparing text case-insensitively when asked. Without a query,
// `databaseParams` (or nullptr) are what its statements get as their
// database. The caller owns the processor.
using TQLVSQLProcessorFactory = std::unique_ptr<TQLVSQLProcessor> (*)(TQLVQuery* query, bool caseInsensitive,
                                                                      const TQLVSQLDatabaseParams* databaseParams);

// Set once at start-up, before any session or query exists; nullptr unsets.
void SetSQLProcessorFactory(TQLVSQLProcessorFactory factory);
// The factory's processor; nullptr while no factory is set (an engine
// built without its SQL layer).
std::unique_ptr<TQLVSQLProcessor> CreateSQLProcessor(TQLVQuery* query, bool caseInsensitive,
                                                     const TQLVSQLDatabaseParams* databaseParams = nullptr);

}  // namespace qlv
