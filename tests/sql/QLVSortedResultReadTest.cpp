// A sorted result kept in memory becomes its table's records where the
// sort left them: read through a query as any stored result is, from a
// plain and an encrypted file, in memory and past the memory bound, run
// twice as a prepared query, and read again (Last, First, RecNo,
// bookmarks, backwards).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/QLVRelationalAO.h"
#include "sql/QueryComponentFixture.h"

namespace qlv {
namespace {

constexpr int32_t kRows = 60;

// One row of e LEFT JOIN cat; nullopt is NULL.
struct TEntry {
  int32_t K = 0;
  std::optional<std::string> D, Note, Name;
};

std::vector<TEntry> Entries() {
  std::vector<TEntry> rows;
  for (int32_t k = 0; k < kRows; ++k) {
    TEntry e;
    e.K = k;
    // Twelve keys over sixty rows: every key ties, in arrival order.
    const int32_t d = (k * 7) % 12;
    if (k % 9 != 4) e.D = "d" + std::string(d < 10 ? "0" : "") + std::to_string(d);
    if (k % 7 != 2) e.Note = "note " + std::to_string(k) + std::string(static_cast<size_t>((k * 13) % 50), 'x');
    // Categories 3 and 5 and a NULL category have no partner.
    const int32_t c = k % 6;
    if (k % 5 != 3 && c != 3 && c != 5) e.Name = "cat " + std::to_string(c);
    rows.push_back(e);
  }
  return rows;
}

// NULLs first ascending, last descending; ties keep their order.
bool Before(const std::optional<std::string>& a, const std::optional<std::string>& b, bool descending) {
  if (a.has_value() != b.has_value()) return descending ? a.has_value() : b.has_value();
  if (!a.has_value() || *a == *b) return false;
  return descending ? *a > *b : *a < *b;
}

std::string Text(const std::optional<std::string>& v) { return v.value_or(""); }

std::string Current(TDataSet& query) {
  std::string line;
  for (TField* field : query.Fields()) line += (line.empty() ? "" : "|") + field->AsString();
  return line;
}

class SortedResultReadTest : public test::TPlainAndSecretQueryTest {
 protected:
  void SetUp() override {
    TPlainAndSecretQueryTest::SetUp();
    for (const char* database : kDatabases) {
      Query(database, false, "CREATE TABLE e (k INTEGER, d CHAR(12), c INTEGER, note MEMO)").ExecSQL();
      Query(database, false, "CREATE TABLE cat (c INTEGER NOT NULL, name CHAR(10), PRIMARY KEY (c))").ExecSQL();
      for (int32_t c : {0, 1, 2, 4})
        Query(database, false, "INSERT INTO cat VALUES (" + std::to_string(c) + ", 'cat " + std::to_string(c) + "')")
            .ExecSQL();
      TQLVQuery& insert = Query(database, false, "INSERT INTO e VALUES (:k, :d, :c, :n)");
      for (const TEntry& e : Entries()) {
        insert.ParamByName("k").SetAsInteger(e.K);
        const auto text = [&](const char* name, const std::optional<std::string>& v) {
          if (v)
            insert.ParamByName(name).SetAsString(*v);
          else
            insert.ParamByName(name).Clear();
        };
        text("d", e.D);
        text("n", e.Note);
        if (e.K % 5 == 3)
          insert.ParamByName("c").Clear();
        else
          insert.ParamByName("c").SetAsInteger(e.K % 6);
        insert.ExecSQL();
      }
    }
  }
  void TearDown() override {
    SetSortMemoryBound(-1);
    TPlainAndSecretQueryTest::TearDown();
  }
};

TEST_F(SortedResultReadTest, ARowSetSortedInMemoryReadsAsAStoredResult) {
  struct Case {
    const char* Sql;
    // The rows in their order, and each as shown.
    bool (*Order)(const TEntry&, const TEntry&);
    std::string (*Shown)(const TEntry&);
  };
  const auto full = [](const TEntry& e) {
    return std::to_string(e.K) + "|" + Text(e.D) + "|" + Text(e.Note) + "|" + Text(e.Name);
  };
  const Case cases[] = {
      {"SELECT e.k, e.d, e.note, cat.name FROM e LEFT JOIN cat ON e.c = cat.c ORDER BY e.d",
       [](const TEntry& a, const TEntry& b) { return Before(a.D, b.D, false); }, full},
      {"SELECT e.k, e.d, e.note, cat.name FROM e LEFT JOIN cat ON e.c = cat.c ORDER BY e.d DESC",
       [](const TEntry& a, const TEntry& b) { return Before(a.D, b.D, true); }, full},
      {"SELECT e.k, cat.name, e.note FROM e LEFT JOIN cat ON e.c = cat.c ORDER BY cat.name DESC, e.d",
       [](const TEntry& a, const TEntry& b) {
         return Before(a.Name, b.Name, true) || (a.Name == b.Name && Before(a.D, b.D, false));
       },
       [](const TEntry& e) { return std::to_string(e.K) + "|" + Text(e.Name) + "|" + Text(e.Note); }},
  };
  for (const Case& c : cases) {
    std::vector<TEntry> sorted = Entries();
    std::stable_sort(sorted.begin(), sorted.end(), c.Order);
    std::vector<std::string> expected;
    for (const TEntry& e : sorted) expected.push_back(c.Shown(e));
    const int32_t n = static_cast<int32_t>(expected.size());
    for (const char* database : kDatabases)
      for (const bool live : {false, true})
        for (const int64_t bound : {int64_t{-1}, int64_t{0}, int64_t{2000}}) {
          SCOPED_TRACE(testing::Message()
                       << c.Sql << " on " << database << (live ? " live" : "") << " bound " << bound);
          SetSortMemoryBound(bound);
          // The indexed table orders ties its own way: past the bound the
          // keys are made whole, by arrival.
          TQLVQuery& query = Query(database, false, c.Sql + std::string(bound < 0 ? "" : ", e.k"), live);
          query.Prepare();
          for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            query.Open();
            ASSERT_EQ(test::Shown(query), expected);
            const TQLVTemporaryRecordManager* store = ResultStore(query);
            ASSERT_NE(store, nullptr);
            // In memory the sorted rows themselves are the records.
            EXPECT_EQ(store->HoldsAdoptedRecords(), bound < 0);
            EXPECT_EQ(query.RecordCount(), n);
            query.Last();
            EXPECT_EQ(query.RecNo(), n);
            EXPECT_EQ(Current(query), expected.back());
            std::vector<std::string> backwards;
            for (; !query.Bof(); query.Prior()) backwards.push_back(Current(query));
            std::reverse(backwards.begin(), backwards.end());
            EXPECT_EQ(backwards, expected);
            query.First();
            EXPECT_EQ(query.RecNo(), 1);
            EXPECT_EQ(Current(query), expected.front());
            query.SetRecNo(n / 2);
            EXPECT_EQ(Current(query), expected[static_cast<size_t>(n / 2 - 1)]);
            const TBookmark middle = query.GetBookmark();
            query.Last();
            query.GotoBookmark(middle);
            EXPECT_EQ(query.RecNo(), n / 2);
            EXPECT_EQ(Current(query), expected[static_cast<size_t>(n / 2 - 1)]);
            query.Next();
            EXPECT_EQ(Current(query), expected[static_cast<size_t>(n / 2)]);
            query.Close();
          }
          query.UnPrepare();
        }
  }
}

}  // namespace
}  // namespace qlv
