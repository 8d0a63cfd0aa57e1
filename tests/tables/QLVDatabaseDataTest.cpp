/*
 * Exercises the database object of the engine: how it is found in the registry, how it hands out
 * session IDs, forwards stored function calls to a catalog, and keeps its list of table objects.
 * Small subclasses stand in for real databases, catalogs and tables and record what reaches them,
 * so the tests compare recorded calls and counts. Look-ups are mostly driven by tables of cases
 * whose expected pointer is null where nothing may be found. The last tests run eight threads
 * against one database object to check creation of tables and numbering of objects.
 */
#include "engine/tables/QLVDatabaseData.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVNameHash.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVStoredFunctionCatalog.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/schema/QLVViewDef.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVSystem.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "support/InertSession.h"
#include "support/TestTableData.h"

namespace qlv {
namespace {

using test::ExpectCode;
using test::TTestCursor;
using test::TTestDatabaseData;
using TTestSession = test::TInertSession;
using test::TTestTableData;

// Two names whose keys are equal: a look-up by key alone takes one for
// the other.
constexpr std::u16string_view kKeyTwinA = u"CI5DFBRVTH";
constexpr std::u16string_view kKeyTwinB = u"IGLDUMG9EC";

// The twin cases in the registry and table tests prove something only while these two names
// collide. If the hash changes, this test fails first and tells that a new pair has to be found.
TEST(QLVDatabaseDataNames, KeyTwinsShareTheirKey) {
  ASSERT_EQ(WideNameCRC(kKeyTwinA, true), WideNameCRC(kKeyTwinB, true));
}

// A database object of any kind, registered while it lives.
class TRegistryDatabase : public TTestDatabaseData {
 public:
  // Kind and names are set before Add, because a look-up can meet the object as soon as it is in
  // the list.
  TRegistryDatabase(bool inMemory, bool temporary, std::string_view name, std::u16string_view nameUnicode = {}) {
    SetKind(inMemory, temporary);
    SetDatabaseNames(name, nameUnicode);
    DatabaseDataList().Add(this);
  }
  // The name appears in the error text that the stored function tests compare, as "ClassName =
  // TRegistryDatabase".
  const char* ClassName() const override { return "TRegistryDatabase"; }
  using TQLVDatabaseData::SetStoredFunctionsManager;
};

std::string Narrow(std::u16string_view s) { return WideToAnsi(s); }

TEST(QLVDatabaseRegistry, MemoryAndTemporaryDatabasesByKindAndConfirmedName) {
  TRegistryDatabase memory(true, false, "MEMORY");
  TRegistryDatabase temp(false, true, "TEMP");
  TRegistryDatabase sales(true, false, "Sales");
  TRegistryDatabase twin(true, false, Narrow(kKeyTwinA));

  // A null expected pointer means the look-up must come back empty, although an object with a
  // similar name or another kind may be registered.
  struct Case {
    bool inMemory, temporary;
    std::string name;
    TQLVDatabaseData* expected;
  };
  // Both flags have to match as well as the name: {true, true} finds neither the memory nor the
  // temporary database. Letter case does not count, a prefix such as "Sale" does not match
  // "Sales", and the second twin must fail although its key equals that of a registered name.
  const Case cases[] = {
      {true, false, "memory", &memory},
      {true, false, "MEMORY", &memory},
      {false, true, "TEMP", &temp},
      {false, true, "temp", &temp},
      {true, true, "MEMORY", nullptr},
      {true, true, "TEMP", nullptr},
      {true, false, "TEMP", nullptr},
      {false, true, "MEMORY", nullptr},
      {false, false, "MEMORY", nullptr},  // a disk look-up never meets a memory database
      {true, false, "sAlEs", &sales},
      {true, false, "Sale", nullptr},
      {true, false, "", nullptr},
      {true, false, Narrow(kKeyTwinA), &twin},
      {true, false, Narrow(kKeyTwinB), nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindDatabaseData(c.inMemory, c.temporary, c.name, {}), c.expected)
        << c.inMemory << c.temporary << " " << c.name;
  }

  // A session holds the registry's lock around its look-up and what follows.
  DatabaseDataList().LockList();
  // This thread already holds the list's lock, so a look-up that could not run under it would hang
  // here instead of failing.
  EXPECT_EQ(FindDatabaseData(true, false, "memory", {}), &memory);
  DatabaseDataList().UnlockList();

  {
    // The inner scope ends the object's life before the second look-up, which uses the same kind
    // and name and must then find nothing.
    TRegistryDatabase gone(true, false, "Gone");
    EXPECT_EQ(FindDatabaseData(true, false, "GONE", {}), &gone);
  }
  EXPECT_EQ(FindDatabaseData(true, false, "GONE", {}), nullptr) << "a destroyed object leaves the registry";
}

// Gives each test a fresh directory with real files, since disk databases are matched by the file
// they stand for and not by their spelling alone.
class QLVDiskRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template must be a writable string,
    // and dir_ can be built only after the call.
    std::string tmpl = TempFolder() + "qlvdbdata-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl + "/";
  }
  void TearDown() override {
    // rmdir removes an empty directory only, so the files go first. For a symbolic link, unlink
    // removes the link and leaves its target to its own entry.
    for (const auto& f : made_) ::unlink(f.c_str());
    ::rmdir(dir_.c_str());
  }
  // Takes the file name as raw bytes in the file system's encoding, creates the file and returns
  // its full path. A failed Create is reported but does not stop the test; the path is recorded
  // all the same.
  std::string Touch(const std::string& nativeName) {
    const std::string path = dir_ + nativeName;
    QLVFile f;
    EXPECT_TRUE(f.Create(path));
    made_.push_back(path);
    return path;
  }
  // Ends with a slash, so a file name can be appended directly.
  std::string dir_;
  // Whatever a test puts into the directory must be listed here, or TearDown cannot remove the
  // directory.
  std::vector<std::string> made_;
};

TEST_F(QLVDiskRegistryTest, ADiskDatabaseIsFoundByItsFileWhateverTheName) {
  const std::string shop = Touch("Shop.db");
  const std::string shopLower = Touch("shop.db");  // another file on this file system
  Touch("M\xC3\xBCller.db");
  // The link has a name that no database is registered under, so finding byAnsi through it shows
  // that the link is followed to Shop.db.
  const std::string link = dir_ + "link.db";
  ASSERT_EQ(::symlink(shop.c_str(), link.c_str()), 0);
  made_.push_back(link);
  const std::u16string wideDir = WideFromPath(dir_);
  const std::string ansiDir = WideToAnsi(wideDir);

  TRegistryDatabase byAnsi(false, false, ansiDir + "Shop.db");
  // Registered by its UTF-16 name alone. The file was created with the UTF-8 bytes C3 BC for the
  // same letter, and the cases below also reach it by the single ANSI byte FC.
  TRegistryDatabase byWide(false, false, "", wideDir + u"M\u00FCller.db");
  // Carries the same name as byAnsi but is of another kind, so neither may be answered in place of
  // the other.
  TRegistryDatabase memory(true, false, ansiDir + "Shop.db");

  struct Case {
    std::string name;
    std::u16string nameUnicode;
    TQLVDatabaseData* expected;
  };
  // The path with "./x/.." has to work although no x was made in the directory. "shop.db" is an
  // existing file but has no database registered yet, while "SHOP.DB" and the capital umlaut
  // spelling name no file made here; letter case therefore counts for disk databases, unlike for
  // the names of memory databases.
  const Case cases[] = {
      {ansiDir + "Shop.db", u"", &byAnsi},
      {"", wideDir + u"Shop.db", &byAnsi},
      {"", wideDir + u"./x/../Shop.db", &byAnsi},
      {ansiDir + "link.db", u"", &byAnsi},
      {"ignored when the UTF-16 name is given", wideDir + u"Shop.db", &byAnsi},
      {ansiDir + "shop.db", u"", nullptr},
      {ansiDir + "SHOP.DB", u"", nullptr},
      {ansiDir + "M\xFCller.db", u"", &byWide},
      {"", wideDir + u"M\u00FCller.db", &byWide},
      {"", wideDir + u"M\u00DCLLER.db", nullptr},
      {"", u"", nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindDatabaseData(false, false, c.name, c.nameUnicode), c.expected) << c.name;
  }
  EXPECT_EQ(FindDatabaseData(true, false, ansiDir + "Shop.db", {}), &memory);

  // With both files now registered, the two spellings that differ in one letter's case must lead
  // to two different objects.
  TRegistryDatabase lower(false, false, shopLower);
  EXPECT_EQ(FindDatabaseData(false, false, ansiDir + "shop.db", {}), &lower);
  EXPECT_EQ(FindDatabaseData(false, false, ansiDir + "Shop.db", {}), &byAnsi);
}

TEST(QLVDatabaseDataSessions, NewSessionIDIsTheSmallestFreeOne) {
  struct Case {
    std::vector<int32_t> connected;
    int32_t expected;
  };
  // Numbering starts at 1 and the order of connecting does not matter: {4, 2, 1} leaves 3 free
  // just as {1, 2, 4} does. {2, 3} gives 1 and not 4, and a negative ID is passed over, so {-1, 1}
  // gives 2.
  const Case cases[] = {
      {{}, 1}, {{1, 2, 4}, 3}, {{4, 2, 1}, 3}, {{2, 3}, 1}, {{3, 2, 1}, 4}, {{-1, 1}, 2},
  };
  for (const Case& c : cases) {
    TTestDatabaseData db;
    // Sessions are held by pointer so that their addresses stay the same while the vector grows;
    // ConnectSession is given a reference to the object itself.
    std::vector<std::unique_ptr<TTestSession>> sessions;
    for (int32_t id : c.connected) {
      sessions.push_back(std::make_unique<TTestSession>(id));
      db.ConnectSession(*sessions.back());
    }
    EXPECT_EQ(db.GetNewSessionID(), c.expected) << ::testing::PrintToString(c.connected);
    EXPECT_EQ(db.SessionsCount(), static_cast<int32_t>(c.connected.size()));
    for (auto& s : sessions) db.DisconnectSession(*s);
    EXPECT_EQ(db.SessionsCount(), 0);
  }

  TTestDatabaseData db;
  TTestSession once(1);
  db.ConnectSession(once);
  db.ConnectSession(once);
  EXPECT_EQ(db.SessionsCount(), 1) << "a session connected twice is one session";
}

// ---- Stored functions ----

class TRecordingCatalog : public TQLVStoredFunctionCatalog {
 public:
  // The overrides that take part in the tests reduce a call to one string through Note, so that
  // forwarding can be checked by comparing text.
  void CreateStoredFunction(TQLVBaseSession& session, std::u16string_view sqlScript) override {
    Note("Create", &session, sqlScript);
  }
  void CreateStoredFunction(TQLVStoredFunction*, std::u16string_view sqlScript) override {
    Note("CreateCompiled", nullptr, sqlScript);
  }
  // Fills both output arguments; the caller checks for "parsed" to see that its own string was
  // passed through by reference.
  void ParseStoredFunction(TQLVBaseSession& session, TQLVLexer&, TToken&, TQLVStoredFunction*& storedFunction,
                           std::u16string& sqlScript) override {
    Note("Parse", &session, {});
    storedFunction = nullptr;
    sqlScript = u"parsed";
  }
  void DropStoredFunction(TQLVBaseSession& session, std::u16string_view functionName) override {
    Note("Drop", &session, functionName);
  }
  void AlterStoredFunction(TQLVBaseSession& session, std::u16string_view functionName,
                           std::u16string_view newSQLScript) override {
    // The bar joins the two arguments in their order, as in "F|SQL2", so swapped arguments would
    // show.
    Note("Alter", &session, std::u16string(functionName) + u"|" + std::u16string(newSQLScript));
  }
  void AlterStoredFunctionRename(TQLVBaseSession& session, std::u16string_view functionName,
                                 std::u16string_view newFunctionName) override {
    Note("Rename", &session, std::u16string(functionName) + u"|" + std::u16string(newFunctionName));
  }
  bool ExecuteStoredFunction(TQLVBaseSession& session, std::u16string_view functionName, TQLVVariant*,
                             TQLVSQLParams*) override {
    Note("Execute", &session, functionName);
    return true;
  }
  std::u16string FindStoredFunction(std::u16string_view functionName) override {
    Note("Find", nullptr, functionName);
    return u"text of " + std::u16string(functionName);
  }
  TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view functionName, TQLVBaseSession& session) override {
    Note("GetByName", &session, functionName);
    return nullptr;
  }
  TQLVStoredFunction* ParseStoredFunctionParams(TQLVBaseSession& session, TQLVLexer&, TQLVStoredFunction*, TToken&,
                                                TQLVExpressions*&) override {
    Note("ParseParams", &session, {});
    return nullptr;
  }
  // The sort flag becomes part of the recorded name, which makes a lost or inverted flag visible.
  // The names list must not be null; the second list is left untouched.
  void GetStoredFunctions(std::vector<std::string>* names, std::vector<std::string>*, bool sort) override {
    Note(sort ? "ListSorted" : "List", nullptr, {});
    names->push_back("F");
  }
  void GetStoredFunctions(TQLVWideStringList* names, TQLVWideStringList*, bool sort) override {
    Note(sort ? "WideListSorted" : "WideList", nullptr, {});
    names->Add(u"F");
  }
  void ExportStoredFunctionsToSQL(std::u16string& sql) override {
    Note("Export", nullptr, {});
    sql = u"CREATE FUNCTION";
  }
  // Load and Save leave no record; they are here to complete the interface.
  void Load(TStream&, bool) override {}
  void Save(TStream&) override {}

  // Holds the calls in the order they arrived; a test clears it before the call it wants to look
  // at.
  std::vector<std::string> FCalls;

 private:
  // Builds the record from the parts that are present: "Drop" with session 5 and text "F" becomes
  // "Drop@5 F". Without a session the "@5" is left out, and an empty text adds no trailing space,
  // as in "Parse@5".
  void Note(std::string_view what, TQLVBaseSession* session, std::u16string_view text) {
    std::string call(what);
    if (session) call += "@" + std::to_string(session->SessionID());
    if (!text.empty()) call += " " + WideToAnsi(text);
    FCalls.push_back(call);
  }
};

// One row serves two tests: without a catalog the code is expected, with a catalog the recorded
// string.
struct StoredFunctionCall {
  int32_t code;          // without a catalog; 0: answers nullptr instead
  std::string expected;  // the catalog's record of the call
  std::function<void(TQLVDatabaseData&, TQLVBaseSession&)> call;
};

std::vector<StoredFunctionCall> StoredFunctionCalls() {
  // Static, so the lambdas can use the lexer and the token without capturing them and both outlive
  // the returned vector. Automatic variables would be gone by the time a row is called.
  static TQLVLexer lexer(u"", nullptr);
  static TToken token;
  return {
      {12006, "Create@5 CREATE FUNCTION F",
       [](auto& db, auto& s) { db.CreateStoredFunction(s, u"CREATE FUNCTION F"); }},
      {12105, "CreateCompiled SQL", [](auto& db, auto&) { db.CreateStoredFunction(nullptr, u"SQL"); }},
      {12107, "Parse@5",
       [](auto& db, auto& s) {
         // The check after the call is reached only when a catalog answers; without one the error
         // leaves the lambda before it.
         TQLVStoredFunction* fn = nullptr;
         std::u16string sql;
         db.ParseStoredFunction(s, lexer, token, fn, sql);
         EXPECT_EQ(sql, u"parsed");
       }},
      {12007, "Drop@5 F", [](auto& db, auto& s) { db.DropStoredFunction(s, u"F"); }},
      {12208, "Alter@5 F|SQL2", [](auto& db, auto& s) { db.AlterStoredFunction(s, u"F", u"SQL2"); }},
      {12224, "Rename@5 F|G", [](auto& db, auto& s) { db.AlterStoredFunctionRename(s, u"F", u"G"); }},
      {12008, "Execute@5 F",
       [](auto& db, auto& s) { EXPECT_TRUE(db.ExecuteStoredFunction(s, u"F", nullptr, nullptr)); }},
      {12009, "Find F", [](auto& db, auto&) { EXPECT_EQ(db.FindStoredFunction(u"F"), u"text of F"); }},
      {12476, "GetByName@5 F", [](auto& db, auto& s) { db.GetStoredFunctionByName(u"F", s); }},
      {0, "ParseParams@5",
       [](auto& db, auto& s) {
         // The recording catalog also answers nullptr, so this check holds in both tests; only the
         // record tells whether the catalog was reached.
         TQLVExpressions* params = nullptr;
         EXPECT_EQ(db.ParseStoredFunctionParams(s, lexer, nullptr, token, params), nullptr);
       }},
      {12010, "ListSorted",
       [](auto& db, auto&) {
         // Sorted is requested here and unsorted in the wide variant below, so both values of the
         // flag are seen to arrive.
         std::vector<std::string> names, scripts;
         db.GetStoredFunctions(&names, &scripts, true);
         EXPECT_EQ(names, std::vector<std::string>{"F"});
       }},
      {12011, "WideList",
       [](auto& db, auto&) {
         TQLVWideStringList names, scripts;
         db.GetStoredFunctions(&names, &scripts, false);
         EXPECT_EQ(names.Count(), 1);
       }},
      {12138, "Export",
       [](auto& db, auto&) {
         std::u16string sql;
         db.ExportStoredFunctionsToSQL(sql);
         EXPECT_EQ(sql, u"CREATE FUNCTION");
       }},
  };
}

TEST(QLVDatabaseDataStoredFunctions, WithoutACatalogEachCallRaisesItsCodeWithTheFullText) {
  // The two names differ on purpose, to show that the message carries both. The accented letter is
  // expected in the text as the UTF-8 bytes C3 A9.
  TRegistryDatabase db(true, false, "Sales", u"Sal\u00E9s");
  TTestSession session(5);
  for (const StoredFunctionCall& c : StoredFunctionCalls()) {
    if (c.code == 0) {
      c.call(db, session);  // answers nullptr, checked inside
      continue;
    }
    // ExpectCode checks the code and hands back the message, which is then compared in full; the
    // code also closes the text as the native error.
    const std::string text = ExpectCode(c.code, [&] { c.call(db, session); });
    EXPECT_EQ(text,
              "Error - Stored Function Manager is not created. Probably you are using old database format (before "
              "v.5.10). Try to repair the database file. ClassName = TRegistryDatabase, DatabaseName = 'Sales', "
              "DatabaseNameUnicode = 'Sal\xC3\xA9s', InMemory = True - Native error: " +
                  std::to_string(c.code))
        << c.expected;
  }
  // A disk database changes the InMemory part of the message, and only that part is looked for
  // here.
  TRegistryDatabase disk(false, false, "f.db");
  EXPECT_NE(ExpectCode(12009, [&] { disk.FindStoredFunction(u"F"); }).find("InMemory = False"), std::string::npos);
}

TEST(QLVDatabaseDataStoredFunctions, EachCallReachesTheCatalogWithItsArguments) {
  TRegistryDatabase db(true, false, "Sales");
  auto catalog = std::make_unique<TRecordingCatalog>();
  // The reference is taken before the move, because the unique_ptr is null afterwards. The
  // database then owns the catalog, so the reference is good only as long as the database keeps
  // it.
  TRecordingCatalog& record = *catalog;
  db.SetStoredFunctionsManager(std::move(catalog));
  TTestSession session(5);
  for (const StoredFunctionCall& c : StoredFunctionCalls()) {
    // Clearing first lets the whole list be compared with a single entry, so a call forwarded
    // twice would fail as well as one not forwarded.
    record.FCalls.clear();
    c.call(db, session);
    EXPECT_EQ(record.FCalls, std::vector<std::string>{c.expected});
  }
}

// Creating and dropping a view raise an error, while searching for one simply answers null, so a
// caller may look for a view without handling an error.
TEST(QLVDatabaseDataViews, TheBaseHasNoViews) {
  TTestDatabaseData db;
  TTestSession session(1);
  EXPECT_EQ(ExpectCode(12562, [&] { db.CreateView(session, u"V", std::make_unique<TQLVViewDef>()); }),
            "Error - operation is not supported - Native error: 12562");
  ExpectCode(12563, [&] { db.DropView(session, u"V", true); });
  EXPECT_EQ(db.FindView(session, u"V"), nullptr);
}

// ---- Table objects ----

// Counts its destructions.
class TCountedTable : public TTestTableData {
 public:
  // The database pointer may be null, for a table that belongs to no database. The counter is kept
  // by reference and must outlive the table.
  TCountedTable(TQLVDatabaseData* db, std::atomic<int>& destroyed) : TTestTableData(db), FDestroyed(destroyed) {}
  ~TCountedTable() override { ++FDestroyed; }

 private:
  std::atomic<int>& FDestroyed;
};

// A table that keeps sessions' locks.
class TLockingTable : public TTestTableData, public TQLVSessionLocksHolder {
 public:
  using TTestTableData::TTestTableData;
  // Only notes the session ID, so a test can see how often and for which session the call came.
  void RemoveAllSessionLocks(int32_t sessionID) override { FRemoved.push_back(sessionID); }
  std::vector<int32_t> FRemoved;
};

TEST(QLVDatabaseDataTables, TablesAreFoundByConfirmedName) {
  TTestDatabaseData db;
  TTestTableData& orders = db.NewTable(u"Orders");
  TTestTableData& twin = db.NewTable(kKeyTwinA);
  TQLVTableState state;
  // Larger than the biggest signed 32-bit value, 2147483647, so a state squeezed through a signed
  // integer on its way would not come back equal in this comparison.
  state.TableState = 4000000000u;
  state.TableMetaDataState = 7;
  state.LastTableOperation = ltoRenameField;
  // The half is exact in binary floating point, so the date can be compared with plain equality
  // below.
  state.LastModificationDate = 46000.5;
  orders.SetTableStateRecord(state);

  TTestCursor cursor;
  // FindTableData and TableExists are asked the same question and must agree, including on the
  // twin name and the empty one.
  for (const auto& [name, expected] :
       std::vector<std::pair<std::u16string, TQLVTableData*>>{{u"orders", &orders},
                                                              {u"ORDERS", &orders},
                                                              {std::u16string(kKeyTwinA), &twin},
                                                              {std::u16string(kKeyTwinB), nullptr},
                                                              {u"Order", nullptr},
                                                              {u"", nullptr}}) {
    cursor.SetTableName(name);
    EXPECT_EQ(db.FindTableData(cursor), expected) << WideToAnsi(name);
    EXPECT_EQ(db.TableExists(nullptr, name), expected != nullptr) << WideToAnsi(name);
  }

  cursor.SetTableName(u"ORDERS");
  // The table exists under another spelling, so it must be returned and no third object may be
  // added.
  EXPECT_EQ(db.FindOrCreateTableData(cursor), &orders);
  EXPECT_EQ(db.TableDataCount(), 2);

  const TQLVTableState found = db.GetTableState(u"oRdErS");
  EXPECT_EQ(found.TableState, 4000000000u);
  EXPECT_EQ(found.TableMetaDataState, 7);
  EXPECT_EQ(found.LastTableOperation, ltoRenameField);
  EXPECT_EQ(found.LastModificationDate, 46000.5);
  // An unknown name is answered with a zeroed state instead of an error; the twin must not receive
  // the state of the table that shares its key.
  for (std::u16string_view missing : {kKeyTwinB, std::u16string_view(u"")}) {
    const TQLVTableState zero = db.GetTableState(missing);
    EXPECT_EQ(zero.TableState, 0u);
    EXPECT_EQ(zero.LastModificationDate, 0);
  }
}

TEST(QLVDatabaseDataTables, TablesListAndInfo) {
  TTestDatabaseData db;
  db.NewTable(u"beta").SetComment(u"second");
  db.NewTable(u"Alpha").SetCreationDate(45000);
  db.NewTable(u"gamma");

  TQLVWideStringList list;
  db.GetTablesList(nullptr, list);
  ASSERT_EQ(list.Count(), 3);
  // The list keeps the order in which the tables were added, which is also the order of the
  // unsorted info below.
  EXPECT_EQ(list.GetStrings(0), u"beta");

  const TQLVTableInfoArray unsorted = db.GetTablesInfo(false);
  ASSERT_EQ(unsorted.size(), 3u);
  EXPECT_EQ(unsorted[0].TableName, u"beta");
  EXPECT_EQ(unsorted[0].Comment, u"second");
  // Alpha was added second and has to move to the front, bringing its creation date with it.
  const TQLVTableInfoArray sorted = db.GetTablesInfo(true);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].TableName, u"Alpha");
  EXPECT_EQ(sorted[0].CreationDate, 45000);
  EXPECT_EQ(sorted[1].TableName, u"beta");
  EXPECT_EQ(sorted[2].TableName, u"gamma");
  EXPECT_TRUE(TTestDatabaseData().GetTablesInfo(true).empty());
}

// FreeAllTableData frees every entry once: also a nil entry and a table
// object that does not take itself out of the list, which a loop over the
// first entry would free again and again.
TEST(QLVDatabaseDataTables, FreeAllTableDataFreesEveryEntryOnce) {
  // Declared before the databases, so it is still alive when their destructors free tables that
  // count into it.
  std::atomic<int> destroyed{0};
  TTestDatabaseData db;
  db.AddTableData(new TCountedTable(&db, destroyed));
  db.AddTableData(nullptr);
  db.AddTableData(new TCountedTable(nullptr, destroyed));  // knows no database object
  db.AddTableData(new TCountedTable(&db, destroyed));
  ASSERT_EQ(db.TableDataCount(), 4);

  db.FreeAllTableData();
  EXPECT_EQ(db.TableDataCount(), 0);
  // Four entries but three objects: the null entry is removed from the list without adding to the
  // count.
  EXPECT_EQ(destroyed.load(), 3);

  // A table object freed on its own leaves the list under the lock.
  auto* alone = new TCountedTable(&db, destroyed);
  db.AddTableData(alone);
  // This is the fourth destruction. The table knows its database and takes itself out of the list,
  // so the database does not free it again later.
  delete alone;
  EXPECT_EQ(db.TableDataCount(), 0);

  // And the database object frees those still alive as it goes.
  {
    TTestDatabaseData owner;
    owner.AddTableData(new TCountedTable(&owner, destroyed));
    owner.AddTableData(new TCountedTable(&owner, destroyed));
  }
  // Three from FreeAllTableData, one deleted alone and two freed with their owner make six.
  EXPECT_EQ(destroyed.load(), 6);
}

TEST(QLVDatabaseDataTables, RemoveAllLocksReachesTheTablesThatKeepLocks) {
  TTestDatabaseData db;
  auto* first = new TLockingTable(&db);
  db.AddTableData(first);
  // An ordinary table between the two that keep locks; the walk has to pass over it and go on to
  // the second.
  db.NewTable(u"plain");
  auto* second = new TLockingTable(&db);
  db.AddTableData(second);

  db.RemoveAllLocks(7);
  // Comparing the whole list shows that the call came exactly once and with the right session.
  EXPECT_EQ(first->FRemoved, std::vector<int32_t>{7});
  EXPECT_EQ(second->FRemoved, std::vector<int32_t>{7});
}

// A table object made slowly: two cursors that open one table at once meet
// the window between look-up and registration.
class TSlowDatabase : public TTestDatabaseData {
 public:
  TQLVTableData* CreateTableData(TQLVCursor& cursor) override {
    // Counted before the pause, so a second creation would be noticed even if its result were
    // thrown away.
    ++FCreated;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return TTestDatabaseData::CreateTableData(cursor);
  }
  std::atomic<int> FCreated{0};
};

TEST(QLVDatabaseDataTables, CursorsOpeningOneTableAtOnceShareOneTableObject) {
  TSlowDatabase db;
  constexpr int kThreads = 8;
  // Sized before the threads start: they write to different elements and the vector never grows,
  // so no lock is needed around it.
  std::vector<TQLVTableData*> found(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      TTestCursor cursor;
      // Odd and even threads spell the name differently, so sharing has to work by the name
      // without regard to case.
      cursor.SetTableName(i % 2 ? u"Orders" : u"ORDERS");
      found[i] = db.FindOrCreateTableData(cursor);
    });
  }
  // After the joins the results can be read without further synchronisation.
  for (auto& t : threads) t.join();
  EXPECT_EQ(db.FCreated.load(), 1);
  EXPECT_EQ(db.TableDataCount(), 1);
  for (TQLVTableData* t : found) EXPECT_EQ(t, found[0]);
}

TEST(QLVDatabaseDataTables, ObjectIdsAreUniqueAcrossThreads) {
  TTestDatabaseData db;
  constexpr int kThreads = 8;
  constexpr int kEach = 2000;
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // A thread appends only to its own inner vector, so GetNewObjectId is the one thing the
      // threads compete for.
      for (int n = 0; n < kEach; ++n) ids[i].push_back(db.GetNewObjectId());
    });
  }
  for (auto& t : threads) t.join();
  std::set<int32_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // The set drops duplicates, so an ID given out twice would leave fewer than 8 * 2000 = 16000
  // entries. With 16000 distinct values, a smallest of 1 and a largest of 16000, the numbering
  // also has no gaps.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kEach);
}

}  // namespace
}  // namespace qlv
