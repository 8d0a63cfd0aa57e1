// String function node: each function over 8-bit and UTF-16 text, nulls
// and odd arguments, the declared type of ||, and node descriptions.
#include "engine/expressions/QLVExprNodeStringFunction.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/expressions/QLVExprNodeCast.h"
#include "tests/expressions/ValueNodeTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

// The character to trim is the first child and the text the second, as in TRIM(BOTH c FROM s). A
// separate helper is needed because the trim type goes to the constructor.
std::unique_ptr<TQLVExprNodeStringFunction> TrimWith(TQLVTrimType type, P c, P s) {
  return std::make_unique<TQLVExprNodeStringFunction>(nullptr, doTRIM, std::move(c), std::move(s), type, false, false);
}

struct FnCase {
  const char* what;
  std::function<P()> make;
  // Tag and value in one text: s: marks 8-bit text, and w: marks wide text, written out as UTF-8
  // bytes. The wide character U+00FC therefore appears as \xc3\xbc, and 'x' || wide expects w:
  // because one wide operand makes the whole result wide.
  const char* expected;
};

// Nulls follow different rules per function. || skips null operands and is null when none is left,
// LENGTH and POS answer 0, ASCII answers null, and REPLACE takes a null replacement as nothing, so
// 'abc' loses its b. A result without characters reads as null, as for TRIM of 'xxxx', REPEAT with
// 0 and SUBSTRING past the end.
TEST(StringFunctionNode, Functions) {
  // A SUBSTRING start below 1 counts as 1 and the length is kept whole, so ('hello', -5, 3) gives
  // hel. CHR keeps the low eight bits: 321 - 256 = 65, an A. In the expected text of UPPER(wide)
  // the literal is split before the E, since a hex escape would otherwise swallow it as another
  // digit.
  const FnCase cases[] = {
      {"'ab' || NULL || 'cd'", [] { return StrFn(doCONCAT, Str("ab"), Null(), Str("cd")); }, "s:abcd"},
      {"NULL || 'cd'", [] { return StrFn(doCONCAT, Null(), Str("cd")); }, "s:cd"},
      {"NULL || NULL", [] { return StrFn(doCONCAT, Null(), Null()); }, "null"},
      {"5 || 'x'", [] { return StrFn(doCONCAT, Int(5), Str("x")); }, "s:5x"},
      {"'x' || wide", [] { return StrFn(doCONCAT, Str("x"), WStr(u"\u00fc")); }, "w:x\xc3\xbc"},
      {"UPPER('abC')", [] { return StrFn(doUPPER, Str("abC")); }, "s:ABC"},
      {"UPPER(wide)", [] { return StrFn(doUPPER, WStr(u"stra\u00dfe \u00e9")); },
       "w:STRA\xc3\x9f"
       "E \xc3\x89"},
      {"LOWER('AbC')", [] { return StrFn(doLOWER, Str("AbC")); }, "s:abc"},
      {"UPPER(NULL)", [] { return StrFn(doUPPER, Null(bftVarchar)); }, "null"},
      {"UPPER(12)", [] { return StrFn(doUPPER, Int(12)); }, "s:12"},
      {"TRIM('  a  ')", [] { return StrFn(doTRIM, Str("  a  ")); }, "s:a"},
      {"TRIM of control characters", [] { return StrFn(doTRIM, Str("\t\x01 a b\r\n")); }, "s:a b"},
      {"LTRIM", [] { return StrFn(doLTRIM, Str("  a  ")); }, "s:a  "},
      {"RTRIM", [] { return StrFn(doRTRIM, WStr(u"  a  ")); }, "w:  a"},
      {"TRIM(NULL)", [] { return StrFn(doTRIM, Null(bftVarchar)); }, "null"},
      {"TRIM BOTH x", [] { return TrimWith(attBoth, Str("x"), Str("xxaxx")); }, "s:a"},
      {"TRIM LEADING x", [] { return TrimWith(attLeading, Str("x"), Str("xxaxx")); }, "s:axx"},
      {"TRIM TRAILING x", [] { return TrimWith(attTrailing, Str("x"), Str("xxaxx")); }, "s:xxa"},
      {"TRIM x of 'xxxx'", [] { return TrimWith(attBoth, Str("x"), Str("xxxx")); }, "null"},
      {"TRIM first char of 'xy'", [] { return TrimWith(attBoth, Str("xy"), Str("xyx")); }, "s:y"},
      {"TRIM wide", [] { return TrimWith(attBoth, Str("x"), WStr(u"xx\u00e9x")); }, "w:\xc3\xa9"},
      {"TRIM NULL char", [] { return TrimWith(attBoth, Null(bftVarchar), Str("xax")); }, "null"},
      {"TRIM empty char", [] { return TrimWith(attBoth, Str(""), Str("xax")); }, "null"},
      {"LENGTH('hello')", [] { return StrFn(doLENGTH, Str("hello")); }, "i32:5"},
      {"LENGTH(wide)", [] { return StrFn(doLENGTH, WStr(u"\u00e9t\u00e9")); }, "i32:3"},
      {"LENGTH(NULL)", [] { return StrFn(doLENGTH, Null()); }, "i32:0"},
      {"LENGTH(12345)", [] { return StrFn(doLENGTH, Int(12345)); }, "i32:5"},
      {"POS('lo', 'hello')", [] { return StrFn(doPOS, Str("lo"), Str("hello")); }, "i32:4"},
      {"POS('z', 'hello')", [] { return StrFn(doPOS, Str("z"), Str("hello")); }, "i32:0"},
      {"POS('b', NULL)", [] { return StrFn(doPOS, Str("b"), Null()); }, "i32:0"},
      {"POS(wide, 8-bit)", [] { return StrFn(doPOS, WStr(u"l"), Str("hello")); }, "i32:3"},
      {"POS(3, 12345)", [] { return StrFn(doPOS, Int(3), Int(12345)); }, "i32:3"},
      {"SUBSTRING('hello', 2, 3)", [] { return StrFn(doSUBString, Str("hello"), Int(2), Int(3)); }, "s:ell"},
      {"SUBSTRING('hello', 3)", [] { return StrFn(doSUBString, Str("hello"), Int(3)); }, "s:llo"},
      {"SUBSTRING('hello', 0, 2)", [] { return StrFn(doSUBString, Str("hello"), Int(0), Int(2)); }, "s:he"},
      {"SUBSTRING('hello', 4, 10)", [] { return StrFn(doSUBString, Str("hello"), Int(4), Int(10)); }, "s:lo"},
      {"SUBSTRING('hello', 9)", [] { return StrFn(doSUBString, Str("hello"), Int(9)); }, "null"},
      {"SUBSTRING('hello', 2, -1)", [] { return StrFn(doSUBString, Str("hello"), Int(2), Int(-1)); }, "null"},
      {"SUBSTRING('hello', -5, 3)", [] { return StrFn(doSUBString, Str("hello"), Int(-5), Int(3)); }, "s:hel"},
      {"SUBSTRING(wide, 2, 1)", [] { return StrFn(doSUBString, WStr(u"a\u00e9b"), Int(2), Int(1)); }, "w:\xc3\xa9"},
      {"SUBSTRING(NULL, 1)", [] { return StrFn(doSUBString, Null(bftVarchar), Int(1)); }, "null"},
      {"ASCII('A')", [] { return StrFn(doASCII, Str("Abc")); }, "i32:65"},
      {"ASCII('')", [] { return StrFn(doASCII, Str("")); }, "null"},
      {"ASCII(NULL)", [] { return StrFn(doASCII, Null()); }, "null"},
      {"CHR(65)", [] { return StrFn(doCHR, Int(65)); }, "s:A"},
      {"CHR(321)", [] { return StrFn(doCHR, Int(321)); }, "s:A"},
      {"REPEAT('ab', 3)", [] { return StrFn(doREPEAT, Str("ab"), Int(3)); }, "s:ababab"},
      {"REPEAT('ab', 0)", [] { return StrFn(doREPEAT, Str("ab"), Int(0)); }, "null"},
      {"REPEAT('ab', -4)", [] { return StrFn(doREPEAT, Str("ab"), Int(-4)); }, "null"},
      {"REPEAT(NULL, 3)", [] { return StrFn(doREPEAT, Null(bftVarchar), Int(3)); }, "null"},
      {"REPEAT(wide, 2)", [] { return StrFn(doREPEAT, WStr(u"\u00e9"), Int(2)); }, "w:\xc3\xa9\xc3\xa9"},
      {"REPLACE('aAa', 'a', 'b')", [] { return StrFn(doREPLACE, Str("aAa"), Str("a"), Str("b")); }, "s:bAb"},
      {"REPLACE to longer", [] { return StrFn(doREPLACE, Str("abab"), Str("ab"), Str("xyz")); }, "s:xyzxyz"},
      {"REPLACE with NULL", [] { return StrFn(doREPLACE, Str("abc"), Str("b"), Null()); }, "s:ac"},
      {"REPLACE empty search", [] { return StrFn(doREPLACE, Str("abc"), Str(""), Str("x")); }, "s:abc"},
      {"REPLACE NULL search", [] { return StrFn(doREPLACE, Str("abc"), Null(), Str("x")); }, "s:abc"},
      {"REPLACE wide", [] { return StrFn(doREPLACE, WStr(u"\u00e9a\u00e9"), Str("a"), Str("")); },
       "w:\xc3\xa9\xc3\xa9"},
  };
  for (const FnCase& c : cases) {
    P n = c.make();
    EXPECT_EQ(Eval(*n), c.expected) << c.what;
    // A second reading of the same node catches results that are appended to the value left from
    // the first, such as ababab growing on each call.
    EXPECT_EQ(Eval(*n), c.expected) << c.what << " (again)";
  }
}

TEST(StringFunctionNode, Errors) {
  EXPECT_EQ(test::CodeOf([] { StrFn(doSUBString, Str("abc"), NullInt())->GetDataValue(); }), 30016);
  EXPECT_EQ(test::CodeOf([] { StrFn(doSUBString, Str("abc"), Int(1), NullInt())->GetDataValue(); }), 30016);
  // The text is null as well, and the error still comes. The start is therefore checked before a
  // null text gets its null answer, which SUBSTRING(NULL, 1) shows in the table above.
  EXPECT_EQ(test::CodeOf([] { StrFn(doSUBString, Null(bftVarchar), NullInt())->GetDataValue(); }), 30016);
  EXPECT_EQ(test::CodeOf([] { StrFn(doCHR, NullInt())->GetDataValue(); }), 30016);
  // A null count is an error, while a null text with a valid count is simply null.
  EXPECT_EQ(test::CodeOf([] { StrFn(doREPEAT, Str("x"), NullInt())->GetDataValue(); }), 30016);
  // doADD is no string function, so the node refuses it and names it by its display name.
  EXPECT_NE(test::ExpectCode(30131, [] { StrFn(doADD, Str("x"))->GetDataValue(); }).find("Unknown operator: '+'"),
            std::string::npos);
  // A text no value can hold: the memory manager's error, nothing built.
  EXPECT_EQ(test::CodeOf([] { StrFn(doREPEAT, Str("ab"), Int(2000000000))->GetDataValue(); }), 30015);
  // The character count of 2000000000 still fits an int32_t here. At two bytes each the text needs
  // 4000000000 bytes, past the limit of 2147483647, so the size has to be judged in bytes and
  // without a product that wraps.
  EXPECT_EQ(test::CodeOf([] { StrFn(doREPEAT, WStr(u"x"), Int(2000000000))->GetDataValue(); }), 30015);
}

// Functions that keep or shorten a text declare the width of their source, even SUBSTRING from 2,
// which stays at 20. With a trim character the source is the second child. REPEAT and REPLACE can
// lengthen the text and declare the open 1024, functions answering a number declare 0, and || adds
// its widths: 10 + 5 = 15.
TEST(StringFunctionNode, DeclaredTypes) {
  struct TypeCase {
    const char* what;
    std::function<P()> make;
    TQLVAdvancedFieldType type;
    int32_t size;
  };
  const TypeCase cases[] = {
      {"UPPER(char 7)", [] { return StrFn(doUPPER, Column(aftChar, 7)); }, aftChar, 7},
      {"TRIM(c, wide 9)", [] { return TrimWith(attBoth, Str("x"), Column(aftWideString, 9)); }, aftWideString, 9},
      {"SUBSTRING(varchar 20, 2)", [] { return StrFn(doSUBString, Column(aftString, 20), Int(2)); }, aftString, 20},
      {"LENGTH", [] { return StrFn(doLENGTH, Column(aftString, 20)); }, aftInteger, 0},
      {"POS", [] { return StrFn(doPOS, Str("a"), Column(aftString, 20)); }, aftInteger, 0},
      {"ASCII", [] { return StrFn(doASCII, Column(aftString, 20)); }, aftInteger, 0},
      {"CHR", [] { return StrFn(doCHR, Int(65)); }, aftWideChar, 1},
      {"REPEAT(char 3)", [] { return StrFn(doREPEAT, Column(aftChar, 3), Int(2)); }, aftChar, 1024},
      {"REPLACE(wide 3)", [] { return StrFn(doREPLACE, Column(aftWideChar, 3), Str("a"), Str("b")); }, aftWideChar,
       1024},
      {"char 10 || char 5", [] { return StrFn(doCONCAT, Column(aftChar, 10), Column(aftChar, 5)); }, aftChar, 15},
      {"char || wide", [] { return StrFn(doCONCAT, Column(aftChar, 10), Column(aftWideString, 5)); }, aftWideString,
       15},
  };
  // Nothing is evaluated in this loop; the columns are empty and their declarations alone decide.
  for (const TypeCase& c : cases) {
    P n = c.make();
    EXPECT_EQ(n->GetDataType(), c.type) << c.what;
    EXPECT_EQ(n->GetDataSize(), c.size) << c.what;
  }
}

// 'x' || 5: the number goes under a cast to the text type, the size is
// open (1024), and the value reads as text.
TEST(StringFunctionNode, ConcatCastsOtherOperands) {
  auto n = StrFn(doCONCAT, Column(aftString, 3), Int(5));
  // The first operand is text already and gets no cast around it, so child 0 is still the column
  // node and this static_cast holds.
  static_cast<ColumnNode*>(n->Child(0))->Set().SetAsString("x");
  EXPECT_EQ(n->GetDataType(), aftString);
  EXPECT_EQ(n->GetDataSize(), 1024);
  // ASSERT stops the test if the child has another class; the static_cast on the next line would
  // then be undefined behaviour.
  ASSERT_STREQ(n->Child(1)->ClassName(), "TQLVExprNodeCast");
  EXPECT_EQ(static_cast<TQLVExprNodeCast*>(n->Child(1))->CastType(), aftString);
  EXPECT_EQ(Eval(*n), "s:x5");

  // The text type is found wherever it stands, so a number in front of the text column is wrapped
  // too.
  auto first = StrFn(doCONCAT, Int(5), Column(aftString, 3));
  EXPECT_EQ(first->GetDataType(), aftString);
  EXPECT_STREQ(first->Child(0)->ClassName(), "TQLVExprNodeCast");
  EXPECT_EQ(first->GetDataSize(), 1024);

  // Only numbers: nothing to cast to, the size still open.
  auto numbers = StrFn(doCONCAT, Int(1), Int(2));
  EXPECT_EQ(numbers->GetDataType(), aftUnknown);
  EXPECT_EQ(numbers->GetDataSize(), 1024);
  // The declared type is unknown, yet evaluation still joins the operands as text: 1 and 2 give 12
  // and not 3.
  EXPECT_EQ(Eval(*numbers), "s:12");

  // The source already carries its cast. The copy has to take over the cast, the declared type and
  // the column's value x to read x5 as well.
  P copy = n->MakeCopy(nullptr);
  EXPECT_EQ(copy->GetDataType(), aftString);
  EXPECT_EQ(Eval(*copy), "s:x5");
}

TEST(StringFunctionNode, HugeAndOddArguments) {
  // HEX-sized inputs: a megabyte of text through UPPER, LENGTH and SUBSTRING.
  const std::string big(1 << 20, 'a');
  EXPECT_EQ(StrFn(doLENGTH, StrFn(doUPPER, Str(big)))->GetDataValue()->AsInteger(), 1 << 20);
  // Start plus length would overflow an int32_t. The start lies past the end of the text, so the
  // answer is null whatever the length.
  EXPECT_EQ(Eval(*StrFn(doSUBString, Str(big), Int(INT32_MAX), Int(INT32_MAX))), "null");
  // The start is raised to 1 and the length cut to the three characters there are; start - 1 on
  // INT32_MIN would overflow.
  EXPECT_EQ(Eval(*StrFn(doSUBString, Str("abc"), Int(INT32_MIN), Int(INT32_MAX))), "s:abc");
  EXPECT_EQ(StrFn(doREPEAT, Str("xy"), Int(100000))->GetDataValue()->StrLen(), 200000);
  // The low eight bits of a negative number count as well: -191 + 256 = 65, an A.
  EXPECT_EQ(Eval(*StrFn(doCHR, Int(-191))), "s:A");
}

TEST(StringFunctionNode, Descriptions) {
  // Declared before the cursor and the field node, which are given pointers into it, so that it is
  // destroyed after them.
  TQLVFieldDefs defs;
  TQLVFieldDef* f = defs.AddCreated();
  f->SetName(u"NAME");
  f->SetFieldDefDataType(aftString, 10);
  // Offsets depend on type and size, so they are worked out once the field has both and before the
  // cursor is given the definitions.
  defs.RecalcFieldOffsets();
  FakeCursor cursor;
  cursor.SetDefs(&defs, &defs);
  TQLVExprNodeField field(nullptr, &cursor, u"NAME", u"T");
  EXPECT_EQ(ExprNodeDescription(nullptr), u"nil");
  EXPECT_EQ(ExprNodeDescription(&field), u"TQLVExprNodeField(T.NAME)");
  EXPECT_EQ(ExprNodeDescription(Int(42).get()), u"TQLVExprNodeConst(42)");
  // An operator node is described by its operator and its number of children; the operands
  // themselves do not appear. The temporary node lives to the end of the full expression, long
  // enough for the raw pointer.
  EXPECT_EQ(ExprNodeDescription(StrFn(doCONCAT, Str("a"), Str("b"), Str("c")).get()),
            u"TQLVExprNodeStringFunction(||,3)");
  EXPECT_EQ(ExprNodeDescription(Arith(doADD, Int(1), Int(2)).get()), u"TQLVExprNodeArithmetic(+,2)");
}

}  // namespace
}  // namespace qlv
