// Joins through SELECT statements against SQLite on the same data, first
// in a MEMORY database beside ":memory:", then in disk files:
//   (1) inner join of 10^4 x 10^4 rows on an indexed key      (aim 3x)
//   (2) the same on a key without index                      (aim 3x)
//   (3) the vault's entry list: 10^4 entries LEFT JOIN 100
//       categories, one user's entries of one category       (aim 3x)
//   (4) SELECT * of 10^4 rows, printed as the floor.
// SQLite steps through every row of the same SELECT; ours materializes
// its result, as every join does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVSQLSelect.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVVariant.h"

namespace {

using namespace qlv;

// 10 users times 100 categories give 1000 combinations, so the 10^4 entries of PW hold 10 for each
// combination.
constexpr int32_t kRows = 10000;
constexpr int32_t kUsers = 10;
constexpr int32_t kCategories = 100;

// A permutation of 0..kRows-1: every key of one side meets one of the other.
int32_t Shuffled(int32_t i) { return static_cast<int32_t>((static_cast<int64_t>(i) * 7919) % kRows); }

std::string Key(const char* prefix, int32_t n) { return prefix + std::to_string(n); }

// One value on its way into both engines. Text tells which of the other two members counts: Str
// when true, Int when false.
struct TCell {
  bool Text;
  int32_t Int;
  std::string Str;
};

// One table in our database ("mem" or "disk") and in SQLite, filled by
// `row(i, cells)`.
template <class Row>
void Fill(sqlite3* lite, const std::string& database, bool inMemory, const std::string& name,
          const std::vector<std::pair<std::string, int32_t>>& columns, const std::string& indexed, int32_t rows,
          Row row) {
  // Creates the table on both sides and feeds both from the same cells, row by row, so that the
  // data cannot differ. In columns, a number above 0 is the size of a text column and 0 means
  // integer; an empty indexed means no index.
  TQLVTable t;
  t.SetDatabaseName(database);
  t.SetInMemory(inMemory);
  t.SetTableName(std::u16string(name.begin(), name.end()));
  std::string create = "CREATE TABLE " + name + "(";
  for (size_t c = 0; c < columns.size(); ++c) {
    const bool text = columns[c].second > 0;
    t.FieldDefs().Add(columns[c].first, text ? ftString : ftInteger, columns[c].second);
    // For li this grows to "CREATE TABLE li(k INTEGER, v INTEGER, s TEXT"; the closing bracket is
    // added when the statement is run.
    create += (c ? ", " : "") + columns[c].first + (text ? " TEXT" : " INTEGER");
  }
  // Option 0 asks for a plain index, neither primary nor unique. It is defined before CreateTable,
  // so it exists when the rows arrive.
  if (!indexed.empty()) t.IndexDefs().Add({"By_" + indexed, indexed, "", "", 0});
  t.CreateTable();
  t.Open();
  sqlite3_exec(lite, (create + ")").c_str(), nullptr, nullptr, nullptr);
  // SQLite's index names are shared by the whole database, so the table name goes in front: li_k
  // and ri_k can stand side by side.
  if (!indexed.empty())
    sqlite3_exec(lite, ("CREATE INDEX " + name + "_" + indexed + " ON " + name + "(" + indexed + ")").c_str(), nullptr,
                 nullptr, nullptr);
  std::string insertSQL = "INSERT INTO " + name + " VALUES(";
  // One placeholder per column: three columns end in "VALUES(?, ?, ?", closed when prepared.
  for (size_t c = 0; c < columns.size(); ++c) insertSQL += c ? ", ?" : "?";
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(lite, (insertSQL + ")").c_str(), -1, &insert, nullptr);
  sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
  TQLVVariant v;
  // Reused for all rows, so the row function has to set every cell each time.
  std::vector<TCell> cells(columns.size());
  for (int32_t i = 0; i < rows; ++i) {
    row(i, cells);
    t.Insert();
    for (size_t c = 0; c < cells.size(); ++c) {
      v.Clear(bftUnknown);
      if (cells[c].Text) {
        v.SetAsString(cells[c].Str);
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the strings may change with the next
        // row. Its parameters count from 1, while our columns count from 0.
        sqlite3_bind_text(insert, static_cast<int>(c + 1), cells[c].Str.c_str(), -1, SQLITE_TRANSIENT);
      } else {
        v.SetAsInteger(cells[c].Int);
        sqlite3_bind_int(insert, static_cast<int>(c + 1), cells[c].Int);
      }
      t.SetFieldValue(v, static_cast<int32_t>(c), false);
    }
    t.Post();
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_finalize(insert);
  t.Close();
}

// Both engines with the same tables: ours in "mem" (MEMORY) and "disk",
// SQLite in ":memory:" and a file.
struct TEngines {
  // Owner of both database components created in the constructor.
  std::unique_ptr<TComponent> form;
  sqlite3* liteMemory = nullptr;
  sqlite3* liteDisk = nullptr;

  TEngines() {
    StartComponentsUnit();
    // Needed before the first SELECT runs, since the commands obtain their datasets through this
    // factory.
    SetAODatasetFactory(CreateTableAODataset);
    form = std::make_unique<TComponent>();
    auto* memory = new TQLVDatabase(form.get());
    memory->SetName("mem");
    memory->SetDatabaseName("MEMORY");
    memory->SetInMemory(true);
    memory->Open();
    const std::string folder = bench::BenchFolder("qlv-joins-").string();
    auto* disk = new TQLVDatabase(form.get());
    disk->SetName("disk");
    disk->SetDatabaseName("disk");
    disk->SetDatabaseFileNameAnsi(folder + "/joins.qdb");
    disk->CreateDatabase();
    disk->Open();
    if (sqlite3_open(":memory:", &liteMemory) != SQLITE_OK) std::abort();
    if (sqlite3_open((folder + "/joins.sqlite").c_str(), &liteDisk) != SQLITE_OK) std::abort();
    // The names "mem" and "disk" given here are the component names set above, by which Fill's
    // tables find their database.
    FillAll(liteMemory, "mem", true);
    // One transaction: a commit per row would wait for the disk each time.
    disk->StartTransaction();
    FillAll(liteDisk, "disk", false);
    disk->Commit(true);
  }

  static void FillAll(sqlite3* lite, const std::string& database, bool inMemory) {
    // Shared by the four join tables: two integers and a text of up to 30 characters.
    const std::vector<std::pair<std::string, int32_t>> side = {{"k", 0}, {"v", 0}, {"s", 30}};
    const auto left = [](int32_t i, std::vector<TCell>& c) {
      c[0] = {false, i, {}};
      // Left row 5 is 5, 15, "left text 5".
      c[1] = {false, i * 3, {}};
      c[2] = {true, 0, Key("left text ", i)};
    };
    const auto right = [](int32_t i, std::vector<TCell>& c) {
      // 7919 has no factor in common with 10000, so each key from 0 to 9999 comes up once, out of
      // order: row 1 gets 7919, row 2 gets 15838 mod 10000 = 5838. Each left row therefore meets
      // exactly one right row and the inner joins answer 10^4 rows.
      c[0] = {false, Shuffled(i), {}};
      c[1] = {false, i, {}};
      c[2] = {true, 0, Key("right text ", i)};
    };
    Fill(lite, database, inMemory, "li", side, "k", kRows, left);
    Fill(lite, database, inMemory, "ri", side, "k", kRows, right);
    // lu and ru repeat the rows of li and ri without an index, so that the first two queries
    // differ in the index alone.
    Fill(lite, database, inMemory, "lu", side, "", kRows, left);
    Fill(lite, database, inMemory, "ru", side, "", kRows, right);
    Fill(lite, database, inMemory, "PW",
         {{"PW_KEY", 12}, {"OP_KEY", 12}, {"CA_KEY", 12}, {"PW_Name", 40}}, "PW_KEY", kRows,
         [](int32_t i, std::vector<TCell>& c) {
           c[0] = {true, 0, Key("p", i)};
           c[1] = {true, 0, Key("u", i % kUsers)};
           // Dividing by kUsers first makes the category independent of the user. Entry 111
           // belongs to u1 and k11, as do 1111, 2111 and so on up to 9111: the ten rows the vault
           // query looks for.
           c[2] = {true, 0, Key("k", (i / kUsers) % kCategories)};
           c[3] = {true, 0, Key("entry ", i)};
         });
    Fill(lite, database, inMemory, "Category", {{"CA_KEY", 12}, {"OP_KEY", 12}, {"CA_Name", 40}}, "CA_KEY",
         kCategories, [](int32_t i, std::vector<TCell>& c) {
           // Category keys are unique, so the LEFT JOIN adds no rows to the entries. Category 11,
           // "k11", belongs to u1, the same user as the entries asked for.
           c[0] = {true, 0, Key("k", i)};
           c[1] = {true, 0, Key("u", i % kUsers)};
           c[2] = {true, 0, Key("category ", i)};
         });
  }
};

TEngines& Engines() {
  static TEngines engines;
  return engines;
}

// The position in this array is the query number used throughout; kLiteQueries and kNames must
// keep the same order.
const char* const kQueries[] = {
    "SELECT li.k, li.v, ri.v FROM li JOIN ri ON li.k = ri.k",
    "SELECT lu.k, lu.v, ru.v FROM lu JOIN ru ON lu.k = ru.k",
    ("SELECT p.*, c.CA_Name FROM PW p LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY "
     "WHERE ((OP_KEY = 'u1') AND (CA_KEY = 'k11'))"),
    "SELECT * FROM li",
};

// SQLite will not guess which table an unqualified column of both means.
const char* const kLiteQueries[] = {
    kQueries[0],
    kQueries[1],
    "SELECT p.*, c.CA_Name FROM PW p LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY "
    "WHERE ((p.OP_KEY = 'u1') AND (p.CA_KEY = 'k11'))",
    kQueries[3],
};

void Ours(benchmark::State& state, int query, bool onDisk) {
  Engines();
  // The database is chosen by name and by the in-memory flag together; both have to fit the
  // databases that TEngines opened.
  TQLVSQLDatabaseParams defaults;
  defaults.ParamsSet = true;
  defaults.DatabaseName = onDisk ? "disk" : "MEMORY";
  defaults.InMemory = !onDisk;
  const std::string text = kQueries[query];
  const std::u16string sql(text.begin(), text.end());
  // Kept outside the loop so that the counter after it shows the rows of the last pass: 10000 for
  // the joins and the full SELECT, 10 for the vault list.
  int64_t rows = 0;
  for (auto _ : state) {
    // Each pass lexes, parses and runs the statement anew, as Lite prepares its own in each pass.
    TQLVLexer lexer(sql, nullptr);
    lexer.GetNextCommand();
    auto select = TQLVSQLCommand::Create<TQLVSQLSelect>(&lexer, defaults, nullptr);
    bool readOnly = false;
    select->ExecSQL(true, false, readOnly);
    rows = select->RootAO()->ResultDataset()->RecordCount();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void Lite(benchmark::State& state, int query, bool onDisk) {
  // Asking for the connection builds the engines if needed, before timing begins.
  sqlite3* lite = onDisk ? Engines().liteDisk : Engines().liteMemory;
  int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_stmt* statement = nullptr;
    // On an error SQLite sets the statement to null, so there is nothing to finalize before
    // leaving.
    if (sqlite3_prepare_v2(lite, kLiteQueries[query], -1, &statement, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(lite));
      return;
    }
    // Set back for each pass, or the counter would add up the rows of all iterations.
    rows = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) ++rows;
    sqlite3_finalize(statement);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

const char* const kNames[] = {"indexed inner join 10^4 x 10^4", "unindexed inner join 10^4 x 10^4",
                              "vault entry list LEFT JOIN", "SELECT * of 10^4 rows"};

// Both Register and main take their names from here, so that the results are found again: "ours:
// vault entry list LEFT JOIN (disk)", for example.
std::string Name(const char* engine, int query, bool onDisk) {
  return std::string(engine) + ": " + kNames[query] + (onDisk ? " (disk)" : " (memory)");
}

void Register() {
  // Ours and SQLite are registered in turn for each query, all memory runs before the disk runs.
  for (bool onDisk : {false, true})
    for (int query = 0; query < 4; ++query) {
      benchmark::RegisterBenchmark(Name("ours", query, onDisk).c_str(), Ours, query, onDisk)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(query == 2 ? 20 : 3);
      benchmark::RegisterBenchmark(Name("SQLite", query, onDisk).c_str(), Lite, query, onDisk)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(query == 2 ? 20 : 3);
    }
}

}  // namespace

int main(int argc, char** argv) {
  if (!qlv::bench::Initialize(argc, argv, 3)) return 1;
  // The benchmarks are registered at run time, so this must come before RunSpecifiedBenchmarks.
  Register();
  qlv::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (bool onDisk : {false, true})
    for (int query = 0; query < 3; ++query) {
      // Repeats the iteration counts set in Register, 20 for the vault list and 3 for the others;
      // a change there has to be made here too. Query 3, the plain SELECT *, gets no ratio.
      const std::string suffix = query == 2 ? "/iterations:20" : "/iterations:3";
      reporter.Ratio((std::string("(") + std::to_string(query + 1) + ") " + kNames[query] + (onDisk ? ", disk" : ", memory")).c_str(),
                     Name("ours", query, onDisk) + suffix, Name("SQLite", query, onDisk) + suffix, 3);
    }
  benchmark::Shutdown();
  return 0;
}
