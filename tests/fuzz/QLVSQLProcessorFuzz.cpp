// libFuzzer target for the SQL processor: scripts run against a MEMORY
// database holding t(a integer, b integer, s string(20)) with four rows.
//
// The first byte chooses how the rest becomes a script:
//   bit 0  the rest is UTF-16LE (an odd last byte dropped); otherwise each
//          byte is one character (Latin-1)
//   bit 1  the processor has parameters (:p and :Name); their values change
//          between two opens of the same script
//   bit 2  each byte picks a token from a list of SQL words, names,
//          operators and numbers instead, for random statements
//   bit 3  the text is repeated up to 61 times: long join chains, deep
//          parentheses, many commands
// Every script must run or fail with an EQLVException that carries a code,
// and the processor must run the next script given to it afterwards.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "ComponentsFuzzSupport.h"
#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/sql/QLVSQLCommandTable.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVTableAODataset.h"
#include "engine/values/QLVSQLParams.h"
#include "engine/values/QLVVariant.h"
#include "platform/dataset/QLVDatabaseError.h"

namespace {

using qlv::fuzz::Fail;

// The database, made once for the whole run.
qlv::TQLVBaseSession* Session() {
  static qlv::TQLVBaseSession* session = [] {
    qlv::StartComponentsUnit();
    qlv::SetAODatasetFactory(qlv::CreateTableAODataset);
    // A script must not make or delete files wherever the run stands.
    qlv::SetSQLCommandMaker(qlv::TQLVSQLCommandKind::CreateDatabase, nullptr);
    qlv::SetSQLCommandMaker(qlv::TQLVSQLCommandKind::DropDatabase, nullptr);
    auto* form = new qlv::TComponent();
    auto* database = new qlv::TQLVDatabase(form);
    database->SetName("db");
    database->SetDatabaseName("MEMORY");
    database->SetInMemory(true);
    database->Open();
    qlv::TQLVTable t;
    t.SetDatabaseName("db");
    t.SetInMemory(true);
    t.SetTableName(u"t");
    t.FieldDefs().Add("a", qlv::ftInteger);
    t.FieldDefs().Add("b", qlv::ftInteger);
    t.FieldDefs().Add("s", qlv::ftString, 20);
    t.IndexDefs().Add({"ByA", "a", "", "", qlv::ixPrimary});
    t.CreateTable();
    t.Open();
    qlv::TQLVVariant v;
    for (int32_t i = 1; i <= 4; ++i) {
      t.Insert();
      v.Clear(qlv::bftUnknown);
      v.SetAsInteger(i);
      t.SetFieldValue(v, 0, false);
      v.Clear(qlv::bftUnknown);
      v.SetAsInteger(10 - i);
      t.SetFieldValue(v, 1, false);
      v.Clear(qlv::bftUnknown);
      v.SetAsString(i % 2 ? "odd" : "Even");
      t.SetFieldValue(v, 2, false);
      t.Post();
    }
    t.Close();
    return database->Handle();
  }();
  return session;
}

constexpr std::string_view kTokens[] = {
    "SELECT", "GET",    "TABLES",  "DISTINCT", "TOP",    "ALL",      "*",      "a",      "b",       "s",
    "t",      "t.a",    "x",       "r",        "AS",     "FROM",     "WHERE",  "GROUP",  "BY",      "HAVING",
    "ORDER",  "ASC",    "DESC",    "NOCASE",   "INDEX",  "ByA",      "INTO",   "MEMORY", "JOIN",    "INNER",
    "LEFT",   "RIGHT",  "FULL",    "OUTER",    "CROSS",  "NATURAL",  "ON",     "USING",  "UNION",   "EXCEPT",
    "MINUS",  "INTERSECT", "(",    ")",        ",",      ";",        ".",      "=",      "<>",      "<",
    "+",      "-",      "AND",     "OR",       "NOT",    "IS",       "NULL",   "IN",     "BETWEEN", "LIKE",
    "1",      "2",      "0",       "2147483648", "99999999999999999999", "'x'", "'it''s'", "?", ":p", ":Name",
    "COUNT",  "SUM",    "CREATE",  "DROP",     "TABLE",  "VIEW",     "EMPTY",  "RENAME", "EXECUTE", "x :=",
    "INSERT", "UPDATE", "DELETE",  "COMMIT",   "[a]",    "`b`",
};

std::unique_ptr<qlv::TQLVLocalSQLProcessor> NewProcessor(bool withParams) {
  qlv::TQLVSQLDatabaseParams defaults;
  Session()->SetDatabaseParams(defaults);
  auto processor = std::make_unique<qlv::TQLVLocalSQLProcessor>(nullptr, false, &defaults);
  if (withParams) {
    qlv::TQLVSQLParam* p = processor->SQLParams()->AddCreated();
    p->SetName(u"p");
    p->SetAsInteger(2);
    qlv::TQLVSQLParam* name = processor->SQLParams()->AddCreated();
    name->SetName(u"Name");
    name->SetAsString("odd");
  }
  return processor;
}

}  // namespace

namespace qlv::fuzz {

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (std::string_view text : {
           "SELECT a, b + 1 AS c FROM t WHERE (a > 1) AND s LIKE 'o%' ORDER BY 2 DESC",
           "SELECT TOP 2, 2 * FROM t ORDER BY a; GET TABLES 2",
           "SELECT DISTINCT s FROM t WHERE a IN (1, 2, 3) OR b BETWEEN 7 AND 8",
           "SELECT a FROM t WHERE a = :p OR s = :Name",
           "SELECT * INTO MEMORY r FROM t ORDER BY a; SELECT a FROM MEMORY r",
           "SELECT a FROM t x y", "SELECT a FROM t ORDER BY s NOCASE DESC", "SELECT a FROM t WHERE a = 1 b = 2",
           "SELECT TOP 4294967296 a FROM t", "SELECT a FROM (SELECT a FROM t WHERE (a > (1)) q",
           "SELECT a FROM t WHERE a = ?", "SELECT a FROM t JOIN t u ON t.a = u.a", "CREATE", "EMPTY INDEX x",
           "RENAME", "foo 1", ";;", "SELECT a FROM t HAVING a > 1", "SELECT a FROM t UNION SELECT b FROM t",
       }) {
    Bytes b{0x02};
    b.insert(b.end(), text.begin(), text.end());
    seeds.push_back(b);
  }
  // Repeated: a join chain, nested parentheses, many commands.
  for (std::string_view piece : {" JOIN t", "(", "SELECT a FROM t;", " UNION SELECT a FROM t"}) {
    Bytes b{0xF8};
    b.insert(b.end(), piece.begin(), piece.end());
    seeds.push_back(b);
  }
  // Token soup.
  seeds.push_back({0x04, 0, 7, 15, 10, 16, 7, 47, 60, 56, 8, 50, 61});
  return seeds;
}

void FuzzOne(std::span<const uint8_t> input) {
  if (input.empty()) return;
  const uint8_t mode = input[0];
  const std::u16string text = FuzzSQLText(mode, input.subspan(1), kTokens, 200000);

  const bool withParams = (mode & 2) != 0;
  std::unique_ptr<TQLVLocalSQLProcessor> processor = NewProcessor(withParams);
  processor->PrepareStatement(text.c_str());
  Tolerated([&] { processor->OpenQuery(nullptr); });
  if (withParams) {
    // Again with other values: the kept commands, re-bound.
    TQLVSQLParam* p = processor->SQLParams()->GetValue(0);
    p->Clear(bftUnknown);
    p->SetAsInteger(3);
    Tolerated([&] { processor->OpenQuery(nullptr); });
  }
  // Whatever happened, the processor runs the next script (one no script
  // can spoil: INTO may have replaced t).
  processor->PrepareStatement(u"GET TABLES");
  TQLVCursor* cursor = nullptr;
  try {
    cursor = processor->OpenQuery(nullptr);
  } catch (const EQLVException& e) {
    Fail("the next open failed: " + e.Message());
  }
  Expect(cursor != nullptr && cursor->GetRecordCount() >= 1, "the next open gave no tables");
}

}  // namespace qlv::fuzz
