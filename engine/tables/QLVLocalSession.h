// TQLVLocalSession: the in-process engine's session of one database
// component. It attaches to the one database object every session of the
// process shares for its database (found in, or added to, the registry),
// forwards database-wide requests to it, owns the session's transaction,
// makes the cursors through which datasets and the SQL layer reach tables
// and views, and runs view statements through the SQL-processor factory.
//
// Attached and connected are two states. A few questions (format version,
// page counts, TableExists, loading and saving the database as a stream)
// attach the database object without connecting to it: the object answers,
// but it has not counted or numbered the session. Only a successful
// ConnectSession makes the session connected, so GetConnected answers false
// while merely attached, SetConnected(true) then connects, and
// SetConnected(false) detaches without disconnecting what never connected.
//
//   state                  FDatabaseData   FSessionConnected
//   detached               nullptr         false
//   attached               set             false
//   connected              set             true
//
// Lock order, outer first: the registry's lock, then the database object's
// (taken by the database object). Connect, disconnect, CreateDatabase, the
// passing queries and the attaching queries run under the registry's lock.
//
// Not thread-safe: a session and its cursors belong to the thread of their
// database component.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/contracts/QLVBaseSession.h"
#include "engine/tables/QLVAdvancedTableData.h"

namespace qlv {

class TQLVDatabaseData;
class TQLVSQLProcessor;
class TQLVTransaction;

class TQLVLocalSession : public TQLVBaseSession, public TQLVTransactionSession {
 public:
  // Lock retries 1, not attached, empty session variables, empty crypto
  // parameters.
  TQLVLocalSession();
  // Frees (so rolls back) an open transaction, then disconnects.
  ~TQLVLocalSession() override;

  // ---- Virtual operations, in slot order ----
  bool GetConnected() const override;
  void SetConnected(bool value) override;
  // 20092 while any session of the process has the database registered.
  // The session is not attached afterwards.
  void CreateDatabase() override;
  void FlushFileBuffers() override;
  // These three attach without connecting when not attached.
  double GetFormatVersion() override;
  int32_t GetTotalPageCount() override;
  int32_t GetFreePageCount() override;
  // Passing queries: they work without a connection and leave the
  // attachment as they found it.
  bool IsDatabaseEncrypted() override;
  bool IsDatabaseEncryptedByPassword() override;
  bool IsCryptoParamsValid() override;
  bool GetDatabaseExists() const override;
  void GetTablesList(TQLVWideStringList* list) override;
  TQLVTableInfoArray GetTablesInfo(bool sortByTableName) const override;
  TQLVTableState GetTableState(std::u16string_view tableName) const override;
  // Attaches without connecting when not attached.
  bool TableExists(std::u16string_view tableName) override;
  std::u16string ExportDatabaseToSQL(bool exportStructure, bool addDropTableCommand, bool exportIndexes,
                                     bool addDropIndexCommand, bool exportData, bool exportBLOBFields,
                                     bool useBracketsForNames, bool exportForeignKeys, bool exportStoredFunctions,
                                     bool exportViews) override;
  // Both attach without connecting when not attached.
  void LoadDatabaseFromStream(TStream& stream) override;
  void SaveDatabaseToStream(TStream& stream, uint8_t compressionAlgorithm, uint8_t compressionMode,
                            int32_t blockSize) override;
  void MakeExeDatabase(std::u16string_view exeFileName, std::u16string_view exeDatabaseFileName) override;
  void RemoveDatabaseFromExe() override;
  bool IsQuendalDatabaseFile() override;
  bool GetInTransaction() const override;
  // 10813 unless connected (a session only attached has no number to lock
  // with); 10814 with a transaction open; 10831 on the temporary database.
  void StartTransaction() override;
  // A failed commit has rolled back already and keeps the transaction
  // object; the session's Rollback then frees it.
  void Commit(bool flushFileBuffers) override;
  void Rollback() override;
  // On a disk database only: elsewhere a commit writes nothing durable.
  bool BeginStatement() override;
  void EndStatement(bool afterFailure) override;
  bool InStatement() const override;
  bool BeginDefinitionChanges() override;
  void EndDefinitionChanges() override;
  void AbortDefinitionChanges() noexcept override;
  void RemoveAllLocks() override;
  void ClearCache() override;
  std::u16string GetTableComment(std::u16string_view tableName) const override;
  void SetTableComment(std::u16string_view tableName, std::u16string_view comment) override;
  void CreateStoredFunction(std::u16string_view sqlScript) override;
  void CreateStoredFunction(TQLVStoredFunction* storedFunction, std::u16string_view sqlScript) override;
  void ParseStoredFunction(TQLVLexer& lexer, TToken& token, TQLVStoredFunction*& storedFunction,
                           std::u16string& sqlScript) override;
  void DropStoredFunction(std::u16string_view functionName) override;
  void AlterStoredFunction(std::u16string_view functionName, std::u16string_view newSQLScript) override;
  void AlterStoredFunctionRename(std::u16string_view functionName, std::u16string_view newFunctionName) override;
  bool ExecuteStoredFunction(std::u16string_view functionName, TQLVVariant* resultValue,
                             TQLVSQLParams* params) override;
  std::u16string FindStoredFunction(std::u16string_view functionName) const override;
  TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view functionName) override;
  uint64_t StoredFunctionGeneration() override;
  TQLVStoredFunction* ParseStoredFunctionParams(TQLVLexer& lexer, TQLVStoredFunction* parentFunction, TToken& token,
                                                TQLVExpressions*& params) override;
  void GetStoredFunctions(std::vector<std::string>* functionNames, std::vector<std::string>* functionSQLScripts,
                          bool sortNamesByAlphabet) const override;
  void GetStoredFunctions(TQLVWideStringList* functionNames, TQLVWideStringList* functionSQLScripts,
                          bool sortNamesByAlphabet) const override;
  void ExportStoredFunctionsToSQL(std::u16string& sql) const override;
  // Runs the statement to learn the tables it reads and its columns; the
  // database object keeps the definition.
  void CreateView(std::u16string_view viewName, std::u16string_view selectStatement, TQLVWideStringList* columns,
                  bool bWithCheckOption, std::u16string_view comment) override;
  void DropView(std::u16string_view viewName, bool bCascade) override;
  // The caller frees the definition; nullptr when not attached or none.
  TQLVViewDef* FindView(std::u16string_view viewName) override;
  // Forgets the database object (neither disconnected nor released), then
  // deletes this session: only for a session made with new, never used
  // again by the caller.
  void CloseLocalSessionWithoutDatabase() override;
  // A view's result cursor (bOpenView and a view of that name) or a new,
  // unopened local cursor; the caller owns it.
  TQLVCursor* CreateCursor(std::u16string_view tableName, bool bOpenView) override;

  // ---- Properties ----
  // The attached database object (not owned), or nullptr.
  TQLVDatabaseData* DatabaseData() const { return Attachment(); }
  // The open transaction (owned by the session), or nullptr. The
  // transactional tables add themselves to it.
  TQLVTransaction* Transaction() const { return FTransaction.get(); }
  TQLVTransaction* SessionTransaction() override { return FTransaction.get(); }

 protected:
  void WipeSecrets() override;

 private:
  // The registered database object of this session's database; nullptr
  // when none. Under the registry's lock.
  TQLVDatabaseData* FindSessionDatabaseData() const;
  // A new memory or disk database object, registered. Under the
  // registry's lock.
  TQLVDatabaseData* CreateSessionDatabaseData();
  TQLVDatabaseData* FindOrCreateSessionDatabaseData();
  // Runs `query` on the attached database object or, when not attached, on
  // the registered one or a new one made for the question (freed after);
  // the attachment is as before afterwards, also on failure.
  template <typename Query>
  auto PassingQuery(Query&& query);
  // FDatabaseData while it is alive. An object the session is attached to
  // without a connection is checked against the registry first: a disk
  // database object frees itself when its last connected session leaves.
  TQLVDatabaseData* Attachment() const;
  // Attaches without connecting when not attached; the registry's lock is
  // held by the caller.
  TQLVDatabaseData& AttachedDatabaseData();
  // The database object, or the error `code` "Nil pointer occured".
  TQLVDatabaseData& RequireDatabaseData(int32_t code) const;
  // A processor for the statement with this session as its database; an
  // empty statement or an engine without SQL layer is refused.
  std::unique_ptr<TQLVSQLProcessor> InternalCreateSQLProcessor(std::u16string_view sqlStatement);

  TQLVDatabaseData* FDatabaseData = nullptr;  // not owned: the registry's
  bool FSessionConnected = false;             // ConnectSession succeeded
  std::unique_ptr<TQLVTransaction> FTransaction;
  // The transaction BeginStatement opened, while it is FTransaction; only
  // compared.
  const TQLVTransaction* LStatementTransaction = nullptr;
  std::unique_ptr<TQLVCryptoInfo> FCryptoInfo;  // what FCryptoParams points at
};

}  // namespace qlv
