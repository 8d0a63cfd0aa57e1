// Arithmetic node: operators and functions over constants and typed
// columns, their null rules and declared types, operand-count errors and
// the running totals.
#include "engine/expressions/QLVExprNodeArithmetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/values/QLVVariantArithmetic.h"
#include "platform/os/QLVLocale.h"
#include "tests/expressions/ValueNodeTestSupport.h"

namespace qlv {
namespace {

using namespace exprtest;

// Builds small arithmetic trees with Arith, evaluates them and compares the results as tagged
// text, so that both the value and its type are checked. Operands are constants or columns; for a
// column the test keeps a raw pointer, changes the value and evaluates the same tree again as the
// next row. Most nodes must answer from their current operands alone, while CUMSUM and CUMPROD
// carry a total from one evaluation to the next. The fixture sets the format locale, which is
// shared state, for each test and resets it afterwards, because some results are formatted text
// such as 3.14.
class ArithmeticNode : public ::testing::Test {
 protected:
  void SetUp() override { SetFormatLocale("en_US"); }
  void TearDown() override { SetFormatLocale(""); }
};

// The node is built by a function rather than stored, because a P is an owning pointer and each
// case needs its own fresh tree.
struct Case {
  const char* what;
  std::function<P()> make;
  const char* expected;  // Show() of the result
};

TEST_F(ArithmeticNode, OperatorsAndFunctions) {
  // The result type mostly follows the operand: EXP(1) of an integer is 2.718 rounded to i32:3,
  // and 7 / 2 is cut to 3. MOD takes the sign of the dividend, so MOD(-7, 3) is -1 and MOD(7, -3)
  // is 1. ROUND sends a half to the even neighbour, 2.5 to 2, and with a digit count it returns
  // text. A 32-bit shift uses its count modulo 32, so 1 SHL 33 shifts by 1 and gives 2. HEX takes
  // its style from the low byte of the second operand: 258 is 256 + 2, hence style 2.
  const Case cases[] = {
      // + concatenates texts, a null text counting as empty; between
      // numbers a null on either side gives null.
      {"'ab' + 'cd'", [] { return Arith(doADD, Str("ab"), Str("cd")); }, "s:abcd"},
      {"'ab' + NULL", [] { return Arith(doADD, Str("ab"), Null()); }, "s:ab"},
      {"NULL + 'ab'", [] { return Arith(doADD, Null(bftVarchar), Str("ab")); }, "s:ab"},
      {"'a' + 1 + 'b'", [] { return Arith(doADD, Str("a"), Int(1), Str("b")); }, "s:a1b"},
      {"wide + 8-bit", [] { return Arith(doADD, WStr(u"\u00e9"), Str("x")); }, "w:\xc3\xa9x"},
      {"NULL + 5", [] { return Arith(doADD, NullInt(), Int(5)); }, "null"},
      {"NULL + 1 + 2", [] { return Arith(doADD, NullInt(), Int(1), Int(2)); }, "null"},
      {"1 + NULL + 2", [] { return Arith(doADD, Int(1), NullInt(), Int(2)); }, "null"},
      {"NULL + 2.5", [] { return Arith(doADD, Null(), Dbl(2.5)); }, "null"},
      {"5 + NULL", [] { return Arith(doADD, Int(5), NullInt()); }, "null"},
      {"1 + 2 + 3", [] { return Arith(doADD, Int(1), Int(2), Int(3)); }, "i32:6"},
      {"1 + 2.5", [] { return Arith(doADD, Int(1), Dbl(2.5)); }, "f:3.5"},
      {"5 - NULL", [] { return Arith(doSUB, Int(5), NullInt()); }, "null"},
      {"NULL - 5", [] { return Arith(doSUB, NullInt(), Int(5)); }, "null"},
      {"-5", [] { return Arith(doSUB, Int(5)); }, "i32:-5"},
      {"-NULL", [] { return Arith(doSUB, NullInt()); }, "null"},
      {"NULL * 2", [] { return Arith(doMUL, NullInt(), Int(2)); }, "null"},
      {"2 * 3 * 4", [] { return Arith(doMUL, Int(2), Int(3), Int(4)); }, "i32:24"},
      {"7 / 2", [] { return Arith(doDIV, Int(7), Int(2)); }, "i32:3"},
      {"-7 / 2", [] { return Arith(doDIV, Int(-7), Int(2)); }, "i32:-3"},
      {"7.0 / 2", [] { return Arith(doDIV, Dbl(7.0), Int(2)); }, "f:3.5"},
      {"7 / NULL", [] { return Arith(doDIV, Int(7), NullInt()); }, "null"},
      {"MOD(-7, 3)", [] { return Arith(doMOD, Int(-7), Int(3)); }, "i64:-1"},
      {"MOD(7, -3)", [] { return Arith(doMOD, Int(7), Int(-3)); }, "i64:1"},
      {"MOD(NULL, 3)", [] { return Arith(doMOD, NullInt(), Int(3)); }, "null"},
      {"MOD('a', 3)", [] { return Arith(doMOD, Str("a"), Int(3)); }, "null"},
      {"POWER(2, 10)", [] { return Arith(doPOWER, Int(2), Int(10)); }, "i64:1024"},
      {"POWER(2.0, 0.5)", [] { return Arith(doPOWER, Dbl(2.0), Dbl(0.5)); }, "f:1.4142135623731"},
      {"POWER(NULL, 2)", [] { return Arith(doPOWER, NullInt(), Int(2)); }, "null"},
      {"ABS(-3)", [] { return Arith(doABS, Int(-3)); }, "i32:3"},
      {"ABS(-2.5)", [] { return Arith(doABS, Dbl(-2.5)); }, "f:2.5"},
      {"ABS(NULL)", [] { return Arith(doABS, NullInt()); }, "null"},
      {"SIGN(-7.5)", [] { return Arith(doSIGN, Dbl(-7.5)); }, "f:-1"},
      {"SIGN(0)", [] { return Arith(doSIGN, Int(0)); }, "i32:0"},
      {"CEILING(2.1)", [] { return Arith(doCEILING, Dbl(2.1)); }, "i32:3"},
      {"FLOOR(-2.1)", [] { return Arith(doFLOOR, Dbl(-2.1)); }, "i32:-3"},
      {"ROUND(2.6)", [] { return Arith(doROUND, Dbl(2.6)); }, "i64:3"},
      {"ROUND(2.5)", [] { return Arith(doROUND, Dbl(2.5)); }, "i64:2"},
      {"ROUND(NULL)", [] { return Arith(doROUND, Null(bftDouble)); }, "null"},
      {"ROUND(3.14159, 2)", [] { return Arith(doROUND, Dbl(3.14159), Int(2)); }, "s:3.14"},
      {"ROUND(-2.567, 2)", [] { return Arith(doROUND, Dbl(-2.567), Int(2)); }, "s:-2.57"},
      {"TRUNCATE(2.99, 1)", [] { return Arith(doTRUNCATE, Dbl(2.99), Int(1)); }, "s:2.9"},
      {"TRUNCATE(-2.99, 1)", [] { return Arith(doTRUNCATE, Dbl(-2.99), Int(1)); }, "s:-2.9"},
      {"TRUNCATE(-2.99)", [] { return Arith(doTRUNCATE, Dbl(-2.99)); }, "i64:-2"},
      {"TRUNCATE(NULL)", [] { return Arith(doTRUNCATE, Null(bftDouble)); }, "null"},
      {"EXP(1) of an integer", [] { return Arith(doEXP, Int(1)); }, "i32:3"},
      {"EXP(1.0)", [] { return Arith(doEXP, Dbl(1.0)); }, "f:2.71828182845905"},
      {"LOG(8, 2)", [] { return Arith(doLOG, Int(8), Int(2)); }, "i32:3"},
      {"LOG(1)", [] { return Arith(doLOG, Dbl(1)); }, "f:0"},
      {"LOG10(1000.0)", [] { return Arith(doLOG10, Dbl(1000)); }, "f:3"},
      {"SQR(-4)", [] { return Arith(doSQR, Int(-4)); }, "i32:16"},
      {"SQRT(2.25)", [] { return Arith(doSQRT, Dbl(2.25)); }, "f:1.5"},
      {"DEGREES(PI)", [] { return Arith(doDEGREES, Arith(doPI)); }, "f:180"},
      {"RADIANS(180.0)", [] { return Arith(doRADIANS, Dbl(180)); }, "f:3.14159265358979"},
      {"COS(0.0)", [] { return Arith(doCOS, Dbl(0)); }, "f:1"},
      {"ATAN2(1.0, 1.0)", [] { return Arith(doATAN2, Dbl(1), Dbl(1)); }, "f:0.785398163397448"},
      {"SIN(NULL)", [] { return Arith(doSIN, Null(bftDouble)); }, "null"},
      {"6 AND 3", [] { return Arith(doBitwiseAND, Int(6), Int(3)); }, "i32:2"},
      {"6 OR 3", [] { return Arith(doBitwiseOR, Int(6), Int(3)); }, "i32:7"},
      {"6 XOR 3", [] { return Arith(doXOR, Int(6), Int(3)); }, "i32:5"},
      {"NOT 0", [] { return Arith(doBitwiseNOT, Int(0)); }, "i32:-1"},
      {"1 SHL 33", [] { return Arith(doSHL, Int(1), Int(33)); }, "i32:2"},
      {"256 SHR 4", [] { return Arith(doSHR, Int(256), Int(4)); }, "i32:16"},
      {"6 AND NULL", [] { return Arith(doBitwiseAND, Int(6), NullInt()); }, "null"},
      {"HEX(255)", [] { return Arith(doHEX, Int(255)); }, "w:000000FF"},
      {"HEX(255, 1)", [] { return Arith(doHEX, Int(255), Int(1)); }, "w:$000000FF"},
      {"HEX(255, 2)", [] { return Arith(doHEX, Int(255), Int(2)); }, "w:0x000000ff"},
      {"HEX(255, 258) uses the low byte", [] { return Arith(doHEX, Int(255), Int(258)); }, "w:0x000000ff"},
      {"HEX(literal 255, 2)", [] { return Arith(doHEX, Big(255), Int(2)); }, "w:0x00000000000000ff"},
      {"HEX('AB')", [] { return Arith(doHEX, Str("AB")); }, "w:4142"},
      {"HEX(NULL)", [] { return Arith(doHEX, NullInt()); }, "null"},
  };
  for (const Case& c : cases) {
    P n = c.make();
    EXPECT_EQ(Eval(*n), c.expected) << c.what;
    // Evaluating again without changing the operands must give the same answer, which would fail
    // if a node used its stored result as an input.
    EXPECT_EQ(Eval(*n), c.expected) << c.what << " (again)";
  }
}

TEST_F(ArithmeticNode, ErrorCodes) {
  // A null is not harmless everywhere: as the second operand of MOD, POWER, ROUND, TRUNCATE or HEX
  // it raises, while a null first operand of these gives null in the table above. The nodes are
  // built inside the lambdas and fail only when GetDataValue runs.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"1 / 0", [] { Arith(doDIV, Int(1), Int(0))->GetDataValue(); }},
      {"MOD(7, null column)", [] { Arith(doMOD, Int(7), NullInt())->GetDataValue(); }},
      {"POWER(2, null column)", [] { Arith(doPOWER, Int(2), NullInt())->GetDataValue(); }},
      {"ROUND(x, NULL)", [] { Arith(doROUND, Dbl(1.5), NullInt())->GetDataValue(); }},
      {"TRUNCATE(x, NULL)", [] { Arith(doTRUNCATE, Dbl(1.5), NullInt())->GetDataValue(); }},
      {"HEX(x, NULL)", [] { Arith(doHEX, Int(1), NullInt())->GetDataValue(); }},
      {"RANDOM(NULL)", [] { Arith(doRANDOM, NullInt())->GetDataValue(); }},
      {"ABS('x')", [] { Arith(doABS, Str("x"))->GetDataValue(); }},
      {"-'x'", [] { Arith(doSUB, Str("x"))->GetDataValue(); }},
      {"EQ is no arithmetic", [] { Arith(doEQ, Int(1), Int(1))->GetDataValue(); }},
  };
  // Codes are matched to the cases by position, so a case added, removed or moved above needs the
  // same change here. The loop takes its bound from cases, and a shorter code list would be read
  // past its end.
  const int32_t codes[] = {30128, 30016, 30016, 30016, 30016, 30016, 30016, 11651, 30123, 30121};
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(test::CodeOf(cases[i].second), codes[i]) << cases[i].first;
  // The division error is raised once more to check its message as well as its code.
  const std::string text = test::ExpectCode(30128, [] { Arith(doDIV, Int(1), Int(0))->GetDataValue(); });
  EXPECT_NE(text.find("Division error: "), std::string::npos) << text;
}

TEST_F(ArithmeticNode, OperandCountErrors) {
  // Each entry holds the operator, the error code that belongs to it alone, and the operand count
  // it requires.
  const std::tuple<TQLVDataOperator, int32_t, int32_t> cases[] = {
      {doCUMSUM, 11766, 1},  {doCUMPROD, 11767, 1}, {doEXP, 12485, 1},  {doLOG, 12486, 1},  {doLOG10, 12487, 1},
      {doCOS, 12493, 1},     {doSIN, 12494, 1},     {doACOS, 12497, 1}, {doASIN, 12498, 1}, {doATAN, 12499, 1},
      {doATAN2, 12500, 2},   {doCOT, 12504, 1},     {doTAN, 12505, 1},  {doSQR, 12509, 1},  {doSQRT, 12510, 1},
      {doDEGREES, 12515, 1}, {doRADIANS, 12516, 1}};
  for (const auto& [op, code, expected] : cases) {
    // A node without operands can be built; the count is checked only when the value is read.
    auto n = Arith(op);
    const std::string text = test::ExpectCode(code, [&] { n->GetDataValue(); });
    const std::string want =
        "Invalid number of parameters in expression. Operator = " + std::string(OperatorDisplayName(op)) +
        ", Children.Count = 0, Expected Children.Count = " + std::to_string(expected);
    // rfind with position 0 matches only at the start of the text, so the message may go on after
    // the expected part.
    EXPECT_EQ(text.rfind(want, 0), 0u) << text;
  }
  // One operand where two are required. The text searched for can only match the actual count,
  // since the expected count in this message is 2.
  auto atan2 = Arith(doATAN2, Dbl(1));
  EXPECT_NE(test::ExpectCode(12500, [&] { atan2->GetDataValue(); }).find("Children.Count = 1"), std::string::npos);
  // Operands the parser did not give read as null rather than out of range.
  EXPECT_EQ(Eval(*Arith(doDIV, Int(1))), "null");
  // ABS has no operand-count error of its own, so a missing operand behaves like a null one.
  EXPECT_EQ(Eval(*Arith(doABS)), "null");
}

// The processor's faults of the float functions reach the caller; no NaN
// or infinity is ever stored.
TEST_F(ArithmeticNode, FloatDomainErrorsRaise) {
  // Inputs outside a function's domain, a pole such as LOG(0) or 0.0 to the power -1, and an
  // overflow: e to the power 100000 is far beyond even an 80-bit float.
  const std::pair<const char*, std::function<P()>> cases[] = {
      {"LOG(0)", [] { return Arith(doLOG, Dbl(0)); }},
      {"LOG(-1)", [] { return Arith(doLOG, Dbl(-1)); }},
      {"LOG10(0)", [] { return Arith(doLOG10, Dbl(0)); }},
      {"SQRT(-1)", [] { return Arith(doSQRT, Dbl(-1)); }},
      {"ACOS(2)", [] { return Arith(doACOS, Dbl(2)); }},
      {"ASIN(-2)", [] { return Arith(doASIN, Dbl(-2)); }},
      {"EXP(100000)", [] { return Arith(doEXP, Dbl(1e5)); }},
      {"POWER(0.0, -1)", [] { return Arith(doPOWER, Dbl(0), Int(-1)); }},
  };
  for (const auto& [what, make] : cases) {
    // Built outside the check below, so that only the evaluation can satisfy it. No particular
    // code is expected, just some std::exception.
    P n = make();
    EXPECT_THROW(n->GetDataValue(), std::exception) << what;
  }
}

TEST_F(ArithmeticNode, HexOfAMegabyte) {
  // One mebibyte of the byte AB, each of which becomes two hex digits.
  const std::string big(1 << 20, '\xAB');
  auto n = Arith(doHEX, Str(big), Int(1));
  const TQLVVariant* v = n->GetDataValue();
  // Two digits for each of the 1,048,576 bytes plus the leading $ of style 1 make 2,097,153
  // characters. This is an ASSERT because the checks below make no sense on a text of another
  // length.
  ASSERT_EQ(v->StrLen(), (2 << 20) + 1);
  const std::u16string text = v->AsWideString();
  EXPECT_EQ(text.substr(0, 5), u"$ABAB");
  // The search starts at 1 to skip the $. It proves that nothing but A and B follows, without
  // building a second text of the same size.
  EXPECT_EQ(text.find_first_not_of(u"AB", 1), std::u16string::npos);
}

TEST_F(ArithmeticNode, RandomStaysInItsRange) {
  // Without an operand RANDOM gives a fraction from 0 up to but not including 1; with an operand n
  // it gives an integer from 0 to n - 1.
  auto unit = Arith(doRANDOM);
  auto ten = Arith(doRANDOM, Int(10));
  auto zero = Arith(doRANDOM, Int(0));
  // Marks which of the ten possible results have appeared.
  bool seen[10] = {};
  // With 2000 draws, the chance that one given value never appears is about 0.9 to the power 2000,
  // so the check on seen does not fail by bad luck if the draws are even.
  for (int i = 0; i < 2000; ++i) {
    const long double u = unit->GetDataValue()->AsExtended();
    EXPECT_TRUE(u >= 0 && u < 1) << static_cast<double>(u);
    const TQLVVariant* v = ten->GetDataValue();
    ASSERT_EQ(v->DataType(), bftSignedInt32);
    // The range has to be an ASSERT, because the value is used as an array index on the next line.
    ASSERT_TRUE(v->AsInteger() >= 0 && v->AsInteger() < 10) << v->AsInteger();
    seen[v->AsInteger()] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s);
  // An upper limit of 0 gives 0 rather than a division error.
  EXPECT_EQ(Eval(*zero), "i32:0");
  EXPECT_EQ(unit->GetDataType(), aftExtended);
  EXPECT_EQ(ten->GetDataType(), aftInteger);
}

TEST_F(ArithmeticNode, DeclaredTypesAndSizes) {
  // The declared type and size are known without a row: the columns here are never given a value,
  // and nothing is evaluated.
  struct TypeCase {
    const char* what;
    std::function<P()> make;
    TQLVAdvancedFieldType type;
    int32_t size;
  };
  // Joined texts add their sizes, 10 + 5 = 15. POWER takes its type from the first operand only:
  // an integer base gives aftLargeint even with a double exponent, and a double base gives
  // aftExtended. CUMSUM widens a smallint to aftLargeint but leaves a double alone, and without an
  // operand it declares aftUnknown instead of raising.
  const TypeCase cases[] = {
      {"int + double", [] { return Arith(doADD, Column(aftInteger), Column(aftDouble)); }, aftDouble, 0},
      {"text + text", [] { return Arith(doADD, Column(aftChar, 10), Column(aftChar, 5)); }, aftChar, 15},
      {"-smallint", [] { return Arith(doSUB, Column(aftSmallint)); }, aftSmallint, 0},
      {"ABS(currency)", [] { return Arith(doABS, Column(aftCurrency)); }, aftCurrency, 0},
      {"CEILING(double)", [] { return Arith(doCEILING, Column(aftDouble)); }, aftInteger, 0},
      {"MOD(int, int)", [] { return Arith(doMOD, Column(aftInteger), Column(aftInteger)); }, aftLargeint, 0},
      {"POWER(int, double)", [] { return Arith(doPOWER, Column(aftInteger), Column(aftDouble)); }, aftLargeint, 0},
      {"POWER(double, int)", [] { return Arith(doPOWER, Column(aftDouble), Column(aftInteger)); }, aftExtended, 0},
      {"ROUND(x)", [] { return Arith(doROUND, Column(aftDouble)); }, aftLargeint, 0},
      {"ROUND(x, n)", [] { return Arith(doROUND, Column(aftDouble), Int(2)); }, aftString, 324},
      {"TRUNCATE(x, n)", [] { return Arith(doTRUNCATE, Column(aftDouble), Int(2)); }, aftString, 324},
      {"HEX(int)", [] { return Arith(doHEX, Column(aftInteger)); }, aftString, 9},
      {"CUMSUM(double)", [] { return Arith(doCUMSUM, Column(aftDouble)); }, aftDouble, 0},
      {"CUMSUM(int)", [] { return Arith(doCUMSUM, Column(aftSmallint)); }, aftLargeint, 0},
      {"CUMSUM()", [] { return Arith(doCUMSUM); }, aftUnknown, 0},
      {"EXP(int)", [] { return Arith(doEXP, Column(aftInteger)); }, aftInteger, 0},
      {"PI()", [] { return Arith(doPI); }, aftExtended, 0},
  };
  for (const TypeCase& c : cases) {
    P n = c.make();
    EXPECT_EQ(n->GetDataType(), c.type) << c.what;
    EXPECT_EQ(n->GetDataSize(), c.size) << c.what;
  }
}

// A node keeps its value's buffer from row to row: whatever the operands
// were before (numbers of another width, texts, nulls, a failed row), each
// row answers what a node evaluated for the first time answers.
TEST_F(ArithmeticNode, RowsOfChangingTypesAnswerAsAFreshNode) {
  using Setter = std::function<void(TQLVVariant&)>;
  // Clear comes first and gives the variant its new type; the setter then stores the value. The
  // lambda is written as one expression, with a comma between the two calls.
  const auto i32 = [](int32_t x) -> Setter {
    return [x](TQLVVariant& v) { v.Clear(bftSignedInt32), v.SetAsInteger(x); };
  };
  const auto i64 = [](int64_t x) -> Setter {
    return [x](TQLVVariant& v) { v.Clear(bftSignedInt64), v.SetAsInt64(x); };
  };
  const auto i16 = [](int16_t x) -> Setter {
    return [x](TQLVVariant& v) { v.Clear(bftSignedInt16), v.SetAsSmallint(x); };
  };
  const auto u32 = [](uint32_t x) -> Setter {
    return [x](TQLVVariant& v) { v.Clear(bftUnsignedInt32), v.SetAsCardinal(x); };
  };
  const auto dbl = [](double x) -> Setter { return [x](TQLVVariant& v) { v.Clear(bftDouble), v.SetAsDouble(x); }; };
  const auto str = [](const char* x) -> Setter {
    return [x](TQLVVariant& v) { v.Clear(bftVarchar), v.SetAsString(x); };
  };
  const auto wide = [](const char16_t* x) -> Setter {
    return [x](TQLVVariant& v) { v.Clear(bftWideVarchar), v.SetAsWideString(x); };
  };
  // Clear alone leaves a null of the given type, so nulls of different widths can be tested.
  const auto null = [](TQLVBaseFieldType t) -> Setter { return [t](TQLVVariant& v) { v.Clear(t); }; };
  // The order matters, since each row leaves its type and buffer behind for the next. Several rows
  // sit at a limit: 2147483647 + 1 leaves the 32-bit range, INT64_MAX + 1 the 64-bit range, and
  // 4000000000 + 1000000000 is 5000000000, above the unsigned 32-bit maximum of 4294967295. Texts
  // and nulls between the numbers force the reused node to change the kind of its result and back
  // again.
  const std::vector<std::pair<Setter, Setter>> rows = {
      {i32(7), i64(5)},
      {i32(2147483647), i32(1)},
      {i16(-3), u32(4000000000u)},
      {null(bftSignedInt32), i32(4)},
      {i32(4), null(bftSignedInt64)},
      {str("ab"), i32(12)},
      {i64(-9), i16(3)},
      {wide(u"\u00e9"), str("x")},
      {dbl(2.5), i32(2)},
      {str("x"), str("y")},
      {i64(INT64_MAX), i32(1)},
      {u32(4000000000u), u32(1000000000u)},
      {i32(6), i32(7)},
  };
  // The same rows run through all three operators. Some of them, such as texts under - or *, need
  // not have a value at all, so no fixed results are listed and the fresh node serves as the
  // reference.
  for (const TQLVDataOperator op : {doADD, doSUB, doMUL}) {
    auto l = Column(aftInteger), r = Column(aftInteger);
    ColumnNode *left = l.get(), *right = r.get();
    // Built once for each operator and kept through all rows, unlike the fresh node below.
    auto reused = Arith(op, std::move(l), std::move(r));
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].first(left->Set());
      rows[i].second(right->Set());
      // The fresh node gets columns of its own holding the same row, since the reused node owns
      // the originals.
      auto fl = Column(aftInteger), fr = Column(aftInteger);
      fl->Set().Assign(&left->Set(), true);
      fr->Set().Assign(&right->Set(), true);
      auto fresh = Arith(op, std::move(fl), std::move(fr));
      // If Eval throws, the assignment does not happen and the string stays empty. Two failing
      // rows therefore compare equal as text, and the comparison of codes is what tells their
      // errors apart.
      std::string expected, got;
      const int32_t expectedCode = test::CodeOf([&] { expected = Eval(*fresh); });
      // A failing row does not end the loop, so the next row also checks that the reused node
      // recovers after an error.
      const int32_t gotCode = test::CodeOf([&] { got = Eval(*reused); });
      EXPECT_EQ(gotCode, expectedCode) << OperatorDisplayName(op) << " row " << i;
      EXPECT_EQ(got, expected) << OperatorDisplayName(op) << " row " << i;
    }
  }
}

// A number column read through an operator: each row's value, linked and
// recomputed, without the previous row's result leaking into the next.
TEST_F(ArithmeticNode, ColumnRowsAndCopies) {
  // The column ends up three levels down in the tree, and the raw pointer is the way to change it
  // afterwards.
  auto a = Column(aftInteger);
  ColumnNode* col = a.get();
  auto expr = Arith(doSUB, Arith(doADD, Arith(doMUL, std::move(a), Int(3)), Int(4)), Int(7));  // a * 3 + 4 - 7
  // The constants combine to -3, so a row of -9 gives -27 + 4 - 7 = -30, which is x * 3 - 3.
  for (int32_t x : {0, 5, -9, 1000}) {
    col->Set().SetAsInteger(x);
    EXPECT_EQ(expr->GetDataValue()->AsInteger(), x * 3 - 3) << x;
  }
  // A null a: a * 3 is null, and so is every sum over it.
  col->SetNull();
  EXPECT_EQ(Eval(*expr), "null");

  // The copy is of the root only in name: it must be the subtraction with both operands, the sum
  // on the left and the constant 7 on the right.
  P copy = expr->MakeCopy(nullptr);
  EXPECT_STREQ(copy->ClassName(), "TQLVExprNodeArithmetic");
  EXPECT_EQ(copy->DataOperator(), doSUB);
  EXPECT_EQ(copy->ChildrenCount(), 2);
}

TEST_F(ArithmeticNode, RunningTotals) {
  // Feeds the rows through one node and collects the total shown after each. An empty optional
  // stands for a null row.
  auto run = [](TQLVDataOperator op, TQLVAdvancedFieldType type, std::vector<std::optional<int32_t>> rows) {
    auto c = Column(type);
    ColumnNode* col = c.get();
    auto n = Arith(op, std::move(c));
    std::vector<std::string> out;
    for (const auto& r : rows) {
      if (r)
        col->Set().SetAsInteger(*r);
      else
        col->SetNull();
      // For a running total, one evaluation is one row, so each row must be read exactly once; a
      // second read would add it again.
      out.push_back(Eval(*n));
    }
    return out;
  };
  using V = std::vector<std::string>;
  // A null row adds nothing and repeats the total so far, so 1, null, 2, 3 shows 1, 1, 3, 6.
  EXPECT_EQ(run(doCUMSUM, aftInteger, {1, std::nullopt, 2, 3}), (V{"i64:1", "i64:1", "i64:3", "i64:6"}));
  // The total is kept in 64 bits although the column has 32: the second row reaches 4000000000.
  EXPECT_EQ(run(doCUMSUM, aftInteger, {2000000000, 2000000000}), (V{"i64:2000000000", "i64:4000000000"}));
  // A leading null shows the starting total instead of null: 0 for a sum, and 1 for the product in
  // the last case.
  EXPECT_EQ(run(doCUMSUM, aftInteger, {std::nullopt, 4}), (V{"i64:0", "i64:4"}));
  EXPECT_EQ(run(doCUMSUM, aftDouble, {std::nullopt, 4}), (V{"f:0", "f:4"}));
  EXPECT_EQ(run(doCUMPROD, aftInteger, {2, 3, 4}), (V{"i64:2", "i64:6", "i64:24"}));
  EXPECT_EQ(run(doCUMPROD, aftInteger, {std::nullopt, 5}), (V{"i64:1", "i64:5"}));

  // A copy starts from an empty total.
  auto c = Column(aftInteger);
  ColumnNode* col = c.get();
  auto n = Arith(doCUMSUM, std::move(c));
  col->Set().SetAsInteger(10);
  // These two reads count as two rows of 10 and bring the total to 20.
  n->GetDataValue();
  n->GetDataValue();
  // Copied while the total stands at 20. The next read of the original gives 30, while the copy
  // adds its first 10 to nothing and gives 10.
  P copy = n->MakeCopy(nullptr);
  EXPECT_EQ(Eval(*n), "i64:30");
  EXPECT_EQ(Eval(*copy), "i64:10");

  // A text operand is refused when it is read, with a separate code for the sum and for the
  // product.
  auto text = Arith(doCUMSUM, Str("x"));
  EXPECT_NE(test::ExpectCode(11765, [&] { text->GetDataValue(); }).find("'CUMSUM'"), std::string::npos);
  auto textProd = Arith(doCUMPROD, Str("x"));
  EXPECT_EQ(test::CodeOf([&] { textProd->GetDataValue(); }), 11768);
}

}  // namespace
}  // namespace qlv
