// Doubles for the local session tests: a registered database object that
// records what a session asks of it, and a stand-in SQL processor (set as
// the factory while a TStandInSQL lives) answering a result cursor with
// named visible fields and a list of the tables it read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVSQLProcessor.h"
#include "engine/schema/QLVViewDef.h"
#include "support/TestTableData.h"

namespace qlv::sessiontest {

// A database object of one kind and name, registered while it lives (or
// until it frees itself). Its sessions get numbers from GetNewSessionID.
class TSessionDatabase : public test::TTestDatabaseData {
 public:
  TSessionDatabase(bool inMemory, bool temporary, std::string_view name) {
    SetKind(inMemory, temporary);
    SetDatabaseNames(name, {});
    DatabaseDataList().Add(this);
  }
  ~TSessionDatabase() override {
    if (FDestroyed != nullptr) *FDestroyed = true;
  }
  const char* ClassName() const override { return "TSessionDatabase"; }

  void ConnectSession(TQLVBaseSession& session) override {
    ++FConnects;
    if (FFailConnect) throw EQLVException(50278, "connect refused");
    session.SetSessionID(GetNewSessionID());
    TTestDatabaseData::ConnectSession(session);
  }
  void DisconnectSession(TQLVBaseSession& session) override {
    ++FDisconnects;
    TTestDatabaseData::DisconnectSession(session);
  }
  // With FFreeWhenUnused it behaves as a disk database: the last session
  // gone, it frees itself.
  void FreeIfNoSessionsConnected() override {
    ++FFreeChecks;
    if (FFreeWhenUnused && SessionsCount() == 0) delete this;
  }
  void CreateDatabase(TQLVBaseSession&) override {
    ++FCreates;
    if (FFailCreate) throw EQLVException(50279, "create refused");
  }
  double GetFormatVersion(TQLVBaseSession& session) override {
    FAskedBy = &session;
    return 11.2;
  }
  bool IsDatabaseEncrypted(TQLVBaseSession& session) override {
    FAskedBy = &session;
    FAttachedWhileAsked = true;
    return true;
  }
  void CreateView(TQLVBaseSession&, std::u16string_view viewName, std::unique_ptr<TQLVViewDef> viewDef) override {
    FViews[std::u16string(viewName)] = std::move(viewDef);
  }
  std::unique_ptr<TQLVViewDef> FindView(TQLVBaseSession&, std::u16string_view viewName) override {
    auto found = FViews.find(std::u16string(viewName));
    if (found == FViews.end()) return nullptr;
    auto copy = std::make_unique<TQLVViewDef>();
    copy->Assign(*found->second);
    return copy;
  }

  int32_t FConnects = 0;
  int32_t FDisconnects = 0;
  int32_t FFreeChecks = 0;
  int32_t FCreates = 0;
  bool FFailConnect = false;
  bool FFailCreate = false;
  bool FFreeWhenUnused = false;
  bool FAttachedWhileAsked = false;
  bool* FDestroyed = nullptr;
  TQLVBaseSession* FAskedBy = nullptr;
  std::map<std::u16string, std::unique_ptr<TQLVViewDef>> FViews;
};

// A result cursor whose visible fields have the given names; it counts
// itself alive so that a test sees who freed it.
class TResultCursor : public test::TInertCursor {
 public:
  TResultCursor(const std::vector<std::u16string>& fieldNames, int32_t* alive) : FAlive(alive) {
    for (const std::u16string& name : fieldNames) FVisible.AddCreated()->SetName(name);
    SetDefs(&FVisible, &FVisible);
    if (FAlive != nullptr) ++*FAlive;
  }
  ~TResultCursor() override {
    if (FAlive != nullptr) --*FAlive;
  }

 private:
  TQLVFieldDefs FVisible;
  int32_t* FAlive;
};

// What the stand-in processor answers to every statement.
struct TStandInAnswer {
  std::vector<std::u16string> Tables;  // names the statement reads
  std::vector<std::u16string> Fields;  // visible fields of its result
  bool NoCursor = false;               // the statement gives no cursor
};

struct TStandInLog {
  std::vector<std::u16string> Statements;  // as prepared, in order
  std::vector<TQLVSQLDatabaseParams> DatabaseParams;
  std::vector<bool> RequestLive;
  int32_t CursorsAlive = 0;
  int32_t Processors = 0;  // alive now
};

class TStandInProcessor : public TQLVSQLProcessor {
 public:
  TStandInProcessor(const TStandInAnswer& answer, TStandInLog& log) : FAnswer(answer), FLog(log) { ++FLog.Processors; }
  ~TStandInProcessor() override { --FLog.Processors; }

  TQLVCursor* OpenQuery(TQLVWideStringList* tableNames) override {
    TQLVSQLProcessor::OpenQuery(tableNames);
    FLog.Statements.push_back(SqlText());
    FLog.RequestLive.push_back(RequestLive());
    if (tableNames != nullptr)
      for (const std::u16string& table : FAnswer.Tables) tableNames->Add(table);
    if (FAnswer.NoCursor) return nullptr;
    FResult = std::make_unique<TResultCursor>(FAnswer.Fields, &FLog.CursorsAlive);
    FCursor = FResult.get();
    return FCursor;
  }
  void ResetRootAOCursorInResultDataset() override { (void)FResult.release(); }

 private:
  TStandInAnswer FAnswer;
  TStandInLog& FLog;
  std::unique_ptr<TResultCursor> FResult;  // until handed over
};

// Sets the stand-in as the engine's SQL processor factory while it lives.
class TStandInSQL {
 public:
  explicit TStandInSQL(TStandInAnswer answer = {}) {
    Current() = this;
    FAnswer = std::move(answer);
    SetSQLProcessorFactory(&Make);
  }
  ~TStandInSQL() {
    SetSQLProcessorFactory(nullptr);
    Current() = nullptr;
  }
  TStandInSQL(const TStandInSQL&) = delete;
  TStandInSQL& operator=(const TStandInSQL&) = delete;

  TStandInAnswer FAnswer;
  TStandInLog FLog;

 private:
  static TStandInSQL*& Current() {
    static TStandInSQL* current = nullptr;
    return current;
  }
  static std::unique_ptr<TQLVSQLProcessor> Make(TQLVQuery*, bool, const TQLVSQLDatabaseParams* databaseParams) {
    TStandInSQL& self = *Current();
    if (databaseParams != nullptr) self.FLog.DatabaseParams.push_back(*databaseParams);
    return std::make_unique<TStandInProcessor>(self.FAnswer, self.FLog);
  }
};

}  // namespace qlv::sessiontest
