// Query parameters and the ":name" parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dataset/QLVComponent.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/dataset/QLVParams.h"

namespace qlv {
namespace {

// Covers the parser that turns named markers into "?" and the parameters that carry the values.
// ParseSQL fills the list in order of first appearance and returns the rewritten text; values are
// then set and read through parameters found by name, ignoring case. Here :a and :A share one
// entry, so the text has three "?" for two parameters. Quoted and bracketed text stays as it is,
// and a double colon comes out as one.
TEST(ParamsTest, ParserSkipsQuotesBracketsAndDoubleColons) {
  TParams params;
  std::string out =
      params.ParseSQL("SELECT * FROM t WHERE a = :a AND c = ':x' AND [d:e] = :A OR f = :QLV_MS_Param0 OR g::h", true);
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params.Items(0).Name(), "a");
  EXPECT_EQ(params.Items(1).Name(), "QLV_MS_Param0");
  EXPECT_EQ(out, "SELECT * FROM t WHERE a = ? AND c = ':x' AND [d:e] = ? OR f = ? OR g:h");
  TParams none;
  none.ParseSQL("SELECT ':a', \":b\" FROM t WHERE x = :", false);
  EXPECT_EQ(none.Count(), 0);
}

TEST(ParamsTest, QuotedNamesAfterTheColonAreNamesAsTheSQLLayerReadsThem) {
  struct TCase {
    const char* Sql;
    std::vector<std::string> Names;
    const char* Out;
  };
  // A doubled quote inside a quoted name stands for one, so "it""s" gives it"s. Names differing
  // only in case share an entry under the first spelling. An empty quoted name is no parameter and
  // stays in the text.
  const TCase cases[] = {
      {"SELECT :\"my p\"", {"my p"}, "SELECT ?"},
      {"SELECT :'my p' + :`x,y`", {"my p", "x,y"}, "SELECT ? + ?"},
      {"WHERE a = :\"it\"\"s\" AND b = :'o''k'", {"it\"s", "o'k"}, "WHERE a = ? AND b = ?"},
      {"WHERE a = :\"P 1\" OR b = :\"p 1\" OR c = :q", {"P 1", "q"}, "WHERE a = ? OR b = ? OR c = ?"},
      {"WHERE a = :\"\" AND b = '::' AND c = \":d\"", {}, "WHERE a = :\"\" AND b = '::' AND c = \":d\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Sql);
    TParams params;
    EXPECT_EQ(params.ParseSQL(c.Sql, true), c.Out);
    std::vector<std::string> names;
    for (int32_t i = 0; i < params.Count(); ++i) names.push_back(params.Items(i).Name());
    EXPECT_EQ(names, c.Names);
  }
}

TEST(ParamsTest, UnterminatedQuotesRaise) {
  TComponent query;
  query.SetName("Q1");
  TParams params(&query);
  // In the last text the doubled backtick counts as part of the name, so the name is never closed.
  for (const char* sql :
       {"SELECT 'abc", "SELECT \"abc", "SELECT [abc", "SELECT :a, 'x", "SELECT :a, :\"b", "SELECT :`b``"}) {
    try {
      params.ParseSQL(sql, true);
      ADD_FAILURE() << sql;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Q1: Unterminated quoted text in '") + sql + "'");
    }
  }
  // Two of the texts hold a complete :a before the broken quote, and even that one is not kept.
  EXPECT_EQ(params.Count(), 0);  // nothing half-made
}

TEST(ParamsTest, ValuesBindAndConvert) {
  TParams params;
  params.ParseSQL("x = :n AND y = :s AND z = :w", true);
  TParam& n = params.ParamByName("N");
  EXPECT_FALSE(n.Bound());
  // An unbound parameter also reads as null, so Bound is what tells "never set" from "set to
  // null".
  EXPECT_TRUE(n.IsNull());
  n.SetAsInteger(42);
  EXPECT_TRUE(n.Bound());
  EXPECT_EQ(n.DataType(), ftInteger);
  EXPECT_EQ(n.AsString(), "42");
  EXPECT_EQ(n.AsVariant(), TQLVPlatformVariant::Integer(42));
  params.ParamByName("s").SetAsString("17");
  // Text is converted when it is read. "17" gives 17, while "x1" can be stored and raises only
  // when asked for as an integer.
  EXPECT_EQ(params.ParamByName("s").AsInteger(), 17);
  params.ParamByName("w").SetAsWideString(u"\u00e9l\u00e8ve");
  EXPECT_EQ(params.ParamByName("w").AsString(), "\xe9l\xe8ve");  // 8-bit text is Windows-1252
  params.ParamByName("w").SetAsVariant(TQLVPlatformVariant::Null());
  EXPECT_TRUE(params.ParamByName("w").IsNull());
  EXPECT_TRUE(params.ParamByName("w").Bound());  // a null is a value too
  params.ParamByName("s").SetAsString("x1");
  EXPECT_THROW(params.ParamByName("s").AsInteger(), EDatabaseError);
  n.Clear();
  EXPECT_FALSE(n.Bound());
  // Clear drops the value and the binding but keeps the type.
  EXPECT_EQ(n.DataType(), ftInteger);
  // A typed setter gives its own type; a variant keeps the type the
  // parameter has.
  n.SetAsString("x");
  EXPECT_EQ(n.DataType(), ftString);
  n.SetAsFloat(1.5);
  EXPECT_EQ(n.DataType(), ftFloat);
  n.SetAsVariant(TQLVPlatformVariant::Integer(2));
  // The variant held an integer, yet the type stays ftFloat from the setter before it.
  EXPECT_EQ(n.DataType(), ftFloat);
  EXPECT_EQ(n.AsInteger(), 2);
  // A declared type of the setter's own kind stays.
  n.SetDataType(ftBlob);
  n.SetAsBytes({1, 2});
  EXPECT_EQ(n.DataType(), ftBlob);
  n.SetDataType(ftMemo);
  n.SetAsString("memo");
  EXPECT_EQ(n.DataType(), ftMemo);
  n.SetAsWideString(u"wide");
  // Wide text is not of ftMemo's kind, so unlike the plain string above it replaces the declared
  // type.
  EXPECT_EQ(n.DataType(), ftWideString);

  TParams copy;
  copy.ParseSQL(":S, :other", true);
  // Values go over by name, ignoring case: S takes the value of s, n and w have no partner and are
  // skipped, and other stays unbound.
  copy.AssignValues(params);
  EXPECT_EQ(copy.ParamByName("s").AsString(), "x1");
  EXPECT_FALSE(copy.ParamByName("other").Bound());
}

TEST(ParamsTest, AMissingNameRaises) {
  TComponent query;
  query.SetName("Q1");
  TParams params(&query);
  params.CreateParam(ftInteger, "a");
  try {
    params.ParamByName("b");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) { EXPECT_STREQ(e.what(), "Q1: Parameter 'b' not found"); }
  // FindParam answers null for a missing name, where ParamByName raises.
  EXPECT_EQ(params.FindParam("b"), nullptr);
}

}  // namespace
}  // namespace qlv
