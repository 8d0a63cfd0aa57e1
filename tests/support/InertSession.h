// A session whose every engine operation does nothing and answers empty:
// table-engine tests that need a session for its sequence values and its ID
// use it as it is or override what they exercise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/contracts/QLVBaseSession.h"

namespace qlv::test {

// Stands in for a connected session over an existing, unencrypted database that has no tables,
// views or stored functions. The one piece of state handled here is the inherited FSessionID,
// which the constructor and SetSessionID write and GetConnected reads. The other overrides keep no
// record of a call, so a create, drop or transaction call changes no later answer.
class TInertSession : public TQLVBaseSession {
 public:
  explicit TInertSession(int32_t sessionID = 1) { FSessionID = sessionID; }
  // Shutdown runs here while this class's overrides are still in force; a virtual call it makes
  // reaches them, but not those of a derived test class, whose part is already destroyed.
  ~TInertSession() override { Shutdown(); }

  void SetSessionID(int32_t value) { FSessionID = value; }

  // Derived from the ID alone: the default 1 reads as connected, and SetSessionID(-1) turns the
  // answer to false, while SetConnected has no effect on it.
  bool GetConnected() const override { return FSessionID != -1; }
  void SetConnected(bool) override {}
  void FlushFileBuffers() override {}
  double GetFormatVersion() override { return 11.2; }
  int32_t GetTotalPageCount() override { return 0; }
  int32_t GetFreePageCount() override { return 0; }
  bool IsDatabaseEncrypted() override { return false; }
  bool IsDatabaseEncryptedByPassword() override { return false; }
  bool IsCryptoParamsValid() override { return true; }
  bool GetDatabaseExists() const override { return true; }
  // The caller's list is not even cleared, so entries already in it remain.
  void GetTablesList(TQLVWideStringList*) override {}
  TQLVTableInfoArray GetTablesInfo(bool) const override { return {}; }
  TQLVTableState GetTableState(std::u16string_view) const override { return {}; }
  bool TableExists(std::u16string_view) override { return false; }
  std::u16string ExportDatabaseToSQL(bool, bool, bool, bool, bool, bool, bool, bool, bool, bool) override { return {}; }
  void LoadDatabaseFromStream(TStream&) override {}
  void SaveDatabaseToStream(TStream&, uint8_t, uint8_t, int32_t) override {}
  void MakeExeDatabase(std::u16string_view, std::u16string_view) override {}
  void RemoveDatabaseFromExe() override {}
  bool IsQuendalDatabaseFile() override { return true; }
  // Stays false even between StartTransaction and Commit or Rollback; a test of code that branches
  // on an open transaction has to override this.
  bool GetInTransaction() const override { return false; }
  void StartTransaction() override {}
  void Commit(bool) override {}
  void Rollback() override {}
  void CreateStoredFunction(std::u16string_view) override {}
  void CreateStoredFunction(TQLVStoredFunction*, std::u16string_view) override {}
  // The reference parameters keep the values they came with, so the caller must initialise the
  // function pointer before reading it.
  void ParseStoredFunction(TQLVLexer&, TToken&, TQLVStoredFunction*&, std::u16string&) override {}
  void DropStoredFunction(std::u16string_view) override {}
  void AlterStoredFunction(std::u16string_view, std::u16string_view) override {}
  void AlterStoredFunctionRename(std::u16string_view, std::u16string_view) override {}
  bool ExecuteStoredFunction(std::u16string_view, TQLVVariant*, TQLVSQLParams*) override { return false; }
  std::u16string FindStoredFunction(std::u16string_view) const override { return {}; }
  TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view) override { return nullptr; }
  TQLVStoredFunction* ParseStoredFunctionParams(TQLVLexer&, TQLVStoredFunction*, TToken&, TQLVExpressions*&) override {
    return nullptr;
  }
  void GetStoredFunctions(std::vector<std::string>*, std::vector<std::string>*, bool) const override {}
  void GetStoredFunctions(TQLVWideStringList*, TQLVWideStringList*, bool) const override {}
  void ExportStoredFunctionsToSQL(std::u16string&) const override {}
  void CreateView(std::u16string_view, std::u16string_view, TQLVWideStringList*, bool, std::u16string_view) override {}
  void DropView(std::u16string_view, bool) override {}
  TQLVViewDef* FindView(std::u16string_view) override { return nullptr; }
  void CloseLocalSessionWithoutDatabase() override {}
  // No cursor is made, so code that goes on to use one needs an override here.
  TQLVCursor* CreateCursor(std::u16string_view, bool) override { return nullptr; }
};

}  // namespace qlv::test
