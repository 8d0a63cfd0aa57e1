/*
 * Keeps the stored functions of a disk database in step with the copy in its file, which other
 * processes may change. The base class does the work on the catalog in memory; the overrides here
 * wrap it. Changing calls go through ChangeCatalog, which holds the file's byte while it reloads,
 * changes and saves. Reading calls first go through LoadIfChanged, or through the cheaper
 * LoadIfStale, and then call the base. FState and FNotLoaded decide whether memory can still be
 * used, and a failure on the way sets FNotLoaded so that a later call reads the file again.
 */
#include "engine/sql/QLVDiskStoredFunctionManager.h"

#include "engine/base/QLVException.h"
#include "engine/sql/QLVStoredFunctionMessages.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVInternalDBFile.h"
#include "engine/storage/QLVSystemDirectory.h"
#include "engine/streams/QLVMemoryStream.h"

namespace qlv {

namespace {

constexpr TQLVDBStateType kNoState = TQLVDBStateType::dbstNone;

}  // namespace

TQLVDiskStoredFunctionManager::TQLVDiskStoredFunctionManager(TQLVDiskPageManager* pageManager, bool create,
                                                             int32_t& startPageNo)
    : LPageManager(pageManager) {
  // Without the header the counters would live nowhere and every process
  // would keep a catalog of its own.
  if (!HasSFMHeader(LPageManager->DBHeader().Version))
    RaiseQLV(50151, msg::SNoStoredFunctionHeader, {LPageManager->GetDatabaseFileName()});
  // Made in both cases below; only CreateFile or OpenFile then ties the handle to pages of the
  // database.
  FHandle = std::make_unique<TQLVInternalDBFile>(LPageManager, static_cast<uint16_t>(TQLVPageTypeID::ptStoredFunctions),
                                                 -1, false, false, nullptr);
  if (create) {
    FHandle->CreateFile(0, -1, kNoState, 0);
    FHeader = {};
    LPageManager->WriteSFMHeader(FHeader);
    startPageNo = FHandle->StartPageNo();
    // The new file and the memory are both empty, so there is nothing to load. An opened file is
    // the opposite case: only its first page is known, and the first call that needs the catalog
    // loads it.
    FNotLoaded = false;
  } else {
    FHandle->OpenFile(startPageNo);
    FNotLoaded = true;
  }
}

TQLVDiskStoredFunctionManager::~TQLVDiskStoredFunctionManager() {
  try {
    FHandle.reset();
  } catch (...) {}
}

bool TQLVDiskStoredFunctionManager::HasStoredFunctionFile(const TQLVDiskPageManager& pageManager,
                                                          const TQLVSystemDirectory& directory) {
  // The version is tested first, so the directory is not asked for a format without the header. A
  // negative page number means that no file is listed; page 0 would count as one.
  return HasSFMHeader(pageManager.DBHeader().Version) && directory.GetFileFirstPageNo(dbftStoredFunctionManager) >= 0;
}

uint32_t TQLVDiskStoredFunctionManager::LoadedState() {
  Lock(false);
  const uint32_t state = FState;
  Unlock();
  return state;
}

// ---- Loading and saving ----

void TQLVDiskStoredFunctionManager::LoadIfChanged(bool lockFile, bool lockCatalog) {
  // The locks are taken as the lock order demands, the catalog first and then the byte, and
  // released in reverse. ChangeCatalog passes false for both: it already holds the byte, and its
  // caller must hold the write lock.
  if (lockCatalog) Lock(true);
  bool fileLocked = false;
  try {
    if (lockFile) {
      if (!LPageManager->LockStoredFunctionManager(true))
        RaiseQLV(12300, msg::SCannotLockStoredFunctionManager, {LPageManager->GetDatabaseFileName()});
      // Set only once the byte is held, so the handler below does not release a byte that was
      // never taken when the lock fails with 12300.
      fileLocked = true;
    }
    LPageManager->ReadSFMHeader(FHeader);
    // The state is compared again under the locks. If two threads both found the catalog stale,
    // the second sees that FState now matches and does not read the file.
    if (FNotLoaded || FState != FHeader.State) {
      // The chain is read also for an empty catalog: a later save resizes
      // the chain this handle knows, and another process may have given
      // pages of it back since this one last read it.
      FHandle->ReadFile(-1, kNoState, 0);
      if (FHeader.Count > 0) {
        TQLVMemoryStream& stream = *FHandle->DataStream();
        stream.SetPosition(0);
        Load(stream, true);
      } else {
        // The last routine was dropped: none of them may run here any more.
        ClearStoredFunctions();
      }
    }
    FHandle->SetFileRead(true);
    // Taken over only after the load went through. With FState at 7 and 9 in the header, a failed
    // load leaves FState at 7 and FNotLoaded set, so the next call tries again.
    FState = FHeader.State;
    FNotLoaded = false;
  } catch (...) {
    // Load may have stopped halfway, so what is in memory must not be used until a reload
    // succeeds.
    FNotLoaded = true;
    if (fileLocked) LPageManager->UnlockStoredFunctionManager();
    if (lockCatalog) Unlock();
    throw;
  }
  if (fileLocked) LPageManager->UnlockStoredFunctionManager();
  if (lockCatalog) Unlock();
}

void TQLVDiskStoredFunctionManager::SaveCatalog() {
  // State is not raised here: the change before this call must have done that in FHeader. Taking
  // it over keeps this process from reading back its own change.
  FState = FHeader.State;
  FNotLoaded = false;
  // The header is written before the file. A process that sees the new State without the byte must
  // still wait for the byte in LoadIfChanged, and by then the file is written too.
  LPageManager->WriteSFMHeader(FHeader);
  // The same split as in LoadIfChanged: with a Count of 0 nobody reads a catalog block, so the
  // file is emptied instead of written.
  if (FHeader.Count <= 0) {
    FHandle->EmptyFile(-1, kNoState, 0);
  } else {
    Save(*FHandle->DataStream(), true);
    FHandle->WriteFile(-1, kNoState, 0);
  }
}

// ---- Changing slots ----

template <class F>
void TQLVDiskStoredFunctionManager::ChangeCatalog(int32_t lockCode, F&& change) {
  // The byte is held from the reload to the end of the save. If it were released in between,
  // another process could save its own change, and this save would then overwrite it.
  if (!LPageManager->LockStoredFunctionManager(true)) {
    // This is outside the try block, as there is no byte to release yet.
    FNotLoaded = true;
    RaiseQLV(lockCode, msg::SCannotLockStoredFunctionManager, {LPageManager->GetDatabaseFileName()});
  }
  try {
    // The change must be made to the newest catalog, since SaveCatalog writes the whole of it and
    // not only the routine concerned.
    LoadIfChanged(false, false);
    change();
    SaveCatalog();
  } catch (...) {
    // Memory may now differ from the file: the next read reloads.
    FNotLoaded = true;
    LPageManager->UnlockStoredFunctionManager();
    throw;
  }
  LPageManager->UnlockStoredFunctionManager();
}

void TQLVDiskStoredFunctionManager::InternalCreateStoredFunction(std::unique_ptr<TQLVStoredFunction>& storedFunction,
                                                                 std::u16string_view sqlScript) {
  // The call names the base class explicitly; an unqualified call would come back to this override
  // and try to take the byte again.
  ChangeCatalog(12301, [&] { TQLVStoredFunctionManager::InternalCreateStoredFunction(storedFunction, sqlScript); });
}

void TQLVDiskStoredFunctionManager::InternalDropStoredFunction(std::u16string_view functionName) {
  ChangeCatalog(12302, [&] { TQLVStoredFunctionManager::InternalDropStoredFunction(functionName); });
}

void TQLVDiskStoredFunctionManager::InternalAlterStoredFunction(TQLVBaseSession& session,
                                                                std::u16string_view functionName,
                                                                std::u16string_view newSQLScript,
                                                                std::unique_ptr<TQLVStoredFunction>& compiled) {
  ChangeCatalog(12303, [&] {
    TQLVStoredFunctionManager::InternalAlterStoredFunction(session, functionName, newSQLScript, compiled);
  });
}

void TQLVDiskStoredFunctionManager::InternalAlterStoredFunctionRename(TQLVBaseSession& session,
                                                                      std::u16string_view functionName,
                                                                      std::u16string_view newFunctionName) {
  ChangeCatalog(12304, [&] {
    TQLVStoredFunctionManager::InternalAlterStoredFunctionRename(session, functionName, newFunctionName);
  });
}

// ---- Reading slots ----

void TQLVDiskStoredFunctionManager::LoadIfStale() {
  if (!FNotLoaded) {
    // A torn read of a header being written only makes this check again
    // under the byte.
    TQLVSFMHeader onFile;
    LPageManager->ReadSFMHeader(onFile);
    // The usual way out: when no other process changed anything, a call costs one header read and
    // takes neither the byte nor the write lock.
    if (onFile.State == FState) return;
  }
  LoadIfChanged(true, true);
}

uint64_t TQLVDiskStoredFunctionManager::Generation() {
  // The base's number covers only what is in memory, so a change made by another process has to be
  // loaded before it can show in the result.
  LoadIfStale();
  return TQLVStoredFunctionManager::Generation();
}

bool TQLVDiskStoredFunctionManager::ExecuteStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                                          TQLVVariant* resultValue, TQLVSQLParams* params) {
  LoadIfStale();
  return TQLVStoredFunctionManager::ExecuteStoredFunction(session, functionName, resultValue, params);
}

std::u16string TQLVDiskStoredFunctionManager::FindStoredFunction(std::u16string_view functionName) {
  // Goes through the locks each time, unlike the executing calls, and so also waits for a change
  // another process is just saving. The file itself is still read only when State differs.
  LoadIfChanged(true, true);
  return TQLVStoredFunctionManager::FindStoredFunction(functionName);
}

TQLVStoredFunction* TQLVDiskStoredFunctionManager::GetStoredFunctionByName(std::u16string_view functionName,
                                                                           TQLVBaseSession& session) {
  // The reload must come before the lookup, because it can replace or clear the routines the base
  // would return a pointer to.
  LoadIfStale();
  return TQLVStoredFunctionManager::GetStoredFunctionByName(functionName, session);
}

TQLVStoredFunction* TQLVDiskStoredFunctionManager::ParseStoredFunctionParams(TQLVBaseSession& session, TQLVLexer& lexer,
                                                                             TQLVStoredFunction* parentFunction,
                                                                             TToken& token, TQLVExpressions*& params) {
  // Reloading first lets a call to a routine that another process has just created be recognised
  // while the SQL is parsed.
  LoadIfStale();
  return TQLVStoredFunctionManager::ParseStoredFunctionParams(session, lexer, parentFunction, token, params);
}

void TQLVDiskStoredFunctionManager::GetStoredFunctions(std::vector<std::string>* functionNames,
                                                       std::vector<std::string>* functionSQLScripts,
                                                       bool sortNamesByAlphabet) {
  LoadIfChanged(true, true);
  TQLVStoredFunctionManager::GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TQLVDiskStoredFunctionManager::GetStoredFunctions(TQLVWideStringList* functionNames,
                                                       TQLVWideStringList* functionSQLScripts,
                                                       bool sortNamesByAlphabet) {
  LoadIfChanged(true, true);
  TQLVStoredFunctionManager::GetStoredFunctions(functionNames, functionSQLScripts, sortNamesByAlphabet);
}

void TQLVDiskStoredFunctionManager::ExportStoredFunctionsToSQL(std::u16string& sql) {
  LoadIfChanged(true, true);
  TQLVStoredFunctionManager::ExportStoredFunctionsToSQL(sql);
}

std::unique_ptr<TQLVStoredFunctionCatalog> CreateDiskStoredFunctionManager(TQLVDiskPageManager* pageManager,
                                                                           bool create, int32_t& startPageNo) {
  // `startPageNo` is passed on by reference: it is filled in when `create` is true and only read
  // otherwise.
  return std::make_unique<TQLVDiskStoredFunctionManager>(pageManager, create, startPageNo);
}

}  // namespace qlv
