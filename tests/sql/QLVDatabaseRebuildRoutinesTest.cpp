// A disk database rebuilt by the database component keeps its stored
// routines: a change of settings carries them into the new file, and a
// routine that cannot be made there fails the compaction with the source
// left as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVQuery.h"
#include "engine/components/QLVTable.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/expressions/QLVScratchTable.h"
#include "engine/sql/QLVComponentScratchTable.h"
#include "engine/sql/QLVDiskStoredFunctionManager.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "platform/dataset/QLVField.h"
#include "support/DiskDatabaseFiles.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

// Set while the catalogs of database files other than the source (db.qdb)
// refuse every new routine.
bool GRebuildNewCatalogsRefuse = false;

// Behaves as the normal disk catalog except when a routine is created. The inherited constructors
// let the factory below build either class with the same arguments.
class TRefusingDiskCatalog : public TQLVDiskStoredFunctionManager {
 public:
  using TQLVDiskStoredFunctionManager::TQLVDiskStoredFunctionManager;

 protected:
  // The message is looked for later inside the text of the compaction's error, so the two strings
  // must stay the same.
  void InternalCreateStoredFunction(std::unique_ptr<TQLVStoredFunction>&, std::u16string_view) override {
    throw EQLVException(50999, "no routine here");
  }
};

std::unique_ptr<TQLVStoredFunctionCatalog> RebuildTestCatalog(TQLVDiskPageManager* pageManager, bool create,
                                                              int32_t& startPageNo) {
  // The flag is read when a catalog is made, not when a routine is added, so it has to be set
  // before the rebuild opens its new file. The source is known by the end of its path, /db.qdb,
  // and keeps a normal catalog, so its routines can still be read.
  if (GRebuildNewCatalogsRefuse && !pageManager->GetDatabaseFileName().ends_with(u"/db.qdb"))
    return std::make_unique<TRefusingDiskCatalog>(pageManager, create, startPageNo);
  return CreateDiskStoredFunctionManager(pageManager, create, startPageNo);
}

// f and g are chosen so that a result shows both ran: f(2) is 6 and g(2) is 7. The CR LF line ends
// are part of the text that is compared after the rebuild.
const std::u16string kRebuildF = u"CREATE FUNCTION f(x: INTEGER): INTEGER;\r\nBEGIN RESULT := x * 3;\r\nEND;";
const std::u16string kRebuildG = u"CREATE FUNCTION g(x: INTEGER): INTEGER;\r\nBEGIN RESULT := f(x) + 1;\r\nEND;";
const std::u16string kRebuildP = u"CREATE PROCEDURE p();\r\nBEGIN END;";

class QLVDatabaseRebuildRoutinesTest : public test::TDiskTestFolder {
 protected:
  // The catalog factory is replaced before the component unit starts and before any database
  // exists, so every catalog of the test is made through RebuildTestCatalog. The other factories
  // let stored functions be evaluated inside queries.
  void SetUp() override {
    TDiskTestFolder::SetUp();
    SetDiskStoredFunctionCatalogFactory(&RebuildTestCatalog);
    StartComponentsUnit();
    InstallSQLExprParserHost();
    SetSQLProcessorFactory(&CreateLocalSQLProcessor);
    SetAODatasetFactory(CreateTableAODataset);
    SetScratchTableFactory(CreateComponentScratchTable);
    FForm = std::make_unique<TComponent>();
  }
  // The form and its database go first, while the factories are still set. The flag is global, so
  // it is cleared here as well, in case a test ended before clearing it itself; otherwise the next
  // test would start with refusing catalogs.
  void TearDown() override {
    FForm.reset();
    GRebuildNewCatalogsRefuse = false;
    SetScratchTableFactory(nullptr);
    SetAODatasetFactory(nullptr);
    SetSQLProcessorFactory(nullptr);
    SetExprParserHost(nullptr);
    StopComponentsUnit();
    SetDiskStoredFunctionCatalogFactory(nullptr);
    TDiskTestFolder::TearDown();
  }

  // "db" on db.qdb, exclusive, closed: t(id) with the rows 1..rows,
  // orders and lines with a key from lines to orders, and the routines f,
  // g (calling f) and p.
  void MakeSource(int32_t rows) {
    FDatabase = new TQLVDatabase(FForm.get());
    FDatabase->SetName("db");
    FDatabase->SetDatabaseName("db");
    FDatabase->SetDatabaseFileNameAnsi(PathOf("db.qdb"));
    FDatabase->LockParams().SetLockParams(test::kDiskLockParams);
    FDatabase->SetExclusive(true);
    FDatabase->CreateDatabase();
    FDatabase->Open();
    // The tables are local components that find the open database by its name "db", so FDatabase
    // has to be open before they are used.
    TQLVTable t;
    t.SetDatabaseName("db");
    t.SetTableName(u"t");
    t.FieldDefs().Add("id", ftInteger);
    t.CreateTable();
    t.Open();
    for (int32_t id = 1; id <= rows; ++id) {
      t.Append();
      t.FieldByName("id").SetAsInteger(id);
      t.Post();
    }
    t.Close();
    TQLVTable orders;
    orders.SetDatabaseName("db");
    orders.SetTableName(u"orders");
    orders.FieldDefs().Add("id", ftInteger, 0, true);
    // The foreign key of lines refers to this table, so orders and its primary index are made
    // first.
    orders.IndexDefs().Add({"pk", "id", "", "", ixPrimary});
    orders.CreateTable();
    TQLVTable lines;
    lines.SetDatabaseName("db");
    lines.SetTableName(u"lines");
    lines.FieldDefs().Add("id", ftInteger);
    lines.FieldDefs().Add("order_id", ftInteger);
    lines.IndexDefs().Add({"by_order", "order_id", "", "", 0});
    lines.ForeignKeyDefs().Add(u"fk_order", u"order_id", u"orders", fkmtDefault, fkaDefault, fkaDefault);
    lines.CreateTable();
    // f is created before g, whose body calls it.
    for (const std::u16string& routine : {kRebuildF, kRebuildG, kRebuildP}) FDatabase->CreateStoredFunction(routine);
    // The source is left closed, and each test opens it when it needs to.
    FDatabase->Close();
  }

  // The routines' names and texts, by name.
  std::vector<std::u16string> Routines() {
    // The two lists are filled side by side: entry i of one belongs to entry i of the other.
    // Joining them makes one comparison cover both the name and the text.
    TQLVWideStringList names, scripts;
    FDatabase->GetStoredFunctions(&names, &scripts, true);
    std::vector<std::u16string> out;
    for (int32_t i = 0; i < names.Count(); ++i) out.push_back(names.GetStrings(i) + u": " + scripts.GetStrings(i));
    return out;
  }
  // The first column of every row of `sql`, run on "db".
  std::vector<int32_t> Column(const std::u16string& sql) {
    TQLVQuery query;
    query.SetDatabaseName("db");
    query.SQL().SetText(sql);
    query.Open();
    std::vector<int32_t> values;
    // Reads only column 0, as an integer, so the queries passed in must put the wanted value
    // first.
    for (query.First(); !query.Eof(); query.Next()) values.push_back(query.Fields().at(0)->AsInteger());
    query.Close();
    return values;
  }
  // Tables, rows, the key and the routines (g still calls f) as made.
  void ExpectContent(int32_t rows, const std::vector<std::u16string>& routines) {
    std::vector<int32_t> tripledPlusOne;
    // For id 1, 2, 3 this gives 4, 7, 10. The query must return the same list, which takes all
    // rows, a working g and a working f beneath it.
    for (int32_t id = 1; id <= rows; ++id) tripledPlusOne.push_back(id * 3 + 1);
    EXPECT_EQ(Column(u"SELECT g(id) FROM t ORDER BY id"), tripledPlusOne);
    EXPECT_EQ(Routines(), routines);
    TQLVTable lines;
    lines.SetDatabaseName("db");
    lines.SetTableName(u"lines");
    lines.Open();
    // ASSERT keeps the next line from reading item 0 of an empty list.
    ASSERT_EQ(lines.ForeignKeyDefs().Count(), 1);
    EXPECT_EQ(lines.ForeignKeyDefs().Items(0)->ReferencedTableName, u"orders");
    lines.Close();
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FDir)) names.push_back(entry.path().filename());
    // A directory iterator gives its entries in no fixed order, so they are sorted to make two
    // listings comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<TComponent> FForm;
  TQLVDatabase* FDatabase = nullptr;  // owned by the form
};

TEST_F(QLVDatabaseRebuildRoutinesTest, NewSettingsKeepTheRoutines) {
  MakeSource(12);
  FDatabase->Open();
  const std::vector<std::u16string> routines = Routines();
  ASSERT_EQ(routines.size(), 3u);
  // Makes sure 8192 is a real change. If the database already had that page size, the test would
  // prove nothing about a rebuild.
  ASSERT_NE(FDatabase->Options().PageSize(), 8192u);
  // The settings are changed while the database is closed, and it is opened again afterwards to
  // look at the result.
  FDatabase->Close();

  TQLVOptionsEditor options;
  // Starts from the present options so that the page size is the only one that differs.
  options.Assign(FDatabase->Options());
  options.SetPageSize(8192);
  EXPECT_TRUE(FDatabase->ChangeDatabaseSettings(&options, nullptr));
  FDatabase->Open();
  EXPECT_EQ(FDatabase->Options().PageSize(), 8192u);
  ExpectContent(12, routines);
}

// The rebuild writes to a new file, whose catalog refuses the routines. The compaction must report
// this and leave the source and its folder as they were.
TEST_F(QLVDatabaseRebuildRoutinesTest, ARoutineNotCopiedFailsTheCompactionAndKeepsTheSource) {
  MakeSource(5);
  FDatabase->Open();
  const std::vector<std::u16string> routines = Routines();
  FDatabase->Close();
  // Taken with the database closed, so the later listing, also made while closed, can be compared
  // with it.
  const std::vector<std::string> files = Files();

  GRebuildNewCatalogsRefuse = true;
  const std::string text = test::ExpectCode(10739, [&] { FDatabase->CompactDatabase(); });
  // The error raised by the compaction carries the text of the one that caused it, so the reason
  // is not lost.
  EXPECT_NE(text.find("no routine here"), std::string::npos) << text;
  // The same failure reaches the caller differently here: CompactDatabase raises an error, while
  // ChangeDatabaseSettings returns false.
  EXPECT_FALSE(FDatabase->ChangeDatabaseSettings(nullptr, nullptr));
  GRebuildNewCatalogsRefuse = false;

  // An equal listing means the source is still there and no half-made file was left beside it.
  EXPECT_EQ(Files(), files);
  FDatabase->Open();
  ExpectContent(5, routines);
}

}  // namespace
}  // namespace qlv
