/*
 * Keeps a database's stored routines as four parallel lists (names, texts, headers and compiled
 * routines), where one index means one routine and FHeader.Count must equal each length. Lookups
 * take FThreadSync shared and changes take it exclusively, while compiling happens before that
 * lock is taken. A slot in FFunctions may be null: AcquireStoredFunction compiles the stored text
 * on first use and returns the routine with a use count its caller must give back. Save and Load
 * move the lists to and from a stream, and Load keeps compiled routines whose name and text hash
 * are unchanged.
 */
#include "engine/sql/QLVStoredFunctionManager.h"

#include <algorithm>
#include <span>
#include <utility>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVExprNodeStoredFunction.h"
#include "engine/sql/QLVStoredFunction.h"
#include "engine/sql/QLVStoredFunctionMessages.h"
#include "engine/sql/QLVStoredFunctionParser.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "platform/os/QLVClock.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

uint32_t NameCRCOf(std::u16string_view functionName) { return WideNameCRC(functionName, true); }

// Names compare as the name hash does, one code unit at a time upper-cased.
bool SameName(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && WideCharUpper(a[i]) != WideCharUpper(b[i])) return false;
  return true;
}

// The routines this thread is compiling now, by catalog and upper-cased
// name: a lookup of one of them answers nothing instead of compiling it
// again from inside its own compilation.
struct TCompiling {
  // Only compared as an address, so that equal names in two catalogs stay apart.
  const void* Catalog;
  std::u16string Name;
};
// Per thread: another thread asking for the same routine is not turned away but waits for the
// compile lock.
thread_local std::vector<TCompiling> tCompiling;

// Marks a routine as being compiled for the guard's scope. If f calls g and g calls f, compiling f
// compiles g inside it, and the lookup of f from g's body finds the mark. Guards nest strictly, so
// popping the last entry removes the guard's own.
class TCompilingGuard {
 public:
  TCompilingGuard(const void* catalog, std::u16string_view name) { tCompiling.push_back({catalog, WideUpperCase(name)}); }
  ~TCompilingGuard() { tCompiling.pop_back(); }
  TCompilingGuard(const TCompilingGuard&) = delete;
  TCompilingGuard& operator=(const TCompilingGuard&) = delete;
  static bool Compiling(const void* catalog, std::u16string_view name) {
    if (tCompiling.empty()) return false;
    const std::u16string upper = WideUpperCase(name);
    for (const TCompiling& c : tCompiling)
      if (c.Catalog == catalog && c.Name == upper) return true;
    return false;
  }
};

std::unique_ptr<TQLVStoredFunction> CompileOrRaise(TQLVBaseSession& session, std::u16string_view sqlScript,
                                                   int32_t code) {
  // The caller's code tells which operation failed: 12012 for a create, 12207 for an alter, 12086
  // for a compile on first use.
  std::u16string errorText;
  std::unique_ptr<TQLVStoredFunction> routine = CompileStoredFunctionScript(&session, sqlScript, errorText);
  if (routine == nullptr) RaiseQLV(code, msg::SErrorParsingStoredFunction, {errorText, sqlScript});
  return routine;
}

// Unlocks on every way out of a changing operation.
class TCatalogWriteGuard {
 public:
  explicit TCatalogWriteGuard(TQLVStoredFunctionManager& catalog) : FCatalog(catalog) { FCatalog.Lock(true); }
  ~TCatalogWriteGuard() { FCatalog.Unlock(); }
  TCatalogWriteGuard(const TCatalogWriteGuard&) = delete;
  TCatalogWriteGuard& operator=(const TCatalogWriteGuard&) = delete;

 private:
  TQLVStoredFunctionManager& FCatalog;
};

}  // namespace

namespace {

// The generations of every catalog of the process.
std::atomic<uint64_t> GLastGeneration{0};

}  // namespace

// Numbers come from one counter for the whole process, so a new catalog does not repeat the number
// of an earlier one, even at the same address. The first gets 1.
TQLVStoredFunctionManager::TQLVStoredFunctionManager()
    : FGeneration(GLastGeneration.fetch_add(1, std::memory_order_relaxed) + 1) {}

void TQLVStoredFunctionManager::NewGeneration() {
  // If two catalogs hold 1 and 2, renewing the first gives it 3, not 2. The counter only has to
  // hand out distinct numbers, for which relaxed order is enough; the release store publishes what
  // this thread wrote before it.
  FGeneration.store(GLastGeneration.fetch_add(1, std::memory_order_relaxed) + 1, std::memory_order_release);
}

TQLVStoredFunctionManager::~TQLVStoredFunctionManager() {
  // Routines still running survive the catalog: Release leaves them to their last user.
  ClearLists();
  FHeader = {};
}

void TQLVStoredFunctionManager::Lock(bool exclusive) { FThreadSync.Lock(exclusive); }

void TQLVStoredFunctionManager::Unlock() { FThreadSync.Unlock(); }

TQLVSFMHeader TQLVStoredFunctionManager::Header() {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  return FHeader;
}

TQLVStoredFunction* TQLVStoredFunctionManager::CompiledStoredFunction(std::u16string_view functionName) {
  // Does not compile and takes no use count. The answer is also nullptr for a routine that exists
  // but has not been compiled yet, and the pointer holds only as long as the catalog keeps that
  // routine.
  TQLVThreadSyncGuard guard(FThreadSync, false);
  const int32_t index = FindIndex(functionName);
  return index < 0 ? nullptr : FFunctions[static_cast<size_t>(index)];
}

// ---- Changing operations ----

void TQLVStoredFunctionManager::CreateStoredFunction(TQLVBaseSession& session, std::u16string_view sqlScript) {
  // Compiled before the exclusive lock is taken, because calls in the body are looked up through
  // this catalog, which needs the same lock.
  std::unique_ptr<TQLVStoredFunction> routine = CompileOrRaise(session, sqlScript, 12012);
  TCatalogWriteGuard guard(*this);
  InternalCreateStoredFunction(routine, sqlScript);
}

void TQLVStoredFunctionManager::CreateStoredFunction(TQLVStoredFunction* storedFunction,
                                                     std::u16string_view sqlScript) {
  // Ownership passes to the catalog only on success. The unique_ptr is there for the internal
  // method's signature and must let go again when that method raises.
  if (storedFunction == nullptr) RaiseQLV(12110, msg::SNilPointer);
  std::unique_ptr<TQLVStoredFunction> routine(storedFunction);
  try {
    TCatalogWriteGuard guard(*this);
    InternalCreateStoredFunction(routine, sqlScript);
  } catch (...) {
    // Not added: the caller keeps it.
    (void)routine.release();
    throw;
  }
}

void TQLVStoredFunctionManager::ParseStoredFunction(TQLVBaseSession& session, TQLVLexer& lexer, TToken& token,
                                                    TQLVStoredFunction*& storedFunction, std::u16string& sqlScript) {
  // Adds nothing to the catalog. The out pointer is null on every error and otherwise belongs to
  // the caller, who can pass it to CreateStoredFunction. A routine whose text came back empty is
  // freed by the unique_ptr as the error leaves.
  storedFunction = nullptr;
  std::u16string errorText;
  std::unique_ptr<TQLVStoredFunction> routine =
      ParseStoredFunctionDefinition(true, &session, lexer, token, sqlScript, errorText);
  if (routine == nullptr) RaiseQLV(12103, msg::SErrorParsingStoredFunction, {errorText, sqlScript});
  if (sqlScript.empty()) {
    RaiseQLV(12112, msg::SEmptyStoredFunctionScript,
             {routine->FunctionName(), token.Text, token.LineNum, token.ColumnNum});
  }
  storedFunction = routine.release();
}

void TQLVStoredFunctionManager::DropStoredFunction(TQLVBaseSession&, std::u16string_view functionName) {
  TCatalogWriteGuard guard(*this);
  InternalDropStoredFunction(functionName);
}

void TQLVStoredFunctionManager::AlterStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                                    std::u16string_view newSQLScript) {
  // As for a create, compiling comes before the lock. A text that does not compile thus never
  // reaches the catalog entry.
  std::unique_ptr<TQLVStoredFunction> compiled = CompileOrRaise(session, newSQLScript, 12207);
  TCatalogWriteGuard guard(*this);
  InternalAlterStoredFunction(session, functionName, newSQLScript, compiled);
}

void TQLVStoredFunctionManager::AlterStoredFunctionRename(TQLVBaseSession& session, std::u16string_view functionName,
                                                          std::u16string_view newFunctionName) {
  TCatalogWriteGuard guard(*this);
  InternalAlterStoredFunctionRename(session, functionName, newFunctionName);
}

// Every check comes before the first change, so a refused change leaves the
// catalog as it was.
void TQLVStoredFunctionManager::InternalCreateStoredFunction(std::unique_ptr<TQLVStoredFunction>& storedFunction,
                                                             std::u16string_view sqlScript) {
  CheckCounts(12077);
  if (storedFunction == nullptr) RaiseQLV(12110, msg::SNilPointer);
  const std::u16string functionName = storedFunction->FunctionName();
  if (FindIndex(functionName) >= 0) RaiseQLV(12175, msg::SStoredFunctionExists, {functionName});
  // Read once, so both dates of a new routine are equal.
  const double now = NowLocal();
  // The four lists and Count grow together; CheckCounts refuses later operations when one of them
  // is out of step.
  FFunctionHeaders.push_back({now, now, NameCRCOf(functionName), WideNameCRC(sqlScript, false)});
  FFunctionNames.Add(functionName);
  FFunctionSQL.Add(sqlScript);
  FFunctions.push_back(storedFunction.release());
  ++FHeader.Count;
  RaiseState();
}

void TQLVStoredFunctionManager::InternalDropStoredFunction(std::u16string_view functionName) {
  CheckCounts(12081);
  const int32_t index = FindIndex(functionName);
  if (index < 0) RaiseQLV(12085, msg::SCannotFindFunction, {functionName});
  // A call still running this routine finishes on it; the last DecUseCount then frees it.
  TQLVStoredFunction::Release(FFunctions[static_cast<size_t>(index)]);
  // The same index leaves all four lists, so later routines move down together: dropping index 1
  // of three puts the former index 2 at 1 everywhere.
  FFunctions.erase(FFunctions.begin() + index);
  FFunctionNames.Delete(index);
  FFunctionSQL.Delete(index);
  FFunctionHeaders.erase(FFunctionHeaders.begin() + index);
  --FHeader.Count;
  RaiseState();
}

void TQLVStoredFunctionManager::InternalAlterStoredFunction(TQLVBaseSession&, std::u16string_view functionName,
                                                            std::u16string_view newSQLScript,
                                                            std::unique_ptr<TQLVStoredFunction>& compiled) {
  CheckCounts(12202);
  const int32_t index = FindIndex(functionName);
  if (index < 0) RaiseQLV(12206, msg::SCannotFindFunction, {functionName});
  if (compiled == nullptr) RaiseQLV(12207, msg::SErrorParsingStoredFunction, {"", newSQLScript});
  const std::u16string catalogName = FFunctionNames.GetString(index);
  // A text declaring another name would be compiled into a routine that
  // calls by the catalog name cannot find.
  if (!SameName(compiled->FunctionName(), catalogName))
    RaiseQLV(50611, msg::SModifyDeclaresOtherName, {catalogName, compiled->FunctionName()});
  // The slot goes straight from the old routine to the new one. Calls in progress keep the old one
  // through their use count, and later lookups get the new one. The catalog's spelling of the name
  // and the creation date stay.
  TQLVStoredFunction::Release(std::exchange(FFunctions[static_cast<size_t>(index)], compiled.release()));
  FFunctionSQL.SetString(index, newSQLScript);
  TQLVStoredFunctionHeader& header = FFunctionHeaders[static_cast<size_t>(index)];
  header.LastModificationDate = NowLocal();
  header.SQLCRC = WideNameCRC(newSQLScript, true);
  RaiseState();
}

void TQLVStoredFunctionManager::InternalAlterStoredFunctionRename(TQLVBaseSession&, std::u16string_view functionName,
                                                                  std::u16string_view newFunctionName) {
  CheckCounts(12218);
  const int32_t index = FindIndex(functionName);
  if (index < 0) RaiseQLV(12222, msg::SCannotFindFunction, {functionName});
  const int32_t taken = FindIndex(newFunctionName);
  // Finding the routine itself is no conflict, so a rename may change just the case of its name.
  if (taken >= 0 && taken != index) RaiseQLV(12175, msg::SStoredFunctionExists, {newFunctionName});
  // Done before the first change: if rewriting the text raises, the entry is still whole.
  const std::u16string newText = RenameDeclaredFunction(FFunctionSQL.GetString(index), newFunctionName);
  TQLVStoredFunctionHeader& header = FFunctionHeaders[static_cast<size_t>(index)];
  header.NameCRC = NameCRCOf(newFunctionName);
  header.SQLCRC = WideNameCRC(newText, true);
  header.LastModificationDate = NowLocal();
  FFunctionNames.SetString(index, newFunctionName);
  FFunctionSQL.SetString(index, newText);
  // The compiled routine carries the old name: compiled again on next use.
  TQLVStoredFunction::Release(std::exchange(FFunctions[static_cast<size_t>(index)], nullptr));
  RaiseState();
}

void TQLVStoredFunctionManager::ClearStoredFunctions() {
  // ClearLists does not touch the count, so it is zeroed here to agree with the emptied lists.
  ClearLists();
  FHeader.Count = 0;
}

void TQLVStoredFunctionManager::ClearLists() {
  // Leaves FHeader.Count alone, because Load with skipSFMHeader takes the number of routines from
  // there after calling this. Null slots are fine, as Release ignores them.
  NewGeneration();
  for (TQLVStoredFunction* routine : FFunctions) TQLVStoredFunction::Release(routine);
  FFunctions.clear();
  FFunctionNames.Clear();
  FFunctionSQL.Clear();
  FFunctionHeaders.clear();
}

// ---- Reading operations ----

bool TQLVStoredFunctionManager::ExecuteStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                                      TQLVVariant* resultValue, TQLVSQLParams* params) {
  // The hold takes over the use count from the lookup and gives it back on every way out, so a
  // drop during the call cannot free the routine.
  TQLVStoredFunctionHold routine(AcquireStoredFunction(functionName, session));
  if (!routine) return false;
  std::unique_ptr<TQLVSQLParams> callParams = routine->GetParams();
  if (params != nullptr && callParams != nullptr) {
    // Values are matched by position, up to the shorter list. With two parameters, one variable
    // and RESULT, two passed values fill entries 0 and 1, and the other two keep their declared
    // values.
    const int32_t count = std::min(params->Count(), callParams->Count());
    for (int32_t i = 0; i < count; ++i) callParams->GetValue(i)->Assign(params->GetValue(i), true, true);
  }
  routine->Execute(&session, callParams.get(), resultValue);
  return true;
}

std::u16string TQLVStoredFunctionManager::FindStoredFunction(std::u16string_view functionName) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  // An unknown name gives an empty text, not an error.
  CheckCounts(12073);
  const int32_t index = FindIndex(functionName);
  return index < 0 ? std::u16string() : FFunctionSQL.GetString(index);
}

TQLVStoredFunction* TQLVStoredFunctionManager::GetStoredFunctionByName(std::u16string_view functionName,
                                                                       TQLVBaseSession& session) {
  return AcquireStoredFunction(functionName, session);
}

TQLVStoredFunction* TQLVStoredFunctionManager::AcquireStoredFunction(std::u16string_view functionName,
                                                                     TQLVBaseSession& session) {
  // Returns the routine with a use count already taken, or nullptr when the name is unknown or is
  // being compiled on this thread. The order is: look under the shared lock, copy the text, wait
  // for FCompileLock, look again, compile, then store under the exclusive lock. FThreadSync is not
  // held while waiting for FCompileLock. That one is recursive because a body's calls come back
  // here on the same thread.
  if (TCompilingGuard::Compiling(this, functionName)) return nullptr;
  for (;;) {
    std::u16string sqlScript;
    uint32_t sqlCRC = 0;
    {
      TQLVThreadSyncGuard guard(FThreadSync, false);
      const int32_t index = FindIndex(functionName);
      if (index < 0) return nullptr;
      if (TQLVStoredFunction* routine = FFunctions[static_cast<size_t>(index)]) {
        // Counted while the lock is held. After unlocking, a drop could release and free the
        // routine first.
        routine->IncUseCount();
        return routine;
      }
      // Copied so the compile needs no lock, and kept to detect a change in the meantime.
      sqlScript = FFunctionSQL.GetString(index);
      sqlCRC = FFunctionHeaders[static_cast<size_t>(index)].SQLCRC;
    }
    // Compiled outside the catalog's lock: a body's calls look their
    // routines up, and a body may be slow to parse.
    std::lock_guard<std::recursive_mutex> compiling(FCompileLock);
    {
      // Another thread may have compiled the routine while this one waited for FCompileLock; a
      // second compile would be wasted.
      TQLVThreadSyncGuard guard(FThreadSync, false);
      const int32_t index = FindIndex(functionName);
      if (index < 0) return nullptr;
      if (TQLVStoredFunction* routine = FFunctions[static_cast<size_t>(index)]) {
        routine->IncUseCount();
        return routine;
      }
    }
    std::unique_ptr<TQLVStoredFunction> compiled;
    {
      TCompilingGuard guard(this, functionName);
      compiled = CompileOrRaise(session, sqlScript, 12086);
    }
    TQLVThreadSyncGuard guard(FThreadSync, true);
    const int32_t index = FindIndex(functionName);
    // Dropped or renamed during the compile: the fresh routine is discarded with its unique_ptr.
    if (index < 0) return nullptr;
    // Replaced while it compiled: look again.
    if (FFunctionHeaders[static_cast<size_t>(index)].SQLCRC != sqlCRC || FFunctionSQL.GetString(index) != sqlScript)
      continue;
    TQLVStoredFunction*& slot = FFunctions[static_cast<size_t>(index)];
    // An alter with the same text can have filled the slot in the meantime. Its routine then
    // stays, and the one compiled here is freed on return.
    if (slot == nullptr) slot = compiled.release();
    slot->IncUseCount();
    return slot;
  }
}

TQLVStoredFunction* TQLVStoredFunctionManager::ParseStoredFunctionParams(TQLVBaseSession& session, TQLVLexer& lexer,
                                                                         TQLVStoredFunction* parentFunction,
                                                                         TToken& token, TQLVExpressions*& params) {
  params = nullptr;
  // A nullptr answer means the name is not a routine that can be called here, and no error is
  // raised. On success the caller owns both the use count and the expression list.
  TQLVStoredFunction* routine = GetStoredFunctionByName(token.Text, session);
  if (routine == nullptr) return nullptr;
  try {
    params = ParseStoredFunctionCallParams(&session, lexer, *routine, token, parentFunction).release();
  } catch (...) {
    // Gives back the count the lookup took; otherwise a released routine could not be freed.
    routine->DecUseCount();
    throw;
  }
  // The caller takes over the use count.
  return routine;
}

void TQLVStoredFunctionManager::GetStoredFunctions(std::vector<std::string>* functionNames,
                                                   std::vector<std::string>* functionSQLScripts,
                                                   bool sortNamesByAlphabet) {
  if (!functionNames) RaiseQLV(12111, msg::SNilPointer);
  TQLVWideStringList names;
  TQLVWideStringList scripts;
  // The class name in the call binds it to this class's own version, even in a derived object.
  // Scripts are collected only when the caller wants them.
  TQLVStoredFunctionManager::GetStoredFunctions(&names, functionSQLScripts ? &scripts : nullptr, sortNamesByAlphabet);
  functionNames->clear();
  names.ExportToTstrings(functionNames);
  if (functionSQLScripts) {
    functionSQLScripts->clear();
    scripts.ExportToTstrings(functionSQLScripts);
  }
}

void TQLVStoredFunctionManager::GetStoredFunctions(TQLVWideStringList* functionNames,
                                                   TQLVWideStringList* functionSQLScripts, bool sortNamesByAlphabet) {
  if (!functionNames) RaiseQLV(12067, msg::SNilPointer);
  TQLVThreadSyncGuard guard(FThreadSync, false);
  // The loop below indexes names and texts with one counter, so their lengths are checked first.
  CheckCounts(12069);
  if (functionNames->Count() > 0) functionNames->Clear();
  if (functionSQLScripts && functionSQLScripts->Count() > 0) functionSQLScripts->Clear();
  const int32_t count = FFunctionNames.Count();
  for (int32_t i = 0; i < count; ++i) {
    functionNames->Add(FFunctionNames.GetString(i));
    if (functionSQLScripts && !sortNamesByAlphabet) functionSQLScripts->Add(FFunctionSQL.GetString(i));
  }
  if (!sortNamesByAlphabet) return;
  // Only the names are sorted; the texts are then fetched by name so that pairs stay together.
  // Names b, a with texts B, A come out as a, b and A, B. This is why the loop above skips the
  // texts when sorting.
  functionNames->Sort();
  if (!functionSQLScripts) return;
  for (int32_t i = 0; i < functionNames->Count(); ++i) {
    const std::u16string name = functionNames->GetStrings(i);
    const int32_t index = FindIndex(name);
    if (index < 0) RaiseQLV(12068, msg::SCannotFindFunction, {name});
    functionSQLScripts->Add(FFunctionSQL.GetString(index));
  }
}

void TQLVStoredFunctionManager::ExportStoredFunctionsToSQL(std::u16string& sql) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  CheckCounts(12134);
  for (int32_t i = 0; i < FFunctionSQL.Count(); ++i) {
    // Appends to what the caller passes in. The line break goes between texts, and also after any
    // content already there, but not after the last text.
    if (!sql.empty()) sql += u"\r\n";
    sql += FFunctionSQL.GetString(i);
  }
}

int32_t TQLVStoredFunctionManager::FindIndex(std::u16string_view functionName) const {
  // Takes no lock, so the caller must hold FThreadSync. Answers -1 for an unknown name.
  const uint32_t crc = NameCRCOf(functionName);
  // Bounded by the shortest list, so an index found here is valid in all four even if their
  // lengths differ.
  const size_t count = std::min({FFunctionHeaders.size(), static_cast<size_t>(std::max(FFunctionNames.Count(), 0)),
                                 static_cast<size_t>(std::max(FFunctionSQL.Count(), 0)), FFunctions.size()});
  // The hash finds candidates; the name decides.
  for (size_t i = 0; i < count; ++i) {
    if (FFunctionHeaders[i].NameCRC != crc) continue;
    if (SameName(FFunctionNames.GetString(static_cast<int32_t>(i)), functionName)) return static_cast<int32_t>(i);
  }
  return -1;
}

void TQLVStoredFunctionManager::CheckCounts(int32_t firstCode) const {
  // The position in this array is added to firstCode, so the code names the list that disagrees.
  // With 12081, a wrong number of texts raises 12082 and a wrong number of compiled routines
  // 12083.
  const int32_t found[] = {FFunctionNames.Count(), FFunctionSQL.Count(), static_cast<int32_t>(FFunctions.size()),
                           static_cast<int32_t>(FFunctionHeaders.size())};
  for (int32_t i = 0; i < 4; ++i) {
    if (found[i] >= 0 && found[i] != FHeader.Count)
      RaiseQLV(firstCode + i, msg::SInvalidFunctionCount, {FHeader.Count, found[i]});
  }
}

// ---- The block ----

int32_t TQLVStoredFunctionManager::BlockSize(bool withHeader) {
  // Must add up to what WriteBlock writes, as Save sizes its stream from this.
  return (withHeader ? kSFMHeaderSize : 0) + kStoredFunctionHeaderSize * FHeader.Count + FFunctionNames.TotalSize() +
         FFunctionSQL.TotalSize();
}

void TQLVStoredFunctionManager::WriteBlock(TStream& stream, bool withHeader, const int32_t (&codes)[4]) {
  // Writes the block's header, the routine headers, the names and then the texts, with one error
  // code for each part. Load reads the same order.
  if (withHeader) {
    uint8_t bytes[kSFMHeaderSize];
    EncodeSFMHeader(FHeader, std::span<uint8_t, kSFMHeaderSize>(bytes, kSFMHeaderSize));
    WriteStreamBuffer(bytes, kSFMHeaderSize, stream, codes[0]);
  }
  if (FHeader.Count > 0) {
    std::vector<uint8_t> headers;
    headers.reserve(FFunctionHeaders.size() * kStoredFunctionHeaderSize);
    TQLVByteWriter writer(headers);
    for (const TQLVStoredFunctionHeader& h : FFunctionHeaders) {
      // Written field by field, 24 bytes for each routine: two doubles and two 32-bit hashes. A
      // change in order or type must be made in Load as well.
      writer.Write(h.CreationDate);
      writer.Write(h.LastModificationDate);
      writer.Write(h.NameCRC);
      writer.Write(h.SQLCRC);
    }
    WriteStreamBuffer(headers.data(), static_cast<int32_t>(headers.size()), stream, codes[1]);
  }
  // Both arrays are written even when the catalog is empty, and Load expects them then too.
  const std::pair<TQLVObjectNameArray*, int32_t> arrays[] = {{&FFunctionNames, codes[2]}, {&FFunctionSQL, codes[3]}};
  for (const auto& [array, code] : arrays) {
    try {
      array->SaveToStream(stream, false);
    } catch (const EQLVException& e) { RaiseQLV(code, msg::SErrorLoadingStoredFunctions, {e.Message()}); }
  }
}

void TQLVStoredFunctionManager::Save(TQLVMemoryStream& ms, bool bSkipSFMHeader) {
  // Emptied first: the bytes left unwritten at the end must be zeros, not
  // what the stream held before (an internal file's stream holds its last
  // content).
  ms.SetSize(0);
  // Sized with the header even when bSkipSFMHeader leaves it out; the block then ends
  // kSFMHeaderSize bytes before the end of the stream.
  ms.SetSize(BlockSize(true));
  ms.SetPosition(0);
  WriteBlock(ms, !bSkipSFMHeader, {11991, 11992, 11994, 11995});
}

void TQLVStoredFunctionManager::Save(TStream& stream) { WriteBlock(stream, true, {12017, 12018, 12019, 12020}); }

void TQLVStoredFunctionManager::Load(TStream& stream, bool skipSFMHeader) {
  // The compiled routines whose name and text come back unchanged are kept.
  struct TSetAside {
    TQLVStoredFunction* Routine;
    uint32_t NameCRC;
    uint32_t SQLCRC;
  };
  std::vector<TSetAside> setAside;
  // Moving the routines out leaves null slots, so ClearLists does not release what may be put
  // back. The hashes are saved along with them because the header list is about to be emptied.
  for (size_t i = 0; i < FFunctions.size(); ++i)
    if (FFunctions[i] != nullptr)
      setAside.push_back({std::exchange(FFunctions[i], nullptr), FFunctionHeaders[i].NameCRC, FFunctionHeaders[i].SQLCRC});
  // Runs on success and on failure. Routines that returned to a slot are null here by then, so
  // only the leftovers are released.
  auto releaseSetAside = [&setAside] {
    for (TSetAside& a : setAside) TQLVStoredFunction::Release(std::exchange(a.Routine, nullptr));
  };
  ClearLists();
  try {
    if (!skipSFMHeader) {
      uint8_t bytes[kSFMHeaderSize];
      ReadStreamBuffer(bytes, kSFMHeaderSize, stream, 12013);
      FHeader = DecodeSFMHeader(std::span<const uint8_t, kSFMHeaderSize>(bytes, kSFMHeaderSize));
    }
    // With skipSFMHeader the count is the one already in FHeader, so the caller must have set it
    // before.
    const int32_t count = FHeader.Count;
    // Count sizes the header array: it must fit the stream first.
    if (count < 0) RaiseQLV(50150, msg::SInvalidFunctionCount, {count, 0});
    // Computed in 64 bits: 100,000,000 entries of 24 bytes make 2,400,000,000, more than a 32-bit
    // signed integer holds. A wrapped product could slip past the size check below.
    const int64_t headersSize = int64_t{kStoredFunctionHeaderSize} * count;
    if (headersSize > StreamBytesLeft(stream)) {
      RaiseQLV(12471, msg::SStoredFunctionsTooSmall, {stream.Position(), stream.Size(), headersSize, count});
    }
    if (count > 0) {
      std::vector<uint8_t> bytes(static_cast<size_t>(headersSize));
      ReadStreamBuffer(bytes.data(), static_cast<int32_t>(headersSize), stream, 12014);
      TQLVBoundedReader reader(bytes, 12014);
      FFunctionHeaders.resize(static_cast<size_t>(count));
      for (TQLVStoredFunctionHeader& h : FFunctionHeaders) {
        h.CreationDate = reader.Read<double>();
        h.LastModificationDate = reader.Read<double>();
        h.NameCRC = reader.Read<uint32_t>();
        h.SQLCRC = reader.Read<uint32_t>();
      }
    }
    const std::pair<TQLVObjectNameArray*, int32_t> arrays[] = {{&FFunctionNames, 12015}, {&FFunctionSQL, 12016}};
    for (const auto& [array, code] : arrays) {
      try {
        array->LoadFromStream(stream);
      } catch (const EQLVException& e) { RaiseQLV(code, msg::SErrorLoadingStoredFunctions, {e.Message()}); }
      // Names and texts that disagree with Count would pair a name with
      // another routine's text.
      if (array->Count() != count) RaiseQLV(50150, msg::SInvalidFunctionCount, {count, array->Count()});
    }
    // An empty slot is a normal state: the routine is compiled when it is first acquired.
    FFunctions.assign(static_cast<size_t>(count), nullptr);
    for (size_t i = 0; i < FFunctions.size(); ++i) {
      for (TSetAside& a : setAside) {
        if (a.Routine == nullptr || a.NameCRC != FFunctionHeaders[i].NameCRC) continue;
        // The hash alone may pair two names: the routine's own name decides.
        if (!SameName(a.Routine->FunctionName(), FFunctionNames.GetString(static_cast<int32_t>(i)))) continue;
        // A matching name with another text hash stays in setAside and is released, so the new
        // text is compiled on next use. The search ends either way, since the name has been found.
        if (a.SQLCRC == FFunctionHeaders[i].SQLCRC) FFunctions[i] = std::exchange(a.Routine, nullptr);
        break;
      }
    }
    releaseSetAside();
  } catch (...) {
    releaseSetAside();
    // Removes whatever was read before the error, so a half-loaded set of names or texts does not
    // remain.
    ClearLists();
    throw;
  }
}

std::unique_ptr<TQLVStoredFunctionCatalog> CreateStoredFunctionManager() {
  return std::make_unique<TQLVStoredFunctionManager>();
}

}  // namespace qlv
