// ISNULL, NULLIF, COALESCE and both forms of CASE: which value they take,
// the declared result type, and the null rules that differ between them.
#include <gtest/gtest.h>

#include <functional>

#include "engine/expressions/QLVExprNodeCase.h"
#include "engine/expressions/QLVExprNodeCoalesceFunction.h"
#include "engine/expressions/QLVExprNodeIsNullFunction.h"
#include "engine/expressions/QLVExprNodeNullIfFunction.h"
#include "engine/values/QLVValueConvert.h"
#include "tests/expressions/ValueNodeTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

// Leaving b out passes a null pointer as the second child and so selects the one-argument form,
// which answers True or False. With b the node answers a, or b when a is null.
P IsNull(P a, P b = nullptr) {
  return std::make_unique<TQLVExprNodeIsNullFunction>(nullptr, doISNULLFUNCTION, std::move(a), std::move(b));
}
// Returns the concrete class instead of P because one case below calls SetCaseInsensitive on the
// node before handing it over as a P.
std::unique_ptr<TQLVExprNodeNullIfFunction> NullIf(P a, P b) {
  return std::make_unique<TQLVExprNodeNullIfFunction>(nullptr, doNULLIFFUNCTION, std::move(a), std::move(b));
}
template <class... Ps>
P Coalesce(Ps... ps) {
  // Nodes are held by unique_ptr and cannot be copied, so an initializer list would not do. The
  // comma fold moves them in from left to right, the order in which COALESCE looks for its value.
  std::vector<P> list;
  (list.push_back(std::move(ps)), ...);
  return std::make_unique<TQLVExprNodeCoalesceFunction>(nullptr, std::move(list));
}
// The children go into one flat list: the compared value first in the simple form, then numWhen
// pairs of WHEN and THEN, then an optional ELSE. No argument announces the ELSE, so numWhen has to
// match the list: Case(true, 1, Int(2), Int(1), Str("a")) passes 1 + 2 children and has no ELSE,
// and a fourth child would be one.
template <class... Ps>
P Case(bool simple, int32_t numWhen, Ps... ps) {
  std::vector<P> list;
  (list.push_back(std::move(ps)), ...);
  return std::make_unique<TQLVExprNodeCase>(nullptr, simple, numWhen, std::move(list));
}
// The same fresh column under a telling name: its value stays null until something is put in
// through Set().
P NullColumn(TQLVAdvancedFieldType t, int32_t size = 0) { return Column(t, size); }
P IntColumn(int32_t x) {
  auto c = Column(aftInteger);
  c->Set().SetAsInteger(x);
  return c;
}

// A case stores a function that builds its tree, since a node cannot be copied out of an array
// initializer. The expected text carries a type tag before the value, so i16:0 and i32:0 are
// different answers; a null reads as plain null, without a type.
struct Case_ {
  const char* what;
  std::function<P()> make;
  const char* expected;
};

TEST(NullAndCaseNodes, Values) {
  const Case_ cases[] = {
      {"ISNULL(NULL)", [] { return IsNull(Null()); }, "b:True"},
      {"ISNULL(5)", [] { return IsNull(Int(5)); }, "b:False"},
      {"ISNULL(a, 0) for a null smallint", [] { return IsNull(NullColumn(aftSmallint), Int(0)); }, "i16:0"},
      {"ISNULL(a, 0) for a present a", [] { return IsNull(IntColumn(7), Int(0)); }, "i32:7"},
      {"ISNULL(date, text) both scalar", [] { return IsNull(NullColumn(aftInteger), Str("12")); }, "i32:12"},
      {"ISNULL(blob present, 1)",
       [] {
         // A BLOB that is present comes back as it is, although the replacement is an integer. The
         // same two types raise 11600 in IsNullTypeMismatch, where the BLOB is null, so the type
         // check belongs to the path that takes the replacement.
         auto b = Column(aftBlob);
         b->Set().SetData("xy", 2, bftBlob, true);
         return IsNull(std::move(b), Int(1));
       },
       "?:xy"},
      {"NULLIF(5, 5)", [] { return NullIf(Int(5), Int(5)); }, "null"},
      {"NULLIF(5, 6)", [] { return NullIf(Int(5), Int(6)); }, "i32:5"},
      {"NULLIF('a', 'A') case-sensitive", [] { return NullIf(Str("a"), Str("A")); }, "s:a"},
      {"NULLIF('a', 'A') case-insensitive",
       [] {
         // The flag is set after the operands are attached and still has to reach the comparison:
         // 'a' then equals 'A' and the answer is null, where the case above gives s:a.
         auto n = NullIf(Str("a"), Str("A"));
         n->SetCaseInsensitive(true);
         return n;
       },
       "null"},
      {"NULLIF(NULL, NULL)", [] { return NullIf(NullInt(), NullInt()); }, "null"},
      {"NULLIF(5, NULL)", [] { return NullIf(Int(5), NullInt()); }, "i32:5"},
      {"COALESCE(a, b, 'x')", [] { return Coalesce(NullColumn(aftString, 3), NullColumn(aftString, 5), Str("x")); },
       "s:x"},
      {"COALESCE of only nulls", [] { return Coalesce(NullInt(), NullInt()); }, "null"},
      {"COALESCE(NULL, 2, 3)", [] { return Coalesce(NullInt(), Int(2), Int(3)); }, "i32:2"},
      {"COALESCE(int, double) converts", [] { return Coalesce(IntColumn(2), Dbl(1.5)); }, "f:2"},
      {"COALESCE cuts to the common size",
       [] {
         // The column is declared with width 3 but holds six characters. The common width is the
         // larger of 3 and 4, so the value is cut to abcd by COALESCE and not to abc by its own
         // column.
         auto a = Column(aftString, 3);
         a->Set().SetAsString("abcdef");
         return Coalesce(std::move(a), NullColumn(aftString, 4));
       },
       "s:abcd"},
      {"CASE WHEN 1 = 2 THEN 'a' END", [] { return Case(false, 1, Cmp(doEQ, Int(1), Int(2)), Str("a")); }, "null"},
      {"CASE WHEN 1 = 1 THEN 'a' END", [] { return Case(false, 1, Cmp(doEQ, Int(1), Int(1)), Str("a")); }, "s:a"},
      {"searched, ELSE", [] { return Case(false, 1, Cmp(doEQ, Int(1), Int(2)), Str("a"), Str("b")); }, "s:b"},
      {"searched, null condition", [] { return Case(false, 1, Cmp(doEQ, NullInt(), Int(2)), Int(1), Int(2)); },
       "i32:2"},
      {"first match wins", [] { return Case(true, 2, Int(1), Int(1), Str("a"), Int(1), Str("b")); }, "s:a"},
      {"no match, no ELSE", [] { return Case(true, 1, Int(2), Int(1), Str("a")); }, "null"},
      {"CASE NULL WHEN NULL THEN 1 ELSE 2", [] { return Case(true, 1, NullInt(), NullInt(), Int(1), Int(2)); },
       "i32:1"},
      {"CASE 5 WHEN NULL THEN 1 ELSE 2", [] { return Case(true, 1, Int(5), NullInt(), Int(1), Int(2)); }, "i32:2"},
      {"CASE keeps the result's own type", [] { return Case(true, 1, Int(1), Int(1), Int(7), Dbl(1.5)); }, "i32:7"},
      {"simple form, case-sensitive text", [] { return Case(true, 1, Str("a"), Str("A"), Int(1), Int(2)); }, "i32:2"},
  };
  for (const Case_& c : cases) {
    P n = c.make();
    EXPECT_EQ(Eval(*n), c.expected) << c.what;
    // Reading the same node again must give the same text; a node that changed an operand while
    // converting or cutting it would differ here.
    EXPECT_EQ(Eval(*n), c.expected) << c.what << " (again)";
  }
}

TEST(NullAndCaseNodes, IsNullTypeMismatch) {
  // A null BLOB with an integer replacement: neither equal nor both scalar.
  auto n = IsNull(NullColumn(aftBlob), Int(1));
  // The error belongs to evaluation, which is why the node is built outside the checked call.
  const std::string text = test::ExpectCode(11600, [&] { n->GetDataValue(); });
  EXPECT_NE(text.find("Types mismatches in SQL function ISNULL: 31, 7"), std::string::npos) << text;
  // Equal non-scalar types pass.
  auto same = IsNull(NullColumn(aftBlob), NullColumn(aftBlob));
  EXPECT_EQ(Eval(*same), "null");
}

TEST(NullAndCaseNodes, DeclaredTypes) {
  struct TypeCase {
    const char* what;
    std::function<P()> make;
    TQLVAdvancedFieldType type;
    int32_t size;
    // Whether the value may be null. ISNULL with a replacement and COALESCE are free of nulls as
    // soon as one operand that can be taken last is, NULLIF may be null even for equal constants,
    // and a CASE without ELSE may be null because no branch need match.
    bool hasNull;
  };
  const TypeCase cases[] = {
      {"ISNULL(a)", [] { return IsNull(NullColumn(aftString, 5)); }, aftBoolean, 0, false},
      {"ISNULL(a, b)", [] { return IsNull(NullColumn(aftString, 5), Column(aftString, 9)); }, aftString, 9, true},
      {"ISNULL(a, 1)", [] { return IsNull(NullColumn(aftString, 5), Int(1)); }, aftString, 5, false},
      {"NULLIF(a, b)", [] { return NullIf(Column(aftChar, 4), Int(1)); }, aftChar, 4, true},
      {"COALESCE char 10, char 20", [] { return Coalesce(Column(aftChar, 10), Column(aftChar, 20)); }, aftChar, 20,
       true},
      // A text meeting a number has no width of its own: the open 1024.
      {"COALESCE char, int", [] { return Coalesce(Column(aftChar, 10), IntColumn(3)); }, aftChar, 1024, false},
      {"COALESCE int, double", [] { return Coalesce(IntColumn(3), Column(aftDouble)); }, aftDouble, 0, false},
      {"COALESCE(int, int)", [] { return Coalesce(NullColumn(aftInteger), IntColumn(3)); }, aftInteger, 0, false},
      {"CASE x WHEN 1 THEN 'a' ELSE 'b'", [] { return Case(true, 1, IntColumn(1), Int(1), Str("a"), Str("b")); },
       aftString, 1, false},
      {"searched, results decide", [] { return Case(false, 1, Cmp(doEQ, Int(1), Int(1)), Int(2), Dbl(0.5)); },
       aftDouble, 0, false},
      {"CASE without a match", [] { return Case(false, 1, Cmp(doEQ, Int(1), Int(2)), Str("a")); }, aftString, 1, true},
  };
  // Type, size and nullability are asked without evaluating the node, so they have to come from
  // the children's declarations.
  for (const TypeCase& c : cases) {
    P n = c.make();
    EXPECT_EQ(n->GetDataType(), c.type) << c.what;
    EXPECT_EQ(n->GetDataSize(), c.size) << c.what;
    EXPECT_EQ(n->HasNullValues(), c.hasNull) << c.what;
  }
}

TEST(NullAndCaseNodes, CopiesKeepTheForm) {
  // Reads as CASE 2 WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c'. A copy that lost the simple flag or
  // the count of pairs would divide the six children differently and miss s:b.
  P n = Case(true, 2, IntColumn(2), Int(1), Str("a"), Int(2), Str("b"), Str("c"));
  P copy = n->MakeCopy(nullptr);
  EXPECT_STREQ(copy->ClassName(), "TQLVExprNodeCase");
  EXPECT_EQ(Eval(*copy), "s:b");
  EXPECT_EQ(copy->GetDataType(), aftString);
  // The source is a temporary that dies at the end of this statement, so the evaluation below
  // works on children the copy owns itself.
  P co = Coalesce(NullInt(), Int(4))->MakeCopy(nullptr);
  EXPECT_EQ(Eval(*co), "i32:4");
  // The answer has to stay i16: the copy keeps the column's smallint type, to which the integer
  // replacement is converted.
  P in = IsNull(NullColumn(aftSmallint), Int(0))->MakeCopy(nullptr);
  EXPECT_EQ(Eval(*in), "i16:0");
  P ni = NullIf(Int(1), Int(1))->MakeCopy(nullptr);
  EXPECT_EQ(Eval(*ni), "null");
}

}  // namespace
}  // namespace qlv
