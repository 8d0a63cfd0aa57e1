// Fixtures of the component tests: the components' unit started for each
// test in a folder of its own, and a dataset stand-in that attaches to a
// database component the way the dataset base does.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVSession.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "support/DiskDatabaseFiles.h"
#include "support/ErrorCodes.h"

namespace qlv::componenttest {

class TComponentsUnitTest : public test::TDiskTestFolder {
 protected:
  void SetUp() override {
    TDiskTestFolder::SetUp();
    StartComponentsUnit();
    FForm = std::make_unique<TComponent>();
  }
  void TearDown() override {
    // Handlers of the test refer to its locals, gone by now.
    if (Sessions() != nullptr)
      for (int32_t i = 0; i < Sessions()->Count(); ++i) Sessions()->GetSession(i)->OnDBNotify = nullptr;
    // The program's components go before the engine's shut-down.
    FForm.reset();
    StopComponentsUnit();
    TDiskTestFolder::TearDown();
  }

  // A component of the default session on a file of the test folder.
  TQLVDatabase* FileDatabase(const std::string& componentName, const std::string& file) {
    auto* database = new TQLVDatabase(FForm.get());
    database->SetName(componentName);
    database->SetDatabaseName(componentName);
    database->SetDatabaseFileNameAnsi(PathOf(file));
    database->LockParams().SetLockParams(test::kDiskLockParams);
    return database;
  }

  // Owns the components a test makes on the default session.
  std::unique_ptr<TComponent> FForm;
};

// The text of the EDatabaseError `f` raises; empty (and a failure) when
// none.
template <class F>
std::string DatabaseErrorOf(F&& f) {
  try {
    f();
  } catch (const EDatabaseError& e) { return e.what(); }
  ADD_FAILURE() << "no EDatabaseError";
  return {};
}

// A dataset on a database component: it holds one open of the component
// while open, and lets it go through its session as it disconnects.
class TStandInDataSet : public TComponent, public TQLVDatabaseDataSet {
 public:
  explicit TStandInDataSet(TComponent* owner = nullptr) : TComponent(owner) {}
  ~TStandInDataSet() override {
    if (FDatabase != nullptr) Disconnect();
  }
  // Opens `database` through its session as a dataset does.
  bool OpenOn(TQLVSession& session, const std::string& databaseName, bool inMemory = false, bool temporary = false) {
    FSession = &session;
    FDatabase = session.DoOpenDatabase(databaseName, inMemory, Owner(), temporary);
    if (FDatabase != nullptr) FDatabase->AddDataSet(this);
    return FDatabase != nullptr;
  }
  void Disconnect() override {
    ++FDisconnects;
    TQLVDatabase* database = FDatabase;
    FDatabase = nullptr;
    if (database == nullptr) return;
    database->RemoveDataset(this);
    FSession->CloseDatabase(database);
  }
  void SetCaseInsensitive(bool value) override { FCaseInsensitive = value; }
  const std::string& SessionName() const override { return FSessionName; }
  void SetSessionName(const std::string& value) override { FSessionName = value; }

  TQLVDatabase* FDatabase = nullptr;
  TQLVSession* FSession = nullptr;
  std::string FSessionName;
  bool FCaseInsensitive = false;
  int32_t FDisconnects = 0;
};

}  // namespace qlv::componenttest
