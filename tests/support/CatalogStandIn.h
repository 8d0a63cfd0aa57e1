// A stored-function catalog stand-in for database tests: its block is
// "SFM!" and a 32-bit value; Load and Save are counted. A block without the
// tag raises 7002.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/contracts/QLVStoredFunctionCatalog.h"
#include "engine/streams/QLVStreamRoutines.h"

namespace qlv::test {

// Acts as a catalog without functions: everything but Load and Save does nothing or returns an
// empty result. The fields are public so that a test can set the value before a save and check it
// and the counts afterwards.
class TCatalogStandIn : public TQLVStoredFunctionCatalog {
 public:
  void CreateStoredFunction(TQLVBaseSession&, std::u16string_view) override {}
  void CreateStoredFunction(TQLVStoredFunction*, std::u16string_view) override {}
  // Leaves its reference arguments untouched, so the caller keeps whatever it passed in.
  void ParseStoredFunction(TQLVBaseSession&, TQLVLexer&, TToken&, TQLVStoredFunction*&, std::u16string&) override {}
  void DropStoredFunction(TQLVBaseSession&, std::u16string_view) override {}
  void AlterStoredFunction(TQLVBaseSession&, std::u16string_view, std::u16string_view) override {}
  void AlterStoredFunctionRename(TQLVBaseSession&, std::u16string_view, std::u16string_view) override {}
  // Returns false for every name and never writes to the variant or the parameters.
  bool ExecuteStoredFunction(TQLVBaseSession&, std::u16string_view, TQLVVariant*, TQLVSQLParams*) override {
    return false;
  }
  std::u16string FindStoredFunction(std::u16string_view) override { return {}; }
  TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view, TQLVBaseSession&) override { return nullptr; }
  TQLVStoredFunction* ParseStoredFunctionParams(TQLVBaseSession&, TQLVLexer&, TQLVStoredFunction*, TToken&,
                                                TQLVExpressions*&) override {
    return nullptr;
  }
  void GetStoredFunctions(std::vector<std::string>*, std::vector<std::string>*, bool) override {}
  void GetStoredFunctions(TQLVWideStringList*, TQLVWideStringList*, bool) override {}
  void ExportStoredFunctionsToSQL(std::u16string&) override {}
  // The flag is ignored. The count goes up last, so a load that throws on the tag or on a read is
  // not counted and leaves FValue as it was.
  void Load(TStream& stream, bool) override {
    char tag[4];
    ReadStreamBuffer(tag, 4, stream, 7001);
    // The tag array has no terminating zero, so exactly four bytes are compared.
    if (std::memcmp(tag, "SFM!", 4) != 0) RaiseQLV(7002, "bad catalog");
    FValue = ReadStreamInt32(stream, 7001);
    ++FLoads;
  }
  void Save(TStream& stream) override {
    // The length 4 leaves out the literal's terminating zero; with the 32-bit value the block
    // takes 8 bytes, in the order Load reads them.
    WriteStreamBuffer("SFM!", 4, stream, 7003);
    WriteStreamInt32(FValue, stream, 7003);
    ++FSaves;
  }

  int32_t FValue = 0;
  int32_t FLoads = 0;
  int32_t FSaves = 0;
};

}  // namespace qlv::test
