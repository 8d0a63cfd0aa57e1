// The database component's image of an in-memory database: saved and
// loaded back with its tables and stored-routine block, the open datasets
// reopened; a damaged image or a database without an image changes
// nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/DataSetTestSupport.h"
#include "engine/components/QLVTable.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVStoredFunctionCatalog.h"
#include "engine/tables/QLVDatabaseData.h"
#include "support/CatalogStandIn.h"
#include "support/VectorDataSet.h"

namespace qlv {
namespace {

using componenttest::TDataStore;
using componenttest::TTestDataSet;
using test::TCatalogStandIn;
using test::TVectorStream;

std::unique_ptr<TQLVStoredFunctionCatalog> MakeImageCatalog() { return std::make_unique<TCatalogStandIn>(); }

class QLVDatabaseImageTest : public componenttest::TDataSetTest {
 protected:
  void SetUp() override {
    TDataSetTest::SetUp();
    SetMemoryStoredFunctionCatalogFactory(&MakeImageCatalog);
  }
  void TearDown() override {
    TDataSetTest::TearDown();
    SetMemoryStoredFunctionCatalogFactory(nullptr);
  }

  // The in-memory database "img" with t (3 rows), u (5) and v (1), its
  // routine block holding 7, connected.
  void MakeImageDatabase() {
    auto* database = new TQLVDatabase(FForm.get());
    database->SetName("db");
    database->SetDatabaseName("img");
    database->SetInMemory(true);
    database->Open();
    FDatabase = database;
    CreateTable(u"t");
    CreateTable(u"u");
    CreateTable(u"v");
    Fill(3, u"t");
    Fill(5, u"u");
    Fill(1, u"v");
    Catalog().FValue = 7;
  }
  // Looks the database up on each call instead of keeping a reference, since a load may put
  // another data object under the name. It needs "img" to be registered.
  static TCatalogStandIn& Catalog() {
    TQLVDatabaseData* data = FindDatabaseData(true, false, "img", u"");
    return dynamic_cast<TCatalogStandIn&>(*data->StoredFunctionsManager());
  }
  static size_t RegistrySize() {
    // The size is copied while the list is locked, and the unlock must follow before anything else
    // asks for the registry.
    const size_t size = DatabaseDataList().LockList().size();
    DatabaseDataList().UnlockList();
    return size;
  }
  std::vector<std::u16string> TableNames() {
    TQLVWideStringList list;
    FDatabase->GetTablesList(&list);
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < list.Count(); ++i) names.push_back(list.GetStrings(i));
    // Sorted so that the comparisons do not depend on the order in which the engine lists its
    // tables.
    std::sort(names.begin(), names.end());
    return names;
  }
  TTestDataSet& OpenOn(const std::u16string& table, const std::string& name) {
    TTestDataSet& dataSet = MakeDataSet(name);
    dataSet.SetDatabaseName("img");
    dataSet.SetInMemory(true);
    dataSet.SetDatabaseName("img");
    dataSet.TableName = table;
    // With the index on id the rows come in id order, so a position can be checked by the id
    // shown.
    dataSet.IndexName = u"by_id";
    dataSet.Open();
    return dataSet;
  }
};

TEST_F(QLVDatabaseImageTest, TheImageLoadsBackWithTablesRoutinesAndOpenDatasets) {
  MakeImageDatabase();
  std::vector<uint8_t> image;
  TVectorStream out(image, true);
  FDatabase->SaveDatabaseToStream(out, caZLIB, 1, 4096);
  EXPECT_EQ(Catalog().FSaves, 1);

  // Changed after the save: a table more, a table gone, another routine block.
  CreateTable(u"w");
  TQLVTable dropper(FForm.get());
  dropper.SetInMemory(true);
  dropper.SetDatabaseName("img");
  dropper.SetTableName(u"u");
  dropper.DeleteTable(true);
  // The image holds 7, so finding 7 after the load proves that the block came from the image and
  // was not merely left alone.
  Catalog().FValue = 9;
  TTestDataSet& first = OpenOn(u"t", "DS1");
  TTestDataSet& second = OpenOn(u"v", "DS2");
  first.Last();

  TVectorStream in(image, false);
  // Taken with both datasets open; the same size after the load means that no second data object
  // for the database stays registered.
  const size_t registry = RegistrySize();
  FDatabase->LoadDatabaseFromStream(in);
  EXPECT_TRUE(FDatabase->Connected());
  EXPECT_TRUE(first.Active());
  EXPECT_TRUE(second.Active());
  EXPECT_EQ(first.RecordCount(), 3);
  EXPECT_EQ(second.RecordCount(), 1);
  // Table u is back and w is gone: the load replaces the set of tables and does not merge into it.
  EXPECT_EQ(TableNames(), (std::vector<std::u16string>{u"t", u"u", u"v"}));
  EXPECT_EQ(Catalog().FValue, 7);
  EXPECT_EQ(RegistrySize(), registry);
}

TEST_F(QLVDatabaseImageTest, ThePredefinedMemoryDatabaseIsReplacedToo) {
  TTestDataSet& first = OpenByID(TDataStore::Memory, 4, 1);
  CreateTable(u"u");
  CreateTable(u"v");
  Fill(2, u"u");
  TTestDataSet& second = MakeDataSet("DS2");
  second.TableName = u"u";
  second.Open();
  std::vector<uint8_t> image;
  TVectorStream out(image, true);
  // Saves with another compression and block size than the test before; the load is told neither,
  // so it must take them from the image.
  FDatabase->SaveDatabaseToStream(out, caBZIP, 1, 1024);
  CreateTable(u"w");
  TVectorStream in(image, false);
  FDatabase->LoadDatabaseFromStream(in);
  EXPECT_TRUE(first.Active());
  EXPECT_TRUE(second.Active());
  EXPECT_EQ(first.RecordCount(), 4);
  EXPECT_EQ(second.RecordCount(), 2);
  EXPECT_EQ(TableNames(), (std::vector<std::u16string>{u"t", u"u", u"v"}));
  EXPECT_NE(FindDatabaseData(true, false, "MEMORY", u""), nullptr);
}

TEST_F(QLVDatabaseImageTest, ADamagedImageLeavesTheDatabaseAsItWas) {
  MakeImageDatabase();
  std::vector<uint8_t> image;
  TVectorStream out(image, true);
  FDatabase->SaveDatabaseToStream(out, caNone, 1, 102400);
  TTestDataSet& open = OpenOn(u"u", "DS1");
  open.First();
  // Stands on the second row, because a dataset that was closed and reopened at its start would
  // show 1 instead of 2.
  open.Next();
  // Made after the save, so no image contains w. Its presence after each attempt shows that
  // nothing was replaced.
  CreateTable(u"w");
  Fill(2, u"w");
  const size_t registry = RegistrySize();

  std::vector<std::vector<uint8_t>> damaged;
  // The first half of a valid image: it starts well and runs out of bytes on the way.
  damaged.emplace_back(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(image.size() / 2));
  damaged.push_back({0xFF, 0xFF, 0xFF, 0x7F});  // 2^31 - 1 tables, none there
  damaged.push_back({0xFF, 0xFF, 0xFF, 0xFF});  // a negative count
  std::vector<uint8_t> flipped = image;
  // Inverting all eight bits makes sure that the byte differs, whatever it held.
  flipped[20] ^= 0xFF;
  damaged.push_back(flipped);
  for (size_t i = 0; i < damaged.size(); ++i) {
    // Each attempt gets its own stream, so every damaged image is read from its start.
    TVectorStream in(damaged[i], false);
    EXPECT_THROW(FDatabase->LoadDatabaseFromStream(in), EQLVException) << i;
    EXPECT_TRUE(open.Active()) << i;
    EXPECT_EQ(ShownID(open), 2) << i;
    EXPECT_EQ(TableNames(), (std::vector<std::u16string>{u"t", u"u", u"v", u"w"})) << i;
    EXPECT_EQ(RegistrySize(), registry) << i;
  }
  TTestDataSet& w = OpenOn(u"w", "DS2");
  EXPECT_EQ(w.RecordCount(), 2);
  EXPECT_EQ(Catalog().FValue, 7);
}

TEST_F(QLVDatabaseImageTest, ADiskDatabaseIsRefusedBeforeAnythingCloses) {
  TTestDataSet& open = OpenByID(TDataStore::Plain, 3, 1);
  open.Next();
  const std::string file = PathOf("t.qdb");
  // Pending writes go out first; otherwise the bytes compared at the end could differ without the
  // load having touched the file.
  FDatabase->FlushFileBuffers();
  const std::string before = test::ReadFileBytes(file);
  // As a table count these bytes mean zero, so the refusal is about the disk database and not
  // about a damaged count.
  std::vector<uint8_t> image{0, 0, 0, 0};
  TVectorStream in(image, false);
  EXPECT_EQ(test::ExpectCode(50302, [&] { FDatabase->LoadDatabaseFromStream(in); }),
            "Error - a database file is not loaded from or saved to a stream - Native error: 50302");
  EXPECT_TRUE(open.Active());
  EXPECT_EQ(ShownID(open), 2);
  EXPECT_EQ(test::ReadFileBytes(file), before);

  auto* temporary = new TQLVDatabase(FForm.get());
  temporary->SetName("tmp");
  temporary->SetDatabaseName("tmp");
  temporary->SetTemporary(true);
  // A temporary database is refused too, under a different code.
  EXPECT_EQ(test::CodeOf([&] { temporary->LoadDatabaseFromStream(in); }), 11301);
}

TEST_F(QLVDatabaseImageTest, AClosedComponentStaysClosedAndFilesRoundTrip) {
  MakeImageDatabase();
  FDatabase->Close();
  const std::string file = PathOf("img.qmi");
  test::WriteFileBytes(file, "older");
  // Saving uses the wide name and leaves the 8-bit one empty, while the load below does the
  // reverse, so both ways of naming the file are covered. The file already there is overwritten.
  FDatabase->SaveDatabaseToFile("", WideFromPath(file), caPPM, 1, 102400);
  EXPECT_FALSE(FDatabase->Connected());
  EXPECT_NE(test::ReadFileBytes(file), "older");
  FDatabase->Open();
  CreateTable(u"w");
  FDatabase->Close();
  // The load works on the closed component and leaves it closed; the next Open shows the image's
  // tables, without the w added after the save.
  FDatabase->LoadDatabaseFromFile(file, u"");
  EXPECT_FALSE(FDatabase->Connected());
  FDatabase->Open();
  EXPECT_EQ(TableNames(), (std::vector<std::u16string>{u"t", u"u", u"v"}));
  TTestDataSet& v = OpenOn(u"v", "DS1");
  EXPECT_EQ(v.RecordCount(), 1);

  const std::u16string script =
      FDatabase->ExportDatabaseToSQL(true, false, false, false, true, false, true, false, false, false);
  EXPECT_NE(script.find(u"CREATE TABLE"), std::u16string::npos);
}

}  // namespace
}  // namespace qlv
