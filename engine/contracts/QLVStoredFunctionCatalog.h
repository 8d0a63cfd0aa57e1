// TQLVStoredFunctionCatalog: what a database object asks of its catalog of
// stored functions and procedures. The database objects sit below the SQL
// layer that compiles and runs the routines, so they hold the catalog
// through this interface; the SQL layer's catalogs (in memory, and in the
// database file) implement it.
//
// The catalog owns the compiled routines (TQLVStoredFunction) it hands out;
// the lookups hand them out with their use count taken, so that a routine
// dropped or replaced meanwhile lives until its user gives it back.
// Shared by every session of its database: the implementations guard their
// lists with a reader/writer lock of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qlv {

class TQLVBaseSession;
class TQLVExpressions;
class TQLVLexer;
class TQLVSQLParams;
class TQLVStoredFunction;
class TQLVVariant;
class TQLVWideStringList;
class TStream;
struct TToken;

class TQLVStoredFunctionCatalog {
 public:
  virtual ~TQLVStoredFunctionCatalog();

  // Compiles a complete CREATE FUNCTION or PROCEDURE text and adds it.
  virtual void CreateStoredFunction(TQLVBaseSession& session, std::u16string_view sqlScript) = 0;
  // Adds a routine compiled already (ParseStoredFunction); the catalog
  // takes it over when it is added (the caller keeps it on failure).
  virtual void CreateStoredFunction(TQLVStoredFunction* storedFunction, std::u16string_view sqlScript) = 0;
  // Compiles the statement at the lexer's position; the caller owns the
  // routine it gets and `sqlScript` holds the statement's text.
  virtual void ParseStoredFunction(TQLVBaseSession& session, TQLVLexer& lexer, TToken& token,
                                   TQLVStoredFunction*& storedFunction, std::u16string& sqlScript) = 0;
  virtual void DropStoredFunction(TQLVBaseSession& session, std::u16string_view functionName) = 0;
  virtual void AlterStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                   std::u16string_view newSQLScript) = 0;
  virtual void AlterStoredFunctionRename(TQLVBaseSession& session, std::u16string_view functionName,
                                         std::u16string_view newFunctionName) = 0;
  // False when there is no routine of that name.
  virtual bool ExecuteStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                                     TQLVVariant* resultValue, TQLVSQLParams* params) = 0;
  // The routine's definition text; empty when there is none.
  virtual std::u16string FindStoredFunction(std::u16string_view functionName) = 0;
  // The compiled routine (compiled on first use) with its use count taken,
  // or nullptr.
  virtual TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view functionName, TQLVBaseSession& session) = 0;
  // The routine named by `token`, held as above, with the call's arguments
  // parsed into `params` (the caller owns them), or nullptr.
  // `parentFunction` is the routine whose body holds the call, or nullptr.
  virtual TQLVStoredFunction* ParseStoredFunctionParams(TQLVBaseSession& session, TQLVLexer& lexer,
                                                        TQLVStoredFunction* parentFunction, TToken& token,
                                                        TQLVExpressions*& params) = 0;
  virtual void GetStoredFunctions(std::vector<std::string>* functionNames, std::vector<std::string>* functionSQLScripts,
                                  bool sortNamesByAlphabet) = 0;
  virtual void GetStoredFunctions(TQLVWideStringList* functionNames, TQLVWideStringList* functionSQLScripts,
                                  bool sortNamesByAlphabet) = 0;
  // Every definition text, as one script.
  virtual void ExportStoredFunctionsToSQL(std::u16string& sql) = 0;
  // Changes whenever a routine handed out may have been dropped, replaced
  // or renamed: a caller holding one may go on running it while the number
  // stays the same. 0: the catalog keeps no such number, look up every time.
  virtual uint64_t Generation() { return 0; }

  // The catalog block at the stream's position, as a database in memory
  // keeps it after its tables. Load replaces the catalog; with
  // `skipSFMHeader` the block has no catalog header.
  virtual void Load(TStream& stream, bool skipSFMHeader) = 0;
  virtual void Save(TStream& stream) = 0;
};

// Makes the catalog of a database held in memory. Set once at start-up by
// the SQL layer, before any database object exists; nullptr unsets.
using TQLVStoredFunctionCatalogFactory = std::unique_ptr<TQLVStoredFunctionCatalog> (*)();
void SetMemoryStoredFunctionCatalogFactory(TQLVStoredFunctionCatalogFactory factory);
// The factory's catalog; nullptr while no factory is set.
std::unique_ptr<TQLVStoredFunctionCatalog> CreateMemoryStoredFunctionCatalog();

}  // namespace qlv
