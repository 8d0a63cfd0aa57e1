/*
 * Drives the process-wide engine through start, use and stop, and checks what exists before,
 * during and after. That state outlives a single test, so each one has to leave the engine stopped
 * for the next. Components hang on a form declared after the engine scope, so C++ destroys them
 * while the engine still runs.
 */
#include "engine/startup/QLVEngine.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVSession.h"
#include "engine/components/QLVTable.h"
#include "engine/contracts/QLVSQLProcessor.h"
#include "engine/expressions/QLVScratchTable.h"
#include "engine/sql/QLVAODataset.h"
#include "engine/storage/QLVCacheManagerThread.h"
#include "support/DiskDatabaseFiles.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using StartupEngineTest = test::TDiskTestFolder;

TEST_F(StartupEngineTest, StartingMakesTheDefaultSessionTheBuiltInDatabasesAndTheFactories) {
  // Stops here if an earlier test left the engine running, since the checks below would then prove
  // nothing about this start.
  ASSERT_FALSE(EngineStarted());
  EXPECT_EQ(Sessions(), nullptr);
  {
    TQLVEngineScope engine;
    EXPECT_TRUE(EngineStarted());
    ASSERT_NE(DefaultSession(), nullptr);
    EXPECT_NE(CreateAODataset(), nullptr);
    EXPECT_NE(CreateScratchTable(), nullptr);
    EXPECT_NE(CreateSQLProcessor(nullptr, false), nullptr);

    TComponent form;
    auto* memory = new TQLVDatabase(&form);
    memory->SetName("mem");
    memory->SetDatabaseName("MEMORY");
    memory->SetInMemory(true);
    // An in-memory database opens without a CreateDatabase call or a file name, unlike the disk
    // database in the next test.
    memory->Open();
    EXPECT_TRUE(memory->Connected());
  }
  EXPECT_FALSE(EngineStarted());
  EXPECT_EQ(Sessions(), nullptr);
  // After the stop the first two factories raise 30348, while the processor factory answers null.
  EXPECT_EQ(test::CodeOf([] { CreateAODataset(); }), 30348);
  EXPECT_EQ(test::CodeOf([] { CreateScratchTable(); }), 30348);
  EXPECT_EQ(CreateSQLProcessor(nullptr, false), nullptr);
}

TEST_F(StartupEngineTest, StoppingEndsTheCacheThreadAfterTheProgramsComponents) {
  {
    TQLVEngineScope engine;
    TComponent form;
    auto* database = new TQLVDatabase(&form);
    database->SetName("disk");
    database->SetDatabaseName("disk");
    database->SetDatabaseFileNameAnsi(PathOf("x.adb"));
    database->LockParams().SetLockParams(test::kDiskLockParams);
    database->CreateDatabase();
    database->Open();
    auto* table = new TQLVTable(&form);
    table->SetDatabaseName("disk");
    table->SetTableName(u"t");
    table->FieldDefs().Add("n", ftInteger);
    table->CreateTable();
    table->Open();
    table->Append();
    table->FieldByName("n").SetAsInteger(7);
    table->Post();
    EXPECT_TRUE(CacheManagerThreadRunning());
    // The form (and with it the table and database) goes before the engine.
  }
  EXPECT_FALSE(CacheManagerThreadRunning());

  // The engine starts again from scratch and finds the row.
  TQLVEngineScope engine;
  TComponent form;
  auto* database = new TQLVDatabase(&form);
  database->SetName("disk");
  database->SetDatabaseName("disk");
  database->SetDatabaseFileNameAnsi(PathOf("x.adb"));
  database->LockParams().SetLockParams(test::kDiskLockParams);
  auto* table = new TQLVTable(&form);
  table->SetDatabaseName("disk");
  table->SetTableName(u"t");
  // Neither CreateDatabase nor Open is called on the database this time, so opening the table must
  // bring it up from the file.
  table->Open();
  EXPECT_EQ(table->RecordCount(), 1);
  EXPECT_EQ(table->FieldByName("n").AsInteger(), 7);
}

TEST_F(StartupEngineTest, NestedStartsCountAndOnlyTheLastStopShutsDown) {
  StartEngine();
  StartEngine();
  StopEngine();
  // Two starts less one stop leave one start open, so the session must survive until the second
  // stop.
  EXPECT_TRUE(EngineStarted());
  EXPECT_NE(DefaultSession(), nullptr);
  StopEngine();
  EXPECT_FALSE(EngineStarted());
  EXPECT_EQ(Sessions(), nullptr);
  StopEngine();  // one too many: nothing
  EXPECT_FALSE(EngineStarted());
}

}  // namespace
}  // namespace qlv
