// TQLVDiskStoredFunctionManager: the stored-function catalog of a disk
// database, kept in the database file and shared between processes.
//
//   where                          what
//   stored-function header (8)     Count, State: in the database header,
//                                  from format 5.1 on (ReadSFMHeader)
//   internal file, page type 17    the catalog block without its header
//                                  (QLVStoredFunctionManager.h); empty
//                                  while Count is 0
//   locked byte 2                  held while the file or header is read or
//                                  written (LockStoredFunctionManager)
//
// State rises with every change; a process reads the file again when the
// header's State differs from the one it saw last (FState). Changes run
// under the byte: bring the catalog up to date, change it in memory, write
// file and header. Listing, finding and exporting check the file every
// time. Executing, looking up and parsing calls, and the generation a call
// keeps its routine by, first read only the header without the byte and
// reload when its State is not the one this process saw last: a routine
// another process made is found by the next call here, one it dropped or
// replaced no longer runs here.
//
// Lock order: the catalog's write lock, the stored-function byte, the page
// manager's file lock around each page read or write.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/sql/QLVStoredFunctionManager.h"

namespace qlv {

class TQLVDiskPageManager;
class TQLVInternalDBFile;
class TQLVSystemDirectory;

class TQLVDiskStoredFunctionManager : public TQLVStoredFunctionManager {
 public:
  // With `create`: a new empty file and a zero header; `startPageNo`
  // receives the file's first page for the system directory. Without: binds
  // the file at `startPageNo` and loads it on first use. 50151 when the
  // database has no stored-function header.
  TQLVDiskStoredFunctionManager(TQLVDiskPageManager* pageManager, bool create, int32_t& startPageNo);
  ~TQLVDiskStoredFunctionManager() override;

  // Whether an opened database keeps a catalog: a stored-function header
  // and a file named in the system directory.
  static bool HasStoredFunctionFile(const TQLVDiskPageManager& pageManager, const TQLVSystemDirectory& directory);

  // Reads the header and, when it changed since the last load or save (or
  // nothing was loaded yet), the file. `lockFile` takes the byte (12300
  // when it stays held), `lockCatalog` the catalog's write lock.
  void LoadIfChanged(bool lockFile, bool lockCatalog);
  // Writes header and file as the catalog is now; the caller holds the byte.
  void SaveCatalog();

  bool NotLoaded() const { return FNotLoaded.load(); }
  // The header State of the last load or save, under the read lock.
  uint32_t LoadedState();

  bool ExecuteStoredFunction(TQLVBaseSession& session, std::u16string_view functionName, TQLVVariant* resultValue,
                             TQLVSQLParams* params) override;
  uint64_t Generation() override;
  std::u16string FindStoredFunction(std::u16string_view functionName) override;
  TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view functionName, TQLVBaseSession& session) override;
  TQLVStoredFunction* ParseStoredFunctionParams(TQLVBaseSession& session, TQLVLexer& lexer,
                                                TQLVStoredFunction* parentFunction, TToken& token,
                                                TQLVExpressions*& params) override;
  void GetStoredFunctions(std::vector<std::string>* functionNames, std::vector<std::string>* functionSQLScripts,
                          bool sortNamesByAlphabet) override;
  void GetStoredFunctions(TQLVWideStringList* functionNames, TQLVWideStringList* functionSQLScripts,
                          bool sortNamesByAlphabet) override;
  void ExportStoredFunctionsToSQL(std::u16string& sql) override;

 protected:
  // Under the byte (12301 to 12304 when it stays held): up to date, the
  // change, SaveCatalog. A failure leaves FNotLoaded set.
  void InternalCreateStoredFunction(std::unique_ptr<TQLVStoredFunction>& storedFunction,
                                    std::u16string_view sqlScript) override;
  void InternalDropStoredFunction(std::u16string_view functionName) override;
  void InternalAlterStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                   std::u16string_view newSQLScript,
                                   std::unique_ptr<TQLVStoredFunction>& compiled) override;
  void InternalAlterStoredFunctionRename(TQLVBaseSession& session, std::u16string_view functionName,
                                         std::u16string_view newFunctionName) override;

 private:
  template <class F>
  void ChangeCatalog(int32_t lockCode, F&& change);
  // LoadIfChanged(true, true) when nothing was loaded yet or the header's
  // State, read without the byte, differs from FState.
  void LoadIfStale();

  std::unique_ptr<TQLVInternalDBFile> FHandle;
  TQLVDiskPageManager* const LPageManager;
  // Set after opening and after any failed change or load: the next read
  // goes to the file. Read without the catalog's lock by the executing
  // calls.
  std::atomic<bool> FNotLoaded{false};
  // The header's State at this process's last load or save; written under
  // the catalog's write lock, read without it by LoadIfStale.
  std::atomic<uint32_t> FState{0};
};

// The disk databases' catalog factory (start-up registers it).
std::unique_ptr<TQLVStoredFunctionCatalog> CreateDiskStoredFunctionManager(TQLVDiskPageManager* pageManager,
                                                                           bool create, int32_t& startPageNo);

}  // namespace qlv
