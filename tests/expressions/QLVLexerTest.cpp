/*
 * Feeds short scripts to the lexer and compares the commands, tokens, positions, values and errors
 * that come back with expected results. Render and Lex squeeze a whole script into one line of
 * text, so token forms can be listed as pairs of strings; tests that need more drive a TQLVLexer
 * directly. There the order of calls matters: GetNextCommand has to succeed before CurrentCommand
 * holds tokens to look at, and the next call replaces them. The remaining tests cover script
 * capture, reading on after an error, the token predicates and the "?" rewriting.
 */
#include "engine/expressions/QLVLexer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/QLVException.h"
#include "platform/os/QLVText.h"
#include "support/ErrorCodes.h"
#include "support/LexerRunCheck.h"
#include "support/TestPaths.h"

namespace qlv {
namespace {

// Comparing UTF-8 lets a failed expectation print readable text instead of UTF-16 code units.
std::string Utf8(std::u16string_view s) { return WideToUtf8(s); }

// One token as kind and text: n: name or operator, q: quoted, b: bracketed,
// bq: back-quoted, i: integer, f: float, p: parameter, w: reserved word (its
// listed text); parentheses, commas, dots and := as their text.
std::string Render(const TToken& t) {
  switch (t.TokenType) {
    case tktString: return "n:" + Utf8(t.Text);
    case tktQuotedString: return "q:" + Utf8(t.Text);
    case tktBracketedString: return "b:" + Utf8(t.Text);
    case tktBackQuotedString: return "bq:" + Utf8(t.Text);
    case tktInt: return "i:" + Utf8(t.Text);
    case tktFloat: return "f:" + Utf8(t.Text);
    case tktParameter: return "p:" + Utf8(t.Text);
    // The text comes from the word's entry in the table, not from the token, so "Select" and
    // "overlaps" render as w:SELECT and w:OVERLAPS whatever case the script used.
    case tktReservedWord: return "w:" + Utf8(GetReservedWordText(t.ReservedWord));
    default: return Utf8(t.Text);
  }
}

// Every command a reader gets, " | " between commands, tokens joined by
// blanks; an error ends the rendering with its full text.
std::string Lex(std::u16string_view script, const TQLVSQLParams* params = nullptr) {
  TQLVLexer lexer(script, params);
  std::string out;
  try {
    while (lexer.GetNextCommand()) {
      // The separator depends on what out already holds, so a script without commands, such as a
      // lone comment, renders as an empty string.
      if (!out.empty()) out += " | ";
      std::string command;
      // t refers into the lexer's current command, so it has to be rendered before the next
      // GetNextCommand replaces that command.
      for (const TToken& t : lexer.CurrentCommand().Tokens) command += (command.empty() ? "" : " ") + Render(t);
      out += command;
    }
  } catch (const EQLVException& e) { out += (out.empty() ? "" : " | ") + std::string(e.what()); }
  return out;
}

// A ";" inside parentheses is dropped without ending the command or the name around it: "f(a; b)"
// gives a and b because of the blank, "f(a;b)" gives ab. Error columns restart after a ";" too: in
// "SELECT 1; 12g" the blank is column 1, which puts "g" at column 4. In "0x8000000000000000" the
// refused digit is the last of sixteen, at column 2 + 16 = 18, because the value would pass
// 9223372036854775807.
TEST(LexerTest, TokensOfEachForm) {
  struct Case {
    std::u16string_view script;
    std::string expected;
  } cases[] = {
      // Commands.
      {u"SELECT 1; SELECT 2", "w:SELECT i:1 | w:SELECT i:2"},
      {u"SELECT ';'; x", "w:SELECT q:; | n:x"},
      {u"f(a; b)", "n:f ( n:a n:b )"},
      {u"f(a;b)", "n:f ( n:ab )"},
      {u"SELECT 1;;SELECT 2", "w:SELECT i:1 | w:SELECT i:2"},
      {u"", ""},
      {u" ; SELECT 1", "w:SELECT i:1"},
      {u"SELECT 1; -- note\n ; ;", "w:SELECT i:1"},
      {u"  -- only a note", ""},
      {u")(", ") ("},
      // Comments.
      {u"a--note\nFROM t", "n:a w:FROM n:t"},
      {u"a//note\r\nb", "n:a n:b"},
      {u"a/*x*/b", "n:a n:b"},
      {u"a /* never closed; b", "n:a"},
      {u"12--3", "i:12"},
      // Quoted texts and names.
      {u"'It''s'", "q:It's"},
      {u"[a]]b]", "b:a]b"},
      {u"`a``b` \"say \"\"hi\"\"\"", "bq:a`b q:say \"hi\""},
      {u"'a;--/*\"`'", "q:a;--/*\"`"},
      {u"''", "q:"},
      // Numbers.
      {u"1.5 2E+3 2e-3", "f:1.5 f:2E+3 f:2e-3"},
      {u"0x1F $1F 0x1E $ff", "i:31 i:31 i:30 i:255"},
      {u"12ab 1e", "i:12ab f:1e"},
      {u"t.5 t.a .5 ..", "n:t f:.5 n:t . n:a f:.5 . ."},
      {u"a-1 1+2 1e+2 x+y", "n:a n:- i:1 i:1 n:+ i:2 f:1e+2 n:x n:+ n:y"},
      {u"0x1E-2 0x1E+2", "i:30 n:- i:2 i:30 n:+ i:2"},
      {u"0x7FFFFFFFFFFFFFFF", "i:9223372036854775807"},
      // Operators; characters that join the name before them.
      {u"a != b", "n:a n:!= n:b"},
      {u"a!=b", "n:a! n:= n:b"},
      {u"a%b a&b N'x' a@b#c a^b a$b a?b ~x", "n:a%b n:a&b n:N'x' n:a@b#c n:a^b n:a$b n:a?b n:~ n:x"},
      {u"a << b >> c && d || e <> f <= g >= h == i",
       "n:a n:<< n:b n:>> n:c n:&& n:d n:|| n:e n:<> n:f n:<= n:g n:>= n:h n:== n:i"},
      {u"a ||| b <>< c === d &&x", "n:a n:||| n:b n:<>< n:c n:== n:= n:d n:&&x"},
      {u"a=? a=?b", "n:a n:= n:? n:a n:= n:?b"},
      {u"x := 1", "n:x := i:1"},
      // Only tab, CR, LF and space are blanks.
      {u"a\fb c\u00A0d", "n:a\fb n:c\u00A0d"},
      // Parameters.
      {u": name :name :'my param' :`q`", "p:name p:name p:my param p:q"},
      {u":[x] :5 :.5 :( )", "b::x i::5 f::.5 :( )"},
      {u"a = : ;b", "n:a n:= p:;b"},
      // A ":" with nothing after it is a name the parser refuses.
      {u"x = :", "n:x n:= n::"},
      {u"x = :  \r\n\t", "n:x n:= n::"},
      // Reserved words.
      {u"absolute Select [select] `select` 'select' :select",
       "n:absolute w:SELECT b:select bq:select q:select p:select"},
      {u"END-EXEC", "w:END n:- w:EXEC"},
      // Names whose hash is a keyword's are still names.
      {u"QVUWM yzbkrb RBRCEA overlaps", "n:QVUWM n:yzbkrb n:RBRCEA w:OVERLAPS"},
      // Errors, each at its place.
      {u"a)", "Unexpected symbol ')' found at line 1, column 2 - Native error: 30060"},
      {u"(a", "Missing symbol ')' at line 1, column 1 - Native error: 30059"},
      {u"((a) 'x", "Missing symbol ')' at line 1, column 2 - Native error: 30059"},
      {u"'abc", "Unterminated string at line 1, column 1 - Native error: 30061"},
      {u"x = :'abc", "Unterminated string at line 1, column 6 - Native error: 30061"},
      {u"12g", "Invalid numeric symbol 'g' at line 1, column 3 - Native error: 30062"},
      {u"0X1F", "Invalid numeric symbol 'X' at line 1, column 2 - Native error: 30062"},
      {u"1_", "Invalid numeric symbol '_' at line 1, column 2 - Native error: 30062"},
      {u"SELECT 1;\n  12g", "w:SELECT i:1 | Invalid numeric symbol 'g' at line 2, column 5 - Native error: 30062"},
      {u"SELECT 1; 12g", "w:SELECT i:1 | Invalid numeric symbol 'g' at line 1, column 4 - Native error: 30062"},
      // Hexadecimal literals hold hexadecimal digits only.
      {u"12x5", "Invalid numeric symbol 'x' at line 1, column 3 - Native error: 30062"},
      {u"00x1", "Invalid numeric symbol 'x' at line 1, column 3 - Native error: 30062"},
      {u"0x1.5", "Invalid numeric symbol '.' at line 1, column 4 - Native error: 30062"},
      {u"0x1x2", "Invalid numeric symbol 'x' at line 1, column 4 - Native error: 30062"},
      {u"$x1", "Invalid numeric symbol 'x' at line 1, column 2 - Native error: 30062"},
      {u"1$", "Invalid numeric symbol '$' at line 1, column 2 - Native error: 30062"},
      {u"a = $ ", "Invalid numeric symbol '$' at line 1, column 5 - Native error: 30062"},
      {u"$", "Invalid numeric symbol '$' at line 1, column 1 - Native error: 30062"},
      {u"0x;", "Invalid numeric symbol 'x' at line 1, column 2 - Native error: 30062"},
      {u"0x8000000000000000", "Invalid numeric symbol '0' at line 1, column 18 - Native error: 30062"},
  };
  // EXPECT goes on after a mismatch, so one run lists every broken row with its script.
  for (const Case& c : cases) EXPECT_EQ(Lex(c.script), c.expected) << Utf8(c.script);
}

// Lines run over the whole script, columns restart with each command; tab
// is one column, CR none; strings and comments move the count like any text.
TEST(LexerTest, EveryTokenKeepsItsLineAndColumn) {
  const std::u16string script =
      u"SELECT a,\tb -- first\r\n"
      u"  FROM t\r\n"
      u"  WHERE c = 'x\r\ny''z' /* two\nlines */ AND d;\tINSERT\r\n"
      u"INTO u VALUES (:p, [q r], 0x10);\n"
      u"\t\tSELECT `w`";
  struct Expected {
    std::string token;
    int32_t line, column;
  };
  // A position is that of the first character, markers included: ":p" starts at column 16 and
  // takes two, so the comma is at 18; "0x10" at 27 takes four, so ")" is at 31. INSERT is at
  // column 2 because the tab after the ";" is column 1 of the new command.
  const std::vector<std::vector<Expected>> commands = {
      {{"w:SELECT", 1, 1},
       {"n:a", 1, 8},
       {",", 1, 9},
       {"n:b", 1, 11},
       {"w:FROM", 2, 3},
       {"n:t", 2, 8},
       {"w:WHERE", 3, 3},
       {"n:c", 3, 9},
       {"n:=", 3, 11},
       {"q:x\r\ny'z", 3, 13},
       {"w:AND", 5, 10},
       {"n:d", 5, 14}},
      {{"w:INSERT", 5, 2},
       {"w:INTO", 6, 1},
       {"n:u", 6, 6},
       {"w:VALUES", 6, 8},
       {"(", 6, 15},
       {"p:p", 6, 16},
       {",", 6, 18},
       {"b:q r", 6, 20},
       {",", 6, 25},
       {"i:16", 6, 27},
       {")", 6, 31}},
      {{"w:SELECT", 7, 3}, {"bq:w", 7, 10}},
  };
  TQLVLexer lexer(script, nullptr);
  for (size_t c = 0; c < commands.size(); ++c) {
    ASSERT_TRUE(lexer.GetNextCommand()) << "command " << c;
    const auto& tokens = lexer.CurrentCommand().Tokens;
    // Stops the test on a wrong count, since the loop below indexes the expected row by the
    // token's number.
    ASSERT_EQ(tokens.size(), commands[c].size()) << "command " << c;
    for (size_t i = 0; i < tokens.size(); ++i) {
      EXPECT_EQ(Render(tokens[i]), commands[c][i].token) << "command " << c << " token " << i;
      EXPECT_EQ(tokens[i].LineNum, commands[c][i].line) << commands[c][i].token;
      EXPECT_EQ(tokens[i].ColumnNum, commands[c][i].column) << commands[c][i].token;
    }
  }
  EXPECT_FALSE(lexer.GetNextCommand());
}

// Each word is written bare in three casings, then quoted, bracketed, back-quoted and, except for
// END-EXEC, as a parameter. The bare forms must be recognized and the others must stay plain text.
TEST(LexerTest, EveryReservedWordInAnyCaseButNotQuoted) {
  for (int32_t i = 0; i < kReservedWordCount; ++i) {
    const auto word = static_cast<TReservedWord>(i);
    const std::u16string upper(GetReservedWordText(word));
    const std::u16string lower = WideLowerCase(upper);
    std::u16string mixed = upper;
    // Lowers the characters at even positions, so SELECT becomes sElEcT.
    for (size_t k = 0; k < mixed.size(); k += 2) mixed[k] = WideCharLower(mixed[k]);
    // The parameter form of END-EXEC splits like the word itself.
    const std::u16string script = upper + u" " + lower + u" " + mixed + u" '" + upper + u"' [" + upper + u"] `" +
                                  upper + u"`" + (word == rwEND_EXEC ? u"" : u" :" + upper);
    TQLVLexer lexer(script, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    const auto& tokens = lexer.CurrentCommand().Tokens;
    // Runs on through all the forms instead of being computed from the form number, because a bare
    // END-EXEC takes three tokens where the other words take one.
    size_t next = 0;
    for (int form = 0; form < 3; ++form) {
      SCOPED_TRACE(Utf8(upper) + " form " + std::to_string(form));
      // ABSOLUTE has a place in the table, yet the lexer hands it out as an ordinary name.
      if (word == rwABSOLUTE) {
        EXPECT_EQ(tokens[next].TokenType, tktString);
        EXPECT_EQ(tokens[next++].ReservedWord, rwNone);
      } else if (word == rwEND_EXEC) {
        // The hyphen always splits it.
        EXPECT_TRUE(IsReservedWord(tokens[next++], rwEND));
        EXPECT_TRUE(IsOperatorToken(tokens[next++], u"-"));
        EXPECT_TRUE(IsReservedWord(tokens[next++], rwEXEC));
      } else {
        EXPECT_TRUE(IsReservedWord(tokens[next], word));
        // Asking for rwNone means "any reserved word". Only this second check steps next, so both
        // look at the same token.
        EXPECT_TRUE(IsReservedWord(tokens[next++], rwNone));
      }
    }
    // Seven tokens for an ordinary word, 3 + 4. END-EXEC gives twelve: nine from its three bare
    // forms and three from the enclosed ones, as its script has no parameter.
    ASSERT_EQ(tokens.size(), next + (word == rwEND_EXEC ? 3 : 4));
    // Carries on from the first enclosed form, where the loop above left next.
    for (; next < tokens.size(); ++next) {
      EXPECT_NE(tokens[next].TokenType, tktReservedWord) << Utf8(upper);
      EXPECT_EQ(tokens[next].ReservedWord, rwNone) << Utf8(upper);
      // The token's ReservedWord equals rwNone here, but the answer is still false: the kind of
      // the token decides, not a match of the two values.
      EXPECT_FALSE(IsReservedWord(tokens[next], rwNone)) << Utf8(upper);
      EXPECT_EQ(tokens[next].Text, upper);
    }
  }
  // Recognition follows the engine's case mapping, beyond ASCII too: the
  // long s upper-cases to S.
  EXPECT_EQ(Lex(u"\u017Felect"), "w:SELECT");
}

// Each row of the data file holds a literal, then either its decimal value or the word "refused"
// followed by the column of the digit that fails.
TEST(LexerTest, HexadecimalLiteralsAgreeWithPython) {
  std::ifstream in(std::string(QLV_TEST_DATA_DIR) + "/expressions/hex_literals.txt");
  // Without this a missing file would simply give no rows to the loop.
  ASSERT_TRUE(in) << "hex_literals.txt missing";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string literal, value, column;
    // The column is used for refused rows only; where a row has none, the failed read leaves it
    // empty and does no harm.
    fields >> literal >> value >> column;
    // Widens byte by byte, which is right only as long as the literals are ASCII.
    const std::u16string script(literal.begin(), literal.end());
    if (value == "refused") {
      // Columns count from 1 and string indexes from 0. A refused row must carry a column, because
      // std::stoul throws on an empty string.
      const char digit = literal[std::stoul(column) - 1];
      EXPECT_EQ(Lex(script), "Invalid numeric symbol '" + std::string(1, digit) + "' at line 1, column " + column +
                                 " - Native error: 30062")
          << literal;
    } else {
      // The value is compared as text, so the file has to write it in plain decimal, as 31 for
      // 0x1F.
      EXPECT_EQ(Lex(script), "i:" + value) << literal;
    }
    ++rows;
  }
  // A file of nothing but comments and empty lines must not pass as agreement.
  EXPECT_GT(rows, 0);
}

TEST(LexerTest, ParameterValuesAreCopiesThatOutliveTheCommand) {
  TQLVSQLParams params;
  // Points at the list's own parameter, so that the test can change it later and see that the
  // tokens do not follow.
  TQLVSQLParam* named = params.AddCreated();
  named->SetName(u"Name");
  named->SetAsInteger(42);

  // Declared outside the inner block because it has to outlive the lexer.
  TToken kept;
  // A weak pointer watches a value without keeping it alive, which shows when its last owner lets
  // go.
  std::weak_ptr<const TQLVSQLParam> dropped;
  {
    TQLVLexer lexer(u"SELECT :name, :'NAME', :missing; SELECT 1", &params);
    ASSERT_TRUE(lexer.GetNextCommand());
    const auto& tokens = lexer.CurrentCommand().Tokens;
    // The tokens are SELECT, a parameter, a comma, a parameter, a comma and a parameter, which
    // puts the parameters at 1, 3 and 5.
    ASSERT_EQ(tokens.size(), 6u);
    for (size_t i : {1u, 3u}) {
      ASSERT_EQ(tokens[i].TokenType, tktParameter);
      ASSERT_NE(tokens[i].ParamValue, nullptr);
      EXPECT_NE(tokens[i].ParamValue.get(), named) << "a copy, not the list's own";
      EXPECT_EQ(tokens[i].ParamValue->AsInteger(), 42);
      // Lookup ignores case, so :'NAME' finds "Name". The value keeps the list's spelling while
      // the token's Text keeps the script's.
      EXPECT_EQ(tokens[i].ParamValue->Name(), u"Name");
    }
    const TToken& missing = tokens[5];
    // With a list at hand, an unknown name still gets a value: a null one of unknown type.
    ASSERT_NE(missing.ParamValue, nullptr);
    EXPECT_TRUE(missing.ParamValue->IsNull());
    EXPECT_EQ(missing.ParamValue->DataType(), bftUnknown);

    named->SetAsInteger(7);
    EXPECT_EQ(tokens[1].ParamValue->AsInteger(), 42) << "taken when the command was read";

    // Copies token 3 out, and the copy shares ownership of its value. Token 5 is left with the
    // lexer alone, so its value can expire below.
    ASSERT_TRUE(lexer.SetCurrentTokenNo(3, kept));
    dropped = tokens[5].ParamValue;
    ASSERT_TRUE(lexer.GetNextCommand());
    EXPECT_TRUE(dropped.expired()) << "the lexer lets go of the previous command's values";
  }
  // The handed-out token stays whole after the next command and the lexer.
  EXPECT_EQ(kept.Text, u"NAME");
  ASSERT_NE(kept.ParamValue, nullptr);
  EXPECT_EQ(kept.ParamValue->AsInteger(), 42);

  TQLVLexer without(u":name", nullptr);
  ASSERT_TRUE(without.GetNextCommand());
  EXPECT_EQ(without.CurrentCommand().Tokens[0].TokenType, tktParameter);
  // Without a list there is no value object at all, so code that reads ParamValue has to allow for
  // a null pointer, unlike the case of :missing above.
  EXPECT_EQ(without.CurrentCommand().Tokens[0].ParamValue, nullptr);
}

// Follows one position through a command of three tokens: reading the command puts it at 0, and a
// step from the last token leaves it at 3, where no token can be read.
TEST(LexerTest, MovingAmongTheTokensOfACommand) {
  TQLVLexer lexer(u"a b c", nullptr);
  TToken token;
  EXPECT_FALSE(lexer.GetCurrentToken(token)) << "no command read yet";
  ASSERT_TRUE(lexer.GetNextCommand());
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.Text, u"a");
  ASSERT_TRUE(lexer.LookNextToken(token));
  EXPECT_EQ(token.Text, u"b");
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0) << "looking does not move";
  ASSERT_TRUE(lexer.GetNextToken(token));
  EXPECT_EQ(token.Text, u"b");
  ASSERT_TRUE(lexer.GetNextToken(token));
  EXPECT_EQ(token.Text, u"c");
  EXPECT_FALSE(lexer.GetNextToken(token));
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 3) << "moves past the last token";
  EXPECT_EQ(token.TokenType, tktNone);
  EXPECT_EQ(token.Text, u"c") << "only the kind is set past the end";
  EXPECT_FALSE(lexer.GetCurrentToken(token));

  // Being past the end is not final: a valid number brings the position back.
  ASSERT_TRUE(lexer.SetCurrentTokenNo(1, token));
  EXPECT_EQ(token.Text, u"b");
  // Valid numbers run from 0 to 2 here; one below and one above are refused.
  EXPECT_FALSE(lexer.SetCurrentTokenNo(-1, token));
  EXPECT_FALSE(lexer.SetCurrentTokenNo(3, token));

  // Cutting the command also puts the position back to the first token.
  lexer.SetNumTokensInCurrentCommand(2);
  EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
  EXPECT_EQ(lexer.CurrentCommand().NumTokens(), 2);
  // Growing from 2 to 4 fills up with blank tokens. Moving to one succeeds although its kind is
  // tktNone, so the returned bool, not the kind, tells whether a token exists.
  lexer.SetNumTokensInCurrentCommand(4);
  ASSERT_TRUE(lexer.SetCurrentTokenNo(3, token));
  EXPECT_EQ(token.TokenType, tktNone);
  EXPECT_TRUE(token.Text.empty());

  // The statements that rewrite their command in place.
  TSQLCommand& command = lexer.MutableCurrentCommand();
  command.Tokens[0].Text = u"z";
  // The position is a plain field that the rewriting code sets itself; it still stood at 3 from
  // the move above.
  command.CurrentTokenNo = 0;
  ASSERT_TRUE(lexer.GetCurrentToken(token));
  EXPECT_EQ(token.Text, u"z");
  EXPECT_FALSE(lexer.GetNextCommand());
  // Reaching the end empties the current command, so the old tokens cannot be taken for new ones.
  EXPECT_EQ(lexer.CurrentCommand().NumTokens(), 0);
}

// NOT counts only with LIKE behind it, so the check looks one token ahead. A quoted '=' counts as
// the operator, but a bracketed [AND] is a name.
TEST(LexerTest, BooleanOperatorAtTheCurrentToken) {
  struct Case {
    std::u16string_view script;
    bool expected;
  } cases[] = {
      {u"NOT LIKE", true}, {u"not like 'a'", true}, {u"NOT x", false}, {u"NOT", false},
      {u"AND", true},      {u"BETWEEN", true},      {u"IN", true},     {u"IS", true},
      {u"LIKE", true},     {u"OR", true},           {u">", true},      {u"<", true},
      {u"=", true},        {u"==", true},           {u"<>", true},     {u"!=", true},
      {u">=", true},       {u"<=", true},           {u"'='", true},    {u"+", false},
      {u"x", false},       {u"SELECT", false},      {u"[AND]", false}, {u"<<", false},
  };
  for (const Case& c : cases) {
    TQLVLexer lexer(c.script, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    EXPECT_EQ(lexer.QLVIsBoooleanOperator(), c.expected) << Utf8(c.script);
  }
  TQLVLexer lexer(u"a", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  TToken token;
  // Steps off the only token. The call returns false, which is expected here and not checked.
  lexer.GetNextToken(token);
  EXPECT_FALSE(lexer.QLVIsBoooleanOperator()) << "no current token";
}

// The rows number the tokens of this script from 0. An operator is a name token as well (row 4),
// and back quotes count as quoted while brackets do not (rows 7 and 6). Only '' is an empty quoted
// string, `` is not, and IsOperatorToken wants the bare "<".
TEST(LexerTest, TokenKindTests) {
  TQLVLexer lexer(u"x '' `` 'a' < '<' [<] `<` SELECT [SELECT] 1", nullptr);
  ASSERT_TRUE(lexer.GetNextCommand());
  const auto& t = lexer.CurrentCommand().Tokens;
  ASSERT_EQ(t.size(), 11u);
  struct Row {
    size_t token;
    bool name, quoted, emptyQuoted, lessOperator;
  } rows[] = {
      {0, true, false, false, false}, {1, true, true, true, false},     {2, true, true, false, false},
      {3, true, true, false, false},  {4, true, false, false, true},    {5, true, true, false, false},
      {6, true, false, false, false}, {7, true, true, false, false},    {8, false, false, false, false},
      {9, true, false, false, false}, {10, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Render(t[r.token]));
    EXPECT_EQ(IsNameToken(t[r.token]), r.name);
    EXPECT_EQ(IsQuotedStringToken(t[r.token]), r.quoted);
    EXPECT_EQ(IsEmptyQuotedString(t[r.token]), r.emptyQuoted);
    EXPECT_EQ(IsOperatorToken(t[r.token], u"<"), r.lessOperator);
  }
  EXPECT_TRUE(IsReservedWord(t[8], rwSELECT));
  EXPECT_TRUE(IsReservedWord(t[8], rwNone));
  EXPECT_FALSE(IsReservedWord(t[8], rwFROM));
  // Token 9 reads SELECT too, but the brackets make it a name.
  EXPECT_FALSE(IsReservedWord(t[9], rwNone));

  for (char16_t c : {u'\t', u'\r', u'\n', u' '}) EXPECT_TRUE(IsBlankChar(c)) << int(c);
  // Form feed, vertical tab, NUL and the wider Unicode spaces are not blanks, so they do not
  // separate names.
  for (char16_t c : {u'\f', u'\v', u'\0', u'\u00A0', u'\u3000', u'x'}) EXPECT_FALSE(IsBlankChar(c)) << int(c);
}

// A marker makes the whole text be rebuilt from its tokens: comments go, 0x1F turns into 31,
// quoted text comes back in double quotes with inner ones doubled, and each command ends in " ; ".
// The numbers start at 0 and run on across commands, so the second statement of a script does not
// reuse Param0.
TEST(LexerTest, ReplaceQuestionMarkParams) {
  struct Case {
    std::u16string_view sql;
    std::u16string_view expected;
  } cases[] = {
      {u"SELECT * FROM t WHERE a = ? AND b = ?", u"SELECT * FROM t WHERE a = :QLV_MS_Param0 AND b = :QLV_MS_Param1 ; "},
      {u"UPDATE t SET a = ?; DELETE FROM t WHERE b = ?",
       u"UPDATE t SET a = :QLV_MS_Param0 ; DELETE FROM t WHERE b = :QLV_MS_Param1 ; "},
      {u"SELECT 'it''s', 'say \"hi\"', `b``q`, [x]]y], :p, :'my p', :`a``b`, 0x1F FROM t -- note\nWHERE a=?",
       u"SELECT \"it's\" , \"say \"\"hi\"\"\" , `b``q` , [x]]y] , :p , :`my p` , :`a``b` , 31 FROM t WHERE a = "
       u":QLV_MS_Param0 ; "},
      // Only a "?" of its own is a marker, but any "?" rebuilds the text.
      {u"SELECT a=?b, '?'", u"SELECT a = ?b , \"?\" ; "},
      // Empty commands are passed over; named parameters stay readable as
      // names beside the numbered ones.
      {u"SELECT ?;;SELECT ?", u"SELECT :QLV_MS_Param0 ; SELECT :QLV_MS_Param1 ; "},
      {u"; -- c\n;SELECT ?, :p, :_q1, :`1a`;", u"SELECT :QLV_MS_Param0 , :p , :_q1 , :`1a` ; "},
      // Without a "?" the text comes back as it was.
      {u"SELECT  1 -- note\n;;x /* 0x1F", u"SELECT  1 -- note\n;;x /* 0x1F"},
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8(ReplaceQuestionMarkParams(c.sql)), Utf8(c.expected)) << Utf8(c.sql);
  // Rebuilding has to read the tokens, so the lexer's error for the open parenthesis reaches the
  // caller.
  EXPECT_EQ(test::CodeOf([] { ReplaceQuestionMarkParams(u"SELECT ? FROM (t"); }), 30059);
}

// Capture from StartSaveScript after the first command through StopSaveScript
// after the next: the text from the capture start through the character at
// the position reached, a ";" there bringing the character after it, and a
// final CR its LF.
TEST(LexerTest, ScriptCaptureReturnsTheTextOfTheCommand) {
  // In "A;SELECT 1;;" followed by CR, LF and X, the position reached is the second ";". It brings
  // the CR after it, and the CR brings its LF, so X stays out.
  struct Case {
    std::u16string_view script;
    int commandsBefore, commandsInside;
    std::u16string_view expected;
  } cases[] = {
      {u"A; SELECT 1; B", 1, 1, u"SELECT 1; "},
      {u"A; SELECT 1", 1, 1, u"SELECT 1"},
      {u"A;\r\nSELECT 1;\r\nB", 1, 1, u"SELECT 1;\r\n"},
      {u"A;SELECT 1;;X", 1, 1, u"SELECT 1;;X"},
      {u"A;SELECT 1;;\r\nX", 1, 1, u"SELECT 1;;\r\n"},
      {u"  SELECT 1;", 0, 1, u"SELECT 1;"},
      {u"  A; B; C", 0, 2, u"A; B; "},
      // At the end of the script, and with a start skipped past the position.
      {u"A;", 1, 1, u""},
      {u"A;;  ;", 1, 0, u""},
      {u"A;\r", 1, 0, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.script));
    TQLVLexer lexer(c.script, nullptr);
    for (int i = 0; i < c.commandsBefore; ++i) ASSERT_TRUE(lexer.GetNextCommand());
    // The start skips blanks, which is why "  SELECT 1;" comes back without its leading two.
    lexer.StartSaveScript();
    EXPECT_TRUE(lexer.SaveScript());
    for (int i = 0; i < c.commandsInside; ++i) {
      // The result is not checked because the row "A;" has no command left to read.
      lexer.GetNextCommand();
      lexer.StartSaveScript();  // ignored while a capture runs
    }
    // For "  A; B; C" the text still begins with A after two commands; had the second
    // StartSaveScript taken effect, "A; " would be lost.
    EXPECT_EQ(Utf8(lexer.StopSaveScript(true)), Utf8(c.expected));
    EXPECT_FALSE(lexer.SaveScript());
    EXPECT_EQ(lexer.StopSaveScript(true), u"") << "no capture runs";
  }
  TQLVLexer lexer(u"A; B", nullptr);
  lexer.GetNextCommand();
  lexer.StartSaveScript();
  lexer.GetNextCommand();
  // Passing false throws the text away but ends the capture all the same.
  EXPECT_EQ(lexer.StopSaveScript(false), u"");
  EXPECT_FALSE(lexer.SaveScript());
}

// A failed command leaves nothing behind, and reading on goes forward from
// the failing character, counting lines on.
TEST(LexerTest, ReadingOnAfterAnError) {
  TQLVLexer lexer(u"SELECT 12g\nFROM t; (x", nullptr);
  EXPECT_EQ(test::CodeOf([&] { lexer.GetNextCommand(); }), 30062);
  EXPECT_EQ(lexer.CurrentCommand().NumTokens(), 0);
  ASSERT_TRUE(lexer.GetNextCommand());
  ASSERT_EQ(lexer.CurrentCommand().NumTokens(), 3);
  EXPECT_EQ(lexer.CurrentCommand().Tokens[1].LineNum, 2);
  EXPECT_EQ(test::ExpectCode(30059, [&] { lexer.GetNextCommand(); }),
            "Missing symbol ')' at line 2, column 2 - Native error: 30059");
  // The failure used up the rest of the script, so a loop that catches errors and reads on comes
  // to an end.
  EXPECT_FALSE(lexer.GetNextCommand());
}

TEST(LexerTest, RunCheckAcceptsTheEdgeCases) {
  // The fuzz tests rest on the run check; it must pass what is right.
  for (std::u16string_view script :
       {u"SELECT a,\tb\r\n FROM t; x = :p", u"f(a;b) /* c */ 'x''y' [a]]b] 0x1F", u"a)", u"12g; x", u"x = :"}) {
    // Scripts with lexer errors, such as "a)" and "12g; x", belong here as well: failing in the
    // right place is correct behavior and must leave failure empty.
    const auto report = testing::CheckLexerRun(script);
    EXPECT_EQ(report.failure, "") << Utf8(script);
    EXPECT_EQ(testing::CheckQuestionMarkRewrite(script), "") << Utf8(script);
  }
}

}  // namespace
}  // namespace qlv
