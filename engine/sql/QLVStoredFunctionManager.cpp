#include "engine/sql/QLVStoredFunctionManager.h"

#include <span>

#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/sql/QLVStoredFunctionMessages.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "platform/os/QLVClock.h"

namespace qlv {

namespace {

uint32_t NameCRCOf(std::u16string_view functionName) { return WideNameCRC(functionName, true); }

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

TQLVStoredFunctionManager::TQLVStoredFunctionManager() = default;

TQLVStoredFunctionManager::~TQLVStoredFunctionManager() { FHeader = {}; }

void TQLVStoredFunctionManager::Lock(bool exclusive) { FThreadSync.Lock(exclusive); }

void TQLVStoredFunctionManager::Unlock() { FThreadSync.Unlock(); }

TQLVSFMHeader TQLVStoredFunctionManager::Header() {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  return FHeader;
}

// ---- Changing operations ----

void TQLVStoredFunctionManager::AddStoredFunction(std::u16string_view functionName, std::u16string_view sqlScript) {
  TCatalogWriteGuard guard(*this);
  InternalCreateStoredFunction(functionName, sqlScript);
}

void TQLVStoredFunctionManager::DropStoredFunction(TQLVBaseSession&, std::u16string_view functionName) {
  TCatalogWriteGuard guard(*this);
  InternalDropStoredFunction(functionName);
}

void TQLVStoredFunctionManager::AlterStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                                    std::u16string_view newSQLScript) {
  TCatalogWriteGuard guard(*this);
  InternalAlterStoredFunction(session, functionName, newSQLScript);
}

void TQLVStoredFunctionManager::AlterStoredFunctionRename(TQLVBaseSession& session, std::u16string_view functionName,
                                                          std::u16string_view newFunctionName) {
  TCatalogWriteGuard guard(*this);
  InternalAlterStoredFunctionRename(session, functionName, newFunctionName);
}

// Every check comes before the first change, so a refused change leaves the
// catalog as it was.
void TQLVStoredFunctionManager::InternalCreateStoredFunction(std::u16string_view functionName,
                                                             std::u16string_view sqlScript) {
  CheckCounts(12077);
  if (FindIndex(functionName) >= 0) RaiseQLV(12175, msg::SStoredFunctionExists, {functionName});
  const double now = NowLocal();
  FFunctionHeaders.push_back({now, now, NameCRCOf(functionName), WideNameCRC(sqlScript, false)});
  FFunctionNames.Add(functionName);
  FFunctionSQL.Add(sqlScript);
  ++FHeader.Count;
  RaiseState();
}

void TQLVStoredFunctionManager::InternalDropStoredFunction(std::u16string_view functionName) {
  CheckCounts(12081);
  const int32_t index = FindIndex(functionName);
  if (index < 0) RaiseQLV(12085, msg::SCannotFindFunction, {functionName});
  FFunctionNames.Delete(index);
  FFunctionSQL.Delete(index);
  FFunctionHeaders.erase(FFunctionHeaders.begin() + index);
  --FHeader.Count;
  RaiseState();
}

void TQLVStoredFunctionManager::InternalAlterStoredFunction(TQLVBaseSession&, std::u16string_view functionName,
                                                            std::u16string_view newSQLScript) {
  CheckCounts(12202);
  const int32_t index = FindIndex(functionName);
  if (index < 0) RaiseQLV(12206, msg::SCannotFindFunction, {functionName});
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
  FFunctionHeaders[static_cast<size_t>(index)].NameCRC = NameCRCOf(newFunctionName);
  FFunctionNames.SetString(index, newFunctionName);
  RaiseState();
}

void TQLVStoredFunctionManager::ClearStoredFunctions() {
  ClearLists();
  FHeader.Count = 0;
}

void TQLVStoredFunctionManager::ClearLists() {
  FFunctionNames.Clear();
  FFunctionSQL.Clear();
  FFunctionHeaders.clear();
}

// ---- Reading operations ----

bool TQLVStoredFunctionManager::ExecuteStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                                      TQLVVariant* resultValue, TQLVSQLParams* params) {
  std::u16string sqlScript;
  {
    TQLVThreadSyncGuard guard(FThreadSync, false);
    const int32_t index = FindIndex(functionName);
    if (index < 0) return false;
    sqlScript = FFunctionSQL.GetString(index);
  }
  return RunStoredFunction(session, functionName, sqlScript, resultValue, params);
}

std::u16string TQLVStoredFunctionManager::FindStoredFunction(std::u16string_view functionName) {
  TQLVThreadSyncGuard guard(FThreadSync, false);
  CheckCounts(12073);
  const int32_t index = FindIndex(functionName);
  return index < 0 ? std::u16string() : FFunctionSQL.GetString(index);
}

TQLVStoredFunction* TQLVStoredFunctionManager::GetStoredFunctionByName(std::u16string_view functionName,
                                                                       TQLVBaseSession& session) {
  std::u16string sqlScript;
  {
    TQLVThreadSyncGuard guard(FThreadSync, false);
    const int32_t index = FindIndex(functionName);
    if (index < 0) return nullptr;
    sqlScript = FFunctionSQL.GetString(index);
  }
  return CompileStoredFunction(session, functionName, sqlScript);
}

TQLVStoredFunction* TQLVStoredFunctionManager::ParseStoredFunctionParams(TQLVBaseSession& session, TQLVLexer& lexer,
                                                                         TQLVStoredFunction* parentFunction,
                                                                         TToken& token, TQLVExpressions*& params) {
  return ParseStoredFunctionCall(session, lexer, parentFunction, token, params);
}

void TQLVStoredFunctionManager::GetStoredFunctions(std::vector<std::string>* functionNames,
                                                   std::vector<std::string>* functionSQLScripts,
                                                   bool sortNamesByAlphabet) {
  if (!functionNames) RaiseQLV(12111, msg::SNilPointer);
  TQLVWideStringList names;
  TQLVWideStringList scripts;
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
  CheckCounts(12069);
  if (functionNames->Count() > 0) functionNames->Clear();
  if (functionSQLScripts && functionSQLScripts->Count() > 0) functionSQLScripts->Clear();
  const int32_t count = FFunctionNames.Count();
  for (int32_t i = 0; i < count; ++i) {
    functionNames->Add(FFunctionNames.GetString(i));
    if (functionSQLScripts && !sortNamesByAlphabet) functionSQLScripts->Add(FFunctionSQL.GetString(i));
  }
  if (!sortNamesByAlphabet) return;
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
    if (!sql.empty()) sql += u"\r\n";
    sql += FFunctionSQL.GetString(i);
  }
}

int32_t TQLVStoredFunctionManager::FindIndex(std::u16string_view functionName) const {
  const uint32_t crc = NameCRCOf(functionName);
  for (size_t i = 0; i < FFunctionHeaders.size(); ++i) {
    if (FFunctionHeaders[i].NameCRC == crc) return static_cast<int32_t>(i);
  }
  return -1;
}

void TQLVStoredFunctionManager::CheckCounts(int32_t firstCode) const {
  const int32_t found[] = {FFunctionNames.Count(), FFunctionSQL.Count(), -1,
                           static_cast<int32_t>(FFunctionHeaders.size())};
  for (int32_t i = 0; i < 4; ++i) {
    if (found[i] >= 0 && found[i] != FHeader.Count)
      RaiseQLV(firstCode + i, msg::SInvalidFunctionCount, {FHeader.Count, found[i]});
  }
}

// ---- The block ----

int32_t TQLVStoredFunctionManager::BlockSize(bool withHeader) {
  return (withHeader ? kSFMHeaderSize : 0) + kStoredFunctionHeaderSize * FHeader.Count + FFunctionNames.TotalSize() +
         FFunctionSQL.TotalSize();
}

void TQLVStoredFunctionManager::WriteBlock(TStream& stream, bool withHeader, const int32_t (&codes)[4]) {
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
      writer.Write(h.CreationDate);
      writer.Write(h.LastModificationDate);
      writer.Write(h.NameCRC);
      writer.Write(h.SQLCRC);
    }
    WriteStreamBuffer(headers.data(), static_cast<int32_t>(headers.size()), stream, codes[1]);
  }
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
  ms.SetSize(BlockSize(true));
  ms.SetPosition(0);
  WriteBlock(ms, !bSkipSFMHeader, {11991, 11992, 11994, 11995});
}

void TQLVStoredFunctionManager::Save(TStream& stream) { WriteBlock(stream, true, {12017, 12018, 12019, 12020}); }

void TQLVStoredFunctionManager::Load(TStream& stream, bool skipSFMHeader) {
  ClearLists();
  try {
    if (!skipSFMHeader) {
      uint8_t bytes[kSFMHeaderSize];
      ReadStreamBuffer(bytes, kSFMHeaderSize, stream, 12013);
      FHeader = DecodeSFMHeader(std::span<const uint8_t, kSFMHeaderSize>(bytes, kSFMHeaderSize));
    }
    const int32_t count = FHeader.Count;
    // Count sizes the header array: it must fit the stream first.
    if (count < 0) RaiseQLV(50150, msg::SInvalidFunctionCount, {count, 0});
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
  } catch (...) {
    ClearLists();
    throw;
  }
}

}  // namespace qlv
