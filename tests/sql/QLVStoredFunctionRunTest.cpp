// Stored routines end to end and piece by piece: the definition parser's
// lists, types and errors, running a routine, the block structure, calls
// in WHERE against SQLite with the same function, the catalogue's export,
// memory images, the depth limit, and the lifetime of routines that other
// threads drop, replace and rename while calls run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/components/QLVQuery.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/expressions/QLVLexer.h"
#include "engine/sql/QLVDiskStoredFunctionManager.h"
#include "engine/sql/QLVExprNodeStoredFunction.h"
#include "engine/sql/QLVSQLExprParserHost.h"
#include "engine/sql/QLVSQLProcedural.h"
#include "engine/sql/QLVSQLCursorCommand.h"
#include "engine/sql/QLVSQLProcessor.h"
#include "engine/sql/QLVStoredFunction.h"
#include "engine/sql/QLVStoredFunctionManager.h"
#include "engine/sql/QLVStoredFunctionParser.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/values/QLVSQLParams.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "support/InertSession.h"
#include "RoutineQueryFixture.h"
#include "TableOperatorFixture.h"

namespace qlv {
namespace {

using test::ExpectCode;
using test::Shown;

// A session whose routines are those of one catalogue.
class TRoutineSession : public test::TInertSession {
 public:
  // Only a reference is kept, so the catalogue has to outlive the session. The tests below declare
  // the catalogue first, which makes it the last of the two to be destroyed.
  explicit TRoutineSession(TQLVStoredFunctionManager& catalog) : FCatalog(catalog) {}
  // The session passes itself along with the name, so the catalogue's answers go to the same
  // session that the calling expression was built on.
  TQLVStoredFunction* GetStoredFunctionByName(std::u16string_view name) override {
    return FCatalog.GetStoredFunctionByName(name, *this);
  }
  TQLVStoredFunction* ParseStoredFunctionParams(TQLVLexer& lexer, TQLVStoredFunction* parent, TToken& token,
                                                TQLVExpressions*& params) override {
    return FCatalog.ParseStoredFunctionParams(*this, lexer, parent, token, params);
  }
  // Call nodes see only the session, so a change in the catalogue has to show here.
  // ACallKeepsItsRoutineUntilTheCatalogueChanges needs this value to move with every change it
  // makes.
  uint64_t StoredFunctionGeneration() override { return FCatalog.Generation(); }

 private:
  TQLVStoredFunctionManager& FCatalog;
};

// The outcome of one compile: either Routine is set, or it is null and Error holds the message,
// with its native error code inside the text.
struct TCompiled {
  std::unique_ptr<TQLVStoredFunction> Routine;
  std::u16string Error;
};

// Compiles against the given session, or against an inert one when none is passed. The inert
// session dies on return, so a test that runs the routine afterwards has to hand Execute a session
// of its own, or null where the body is empty.
TCompiled CompileRoutine(const std::u16string& text, TQLVBaseSession* session = nullptr) {
  // Installed on every compile, so a test works alone and in whatever order the tests are run.
  InstallSQLExprParserHost();
  test::TInertSession inert;
  TCompiled c;
  c.Routine = CompileStoredFunctionScript(session ? session : &inert, text, c.Error);
  return c;
}

// Names in list order: parameters, then VAR variables, then RESULT. A routine without a list has a
// null Params, which comes back here as an empty vector.
std::vector<std::string> ListOf(const TQLVStoredFunction& routine) {
  std::vector<std::string> out;
  if (routine.Params() == nullptr) return out;
  for (int32_t i = 0; i < routine.Params()->Count(); ++i) out.push_back(WideToUtf8(routine.Params()->GetValue(i)->Name()));
  return out;
}

// ---------------------------------------------------------------- the definition parser

TEST(StoredFunctionParser, ListsTypesAndSizes) {
  // Three spellings of one routine: names sharing a type, a type for each name, and lower case
  // without spaces. The last says procedure but has a result type, and has to compile to the same
  // thing.
  for (const std::u16string text : {u"CREATE FUNCTION Add2(a, b: INTEGER): INTEGER;\r\nBEGIN RESULT := a + b;\r\nEND;",
                                    u"CREATE FUNCTION Add2(a: INTEGER; b: INTEGER): INTEGER;BEGIN RESULT := a + b;END;",
                                    u"create procedure Add2(a,b:integer):integer;begin result := a + b; end;"}) {
    SCOPED_TRACE(WideToUtf8(text));
    TCompiled c = CompileRoutine(text);
    ASSERT_TRUE(c.Routine) << WideToUtf8(c.Error);
    // RESULT is an entry of the same list, placed after the parameters, while ParamCount leaves it
    // out: three names here, but a count of 2.
    EXPECT_EQ(ListOf(*c.Routine), (std::vector<std::string>{"a", "b", "RESULT"}));
    EXPECT_EQ(c.Routine->ParamCount(), 2);
    EXPECT_EQ(c.Routine->ResultType(), bftSignedInt32);
    EXPECT_EQ(c.Routine->Params()->GetValue(0)->DataType(), bftSignedInt32);
    EXPECT_EQ(c.Routine->CommandCount(), 1);
  }

  // Without a parameter list or a result there is no list at all: Params and GetParams are both
  // null rather than empty, so callers must test for null before they ask for a count.
  TCompiled p = CompileRoutine(u"CREATE PROCEDURE p;\nBEGIN END;");
  ASSERT_TRUE(p.Routine) << WideToUtf8(p.Error);
  EXPECT_EQ(p.Routine->Params(), nullptr);
  EXPECT_EQ(p.Routine->CommandCount(), 0);
  EXPECT_EQ(p.Routine->GetParams(), nullptr);
  EXPECT_EQ(p.Routine->GetParamIndex(u"x"), -1);
  // An empty procedure body needs no session, no arguments and no place for a result. A function
  // differs: a null result pointer gives 12118, as ResultsAndCallListChecks shows.
  p.Routine->Execute(nullptr, nullptr, nullptr);

  TCompiled v = CompileRoutine(u"CREATE PROCEDURE v(s: VARCHAR(20) = 'x'; i: INTEGER = 5);\nBEGIN END;");
  ASSERT_TRUE(v.Routine) << WideToUtf8(v.Error);
  // Declared as s and looked up as S: names are found without regard to case.
  const TQLVSQLParam* s = v.Routine->FindVariable(u"S");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->MaxStrLen(), 20);
  EXPECT_TRUE(s->IsWideStringDataType());
  EXPECT_EQ(s->AsWideString(), u"x");
  EXPECT_EQ(v.Routine->FindVariable(u"i")->AsInteger(), 5);
  EXPECT_EQ(v.Routine->FindVariable(u"i")->DataType(), bftSignedInt32);

  // Names that never get a type are accepted but declare nothing, so the list stays null although
  // two names were written.
  TCompiled none = CompileRoutine(u"CREATE PROCEDURE n(a, b);\nBEGIN END;");
  ASSERT_TRUE(none.Routine) << WideToUtf8(none.Error);
  EXPECT_EQ(none.Routine->Params(), nullptr);

  // A VARCHAR without a length gets 1024 as its size. A GUID result becomes a fixed bftChar of 38,
  // not a type of its own.
  TCompiled text = CompileRoutine(u"CREATE FUNCTION t(): VARCHAR;\nBEGIN END;");
  ASSERT_TRUE(text.Routine) << WideToUtf8(text.Error);
  EXPECT_EQ(text.Routine->ResultTypeSize(), 1024);
  TCompiled guid = CompileRoutine(u"CREATE FUNCTION g(): GUID;\nBEGIN END;");
  ASSERT_TRUE(guid.Routine) << WideToUtf8(guid.Error);
  EXPECT_EQ(guid.Routine->ResultType(), bftChar);
  EXPECT_EQ(guid.Routine->ResultTypeSize(), 38);

  // Variables go between the parameters and RESULT, and x and y share one type just as parameters
  // can. ParamCount stays 1, since variables are not something a caller passes.
  TCompiled vars = CompileRoutine(u"CREATE FUNCTION w(a: INTEGER): INTEGER;\nVAR x, y: INTEGER;\nz: VARCHAR(3);\nBEGIN END;");
  ASSERT_TRUE(vars.Routine) << WideToUtf8(vars.Error);
  EXPECT_EQ(ListOf(*vars.Routine), (std::vector<std::string>{"a", "x", "y", "z", "RESULT"}));
  EXPECT_EQ(vars.Routine->ParamCount(), 1);
}

// A compile error is not thrown to the caller: it arrives as a null routine and a text, so the
// code is looked for inside that text.
TEST(StoredFunctionParser, ErrorsNameTheirCodes) {
  struct Case {
    const char16_t* text;
    int32_t code;
  };
  // The first rows stop the definition a little later each time, from an empty text to a function
  // without a result type. Then come bad lists, types, defaults and bodies. A name may not repeat
  // within the parameters, nor between parameters and VAR: both give 12054. VAR after a procedure
  // written without parentheses gives 12048, the code that also marks a missing BEGIN. A nested
  // CREATE PROCEDURE gives 12113 directly in the body and also behind IF.
  const Case cases[] = {
      {u"", 12021},
      {u"SELECT 1", 12023},
      {u"CREATE", 12024},
      {u"CREATE TABLE t", 12025},
      {u"CREATE FUNCTION", 12026},
      {u"CREATE FUNCTION 5", 12027},
      {u"CREATE FUNCTION f", 12062},
      {u"CREATE PROCEDURE p;\nVAR x: INTEGER;\nBEGIN END;", 12048},
      {u"CREATE PROCEDURE p x;BEGIN END;", 12028},
      {u"CREATE PROCEDURE p(a: INTEGER; a: INTEGER);BEGIN END;", 12054},
      {u"CREATE PROCEDURE p(x: INTEGER);\nVAR x: INTEGER;\nBEGIN END;", 12054},
      {u"CREATE PROCEDURE p(a: VARCHAR(b));BEGIN END;", 12034},
      {u"CREATE PROCEDURE p(a: INTEGER = b);BEGIN END;", 12039},
      {u"CREATE FUNCTION f(): NOTATYPE;BEGIN END;", 12041},
      {u"CREATE FUNCTION f(): VARCHAR(10) x;BEGIN END;", 12043},
      {u"CREATE PROCEDURE p() x y;BEGIN END;", 12061},
      {u"CREATE PROCEDURE p();\nBEGIN\nRESULT := 1;\nEND;", 12055},
      {u"CREATE PROCEDURE p();\nBEGIN\n@a := 1;", 12052},
      {u"CREATE PROCEDURE p();\nVAR x: INTEGER;", 12048},
      {u"CREATE PROCEDURE p();\nx: INTEGER;\nBEGIN END;", 12044},
      {u"CREATE PROCEDURE p();\nBEGIN;\n@a := 1;\nEND;", 12049},
      {u"CREATE PROCEDURE p();\nBEGIN CREATE PROCEDURE q;\nBEGIN END;\nEND;", 12113},
      {u"CREATE PROCEDURE p();\nBEGIN IF 1 = 1 THEN CREATE PROCEDURE q;\nBEGIN END;\nEND;", 12113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.text));
    TCompiled compiled = CompileRoutine(c.text);
    EXPECT_EQ(compiled.Routine, nullptr);
    const std::string error = WideToUtf8(compiled.Error);
    EXPECT_NE(error.find("Native error: " + std::to_string(c.code)), std::string::npos) << error;
  }
  // One message is compared in full, to pin the wording and the place of the code that the loop
  // above searches for.
  EXPECT_EQ(WideToUtf8(CompileRoutine(u"CREATE PROCEDURE p(x: INTEGER; x: INTEGER);BEGIN END;").Error),
            "Error - identifier 'x' is redeclared - Native error: 12054");
}

// Every prefix of a definition, cut at a token: an error or a routine,
// nothing else.
TEST(StoredFunctionParser, DefinitionsCutAtEveryTokenFailCleanly) {
  // The text has shared types, a default, a VAR section, an IF with ELSE and a nested block, so
  // the cuts fall inside each of these constructs.
  const std::u16string text =
      u"CREATE FUNCTION f(a, b: INTEGER; c: VARCHAR(5) = 'x'): INTEGER;\nVAR v: INTEGER;\n"
      u"BEGIN v := a; IF v > b THEN BEGIN RESULT := v; END ELSE RESULT := b;\nEND;";
  int32_t cuts = 0;
  for (size_t end = 0; end <= text.size(); ++end) {
    // A cut is made just before a space, semicolon or line feed, and once at the full length. The
    // first is therefore the lone word CREATE; the empty text is covered by the error table above.
    if (end < text.size() && text[end] != u' ' && text[end] != u';' && text[end] != u'\n') continue;
    ++cuts;
    TCompiled c = CompileRoutine(text.substr(0, end));
    // Which cuts compile is left open. What is refused is a null routine with an empty error,
    // which would leave the caller with no reason for the failure.
    EXPECT_TRUE(c.Routine != nullptr || !c.Error.empty());
  }
  // Guards the loop itself: if the separators stopped matching, the checks above would pass
  // without having tested anything.
  EXPECT_GT(cuts, 20);
  EXPECT_TRUE(CompileRoutine(text).Routine);
}

// ---------------------------------------------------------------- running a routine

TEST(StoredFunctionRoutine, ResultsAndCallListChecks) {
  test::TInertSession session;
  TCompiled add2 = CompileRoutine(u"CREATE FUNCTION Add2(a, b: INTEGER): INTEGER;\nBEGIN RESULT := a + b;\nEND;");
  ASSERT_TRUE(add2.Routine);
  // GetParams hands out a separate list for one call, RESULT included, and the arguments are set
  // in it by position. Values written here do not reach the compiled list, which is checked after
  // the call.
  std::unique_ptr<TQLVSQLParams> call = add2.Routine->GetParams();
  call->GetValue(0)->SetAsInteger(40);
  call->GetValue(1)->SetAsInteger(2);
  TQLVVariant result;
  add2.Routine->Execute(&session, call.get(), &result);
  EXPECT_EQ(result.AsInteger(), 42);
  // The compiled list is untouched by the call.
  EXPECT_TRUE(add2.Routine->Params()->GetValue(0)->IsNull());

  // A function must have somewhere to put its result, so a null pointer is refused even though the
  // argument list is right.
  EXPECT_EQ(ExpectCode(12118, [&] { add2.Routine->Execute(&session, call.get(), nullptr); }),
            "Nil pointer occured - Native error: 12118");
  // The expected number counts RESULT: Add2 takes two arguments but wants a list of three, so two
  // entries are too few and fail before the body runs.
  TQLVSQLParams shorter;
  shorter.AddCreated();
  shorter.AddCreated();
  EXPECT_EQ(ExpectCode(12114, [&] { add2.Routine->Execute(&session, &shorter, &result); }),
            "Error executing function 'Add2' - invalid number of parameters passed: 2. The number of function "
            "parameters: 3 - Native error: 12114");
  // With a third entry the count is right and the next check is reached. That one looks for
  // RESULT, and none of these blank entries is it.
  shorter.AddCreated();
  EXPECT_EQ(ExpectCode(12117, [&] { add2.Routine->Execute(&session, &shorter, &result); }),
            "Error executing function 'Add2' - no RESULT variable in parameters list - Native error: 12117");
}

TEST(StoredFunctionRoutine, NestedBlocksJoinTheOuterList) {
  InstallSQLExprParserHost();
  test::TInertSession session;
  TQLVSQLDatabaseParams params;
  params.Session = &session;
  TQLVLexer lexer(u"BEGIN @a := 1; BEGIN @b := 2; END; @c := 3; END", nullptr);
  // The order matters: GetNextCommand moves the lexer to the statement, GetCurrentToken reads its
  // first token, and ParseSQLCommand goes on from that token.
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken token;
  lexer.GetCurrentToken(token);
  TQLVBaseSQLProcessor processor(nullptr, &session);
  std::unique_ptr<TQLVSQLCommand> command = processor.ParseSQLCommand(lexer, token);
  auto* block = dynamic_cast<TQLVRSQLBeginEndCommandsBlock*>(command.get());
  ASSERT_NE(block, nullptr);
  // The inner BEGIN and END leave no block behind: @b := 2 becomes the middle entry of the outer
  // list. Were a nested block kept, the count would still be 3, but the cast to an assignment in
  // the loop below would fail for it.
  ASSERT_EQ(block->Commands().size(), 3u);
  std::vector<std::string> names;
  for (const auto& c : block->Commands()) {
    auto* assign = dynamic_cast<TQLVSQLAssign*>(c.get());
    ASSERT_NE(assign, nullptr);
    names.push_back(WideToUtf8(assign->Variable()->Name()));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"@a", "@b", "@c"}));
}

// f calling g calling f stops at the depth limit instead of the stack's end.
TEST(StoredFunctionRoutine, MutualRecursionStopsAtTheDepthLimit) {
  InstallSQLExprParserHost();
  TQLVStoredFunctionManager catalog;
  TRoutineSession session(catalog);
  // The cycle has to be built in steps. g starts with a plain body so that f can name it, and only
  // once f exists is g altered to call f. After that f(0) calls g(1), which calls f(1), and so on
  // with nothing to end it but the limit.
  catalog.CreateStoredFunction(session, u"CREATE FUNCTION g(n: INTEGER): INTEGER;\nBEGIN RESULT := n;\nEND;");
  catalog.CreateStoredFunction(session, u"CREATE FUNCTION f(n: INTEGER): INTEGER;\nBEGIN RESULT := g(n + 1);\nEND;");
  catalog.AlterStoredFunction(session, u"g", u"CREATE FUNCTION g(n: INTEGER): INTEGER;\nBEGIN RESULT := f(n);\nEND;");
  TQLVSQLParams args;
  // The catalogue's call takes the arguments alone, without an entry for RESULT, unlike Execute on
  // the routine itself.
  args.AddCreated()->SetAsInteger(0);
  TQLVVariant result;
  const std::string text = ExpectCode(50610, [&] { catalog.ExecuteStoredFunction(session, u"f", &result, &args); });
  // Only the start of the message is checked, because whether f or g is named depends on which of
  // them meets the limit.
  EXPECT_EQ(text.rfind("Error - stored function '", 0), 0u) << text;
  // A body naming its own routine does not compile itself again: the name
  // is unknown to it while it compiles.
  TQLVMemoryStream ms;
  catalog.Save(ms);
  // Saving leaves the position at the end of what was written, so the stream is rewound before the
  // catalogue reads itself back. The loaded pair must still call each other and stop with the same
  // code.
  ms.SetPosition(0);
  catalog.Load(ms, false);
  EXPECT_EQ(test::CodeOf([&] { catalog.ExecuteStoredFunction(session, u"f", &result, &args); }), 50610);
}

// ---------------------------------------------------------------- lifetime under threads

// Eight threads call f through call nodes while another drops, recreates,
// replaces and renames it: every call gives an intact version's answer or
// 12472, and nothing is freed under a running call.
TEST(StoredFunctionLifetime, CallsSurviveDropReplaceAndRename) {
  InstallSQLExprParserHost();
  TQLVStoredFunctionManager catalog;
  TRoutineSession session(catalog);
  // Both branches give 1, so the answer tells the version and not the argument: thread 0 passes 0
  // and takes ELSE, the others take THEN. The second version gives 2, and a value other than these
  // two means a call saw a routine that was not intact.
  const std::u16string one =
      u"CREATE FUNCTION f(a: INTEGER): INTEGER;\nVAR x: INTEGER;\nBEGIN x := a; IF x > 0 THEN RESULT := 1 ELSE "
      u"RESULT := 1;\nEND;";
  const std::u16string two = u"CREATE FUNCTION f(a: INTEGER): INTEGER;\nBEGIN RESULT := 2;\nEND;";
  catalog.CreateStoredFunction(session, one);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> calls{0}, missing{0};
  // Parsed before anything changes f; each thread evaluates its own.
  std::vector<std::unique_ptr<TQLVExpression>> expressions;
  // Parsed on the main thread while f still exists. Each thread gets an expression of its own
  // because its call holds on to the routine it last ran, and that state is not to be shared.
  for (int t = 0; t < 8; ++t) {
    TQLVLexer lexer(u"f(" + Utf8ToWide(std::to_string(t)) + u")", nullptr);
    lexer.GetNextCommand();
    expressions.push_back(std::make_unique<TQLVExpression>(&session, nullptr));
    expressions.back()->ParseForValueExpression(lexer);
  }
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      TQLVExpression& expression = *expressions[static_cast<size_t>(t)];
      for (int i = 0; i < 10000 && !stop; ++i) {
        try {
          const int32_t value = expression.GetValue(true)->AsInteger();
          if (value != 1 && value != 2) ADD_FAILURE() << "value " << value;
          ++calls;
        } catch (const EQLVException& e) {
          // 12472 is expected when a call looks f up between drop and create, or while it is named
          // g. Another code is a failure.
          if (e.NativeError() != 12472) ADD_FAILURE() << e.what();
          ++missing;
        }
      }
    });
  }
  std::thread changer([&] {
    // Each round begins and ends with a routine named f, or the next drop would fail. Round 0
    // creates the second text and alters it to the first, round 1 does the reverse, so the ALTER
    // always changes the body.
    for (int i = 0; i < 300; ++i) {
      try {
        catalog.DropStoredFunction(session, u"f");
        catalog.CreateStoredFunction(session, i % 2 ? one : two);
        catalog.AlterStoredFunction(session, u"f", i % 2 ? two : one);
        catalog.AlterStoredFunctionRename(session, u"f", u"g");
        catalog.AlterStoredFunctionRename(session, u"g", u"f");
      } catch (const EQLVException& e) { ADD_FAILURE() << e.what(); }
    }
  });
  // The changer is waited for first and the callers are stopped after it, so that calls overlap
  // the changes for as long as their 10000 tries last.
  changer.join();
  stop = true;
  for (std::thread& t : callers) t.join();
  EXPECT_GT(calls.load(), 0);
  // A call keeps the routine it last ran until its expression goes.
  expressions.clear();
  // The lookup counts a use for its caller, and the hold gives it back when it goes. The
  // catalogue's own reference is not counted, so 1 means that no call has kept f.
  TQLVStoredFunctionHold f(catalog.GetStoredFunctionByName(u"f", session));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->UseCount(), 1);
}

// Between calls a call keeps the routine it ran, held, until the catalogue
// changes; then it looks again.
TEST(StoredFunctionLifetime, ACallKeepsItsRoutineUntilTheCatalogueChanges) {
  InstallSQLExprParserHost();
  TQLVStoredFunctionManager catalog;
  TRoutineSession session(catalog);
  catalog.CreateStoredFunction(session, u"CREATE FUNCTION f(v: INTEGER): INTEGER;\nBEGIN RESULT := v;\nEND;");
  catalog.CreateStoredFunction(session, u"CREATE FUNCTION g(): INTEGER;\nBEGIN RESULT := 0;\nEND;");
  TQLVLexer lexer(u"f(7)", nullptr);
  lexer.GetNextCommand();
  TQLVExpression expression(&session, nullptr);
  expression.ParseForValueExpression(lexer);
  EXPECT_EQ(expression.GetValue(true)->AsInteger(), 7);
  // This lookup adds no use, otherwise the count would be 2 here. The pointer is therefore good
  // only while someone else keeps the routine, and it is not used again once f is altered below.
  TQLVStoredFunction* first = catalog.CompiledStoredFunction(u"f");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->UseCount(), 1);  // the call's hold
  EXPECT_EQ(expression.GetValue(true)->AsInteger(), 7);
  EXPECT_EQ(first->UseCount(), 1);

  // Any change counts, also one to another routine.
  const uint64_t before = catalog.Generation();
  // Altering g makes the call to f look again as well. It finds the same f and still gives 7, so
  // the extra lookup costs time but changes no answer.
  catalog.AlterStoredFunction(session, u"g", u"CREATE FUNCTION g(): INTEGER;\nBEGIN RESULT := 1;\nEND;");
  EXPECT_NE(catalog.Generation(), before);
  EXPECT_EQ(expression.GetValue(true)->AsInteger(), 7);
  catalog.AlterStoredFunction(session, u"f", u"CREATE FUNCTION f(v: INTEGER): INTEGER;\nBEGIN RESULT := v * 3;\nEND;");
  // The argument is still 7, so 21 can come only from the new body, v * 3.
  EXPECT_EQ(expression.GetValue(true)->AsInteger(), 21);
  catalog.AlterStoredFunctionRename(session, u"f", u"h");
  // The call remembers the name it was written with. It does not follow the routine to h, so
  // looking for f now fails.
  EXPECT_EQ(test::CodeOf([&] { expression.GetValue(true); }), 12472);
}

// A routine released by the catalogue while a call holds it is freed only
// when that call ends.
TEST(StoredFunctionLifetime, ADroppedRoutineLivesUntilItsLastUser) {
  InstallSQLExprParserHost();
  TQLVStoredFunctionManager catalog;
  TRoutineSession session(catalog);
  catalog.CreateStoredFunction(session, u"CREATE FUNCTION f(): INTEGER;\nBEGIN RESULT := 7;\nEND;");
  // The hold has to be taken before the drop. Afterwards the name is gone at once, as the null
  // lookup shows, and only this hold keeps the routine alive.
  TQLVStoredFunctionHold held(catalog.GetStoredFunctionByName(u"f", session));
  catalog.DropStoredFunction(session, u"f");
  EXPECT_EQ(catalog.GetStoredFunctionByName(u"f", session), nullptr);
  TQLVVariant result;
  // The temporary list from GetParams lives until the end of the full expression, which covers the
  // whole call.
  held->Execute(&session, held->GetParams().get(), &result);
  EXPECT_EQ(result.AsInteger(), 7);
  held.Reset();  // frees it: ASan would report a use after or a leak
}

// ---------------------------------------------------------------- end to end

class StoredFunctionQueryTest : public test::TRoutineQueryTest {
 protected:
  void TearDown() override {
    // The queries were made with FForm as their owner but belong to the unique pointers here, so
    // they go before the base class takes down its own objects.
    FQueries.clear();
    TRoutineQueryTest::TearDown();
  }

  // Queries stay in FQueries until TearDown, so the names Q1, Q2 and so on never repeat within a
  // test. The reference stays valid as more are added, because the vector moves its pointers and
  // not the queries.
  TQLVQuery& Query(const std::u16string& sql) {
    auto query = std::make_unique<TQLVQuery>(FForm.get());
    query->SetName("Q" + std::to_string(FQueries.size() + 1));
    query->SetDatabaseName("MEMORY");
    query->SetInMemory(true);
    query->SQL().SetText(sql);
    FQueries.push_back(std::move(query));
    return *FQueries.back();
  }
  void Exec(const std::u16string& sql) { Query(sql).ExecSQL(); }
  std::vector<std::string> Rows(const std::u16string& sql) {
    TQLVQuery& query = Query(sql);
    query.Open();
    std::vector<std::string> rows = Shown(query);
    query.Close();
    return rows;
  }

  std::vector<std::unique_ptr<TQLVQuery>> FQueries;
};

// The reference version of Add2, giving NULL when either argument is NULL. It adds in 64 bits,
// which makes no difference here, where a is at most 200 and b lies between -50 and 50.
void SQLiteAdd2(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  sqlite3_result_int64(context, sqlite3_value_int64(argv[0]) + sqlite3_value_int64(argv[1]));
}

TEST_F(StoredFunctionQueryTest, WhereCallAgreesWithSQLite) {
  // b is spread over -50 to 50: row 1 gets 37 - 50 = -13 and row 3 gets 111 % 101 - 50 = -40. The
  // inserts into SQLite below repeat this formula, and the two must stay the same.
  MakeT(200, [](int32_t i) { return (i * 37) % 101 - 50; });
  Exec(u"CREATE FUNCTION Add2(a, b: INTEGER): INTEGER;\r\nBEGIN RESULT := a + b;\r\nEND;");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Registered as add2 while the queries write Add2: SQLite matches function names without regard
  // to case, so one query text serves both engines.
  ASSERT_EQ(sqlite3_create_function(db, "add2", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, &SQLiteAdd2, nullptr,
                                    nullptr),
            SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b INTEGER)", nullptr, nullptr, nullptr);
  for (int i = 1; i <= 200; ++i) {
    const std::string insert =
        "INSERT INTO t VALUES(" + std::to_string(i) + "," + std::to_string((i * 37) % 101 - 50) + ")";
    sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr);
  }
  // The conditions cover a constant argument, two columns, and two calls compared within one row.
  // The first keeps rows 150 to 200, since Add2(150, 1) is 151.
  for (const char* where : {"Add2(a, 1) > 150", "Add2(a, b) < 0", "Add2(b, b) > Add2(a, 0) - 100"}) {
    SCOPED_TRACE(where);
    const std::string sql = std::string("SELECT a, b FROM t WHERE ") + where + " ORDER BY a";
    std::vector<std::string> expected;
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      expected.push_back(std::to_string(sqlite3_column_int(stmt, 0)) + "|" + std::to_string(sqlite3_column_int(stmt, 1)));
    sqlite3_finalize(stmt);
    // Two empty results would agree without proving anything, so each condition has to select some
    // rows.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Rows(Utf8ToWide(sql)), expected);
  }
  sqlite3_close(db);
}

TEST_F(StoredFunctionQueryTest, SessionVariablesBelongToTheirSession) {
  MakeT(1);
  Exec(u"@x := 5");
  EXPECT_EQ(Rows(u"SELECT @x FROM t"), std::vector<std::string>{"5"});
  // Another session starts without it.
  auto* other = new TQLVDatabase(FForm.get());
  other->SetName("other");
  other->SetDatabaseName("MEMORY");
  other->SetInMemory(true);
  other->Open();
  // Both components are named for the same memory database, so the test means something only if
  // they really have separate sessions.
  ASSERT_NE(other->Handle(), FDatabase->Handle());
  TQLVExpression expression(other->Handle(), nullptr);
  TQLVLexer lexer(u"@x", nullptr);
  lexer.GetNextCommand();
  expression.ParseForValueExpression(lexer);
  // A variable that was never set in this session reads as NULL and raises no error.
  EXPECT_TRUE(expression.GetValue(true)->IsNull());
}

TEST_F(StoredFunctionQueryTest, DroppedAfterTheCallingQueryWasParsed) {
  MakeT(3);
  Exec(u"CREATE FUNCTION f(v: INTEGER): INTEGER;\nBEGIN RESULT := v * 2;\nEND;");
  TQLVBaseSession* session = FDatabase->Handle();
  TQLVSQLDatabaseParams defaults;
  // The session fills the defaults before the processor is given a pointer to them. They are
  // declared first and so outlive it.
  session->SetDatabaseParams(defaults);
  TQLVBaseSQLProcessor processor(nullptr, &defaults);
  TQLVLexer lexer(u"@r := f(2)", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken token;
  lexer.GetCurrentToken(token);
  std::unique_ptr<TQLVSQLCommand> assign = processor.ParseSQLCommand(lexer, token);
  bool readOnly = true;
  assign->ExecSQL(true, false, readOnly);
  // Assignments return no rows, so the value is read back with a SELECT in the same session, cut
  // down to one row by a = 1. f(2) gives 4.
  EXPECT_EQ(Rows(u"SELECT @r FROM t WHERE a = 1"), std::vector<std::string>{"4"});
  Exec(u"DROP FUNCTION f");
  EXPECT_EQ(ExpectCode(12472, [&] { assign->ExecSQL(true, false, readOnly); }),
            "Error - cannot find function 'f' - Native error: 12472");

  // EXECUTE finds its routine again when it runs.
  Exec(u"CREATE PROCEDURE p(v: INTEGER);\nBEGIN @p := v;\nEND;");
  TQLVLexer execute(u"EXECUTE PROCEDURE p(3)", nullptr);
  ASSERT_TRUE(execute.GetNextCommand());
  execute.GetCurrentToken(token);
  std::unique_ptr<TQLVSQLCommand> call = processor.ParseSQLCommand(execute, token);
  Exec(u"DROP PROCEDURE p");
  // A missing routine has a code of its own in EXECUTE, 12182, not the 12472 of a call inside an
  // expression.
  EXPECT_EQ(test::CodeOf([&] { call->ExecSQL(true, false, readOnly); }), 12182);
  Exec(u"CREATE PROCEDURE p(v: INTEGER);\nBEGIN @p := v * 10;\nEND;");
  // The same parsed statement works again once p is back. The new body multiplies by 10, so 30
  // shows that it ran and not the dropped one, which would have left 3.
  call->ExecSQL(true, false, readOnly);
  EXPECT_EQ(Rows(u"SELECT @p FROM t WHERE a = 1"), std::vector<std::string>{"30"});
}

// A condition failing in the middle of a table scan reports its own error,
// not the scan's "cannot retrieve record": statements parsed while f
// existed run after it was dropped.
TEST_F(StoredFunctionQueryTest, AConditionsErrorReachesTheCallerThroughTheScan) {
  MakeT(50);
  const std::u16string create = u"CREATE FUNCTION f(v: INTEGER): INTEGER;\nBEGIN RESULT := v;\nEND;";
  Exec(create);
  TQLVSQLDatabaseParams defaults;
  FDatabase->Handle()->SetDatabaseParams(defaults);
  TQLVBaseSQLProcessor processor(nullptr, &defaults);
  // Each statement reaches the condition by another way: a plain scan, a sorted one, a count, a
  // group, an update, a delete and a subquery. All have to pass on the routine's error unchanged.
  for (const char16_t* sql :
       {u"SELECT * FROM t WHERE f(a) > 0", u"SELECT a FROM t WHERE f(a) > 10 ORDER BY a",
        u"SELECT COUNT(*) FROM t WHERE f(b) > 0", u"SELECT b, COUNT(*) FROM t WHERE f(a) > 0 GROUP BY b",
        u"UPDATE t SET s = 'y' WHERE f(a) > 0", u"DELETE FROM t WHERE f(a) > 100",
        u"SELECT a FROM t WHERE b IN (SELECT b FROM t WHERE f(a) > 0)"}) {
    SCOPED_TRACE(WideToUtf8(sql));
    TQLVLexer lexer(sql, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TToken token;
    lexer.GetCurrentToken(token);
    // Parsed before the drop on purpose. A fresh statement naming an unknown function fails with
    // 12525, and the scan would never begin.
    std::unique_ptr<TQLVSQLCommand> command = processor.ParseSQLCommand(lexer, token);
    Exec(u"DROP FUNCTION f");
    bool readOnly = true;
    EXPECT_EQ(ExpectCode(12472, [&] { command->ExecSQL(true, false, readOnly); }),
              "Error - cannot find function 'f' - Native error: 12472");
    // The next statement needs f to exist when it is parsed, so each round puts it back.
    Exec(create);
  }
}

// Reads a positive number from the environment. An unset variable, text that is no number, zero
// and negative values all give the fallback, since atoi returns 0 for text without leading digits.
int32_t RoutineLifetimeSetting(const char* name, int32_t fallback) {
  const char* text = std::getenv(name);
  const int32_t value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

// Eight sessions run whole queries calling f per row while a ninth drops,
// recreates, replaces and renames it: every query gives the right rows or
// fails with a not-found code of the routine, and when all is done f's
// only user is the test's own lookup. QLV_ROUTINE_LIFETIME_ROWS and
// QLV_ROUTINE_LIFETIME_QUERIES scale it.
TEST_F(StoredFunctionQueryTest, EightSessionsQueryWhileAnotherChangesTheRoutine) {
  const int32_t rows = RoutineLifetimeSetting("QLV_ROUTINE_LIFETIME_ROWS", 10000);
  const int32_t queries = RoutineLifetimeSetting("QLV_ROUTINE_LIFETIME_QUERIES", 4);
  MakeT(rows);
  // Two texts, one answer: a query may meet both.
  const std::u16string one = u"CREATE FUNCTION f(v: INTEGER): INTEGER;\nBEGIN RESULT := v;\nEND;";
  const std::u16string two =
      u"CREATE FUNCTION f(v: INTEGER): INTEGER;\nVAR w: INTEGER;\nBEGIN w := v; IF w > 0 THEN RESULT := w ELSE "
      u"RESULT := v;\nEND;";
  Exec(one);
  std::vector<TQLVBaseSession*> sessions;
  // Sessions 0 to 7 run the queries and session 8 makes the changes. All are opened here, before a
  // thread starts.
  for (int i = 0; i < 9; ++i) {
    auto* database = new TQLVDatabase(FForm.get());
    database->SetName("s" + std::to_string(i));
    database->SetDatabaseName("MEMORY");
    database->SetInMemory(true);
    database->Open();
    sessions.push_back(database->Handle());
  }
  std::vector<int32_t> expected;
  // The last hundred rows: with 10000 rows the condition is f(a) > 9900 and the answer is 9901 to
  // 10000. The row setting must be at least 100, or this list would begin with values below 1 that
  // the table does not hold.
  for (int32_t a = rows - 99; a <= rows; ++a) expected.push_back(a);
  const std::u16string select =
      u"SELECT a FROM t WHERE f(a) > " + Utf8ToWide(std::to_string(rows - 100)) + u" ORDER BY a";

  std::mutex outcomesLock;
  std::map<int32_t, int32_t> outcomes;  // 0 for a query that ran, else its code
  // Must equal the number of calling threads: the changer goes on until this reaches 0.
  std::atomic<int32_t> running{8};
  std::atomic<int32_t> finished{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int32_t i = 0; i < queries; ++i) {
        int32_t outcome = 0;
        try {
          const std::vector<int32_t> got = test::RunScriptOn(sessions[static_cast<size_t>(t)], select);
          if (got != expected) ADD_FAILURE() << "query " << i << " of session " << t << ": " << got.size() << " rows";
        } catch (const EQLVException& e) {
          outcome = e.NativeError();
          // The code depends on when the change falls. A routine missing while the statement is
          // parsed gives 12525, one that goes missing between parsing and the call gives 12472.
          if (outcome != 12472 && outcome != 12473 && outcome != 12474 && outcome != 12525) ADD_FAILURE() << e.what();
        }
        // Rows and accepted errors are both recorded, once per query, so the total at the end can
        // be compared with 8 * queries.
        std::lock_guard<std::mutex> guard(outcomesLock);
        ++outcomes[outcome];
        ++finished;
      }
      --running;
    });
  }
  // One change per two finished queries, so that queries meet every state of f
  // and some run whole between two changes.
  int32_t changes = 0;
  std::thread changer([&] {
    TQLVBaseSession* session = sessions[8];
    // A cycle in which each step leaves what the next one needs: f, nothing, f with the first
    // text, f with the second, g, and f again. The second text contains no quote, so it can stand
    // inside the quoted MODIFY text as it is.
    const std::u16string steps[] = {u"DROP FUNCTION f", one, u"ALTER FUNCTION f MODIFY '" + two + u"'",
                                    u"ALTER FUNCTION f RENAME TO g", u"ALTER FUNCTION g RENAME TO f"};
    while (running > 0) {
      // Read before the change, so the wait below counts queries that finish from here on. The
      // wait also watches running, because after the last query finished would never grow again.
      const int32_t seen = finished;
      try {
        test::RunScriptOn(session, steps[changes % 5]);
      } catch (const EQLVException& e) {
        ADD_FAILURE() << e.what();
        // A failed step is not counted, so the clean-up below starts from the state that this step
        // was meant to change.
        break;
      }
      ++changes;
      while (running > 0 && finished < seen + 2) std::this_thread::yield();
    }
    // Back to f as it was made, from whichever step is next.
    const int32_t next = changes % 5;
    // At 0 and 3 f has the second text and is dropped, at 1 there is no routine, at 4 it is named
    // g. In these cases the first text is created anew. At 2 f already has the first text and
    // nothing is done.
    if (next == 4) test::RunScriptOn(session, u"DROP FUNCTION g");
    if (next == 0 || next == 3) test::RunScriptOn(session, u"DROP FUNCTION f");
    if (next != 2) test::RunScriptOn(session, one);
  });
  // The callers are joined first, since the changer ends only when they have all counted
  // themselves out.
  for (std::thread& t : callers) t.join();
  changer.join();
  int32_t total = 0;
  for (const auto& [outcome, count] : outcomes) {
    total += count;
    std::cout << (outcome ? "code " + std::to_string(outcome) : std::string("rows")) << ": " << count << "\n";
  }
  std::cout << changes << " changes\n";
  EXPECT_EQ(total, 8 * queries);
  EXPECT_GT(changes, 0);
  // Every query's call let its routine go.
  TQLVStoredFunctionHold f(FDatabase->Handle()->GetStoredFunctionByName(u"f"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->UseCount(), 1);
  EXPECT_EQ(test::RunScriptOn(sessions[0], select), expected);
}

TEST_F(StoredFunctionQueryTest, ExportRecreatesTheRoutinesAndAMemoryImageKeepsThem) {
  MakeT(2);
  Exec(u"CREATE FUNCTION Add2(a, b: INTEGER): INTEGER;\r\nBEGIN RESULT := a + b;\r\nEND;");
  Exec(u"CREATE PROCEDURE Twice(v: INTEGER);\nBEGIN @twice := v * 2;\nEND;");
  TQLVBaseSession* session = FDatabase->Handle();
  ASSERT_NE(session, nullptr);
  std::u16string sql;
  session->ExportStoredFunctionsToSQL(sql);
  // Each text is its statement's source, the two joined by a line break.
  EXPECT_EQ(sql.rfind(u"CREATE FUNCTION Add2(a, b: INTEGER): INTEGER;\r\nBEGIN RESULT := a + b;\r\nEND;", 0), 0u)
      << WideToUtf8(sql);
  // Add2 was written with a carriage return and line feed, Twice with a line feed alone. The
  // search stops before the body of Twice, so only the break between the two texts is pinned here.
  EXPECT_NE(sql.find(u"\r\nCREATE PROCEDURE Twice(v: INTEGER);"), std::u16string::npos) << WideToUtf8(sql);

  // Run on an empty catalogue, the export makes both again.
  Exec(u"DROP FUNCTION Add2; DROP PROCEDURE Twice");
  // The export is run as an ordinary script after both drops, so the calls that follow can only
  // reach routines made from it.
  Exec(sql);
  EXPECT_EQ(Rows(u"SELECT Add2(a, 10) FROM t ORDER BY a"), (std::vector<std::string>{"11", "12"}));
  Exec(u"EXECUTE PROCEDURE Twice(21)");
  EXPECT_EQ(Rows(u"SELECT @twice FROM t WHERE a = 1"), std::vector<std::string>{"42"});

  // A memory database image carries them.
  TQLVMemoryStream image;
  session->SaveDatabaseToStream(image, 0, 0, 0);
  // Dropped again so that the load has to bring them back and cannot pass on what was still there.
  Exec(u"DROP FUNCTION Add2; DROP PROCEDURE Twice");
  image.SetPosition(0);
  session->LoadDatabaseFromStream(image);
  std::u16string again;
  session->ExportStoredFunctionsToSQL(again);
  // Texts and order both survive the image, so a second export is equal to the first, character
  // for character.
  EXPECT_EQ(again, sql);
  EXPECT_EQ(Rows(u"SELECT Add2(a, 1) FROM t ORDER BY a"), (std::vector<std::string>{"2", "3"}));

  // A statement kept across a load runs the loaded routine, not the one it
  // ran before.
  TQLVSQLDatabaseParams defaults;
  session->SetDatabaseParams(defaults);
  TQLVBaseSQLProcessor processor(nullptr, &defaults);
  TQLVLexer lexer(u"@k := Add2(20, 1)", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken token;
  lexer.GetCurrentToken(token);
  std::unique_ptr<TQLVSQLCommand> kept = processor.ParseSQLCommand(lexer, token);
  bool readOnly = true;
  Exec(u"ALTER FUNCTION Add2 MODIFY 'CREATE FUNCTION Add2(a, b: INTEGER): INTEGER;\r\nBEGIN RESULT := a + b + 100;\r\nEND;'");
  // Parsed while Add2 was plain a + b but run after the ALTER: 20 + 1 + 100 gives 121. The
  // statement has now run the altered routine, which is what the load below must make it let go.
  kept->ExecSQL(true, false, readOnly);
  EXPECT_EQ(Rows(u"SELECT @k FROM t WHERE a = 1"), std::vector<std::string>{"121"});
  // The image was read to its end by the first load and is rewound for the second. It was saved
  // before the ALTER, so it brings back a + b and the kept statement gives 21.
  image.SetPosition(0);
  session->LoadDatabaseFromStream(image);
  kept->ExecSQL(true, false, readOnly);
  EXPECT_EQ(Rows(u"SELECT @k FROM t WHERE a = 1"), std::vector<std::string>{"21"});
}

}  // namespace
}  // namespace qlv
