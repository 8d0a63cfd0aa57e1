// Memo values a query reads from a disk table and carries into its
// sorted result: those of a column that keeps them as they are and of a
// compressed one, NULL, short, and longer than a page, also through a
// LEFT JOIN with and without a partner; read whole by the query's fields,
// or by a stream of one.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "QueryComponentFixture.h"

namespace qlv {
namespace {

class MemoQueryTest : public test::TQueryComponentTest {
 protected:
  void SetUp() override {
    TQueryComponentTest::SetUp();
    FDisk = EncryptedDiskDatabase("disk", "memo.qdb");
  }
  void Exec(const std::string& sql) { Query("disk", false, sql).ExecSQL(); }
  TQLVDatabase* FDisk = nullptr;  // owned by the form
};

TEST_F(MemoQueryTest, ASortedResultCarriesEveryMemoAsStored) {
  Exec("CREATE TABLE m (k INTEGER, s CHAR(10), plain MEMO, packed MEMO BLOBCOMPRESSIONALGORITHM ZLIB)");
  std::string page;
  for (int i = 0; page.size() < 9000; ++i) page += "line " + std::to_string(i) + "\n";
  const std::string huge(70000, 'h');
  const std::vector<const char*> notes = {"a short note", nullptr, page.c_str(), huge.c_str(), "x"};
  TQLVQuery& insert = Query("disk", false, "INSERT INTO m VALUES (:k, :s, :p, :q)");
  std::map<int32_t, std::string> given;
  for (int32_t k = 0; k < 10; ++k) {
    const char* note = notes[static_cast<size_t>(k) % notes.size()];
    insert.ParamByName("k").SetAsInteger(k);
    insert.ParamByName("s").SetAsString("s" + std::to_string((k * 7) % 10));
    for (const char* name : {"p", "q"}) {
      if (note == nullptr)
        insert.ParamByName(name).Clear();
      else
        insert.ParamByName(name).SetAsString(note + std::to_string(k));
    }
    insert.ExecSQL();
    given[k] = note == nullptr ? "NULL" : note + std::to_string(k);
  }
  const auto text = [](TField& field) { return field.IsNull() ? std::string("NULL") : field.AsString(); };
  {
    TQLVTable table;
    table.SetDatabaseName("disk");
    table.SetTableName(u"m");
    table.Open();
    for (table.First(); !table.Eof(); table.Next()) {
      const int32_t k = table.FieldByName("k").AsInteger();
      EXPECT_EQ(text(table.FieldByName("plain")), given[k]) << k;
      EXPECT_EQ(text(table.FieldByName("packed")), given[k]) << k;
    }
    table.Close();
  }
  for (const char* sql : {"SELECT k, plain, packed FROM m ORDER BY s DESC",
                          "SELECT m.k, m.plain, n.packed FROM m LEFT JOIN m n ON m.k = n.k ORDER BY m.s"}) {
    SCOPED_TRACE(sql);
    TQLVQuery& query = Query("disk", false, sql);
    query.Open();
    int32_t rows = 0;
    for (query.First(); !query.Eof(); query.Next(), ++rows) {
      const int32_t k = query.Fields()[0]->AsInteger();
      EXPECT_EQ(text(*query.Fields()[1]), given[k]) << k;
      EXPECT_EQ(text(*query.Fields()[2]), given[k]) << k;
      if (k != 2) continue;
      std::unique_ptr<TStream> stream = query.CreateBlobStream(*query.Fields()[1], bmRead);
      std::string read(static_cast<size_t>(stream->Size()), '\0');
      stream->SetPosition(0);
      EXPECT_EQ(stream->Read(read.data(), static_cast<int32_t>(read.size())), static_cast<int32_t>(read.size()));
      EXPECT_EQ(read, given[k]);
    }
    EXPECT_EQ(rows, 10);
    query.Close();
  }
  // A row without a partner reads the partner's memo as NULL, whatever
  // record the other side last stood on.
  Exec("CREATE TABLE p (k INTEGER, note MEMO)");
  for (int32_t k = 3; k < 10; ++k)
    Exec("INSERT INTO p VALUES (" + std::to_string(k) + ", 'partner " + std::to_string(k) + "')");
  for (const char* sql : {"SELECT m.k, p.note FROM m LEFT JOIN p ON m.k = p.k ORDER BY m.s DESC",
                          "SELECT m.k, p.note FROM p RIGHT JOIN m ON p.k = m.k ORDER BY m.s"}) {
    SCOPED_TRACE(sql);
    TQLVQuery& query = Query("disk", false, sql);
    query.Open();
    int32_t rows = 0;
    for (query.First(); !query.Eof(); query.Next(), ++rows) {
      const int32_t k = query.Fields()[0]->AsInteger();
      EXPECT_EQ(text(*query.Fields()[1]), k < 3 ? std::string("NULL") : "partner " + std::to_string(k)) << k;
    }
    EXPECT_EQ(rows, 10);
    query.Close();
  }
}

// On a shared file, memo values read by a sorted query under its lock on
// the table, outside a transaction and inside one, leave no lock behind:
// another session changes the table after each run, and the next run
// shows the change.
TEST_F(MemoQueryTest, MemoReadsUnderAStatementsLockLeaveTheTableFree) {
  TQLVDatabase& disk = *FDisk;
  disk.Close();
  disk.SetExclusive(false);
  disk.Open();
  auto* other = new TQLVDatabase(FForm.get());
  other->SetName("other");
  other->SetDatabaseName("other");
  other->SetDatabaseFileNameAnsi(disk.DatabaseFileNameAnsi());
  other->LockParams().SetLockParams(test::kDiskLockParams);
  other->CryptoParams().SetCryptoAlgorithm(craRijndael_256);
  other->CryptoParams().SetCryptoMode(acmCTS);
  other->CryptoParams().SetPassword("pw");
  other->SetExclusive(false);
  other->Open();
  Exec("CREATE TABLE m (k INTEGER, plain MEMO)");
  for (int32_t k = 0; k < 4; ++k)
    Exec("INSERT INTO m VALUES (" + std::to_string(k) + ", 'note " + std::to_string(k) + "')");
  const std::string sql = "SELECT k, plain FROM m ORDER BY k DESC";
  EXPECT_EQ(Rows("disk", false, sql), (std::vector<std::string>{"3|note 3", "2|note 2", "1|note 1", "0|note 0"}));
  Query("other", false, "UPDATE m SET plain = 'changed' WHERE k = 1").ExecSQL();
  disk.StartTransaction();
  EXPECT_EQ(Rows("disk", false, sql), (std::vector<std::string>{"3|note 3", "2|note 2", "1|changed", "0|note 0"}));
  disk.Commit(true);
  Query("other", false, "UPDATE m SET plain = 'again' WHERE k = 2").ExecSQL();
  EXPECT_EQ(Rows("disk", false, sql), (std::vector<std::string>{"3|note 3", "2|again", "1|changed", "0|note 0"}));
  other->Close();
}

}  // namespace
}  // namespace qlv
