// The main window against its floors, over one account of 1,000 entries in
// 20 categories: OK in the login to the end of the main window's first
// activation (aimed under one second), beside the same work without
// windows; a click on a category (50 of the 1,000 listed) beside its query
// alone. SQLite runs the same statements over the same rows in a file of
// its own.
//
// The windows need a display: without QT_QPA_PLATFORM the program takes
// Qt's offscreen platform.
#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/vault/AccountCheck.h"
#include "app/vault/DataModule.h"
#include "app/vault/FormHelpers.h"
#include "app/vault/MainLists.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFixture.h"
#include "app/vault/VaultTables.h"
#include "app/vault/VaultText.h"
#include "app/vault/fLogin.h"
#include "app/vault/fMainPW.h"
#include "bench/BenchFolder.h"
#include "bench/RatioReporter.h"
#include "engine/components/QLVQuery.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/startup/QLVEngine.h"
#include "platform/dataset/QLVField.h"
#include "platform/dataset/QLVFieldDefs.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"

namespace qlv {
namespace {

constexpr int32_t kCategories = 20;
constexpr int32_t kEntries = 1000;
const char* const kShownEntryFields[] = {"PW_Desc", "PW_Desc2", "CA_Name", "PW_Text", "PW_URL1"};

const QString& DataFolder() {
  static const QString folder = QString::fromStdString(bench::BenchFolder("qlv-vault-main-").string() + "/");
  return folder;
}
const QString kProgramFolder = QStringLiteral(QLV_PROGRAM_FILES "/");

std::string Utf8(const std::u16string& s) { return WideToUtf8(s); }

// The account's key and its categories' keys, read once.
struct TAccount {
  std::u16string Key;
  std::vector<std::u16string> Categories;
};

TAccount ReadAccount(vault::TdmZaDo& dm) {
  TAccount account;
  account.Key = dm.AccountsNamed(u"user1").at(0).Key;
  vault::OpenSql(*dm.qryTmp, vault::CategoryListSql(account.Key, 0, false));
  for (dm.qryTmp->First(); !dm.qryTmp->Eof(); dm.qryTmp->Next())
    account.Categories.push_back(vault::TrimBlanks(dm.qryTmp->FieldByName("CA_KEY").AsWideString()));
  dm.qryTmp->Close();
  if (account.Categories.size() != kCategories) std::abort();
  return account;
}

std::string JoinedSql(const vault::TSqlLines& lines) {
  std::string text;
  for (const std::u16string& line : lines) text += Utf8(line);
  return text;
}

// Walks every row of the open `query`, reading `fields` as text, as the
// grids and the category list do.
size_t ReadRows(TQLVQuery& query, std::initializer_list<const char*> fields) {
  size_t characters = 0;
  std::vector<TField*> read;
  for (const char* name : fields) read.push_back(&query.FieldByName(name));
  for (query.First(); !query.Eof(); query.Next())
    for (TField* f : read) characters += f->AsWideString().size();
  return characters;
}

size_t ReadEntryRows(TQLVQuery& query) {
  return ReadRows(query, {"PW_Desc", "PW_Desc2", "CA_Name", "PW_Text", "PW_URL1"});
}

// ---------------------------------------------------------------- SQLite

// A SQLite file holding the vault's Category and PW rows, with their
// columns and indexes.
sqlite3* CopyToSQLite(vault::TdmZaDo& dm) {
  const std::string path = bench::BenchFolder("qlv-vault-main-").string() + "/reference.sqlite";
  bench::RemoveDatabaseFiles(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  const auto exec = [db](const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  };
  exec("BEGIN");
  for (const vault::TVaultTable& def : vault::VaultTables()) {
    if (std::string(def.Name) == "Options") continue;
    std::string create = std::string("CREATE TABLE ") + def.Name + " (", marks;
    for (const vault::TVaultColumn& c : def.Columns) {
      create += Utf8(vault::ColumnDefinition(c)) + ", ";
      marks += marks.empty() ? "?" : ", ?";
    }
    for (const vault::TVaultIndex& index : def.Indexes)
      if (index.Options & ixPrimary) create += std::string("PRIMARY KEY (") + index.Fields + ")";
    exec(create + ")");
    for (const vault::TVaultIndex& index : def.Indexes)
      if (!(index.Options & ixPrimary))
        exec(std::string("CREATE INDEX ") + index.Name + " ON " + def.Name + " (" + index.Fields + ")");
    sqlite3_stmt* insert = nullptr;
    if (sqlite3_prepare_v2(db, (std::string("INSERT INTO ") + def.Name + " VALUES (" + marks + ")").c_str(), -1,
                           &insert, nullptr) != SQLITE_OK)
      std::abort();
    vault::OpenSql(*dm.qryTmp, {u"SELECT * FROM " + Utf8ToWide(def.Name)});
    for (dm.qryTmp->First(); !dm.qryTmp->Eof(); dm.qryTmp->Next()) {
      int column = 1;
      for (TField* f : dm.qryTmp->Fields()) {
        if (f->IsNull()) {
          sqlite3_bind_null(insert, column);
        } else if (f->DataType() == ftBoolean) {
          sqlite3_bind_int(insert, column, f->AsBoolean() ? 1 : 0);
        } else if (f->DataType() == ftInteger) {
          sqlite3_bind_int(insert, column, f->AsInteger());
        } else if (f->DataType() == ftDate || f->DataType() == ftDateTime) {
          sqlite3_bind_double(insert, column, f->AsDateTime());
        } else {
          sqlite3_bind_text(insert, column, Utf8(f->AsWideString()).c_str(), -1, SQLITE_TRANSIENT);
        }
        ++column;
      }
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    dm.qryTmp->Close();
    sqlite3_finalize(insert);
  }
  exec("COMMIT");
  return db;
}

size_t SQLiteRows(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
  std::vector<int> shown;
  for (const char* name : kShownEntryFields)
    for (int i = sqlite3_column_count(statement) - 1; i >= 0; --i)
      if (std::string(sqlite3_column_name(statement, i)) == name) {
        shown.push_back(i);
        break;
      }
  if (shown.size() != std::size(kShownEntryFields)) std::abort();
  size_t characters = 0;
  while (sqlite3_step(statement) == SQLITE_ROW)
    for (int i : shown) characters += static_cast<size_t>(sqlite3_column_bytes(statement, i));
  sqlite3_finalize(statement);
  return characters;
}

// ---------------------------------------------------------------- state

struct TState {
  vault::TdmZaDo Dm;
  TAccount Account;
  sqlite3* Reference = nullptr;
};
TState* g = nullptr;

// ---------------------------------------------------------------- benchmarks

// A shown login window with the name and password typed; OK is pressed
// inside the measured part, which ends when the main window's first
// activation has run. The close (options saved, vault closed) is not
// measured.
void LoginToFirstActivation(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto login = std::make_unique<vault::TfLogin>(g->Dm, kProgramFolder, DataFolder());
    login->show();
    login->sedtLoginName->setText("user1");
    login->sedtLogin1->setText("pw");
    QApplication::processEvents();
    state.ResumeTiming();

    login->actLoginOK->trigger();
    const std::u16string user = login->sKey;
    login.reset();
    if (user.empty()) std::abort();
    auto window = std::make_unique<vault::TfMainPW>(g->Dm, kProgramFolder, DataFolder());
    window->sUser = user;
    window->show();
    if (window->bStart) std::abort();

    state.PauseTiming();
    window->close();
    window.reset();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}

// The category list, the category grid and the entry grid opened and read,
// as the first activation builds them.
void ReadThreeLists(vault::TdmZaDo& dm) {
  vault::OpenSql(*dm.qryCat2, vault::CategoryListSql(g->Account.Key, 0, false));
  benchmark::DoNotOptimize(ReadRows(*dm.qryCat2, {"CA_Name", "CA_KEY"}));
  vault::OpenSql(*dm.qryCat, vault::CategoryGridSql(g->Account.Key, u"", true));
  benchmark::DoNotOptimize(ReadRows(*dm.qryCat, {"CA_KEY", "CA_Name", "CA_Created"}));
  vault::OpenSql(*dm.qryPW, vault::EntryListSql(g->Account.Key, u"", u"", true));
  benchmark::DoNotOptimize(ReadEntryRows(*dm.qryPW));
}

// The same work without windows: the vault opened, the password checked,
// the options row read, the category list, the category grid and the
// entry grid opened and read.
void LoginAndQueries(benchmark::State& state) {
  vault::TdmZaDo& dm = g->Dm;
  for (auto _ : state) {
    if (!dm.DB_Open(vault::W(DataFolder()))) std::abort();
    vault::TEntryKey key;
    if (vault::CheckAccountPassword(dm, u"user1", u"pw", key).Verified != 1) std::abort();
    vault::OpenSql(*dm.qryOptions, {u"SELECT * FROM Options ", u"WHERE OP_KEY = " + vault::QuotedStr(g->Account.Key)});
    dm.qryOptions->Close();
    ReadThreeLists(dm);
    dm.DB_Close();
  }
}

// The three list queries alone, on an open vault.
void ThreeQueries(benchmark::State& state) {
  vault::TdmZaDo& dm = g->Dm;
  if (!dm.DB_Open(vault::W(DataFolder()))) std::abort();
  for (auto _ : state) {
    ReadThreeLists(dm);
  }
  dm.DB_Close();
}

// The entry list of one category (blank: all), opened and read.
void EntryList(benchmark::State& state) {
  vault::TdmZaDo& dm = g->Dm;
  if (!dm.DB_Open(vault::W(DataFolder()))) std::abort();
  size_t next = 0;
  for (auto _ : state) {
    const std::u16string category = state.range(0) ? g->Account.Categories[next++ % kCategories] : u"";
    vault::OpenSql(*dm.qryPW, vault::EntryListSql(g->Account.Key, category, u"", true));
    benchmark::DoNotOptimize(ReadEntryRows(*dm.qryPW));
  }
  dm.qryPW->Close();
  dm.DB_Close();
}

void SQLiteEntryList(benchmark::State& state) {
  std::vector<std::string> sql;
  if (state.range(0)) {
    for (const std::u16string& category : g->Account.Categories)
      sql.push_back(JoinedSql(vault::EntryListSql(g->Account.Key, category, u"", true)));
  } else {
    sql.push_back(JoinedSql(vault::EntryListSql(g->Account.Key, u"", u"", true)));
  }
  size_t next = 0;
  for (auto _ : state) benchmark::DoNotOptimize(SQLiteRows(g->Reference, sql[next++ % sql.size()]));
}

// A click on a category line of the shown main window: the entry grid is
// rebuilt, and with argument 1 the window then draws what changed. Lines 1
// to 20 are the categories (0 lists all).
void CategoryClick(benchmark::State& state) {
  if (!g->Dm.DB_Open(vault::W(DataFolder()))) std::abort();
  auto window = std::make_unique<vault::TfMainPW>(g->Dm, kProgramFolder, DataFolder());
  window->sUser = g->Account.Key;
  window->show();
  QApplication::processEvents();
  if (window->slbCat->count() != kCategories + 1) std::abort();
  int line = 0;
  for (auto _ : state) {
    line = line % kCategories + 1;
    window->slbCat->setCurrentRow(line);
    emit window->slbCat->itemClicked(window->slbCat->item(line));
    if (state.range(0)) QApplication::processEvents();
  }
  window->close();
  window.reset();
  QApplication::processEvents();
}

}  // namespace
}  // namespace qlv

int main(int argc, char** argv) {
  using namespace qlv;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The offscreen platform says at every shown window that it keeps no
  // size hints; the figures read better without.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (!text.contains("propagateSizeHints")) std::fprintf(stderr, "%d: %s\n", static_cast<int>(type), qPrintable(text));
  });
  TQLVEngineScope engine;
  vault::InitSecureHeap();
  QApplication application(argc, argv);
  SetApplicationTitle("TAVRO Keldrin");
  // One account, its entries spread evenly: 50 in each category.
  vault::MakeVault(vault::W(DataFolder() + vault::kVaultFileName), {1, kCategories, kEntries});
  QFile::copy(kProgramFolder + "TavroPW.ini", DataFolder() + "TavroPW.ini");
  QFile::setPermissions(DataFolder() + "TavroPW.ini", QFile::ReadOwner | QFile::WriteOwner);
  TState state;
  g = &state;
  if (!state.Dm.DB_Open(vault::W(DataFolder()))) return 1;
  state.Account = ReadAccount(state.Dm);
  state.Reference = CopyToSQLite(state.Dm);
  state.Dm.DB_Close();

  const char* const login = "OK in the login to the end of the first activation";
  const char* const floor = "DB_Open, login check, options row and the three lists, no window";
  benchmark::RegisterBenchmark(login, LoginToFirstActivation)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(floor, LoginAndQueries)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("the three list queries, no window", ThreeQueries)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("entry list LEFT JOIN", EntryList)->Arg(0)->Arg(1);
  benchmark::RegisterBenchmark("SQLite: entry list LEFT JOIN", SQLiteEntryList)->Arg(0)->Arg(1);
  benchmark::RegisterBenchmark("category click in the main window", CategoryClick)->Arg(0)->Arg(1);
  if (!bench::Initialize(argc, argv, 5)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // An absolute aim: the reference is one second.
  reporter.RatioOf(std::string(login) + " / 1 s", reporter.BestNs(login), 1e9, 1.0);
  reporter.RatioOf(std::string(login) + " / 1 s (median)", reporter.MedianNs(login), 1e9, 1.0);
  reporter.RatioBestAndMedian(std::string(login) + " / the same without windows", login, floor);
  reporter.RatioBestAndMedian("three list queries / SQLite's LEFT JOIN of all 1,000 entries",
                              "the three list queries, no window", "SQLite: entry list LEFT JOIN/0");
  reporter.RatioBestAndMedian("entry list LEFT JOIN, 1,000 entries / SQLite's", "entry list LEFT JOIN/0",
                              "SQLite: entry list LEFT JOIN/0");
  reporter.RatioBestAndMedian("category click, 50 entries, list rebuilt / its query alone",
                              "category click in the main window/0", "entry list LEFT JOIN/1", 1.5);
  reporter.RatioBestAndMedian("category click, 50 entries, list rebuilt and drawn / its query alone",
                              "category click in the main window/1", "entry list LEFT JOIN/1", 1.5);
  reporter.RatioBestAndMedian("entry list LEFT JOIN, 50 entries / SQLite's", "entry list LEFT JOIN/1",
                              "SQLite: entry list LEFT JOIN/1");
  benchmark::Shutdown();
  sqlite3_close(state.Reference);
  return 0;
}
