// An unqualified column name that two inputs of a join both have: the
// vault's own list queries name OP_KEY and CA_KEY so over PW and Category.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/expressions/QLVExprParserHost.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLSelect.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "TableOperatorFixture.h"

namespace qlv {
namespace {

using test::CodeOf;

// a(id, v, x) and b(id, w, x) in the MEMORY database and on disk: id and x
// are in both, and x orders the joined rows differently in each.
class AmbiguousColumnTest : public test::TTableOperatorTest {
 protected:
  void SetUp() override {
    TTableOperatorTest::SetUp();
    auto* disk = new TQLVDatabase(FForm.get());
    disk->SetName("disk");
    disk->SetDatabaseName("disk");
    disk->SetDatabaseFileNameAnsi(PathOf("ambiguous.qdb"));
    disk->LockParams().SetLockParams(test::kDiskLockParams);
    disk->CreateDatabase();
    disk->Open();
    for (bool onDisk : {false, true}) {
      MakeTable("a", {"id", "v", "x"}, {{1, 10, 100}, {2, 20, 200}, {3, 30, 300}}, onDisk);
      MakeTable("b", {"id", "w", "x"}, {{2, 7, 9}, {3, 8, 1}, {4, 9, 3}}, onDisk);
    }
  }
  void TearDown() override {
    FSelect.reset();
    TTableOperatorTest::TearDown();
  }

  void MakeTable(const char* name, const std::vector<std::string>& columns,
                 const std::vector<std::vector<int32_t>>& rows, bool onDisk) {
    auto t = std::make_unique<TQLVTable>();
    t->SetDatabaseName(onDisk ? "disk" : "db");
    t->SetInMemory(!onDisk);
    t->SetTableName(AnsiToWide(name));
    for (const std::string& c : columns) t->FieldDefs().Add(c, ftInteger);
    t->CreateTable();
    t->Open();
    TQLVVariant v;
    for (const std::vector<int32_t>& row : rows) {
      t->Insert();
      for (size_t c = 0; c < row.size(); ++c) {
        v.Clear(bftUnknown);
        v.SetAsInteger(row[c]);
        t->SetFieldValue(v, static_cast<int32_t>(c), false);
      }
      t->Post();
    }
    t->Close();
  }

  std::vector<std::string> Select(const std::string& sql, bool onDisk) {
    TQLVSQLDatabaseParams defaults;
    defaults.ParamsSet = true;
    defaults.DatabaseName = onDisk ? "disk" : "MEMORY";
    defaults.InMemory = !onDisk;
    FSelect.reset();
    FLexer = std::make_unique<TQLVLexer>(AnsiToWide(sql), nullptr);
    FLexer->GetNextCommand();
    FSelect = TQLVSQLCommand::Create<TQLVSQLSelect>(FLexer.get(), defaults, nullptr);
    bool readOnly = false;
    FSelect->ExecSQL(true, false, readOnly);
    return Rows(*FSelect->RootAO()->ResultDataset());
  }

  std::unique_ptr<TQLVLexer> FLexer;
  std::unique_ptr<TQLVSQLSelect> FSelect;
};

// Each statement gives its rows, in order, or the code of its error.
TEST_F(AmbiguousColumnTest, ANameBothInputsHaveIsTheFirstInputsUnlessTheJoinItselfBindsIt) {
  InstallSQLExprParserHost();
  struct TResetHost {
    ~TResetHost() { SetExprParserHost(nullptr); }
  } resetHost;
  struct TCase {
    const char* Sql;
    std::vector<std::string> Rows;
    int32_t Code = 0;
  };
  const std::vector<TCase> cases = {
      // The select list and ORDER BY take the first input's column.
      {"SELECT x FROM a JOIN b ON a.id = b.id ORDER BY a.id", {"200", "300"}},
      {"SELECT a.id FROM a JOIN b ON a.id = b.id ORDER BY x", {"2", "3"}},
      {"SELECT a.id FROM a JOIN b ON a.id = b.id ORDER BY b.x", {"3", "2"}},
      // A condition goes to the first input that may evaluate it alone: the
      // left one, but only the preserved side of an outer join's WHERE and
      // the null-supplying side of its ON.
      {"SELECT a.id FROM a JOIN b ON a.id = b.id WHERE x > 250", {"3"}},
      {"SELECT a.id FROM a, b WHERE a.id = b.id AND x > 250", {"3"}},
      {"SELECT a.id FROM a LEFT JOIN b ON a.id = b.id WHERE x > 250 ORDER BY a.id", {"3"}},
      {"SELECT b.id FROM a RIGHT JOIN b ON a.id = b.id WHERE x > 2 ORDER BY b.id", {"2", "4"}},
      {"SELECT a.id, b.w FROM a LEFT JOIN b ON a.id = b.id AND x > 2 ORDER BY a.id", {"1|NULL", "2|7", "3|NULL"}},
      // Only one input has it, or the table is named.
      {"SELECT v, w FROM a JOIN b ON a.id = b.id ORDER BY v", {"20|7", "30|8"}},
      {"SELECT a.x, b.x FROM a JOIN b ON a.id = b.id ORDER BY a.x", {"200|9", "300|1"}},
      {"SELECT a.id FROM a JOIN b ON a.id = b.id WHERE w > 7", {"3"}},
      {"SELECT a.id FROM a JOIN b ON a.id = b.id WHERE b.x > 5", {"2"}},
      {"SELECT a.id FROM a JOIN b ON a.id = b.id AND b.x > 5", {"2"}},
      {"SELECT b.x, COUNT(*) FROM a JOIN b ON a.id = b.id GROUP BY b.x ORDER BY b.x", {"1|1", "9|1"}},
      {"SELECT a.id FROM a JOIN b USING (id) WHERE id > 2", {"3"}},
      {"SELECT id FROM (SELECT a.id, b.w FROM a JOIN b ON a.id = b.id) d WHERE id > 2", {"3"}},
      // Bound at the join itself, in an expression or a group, it is an
      // error; so is a condition that neither side of a full join may take.
      {"SELECT id + 1 FROM a JOIN b ON a.id = b.id", {}, 30197},
      {"SELECT a.id FROM a FULL JOIN b ON a.id = b.id WHERE x > 5", {}, 11764},
      {"SELECT COUNT(*) FROM a JOIN b ON a.id = b.id GROUP BY x", {}, 10343},
  };
  for (bool onDisk : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Sql) + (onDisk ? " (disk)" : ""));
      if (c.Code != 0)
        EXPECT_EQ(CodeOf([&] { Select(c.Sql, onDisk); }), c.Code);
      else
        EXPECT_EQ(Select(c.Sql, onDisk), c.Rows);
    }
  }
}

}  // namespace
}  // namespace qlv
