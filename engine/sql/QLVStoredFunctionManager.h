// TQLVStoredFunctionManager: the catalog of a database's stored functions
// and procedures. It keeps, in creation order, each routine's name, its
// complete definition text and a 24-byte header, and writes and reads them
// as one block:
//
//   part              size           content
//   catalog header    8              Count int32, State uint32 (left out
//                                    where the caller keeps it elsewhere)
//   routine headers   24 x Count     TQLVStoredFunctionHeader, in order
//   names             variable       object-name array (QLVObjectNameArray.h)
//   definition texts  variable       object-name array
//
// A routine header is CreationDate and LastModificationDate (TDateTime,
// float64), NameCRC (WideNameCRC of the upper-cased name: lookups ignore
// case and compare only the hash) and SQLCRC. State counts every change
// (wrapping at 2^32) so that a catalog kept in a file can tell whether
// another process changed it.
//
// A block read from a stream is untrusted: Count must be 0 or more and its
// headers must fit the stream before anything is sized by it, and the two
// name arrays must hold exactly Count entries.
//
// Each routine is compiled (TQLVStoredFunction) from its text on first
// use and kept in FFunctions beside its name; a load keeps the compiled
// routines whose name and text CRCs did not change. A catalog name and its
// text always agree: a rename rewrites the name the text declares, and a
// new text must declare the catalog name.
//
// Lifetime: the lookups that hand a routine out (GetStoredFunctionByName,
// ParseStoredFunctionParams) take its use count under the read lock, and
// the caller gives it back (TQLVStoredFunctionHold). Drop, replace, load and
// destruction release routines; one in use frees itself after its last use.
// Compiling is serialised per catalog and runs outside the catalog's lock;
// a routine being compiled on a thread is not found by lookups of its own
// name on that thread, so a body naming itself fails to compile (12086)
// instead of compiling itself again.
//
// Concurrency: FThreadSync guards every list and FHeader. The public
// changing operations hold its write lock around slots 2 to 5; the reading
// operations hold its read lock. Load and Save take no lock: their callers
// hold the write lock or own the catalog alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVReadWriteThreadSync.h"
#include "engine/containers/QLVObjectNameArray.h"
#include "engine/contracts/QLVStoredFunctionCatalog.h"
#include "engine/storage/QLVDBHeader.h"

namespace qlv {

class TQLVMemoryStream;

struct TQLVStoredFunctionHeader {
  double CreationDate = 0;
  double LastModificationDate = 0;
  uint32_t NameCRC = 0;
  uint32_t SQLCRC = 0;
};

inline constexpr int32_t kStoredFunctionHeaderSize = 24;

class TQLVStoredFunctionManager : public TQLVStoredFunctionCatalog {
 public:
  TQLVStoredFunctionManager();
  ~TQLVStoredFunctionManager() override;
  TQLVStoredFunctionManager(const TQLVStoredFunctionManager&) = delete;
  TQLVStoredFunctionManager& operator=(const TQLVStoredFunctionManager&) = delete;

  // Slots 0 and 1: the catalog's reader/writer lock.
  virtual void Lock(bool exclusive);
  virtual void Unlock();

  // Compiles `sqlScript` (12012 when it does not compile), then adds it.
  void CreateStoredFunction(TQLVBaseSession& session, std::u16string_view sqlScript) override;
  // Taken over only when added (12175 for a name that exists).
  void CreateStoredFunction(TQLVStoredFunction* storedFunction, std::u16string_view sqlScript) override;
  // The statement at the lexer (on FUNCTION or PROCEDURE): 12103 when it
  // does not compile, 12112 when no text was captured.
  void ParseStoredFunction(TQLVBaseSession& session, TQLVLexer& lexer, TToken& token,
                           TQLVStoredFunction*& storedFunction, std::u16string& sqlScript) override;
  // Write lock, then slots 3 to 5; the lock is released also on failure.
  // A new text compiles first (12207), outside the lock.
  void DropStoredFunction(TQLVBaseSession& session, std::u16string_view functionName) override;
  void AlterStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                           std::u16string_view newSQLScript) override;
  void AlterStoredFunctionRename(TQLVBaseSession& session, std::u16string_view functionName,
                                 std::u16string_view newFunctionName) override;

  // Slots 6 to 12.
  // False when there is no routine of that name; runs it otherwise.
  bool ExecuteStoredFunction(TQLVBaseSession& session, std::u16string_view functionName, TQLVVariant* resultValue,
                             TQLVSQLParams* params) override;
  std::u16string FindStoredFunction(std::u16string_view functionName) override;
  // The routine with its use count taken (compiled first when needed,
  // 12086 when it does not compile); nullptr when there is none.
  TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view functionName, TQLVBaseSession& session) override;
  // The routine named by `token`, held as by GetStoredFunctionByName, with
  // the call's arguments parsed into `params` (caller's); nullptr when none.
  TQLVStoredFunction* ParseStoredFunctionParams(TQLVBaseSession& session, TQLVLexer& lexer,
                                                TQLVStoredFunction* parentFunction, TToken& token,
                                                TQLVExpressions*& params) override;
  // 12111 without a name list; replaces the lists' lines by the names (and
  // texts) in Windows-1252.
  void GetStoredFunctions(std::vector<std::string>* functionNames, std::vector<std::string>* functionSQLScripts,
                          bool sortNamesByAlphabet) override;
  // 12067 without a name list. Both lists are cleared first; sorted names
  // get their texts in the sorted order.
  void GetStoredFunctions(TQLVWideStringList* functionNames, TQLVWideStringList* functionSQLScripts,
                          bool sortNamesByAlphabet) override;
  // Appends every text, CR LF between two, to what `sql` holds.
  void ExportStoredFunctionsToSQL(std::u16string& sql) override;
  // New with every create, drop, replace, rename, load and clear; never 0,
  // and never one another catalog of the process had: a session whose
  // database is swapped for another does not keep the old one's routines.
  uint64_t Generation() override { return FGeneration.load(std::memory_order_acquire); }

  // Replaces the catalog by the block at the stream's position. With
  // `skipSFMHeader` the block has no catalog header and FHeader, set by the
  // caller, gives Count. On failure the catalog is empty and FHeader keeps
  // what was read.
  void Load(TStream& stream, bool skipSFMHeader) override;
  // The block with its header at the stream's position.
  void Save(TStream& stream) override;
  // The block from position 0 of `ms`, sized first to 8 bytes more than
  // the block without header (those 8 are then left as zeros).
  void Save(TQLVMemoryStream& ms, bool bSkipSFMHeader);

  // Under the read lock.
  TQLVSFMHeader Header();
  // The compiled routine kept for `functionName`, without use count; for
  // tests and diagnostics.
  TQLVStoredFunction* CompiledStoredFunction(std::u16string_view functionName);

 protected:
  // Slots 2 to 5: the change in memory; the caller holds the write lock.
  // Create and drop change Count; every change raises State. Create takes
  // the routine over when it succeeds; replace takes `compiled` (the new
  // text's routine, 50611 when it declares another name).
  virtual void InternalCreateStoredFunction(std::unique_ptr<TQLVStoredFunction>& storedFunction,
                                            std::u16string_view sqlScript);
  virtual void InternalDropStoredFunction(std::u16string_view functionName);
  virtual void InternalAlterStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                           std::u16string_view newSQLScript,
                                           std::unique_ptr<TQLVStoredFunction>& compiled);
  // The name, its CRC and the name the text declares change (12175 for a
  // name taken by another routine).
  virtual void InternalAlterStoredFunctionRename(TQLVBaseSession& session, std::u16string_view functionName,
                                                 std::u16string_view newFunctionName);

  // Empties the lists and sets Count to 0; State stays. The caller holds
  // the write lock or owns the catalog alone.
  void ClearStoredFunctions();

  TQLVSFMHeader FHeader;

 private:
  // Index of the routine whose NameCRC is that of the upper-cased name; -1.
  int32_t FindIndex(std::u16string_view functionName) const;
  // Raises firstCode (names), + 1 (texts), + 2 (compiled) or + 3 (headers)
  // when a list does
  // not hold Count entries.
  void CheckCounts(int32_t firstCode) const;
  // Releases every compiled routine and empties the lists.
  void ClearLists();
  // GetStoredFunctionByName without the refresh of a derived catalog.
  TQLVStoredFunction* AcquireStoredFunction(std::u16string_view functionName, TQLVBaseSession& session);
  // 4294967295 wraps to 0; every change is a new generation.
  void RaiseState() {
    ++FHeader.State;
    NewGeneration();
  }
  void NewGeneration();
  int32_t BlockSize(bool withHeader);
  void WriteBlock(TStream& stream, bool withHeader, const int32_t (&codes)[4]);

  TQLVReadWriteThreadSyncByCriticalSections FThreadSync{this, "TQLVStoredFunctionManager"};
  // Guarded by FThreadSync.
  TQLVObjectNameArray FFunctionNames;
  TQLVObjectNameArray FFunctionSQL;
  std::vector<TQLVStoredFunctionHeader> FFunctionHeaders;
  // Owned (TQLVStoredFunction::Release); nullptr while not compiled.
  std::vector<TQLVStoredFunction*> FFunctions;
  std::recursive_mutex FCompileLock;
  std::atomic<uint64_t> FGeneration;
};

// The catalog of a database held in memory (start-up registers it as the
// memory catalogs' factory).
std::unique_ptr<TQLVStoredFunctionCatalog> CreateStoredFunctionManager();

}  // namespace qlv
