// The database component's operations on the database itself and the
// requests it passes to its engine session.
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/components/QLVDatabase.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/storage/QLVDatabaseFile.h"
#include "engine/storage/QLVJournal.h"
#include "engine/tables/QLVDatabaseData.h"
#include "engine/tables/QLVLocalSession.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVFile.h"

namespace qlv {

namespace {

// The file of a closed disk database, held open exclusively for a delete
// or a move: nobody else, in this process or another, has it open, and
// nobody can open it meanwhile.
class TExclusiveFile {
 public:
  // Does not raise when the file is refused with an engine error: the outcome is read from Open(),
  // and each caller decides whether a refusal is an error (DeleteDatabase) or a quiet return
  // (RenameDatabase).
  TExclusiveFile(const std::string& fileNameAnsi, const std::u16string& fileNameUnicode) {
    // A database object of this process keeps the file open shared.
    if (FindDatabaseData(false, false, fileNameAnsi, fileNameUnicode) != nullptr) return;
    try {
      TQLVAccessMode access = TQLVAccessMode::amReadWrite;
      TQLVShareMode share = TQLVShareMode::smExclusive;
      FFile.OpenFile(fileNameAnsi, fileNameUnicode, access, share, false);
      // Set only once OpenFile has returned, so the destructor never closes a file that was not
      // opened.
      FOpen = true;
    } catch (const EQLVException&) {
      // Held by another process, or gone: refused.
    }
  }
  // Runs at the end of the caller's scope, so the hold lasts through the delete or move of both
  // the database file and its journal. An engine error is swallowed because an exception leaving a
  // destructor would end the program.
  ~TExclusiveFile() {
    if (!FOpen) return;
    try {
      FFile.CloseFile();
    } catch (const EQLVException&) {
      // Nothing was written through it.
    }
  }
  // A copy would make two destructors close the same file.
  TExclusiveFile(const TExclusiveFile&) = delete;
  TExclusiveFile& operator=(const TExclusiveFile&) = delete;
  bool Open() const { return FOpen; }

 private:
  TQLVDatabaseFile FFile;
  bool FOpen = false;
};

// The Unicode name wins when both are set. The result is empty only if the conversion gives an
// empty path, which callers test before touching the disk.
std::string NativeFilePath(const std::string& ansi, const std::u16string& unicode) {
  return unicode.empty() ? PathFromAnsi(ansi) : PathFromWide(unicode);
}

}  // namespace

// ---- On a closed component ----

void TQLVDatabase::CreateDatabase() {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckClosed();
  // The session stays locked for the whole creation. Every way out below has to unlock it exactly
  // once: the handler does so before passing the error on, the last line does so on success.
  FSession->LockSession(true);
  try {
    // Declared inside the try block so that the engine session is destroyed before the component's
    // session is unlocked, on success and on failure alike.
    std::unique_ptr<TQLVLocalSession> session = CreateHandle();
    if (!session) DatabaseError(msg::SCannotCreateDatabase, this);
    session->CreateDatabase();
  } catch (...) {
    FSession->UnlockSession();
    throw;
  }
  FSession->UnlockSession();
}

// Removes the memory database object or the disk file with its journal. A database that is not
// there counts as deleted, while one still in use raises an error and stays whole.
void TQLVDatabase::DeleteDatabase() {
  // The flag skips the closed check along with the name checks, so the branches below cannot
  // assume a closed component and test for users themselves.
  if (!FSkipDatabaseNameCheck) {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckClosed();
  }
  if (FInMemory) {
    // Freed only when no session uses it, whatever the name check says: a
    // connected session would be left on a freed object.
    // Under the registry's lock, so no session connects in between.
    DatabaseDataList().LockList();
    // Unlocks on each way out of this branch: the early return, the raised error and the normal
    // end.
    struct TUnlock {
      ~TUnlock() { DatabaseDataList().UnlockList(); }
    } unlock;
    TQLVDatabaseData* databaseData = FindDatabaseData(true, false, FDatabaseName, u"");
    if (databaseData == nullptr) return;
    const int32_t count = databaseData->SessionsCount();
    // Raised while the lock is held. The count is read under the same lock as the delete, so it
    // cannot go stale in between.
    if (count != 0) RaiseQLV(11945, msg::SDatabaseUsedBySessions, {FDatabaseName, count});
    delete databaseData;
    return;
  }
  if (FTemporary) RaiseQLV(12167, msg::SOperationNotSupported);
  const std::string path = NativeFilePath(FDatabaseFileNameAnsi, FDatabaseFileNameUnicode);
  const std::string journal = TQLVJournal::PathFor(path);
  if (path.empty() || !FileExists(path)) {
    // No database here; a journal left behind must not meet a new one.
    if (!path.empty()) DeleteFile(journal);
    return;
  }
  // Checked before anything goes: the system would delete a file in use.
  TExclusiveFile file(FDatabaseFileNameAnsi, FDatabaseFileNameUnicode);
  // The order of the two tests matters: when the exclusive open fails, DeleteFile is not reached
  // and the file stays. Both failures give the same error.
  if (!file.Open() || !DeleteFile(path)) RaiseQLV(12166, msg::SCannotDeleteDatabaseFile, {FDatabaseFileNameAnsi});
  // The journal goes last, so a refused delete leaves the database and its journal together. The
  // result is not checked: a journal that stays is tried again by the next delete on this path,
  // which then finds no database file.
  DeleteFile(journal);
}

// Moves the file first, then its journal, and changes the component's name only when both are in
// place. Once the checks have passed, a move that cannot be done returns quietly with the name
// fields unchanged, so callers must compare the name to learn the outcome.
void TQLVDatabase::RenameDatabase(const std::string& newDatabaseFileNameAnsi,
                                  const std::u16string& newDatabaseFileNameUnicode) {
  CheckDatabaseName();
  CheckSessionName(true);
  CheckClosed();
  // Each form is compared only with its own kind and empty names are ignored, so one matching form
  // is enough to end the call.
  if ((!newDatabaseFileNameAnsi.empty() && newDatabaseFileNameAnsi == FDatabaseFileNameAnsi) ||
      (!newDatabaseFileNameUnicode.empty() && newDatabaseFileNameUnicode == FDatabaseFileNameUnicode))
    return;
  const std::string oldPath = NativeFilePath(FDatabaseFileNameAnsi, FDatabaseFileNameUnicode);
  const std::string newPath = NativeFilePath(newDatabaseFileNameAnsi, newDatabaseFileNameUnicode);
  if (oldPath.empty() || newPath.empty() || !FileExists(oldPath)) return;
  TExclusiveFile file(FDatabaseFileNameAnsi, FDatabaseFileNameUnicode);
  if (!file.Open() || !RenameFile(oldPath, newPath)) return;
  // The journal goes along, or the move is undone: its frames belong to
  // these bytes.
  const std::string oldJournal = TQLVJournal::PathFor(oldPath);
  // With no journal on disk there is nothing to carry along, and the move stands as it is. When
  // the journal cannot follow, the file gets its old name back, which the fields still hold at
  // this point.
  if (FileExists(oldJournal) && !RenameFile(oldJournal, TQLVJournal::PathFor(newPath))) {
    RenameFile(newPath, oldPath);
    return;
  }
  if (!newDatabaseFileNameUnicode.empty())
    FDatabaseFileNameUnicode = newDatabaseFileNameUnicode;
  else
    FDatabaseFileNameAnsi = newDatabaseFileNameAnsi;
}

// ---- Connecting for the call ----

template <typename Call>
auto TQLVDatabase::WithConnection(Call&& call) {
  // Remembered before connecting, because afterwards nothing tells a connection opened here from
  // one the caller already had.
  const bool wasConnected = Connected();
  if (!wasConnected) SetConnected(true);
  struct TRestore {
    TQLVDatabase& Database;
    bool WasConnected;
    ~TRestore() {
      // A connection the caller opened is left alone, and so is one that was already closed during
      // the call.
      if (WasConnected || !Database.Connected()) return;
      try {
        Database.SetConnected(false);
      } catch (...) {
        // The call's own result or error counts.
      }
    }
  } restore{*this, wasConnected};
  // The result is built by value before the restore object is destroyed, so the session is still
  // connected while the call runs and its answer is copied out. A result that pointed into the
  // session would not outlive a connection opened here.
  return call(OpenHandle());
}

// The open check comes before the dereference, so a closed component ends in that check's error
// instead of a null handle being used.
TQLVBaseSession& TQLVDatabase::OpenHandle() const {
  CheckOpened();
  return *Handle();
}

void TQLVDatabase::GetTablesList(TQLVWideStringList* list) {
  // Tested before connecting, so a call without a list does not open the database.
  if (list == nullptr) RaiseQLV(10877, msg::SNilPointer);
  WithConnection([&](TQLVBaseSession& session) { session.GetTablesList(list); });
}

void TQLVDatabase::GetTablesList(std::vector<std::string>* list) {
  if (list == nullptr) RaiseQLV(11952, msg::SNilPointer);
  // Names are gathered in a local list and the caller's list is cleared only after the session has
  // answered, so a failed call leaves the old contents in place.
  TQLVWideStringList names;
  WithConnection([&](TQLVBaseSession& session) { session.GetTablesList(&names); });
  list->clear();
  names.ExportToTstrings(list);
}

TQLVTableInfoArray TQLVDatabase::GetTablesInfo(bool sortByTableName) {
  return WithConnection([&](TQLVBaseSession& session) { return session.GetTablesInfo(sortByTableName); });
}

TQLVTableState TQLVDatabase::GetTableState(const std::u16string& tableName) {
  return WithConnection([&](TQLVBaseSession& session) { return session.GetTableState(tableName); });
}

// Failing to connect means false here, not an error, which is why WithConnection is not used. An
// error from the lookup itself still reaches the caller.
bool TQLVDatabase::TableExists(const std::u16string& tableName) {
  if (tableName.empty()) return false;
  if (!Connected()) {
    try {
      SetConnected(true);
    } catch (...) { return false; }
    // Covers a connect that returns without an error and still leaves the component closed.
    if (!Connected()) return false;
    // Disconnects without a test, because this point is reached only when the call itself made the
    // connection.
    struct TRestore {
      TQLVDatabase& Database;
      ~TRestore() {
        try {
          Database.SetConnected(false);
        } catch (...) {
          // The answer counts.
        }
      }
    } restore{*this};
    return OpenHandle().TableExists(tableName);
  }
  return OpenHandle().TableExists(tableName);
}

// ---- On an open component ----

void TQLVDatabase::FlushFileBuffers() { OpenHandle().FlushFileBuffers(); }

// From here on the requests do not connect by themselves: on a closed component they stop in
// OpenHandle's check.
std::u16string TQLVDatabase::GetTableComment(const std::u16string& tableName) {
  return OpenHandle().GetTableComment(tableName);
}

void TQLVDatabase::SetTableComment(const std::u16string& tableName, const std::u16string& comment) {
  OpenHandle().SetTableComment(tableName, comment);
}

// The rebuild calls this on its new database, so it has to open that database before it copies the
// routines.
void TQLVDatabase::CreateStoredFunction(const std::u16string& sqlScript) {
  OpenHandle().CreateStoredFunction(sqlScript);
}

void TQLVDatabase::DropStoredFunction(const std::u16string& functionName) {
  OpenHandle().DropStoredFunction(functionName);
}

void TQLVDatabase::AlterStoredFunction(const std::u16string& functionName, const std::u16string& newSQLScript) {
  OpenHandle().AlterStoredFunction(functionName, newSQLScript);
}

// The session argument is ignored; the rename runs on the component's own handle.
void TQLVDatabase::AlterStoredFunctionRename(TQLVBaseSession* /*session*/, const std::u16string& functionName,
                                             const std::u16string& newFunctionName) {
  OpenHandle().AlterStoredFunctionRename(functionName, newFunctionName);
}

bool TQLVDatabase::ExecuteStoredFunction(const std::u16string& functionName, TQLVVariant* resultValue,
                                         TQLVSQLParams* params) {
  return OpenHandle().ExecuteStoredFunction(functionName, resultValue, params);
}

std::u16string TQLVDatabase::FindStoredFunction(const std::u16string& functionName) {
  return OpenHandle().FindStoredFunction(functionName);
}

void TQLVDatabase::GetStoredFunctions(std::vector<std::string>* functionNames,
                                      std::vector<std::string>* functionSQLScripts, bool sortNamesByAlphabet) {
  OpenHandle().GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

// The rebuild uses both lists by index, taking the name at a script's position for its log line,
// and asks for them unsorted.
void TQLVDatabase::GetStoredFunctions(TQLVWideStringList* functionNames, TQLVWideStringList* functionSQLScripts,
                                      bool sortNamesByAlphabet) {
  OpenHandle().GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TQLVDatabase::ExportStoredFunctionsToSQL(std::u16string& sql) { OpenHandle().ExportStoredFunctionsToSQL(sql); }

void TQLVDatabase::CreateView(const std::u16string& viewName, const std::u16string& selectStatement,
                              TQLVWideStringList* columns, bool bWithCheckOption, const std::u16string& comment) {
  OpenHandle().CreateView(viewName, selectStatement, columns, bWithCheckOption, comment);
}

void TQLVDatabase::DropView(const std::u16string& viewName, bool bCascade) {
  OpenHandle().DropView(viewName, bCascade);
}

bool TQLVDatabase::InTransaction() { return OpenHandle().InTransaction(); }

void TQLVDatabase::StartTransaction() { OpenHandle().StartTransaction(); }

void TQLVDatabase::Commit(bool flushFileBuffers) { OpenHandle().Commit(flushFileBuffers); }

void TQLVDatabase::Rollback() { OpenHandle().Rollback(); }

// Without a handle there is nothing to release, so a closed component makes this a no-op, unlike
// the requests above; ClearCache does the same.
void TQLVDatabase::RemoveAllLocks() {
  if (TQLVBaseSession* handle = Handle()) handle->RemoveAllLocks();
}

void TQLVDatabase::ClearCache() {
  if (TQLVBaseSession* handle = Handle()) handle->ClearCache();
}

// Every overload ends in an error. The open check comes first, so a closed component is reported
// as closed before the request is reported as unsupported.
void TQLVDatabase::SendMessage(const std::string& /*text*/) {
  CheckOpened();
  DatabaseError(msg::SOperationNotSupported);
}

void TQLVDatabase::SendMessage(const std::u16string& /*text*/) {
  CheckOpened();
  DatabaseError(msg::SOperationNotSupported);
}

void TQLVDatabase::SendMessage(const void* /*buffer*/, int32_t /*size*/) {
  CheckOpened();
  DatabaseError(msg::SOperationNotSupported);
}

void TQLVDatabase::SendMessage(TStream& /*stream*/) {
  CheckOpened();
  DatabaseError(msg::SOperationNotSupported);
}

// ---- Read-only values ----

double TQLVDatabase::FormatVersion() {
  TQLVBaseSession* handle = Handle();
  // Without a handle the answer is a fixed 11.2, not a value read from the file, so it says
  // nothing about a closed database's real format.
  return handle != nullptr ? handle->GetFormatVersion() : 11.2;
}

int32_t TQLVDatabase::TotalPageCount() {
  TQLVBaseSession* handle = Handle();
  return handle != nullptr ? handle->GetTotalPageCount() : 0;
}

int32_t TQLVDatabase::FreePageCount() {
  TQLVBaseSession* handle = Handle();
  return handle != nullptr ? handle->GetFreePageCount() : 0;
}

int32_t TQLVDatabase::UsedPageCount() {
  TQLVBaseSession* handle = Handle();
  // With 200 pages in total and 50 free this gives 150. Free pages are part of the total.
  return handle != nullptr ? handle->GetTotalPageCount() - handle->GetFreePageCount() : 0;
}

double TQLVDatabase::Density() {
  TQLVBaseSession* handle = Handle();
  if (handle == nullptr) return 0;
  const int32_t total = handle->GetTotalPageCount();
  // Keeps an empty database from dividing by zero.
  if (total == 0) return 0;
  // A percentage: 200 pages with 50 free give 150 * 100 / 200 = 75. The cast comes before the
  // multiplication, so the product cannot overflow an Int32 and the fraction is kept.
  return static_cast<double>(total - handle->GetFreePageCount()) * 100 / total;
}

// The limit sits just under 5.1, so a 5.1 that is slightly low as a double still passes. A closed
// disk component answers true, because FormatVersion then gives 11.2.
bool TQLVDatabase::IsStoredFunctionManagerExists() { return FInMemory || FormatVersion() >= 5.099999999; }

}  // namespace qlv
