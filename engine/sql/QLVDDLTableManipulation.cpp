/*
 * Parses columns, keys and the table comment into the object's own fields, then copies these into
 * a table component. The methods share one cursor, Token: a clause starts on the current token and
 * normally leaves the cursor just after itself, though some column options stop on their last
 * token and ParseColumn advances for them. Options that are written set a flag, and AssignFieldDef
 * copies flagged values only. Key columns gather in PrimaryKeyFields and UniqueFields;
 * CreateTargetTable adds only field definitions, so the indexes need separate calls to
 * AddPrimaryIndexDef and AddUniqueIndexDefs.
 */
#include "engine/sql/QLVDDLTableManipulation.h"

#include <charconv>
#include <limits>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/base/QLVStringRoutines.h"
#include "engine/compression/QLVCompression.h"
#include "engine/components/QLVAdvFieldDefs.h"
#include "engine/components/QLVTable.h"
#include "engine/expressions/QLVExprParser.h"
#include "engine/expressions/QLVExprParserMessages.h"
#include "engine/expressions/QLVExpression.h"
#include "engine/sql/QLVDDLMessages.h"
#include "engine/sql/QLVDDLSupport.h"
#include "engine/sql/QLVSQLMessages.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// The kinds a column's type may be written as.
constexpr TTokenMask kTypeWord =
    TokenMask({tktString, tktBracketedString, tktBackQuotedString, tktReservedWord});

// ParseFieldType demands "(n)" after these types, so leaving the length out raises 30233. For
// other types a "(" is not read as a length.
bool IsSized(TQLVAdvancedFieldType type) {
  switch (type) {
    case aftChar:
    case aftString:
    case aftWideChar:
    case aftWideString:
    case aftBytes:
    case aftVarBytes:
      return true;
    default:
      return false;
  }
}

// This is a range test, so the counter types must stay together in the enumeration, with
// aftAutoInc first and aftAutoIncCardinal last.
bool IsAutoinc(TQLVAdvancedFieldType type) { return type >= aftAutoInc && type <= aftAutoIncCardinal; }

// The counter type AUTOINC(type) names; aftUnknown for none.
TQLVAdvancedFieldType AutoincTypeOf(TQLVAdvancedFieldType type) {
  switch (type) {
    case aftShortint:
      return aftAutoIncShortint;
    case aftSmallint:
      return aftAutoIncSmallint;
    case aftInteger:
      return aftAutoInc;
    case aftLargeint:
      return aftAutoIncLargeint;
    case aftByte:
      return aftAutoIncByte;
    case aftWord:
      return aftAutoIncWord;
    case aftCardinal:
      return aftAutoIncCardinal;
    default:
      // A type that is already a counter type stands for itself; the rest have no counter, and the
      // caller raises 30295 on aftUnknown.
      return IsAutoinc(type) ? type : aftUnknown;
  }
}

void AppendName(std::u16string& list, const std::u16string& name) {
  // The comma goes in only before a second or later name, so A then B gives "A,B" and a list
  // without names stays empty.
  if (!list.empty()) list += u',';
  list += name;
}

}  // namespace

TQLVDDLTableManipulation::TQLVDDLTableManipulation(TQLVLexer* lexer, const TQLVSQLDatabaseParams& databaseParams,
                                                   TQLVStoredFunction* storedFunction)
    : TQLVSQLCommand(lexer, databaseParams, storedFunction) {}

// Defined here because the header only forward-declares TQLVForeignKeyDefs, and unique_ptr needs
// the complete type to delete it.
TQLVDDLTableManipulation::~TQLVDDLTableManipulation() = default;

void TQLVDDLTableManipulation::Parse() { CheckStatementEnd(); }

void TQLVDDLTableManipulation::CheckStatementEnd() {
  if (ReadCurrentToken()) RaiseAtToken(30246, msg::SUnexpectedToken);
}

void TQLVDDLTableManipulation::GoBackTo(int32_t tokenNo) { LLex->SetCurrentTokenNo(tokenNo, Token); }

void TQLVDDLTableManipulation::Assign(const TQLVSQLCommand* source) {
  TQLVSQLCommand::Assign(source);
  // The cast is unchecked: `source` must be a TQLVDDLTableManipulation or a class derived from it.
  const auto& from = static_cast<const TQLVDDLTableManipulation&>(*source);
  if (from.FForeignKeyDefs != nullptr) {
    // The foreign keys are copied into an object this command owns, so the two commands never
    // share one. An existing object is reused.
    if (FForeignKeyDefs == nullptr) FForeignKeyDefs = std::make_unique<TQLVForeignKeyDefs>();
    FForeignKeyDefs->Assign(*from.FForeignKeyDefs);
  } else {
    // Without the reset, keys from an earlier parse or assignment would survive a copy from a
    // source that has none.
    FForeignKeyDefs.reset();
  }
  SQLFieldDefs.Assign(from.SQLFieldDefs);
  PrimaryIndexName = from.PrimaryIndexName;
  PrimaryKeyFields = from.PrimaryKeyFields;
  UniqueFields = from.UniqueFields;
  bLeftParethesis = from.bLeftParethesis;
  FComment = from.FComment;
}

// ---------------------------------------------------------------- columns

void TQLVDDLTableManipulation::ParseColumnList() {
  if (!bLeftParethesis && Token.TokenType != tktLeftParenthesis) RaiseTokenExpected(30226, "(", Token);
  bool first = true;
  for (;;) {
    if (!ReadCurrentToken()) return;
    if (Token.TokenType == tktRightParenthesis) {
      ReadNextToken();
      return;
    }
    // The cursor stands on "(" or "," here, so it must move on to the item. The one exception is
    // the first item when the caller has already read the "(": that item is the current token, and
    // advancing would skip it.
    if (!first || !bLeftParethesis) ExpectNextToken(kNameOrWordTokens, 30227, msg::SFieldNameExpected);
    first = false;
    // Both methods put the cursor back when CONSTRAINT leads to something else, so the second can
    // start from the same token as the first. If both decline, the token is taken as a column
    // name.
    if (ParsePrimaryKeyConstraint() || ParseForeignKeyConstraint()) {
      // A constraint ends its item: nothing may trail it.
      if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
        RaiseAtToken(30229, msg::SRightParenOrCommaExpected);
      continue;
    }
    ParseColumn();
  }
}

void TQLVDDLTableManipulation::ParseColumn() {
  // `def` refers to the new entry in SQLFieldDefs, so everything parsed below is written straight
  // into the list.
  TSQLFieldDef& def = SQLFieldDefs.AddCreated();
  def.FieldName = Token.Text;
  // The type has to be parsed before the options, because ParseDefault casts its value to the
  // column's type.
  ExpectNextToken(kTypeWord, 30228, msg::SFieldTypeExpected);
  ParseFieldType(def);
  while (ReadCurrentToken() && Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma) {
    // Most clauses end on their last token; the others on the one after.
    bool endsOnLastToken = true;
    // ReservedWord is consulted only for reserved-word tokens. Other tokens count as rwNone and
    // end in the error of the default branch.
    switch (Token.TokenType == tktReservedWord ? Token.ReservedWord : rwNone) {
      case rwCONSTRAINT:
      case rwNOT:
      case rwNULL:
        endsOnLastToken = ParseNullability(def);
        break;
      case rwBLOBBLOCKSIZE:
        def.BlobBlockSize = static_cast<int32_t>(
            ParseInteger(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
        def.newBlobBlockSize = true;
        break;
      case rwBLOBCOMPRESSIONMODE:
        // The range check comes before the narrowing cast: 256 raises 30291, where the cast alone
        // would turn it into 0.
        def.BlobCompressionMode = static_cast<uint8_t>(ParseInteger(0, 255));
        def.newBlobCompressionMode = true;
        break;
      case rwBLOBCOMPRESSIONALGORITHM:
        ParseBlobCompressionAlgorithm(def);
        break;
      case rwDEFAULT:
        ParseDefault(def);
        endsOnLastToken = false;
        break;
      case rwMINVALUE:
      case rwNOMINVALUE:
        ParseMinMaxValue(def, false);
        endsOnLastToken = false;
        break;
      case rwMAXVALUE:
      case rwNOMAXVALUE:
        ParseMinMaxValue(def, true);
        endsOnLastToken = false;
        break;
      case rwPRIMARY:
        ParseColumnPrimaryKey(def);
        endsOnLastToken = false;
        break;
      case rwUNIQUE:
        ParseColumnUnique(def);
        endsOnLastToken = false;
        break;
      default:
        // A misspelt option must not pass silently (a INTEGER UNIQE would
        // make no index).
        RaiseAtToken(30229, msg::SRightParenOrCommaExpected);
    }
    // Moves from an option's last token to the next option, "," or ")". Doing this after a clause
    // that has already advanced would skip a token, which is why those clear the flag.
    if (endsOnLastToken) ExpectNextToken(0, 30161, {});
  }
}

void TQLVDDLTableManipulation::ParseFieldType(TSQLFieldDef& def) {
  // GUID is matched by its text, in upper or lower case, and becomes a Char column of length 38.
  // No length is read after it.
  if (Token.TokenType != tktReservedWord && WideUpperCase(Token.Text) == u"GUID") {
    def.FieldType = aftChar;
    def.newFieldType = true;
    def.Length = 38;
    def.newLength = true;
    ReadNextToken();
    return;
  }
  if (IsReservedWord(Token, rwDECIMAL) || IsReservedWord(Token, rwNUMERIC)) {
    ParseDecimalType(def);
    return;
  }
  // DECIMAL and NUMERIC have returned by now, since their type depends on the precision and scale
  // and not on the name alone.
  const TQLVAdvancedFieldType type = SQLTypeNameToFieldType(WideToAnsi(Token.Text));
  if (type == aftUnknown) RaiseQLV(30232, msg::SUnknownFieldType, {Token.Text, Token.LineNum, Token.ColumnNum});
  def.FieldType = type;
  def.newFieldType = true;
  if (IsSized(type)) {
    ExpectNextToken(TokenMask({tktLeftParenthesis}), 30233, msg::SLeftParenExpected);
    ExpectNextToken(TokenMask({tktInt}), 30235, msg::SDecimalConstantExpected);
    int64_t length = 0;
    // The limit is tested on the 64-bit value, before the cast to the 32-bit Length. 2147483648
    // therefore raises instead of becoming negative.
    if (!TokenToInt64(Token, length) || length > std::numeric_limits<int32_t>::max())
      RaiseAtToken(30235, msg::SDecimalConstantExpected);
    def.Length = static_cast<int32_t>(length);
    def.newLength = true;
    ExpectNextToken(TokenMask({tktRightParenthesis}), 30236, msg::SRightParenOrCommaExpected);
    ReadNextToken();
  } else if (IsAutoinc(type)) {
    ParseAutoincOptions(def);
  } else {
    ReadNextToken();
  }
}

void TQLVDDLTableManipulation::ParseDecimalType(TSQLFieldDef& def) {
  def.newFieldType = true;
  // Length is set to 0 and flagged, so AssignFieldDef writes a size of 0 into the component's
  // field.
  def.Length = 0;
  def.newLength = true;
  ReadNextToken();
  // Without a parenthesis the column is a plain Integer, and the cursor already stands on the
  // token after the type.
  if (Token.TokenType != tktLeftParenthesis) {
    def.FieldType = aftInteger;
    return;
  }
  int64_t precision = 0;
  int64_t scale = 0;
  ExpectNextToken(TokenMask({tktInt}), 12517, msg::SSizeExpected);
  if (!TokenToInt64(Token, precision)) RaiseAtToken(12517, msg::SSizeExpected);
  ExpectNextToken(0, 30161, {});
  if (Token.TokenType == tktComma) {
    ExpectNextToken(TokenMask({tktInt}), 12519, msg::SSizeExpected);
    if (!TokenToInt64(Token, scale)) RaiseAtToken(12519, msg::SSizeExpected);
    ExpectNextToken(TokenMask({tktRightParenthesis}), 12520, msg::SRightParenExpected);
  } else if (Token.TokenType != tktRightParenthesis) {
    RaiseTokenExpected(12518, ", or )", Token);
  }
  ReadNextToken();
  // Any scale above 0 gives Extended, whatever the precision. Otherwise the smallest integer type
  // that holds the digits is picked: 2 digits reach 99 and fit Shortint (127), 4 reach 9999 and
  // fit Smallint (32767), 9 reach 999999999 and fit Integer (2147483647). DECIMAL(10) thus becomes
  // Largeint.
  if (scale > 0)
    def.FieldType = aftExtended;
  else if (precision <= 2)
    def.FieldType = aftShortint;
  else if (precision <= 4)
    def.FieldType = aftSmallint;
  else if (precision <= 9)
    def.FieldType = aftInteger;
  else
    def.FieldType = aftLargeint;
}

void TQLVDDLTableManipulation::ParseAutoincOptions(TSQLFieldDef& def) {
  ReadNextToken();
  // The options are optional: after a bare AUTOINC the cursor is already on the next token, and no
  // option flag is set.
  if (Token.TokenType != tktLeftParenthesis) return;
  // Raising at the end of the command also guarantees that the loop below ends when the ")" is
  // absent.
  auto advance = [&] {
    if (!ReadNextToken()) RaiseQLV(30290, msg::SUnexpectedEndOfCommand, {Token.LineNum, Token.ColumnNum});
  };
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (;;) {
    advance();
    if (Token.TokenType == tktRightParenthesis) break;
    // Commas between options may be left out, so "INITIALVALUE 5, INCREMENT 2" and "INITIALVALUE 5
    // INCREMENT 2" give the same result.
    if (Token.TokenType == tktComma) advance();
    switch (Token.TokenType == tktReservedWord ? Token.ReservedWord : rwNone) {
      case rwINCREMENT:
        def.AutoincIncrement = ParseInteger(kMin, kMax);
        def.newAutoincIncrement = true;
        break;
      case rwINITIALVALUE:
        def.AutoincLastValue = ParseInteger(kMin, kMax);
        def.newAutoincLastValue = true;
        break;
      case rwMINVALUE:
        def.AutoincMinValue = ParseInteger(kMin, kMax);
        def.newAutoincMinValue = true;
        break;
      case rwNOMINVALUE:
        // NOMINVALUE is stored as an explicit 0 with its flag set, so it replaces the component's
        // own minimum and does not leave it alone.
        def.AutoincMinValue = 0;
        def.newAutoincMinValue = true;
        break;
      case rwMAXVALUE:
        def.AutoincMaxValue = ParseInteger(kMin, kMax);
        def.newAutoincMaxValue = true;
        break;
      case rwNOMAXVALUE:
        // The absent upper limit is stored as the largest 64-bit value, again with its flag set.
        def.AutoincMaxValue = kMax;
        def.newAutoincMaxValue = true;
        break;
      case rwCYCLED:
      case rwNOCYCLED:
        // One flag serves both words: NOCYCLED is recorded as an explicit False, which differs
        // from writing neither.
        def.AutoincCycled = Token.ReservedWord == rwCYCLED;
        def.newAutoincCycled = true;
        break;
      default:
        // Only plain AUTOINC takes the counter's type.
        if (def.FieldType != aftAutoInc) RaiseAtToken(30294, msg::SUnexpectedToken);
        // AUTOINC(SMALLINT), for example, turns the plain counter into aftAutoIncSmallint. After
        // that change a second type word fails the test above and raises 30294.
        def.FieldType = AutoincTypeOf(SQLTypeNameToFieldType(WideToAnsi(Token.Text)));
        if (def.FieldType == aftUnknown)
          RaiseQLV(30295, msg::SUnsupportedAutoincType, {Token.Text, Token.LineNum, Token.ColumnNum});
    }
  }
  ReadNextToken();
}

int64_t TQLVDDLTableManipulation::ParseInteger(int64_t min, int64_t max) {
  ExpectNextToken(TokenMask({tktInt}), 30292, msg::SIntegerExpected);
  int64_t value = 0;
  // A number too large for 64 bits makes TokenToInt64 return False, so it gets the same 30291 as
  // one outside the caller's range. The cursor stays on the number.
  if (!TokenToInt64(Token, value) || value < min || value > max) RaiseAtToken(30291, msg::SIntegerExpected);
  return value;
}

bool TQLVDDLTableManipulation::ParseNullability(TSQLFieldDef& def) {
  if (IsReservedWord(Token, rwCONSTRAINT)) {
    ExpectNextToken(kNameOrWordTokens, 30229, msg::SRightParenOrCommaExpected);
    // The name is optional, so "CONSTRAINT NOT NULL" works as well as "CONSTRAINT c NOT NULL". A
    // NOT or NULL straight after CONSTRAINT is read as the clause and not as a name.
    if (!IsReservedWord(Token, rwNOT) && !IsReservedWord(Token, rwNULL)) {
      // The constraint's name; the clause after it is read by the caller.
      ExpectNextToken(0, 30161, {});
      // In "CONSTRAINT c UNIQUE" the cursor is now on UNIQUE. False keeps ParseColumn from
      // advancing, so its loop handles that word next; the name c is dropped.
      if (!IsReservedWord(Token, rwNOT) && !IsReservedWord(Token, rwNULL)) return false;
    }
  }
  if (IsReservedWord(Token, rwNOT)) {
    ExpectNextToken(TokenMask({tktReservedWord}), 30237, msg::SNullExpectedForNotNull);
    if (!IsReservedWord(Token, rwNULL)) RaiseAtToken(2011, msg::SNullExpectedForNotNull);
    def.Required = true;
  } else {
    def.Required = false;
  }
  def.newRequired = true;
  return true;
}

void TQLVDDLTableManipulation::ParseDefault(TSQLFieldDef& def) {
  // The flag doubles as the record of an earlier DEFAULT, so even a second DEFAULT NULL raises.
  if (def.newDefaultValue) RaiseQLV(30299, msg::SDefaultDeclaredTwice, {def.FieldName});
  ExpectNextToken(0, 30161, {});
  def.newDefaultValue = true;
  if (IsReservedWord(Token, rwNULL)) {
    // The flag is already set, so a NULL default is passed on as a cleared value and not treated
    // as a missing clause.
    def.DefaultValue.Clear();
    ReadNextToken();
    return;
  }
  // The default is the value at parse time, not an expression kept.
  TQLVExpression expression(FDatabaseParams.Session, LParams, nullptr, this, LStoredFunction);
  expression.SetDatabaseParams(GetInMemory(), GetDatabaseName(), GetSessionName());
  expression.SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
  expression.ParseForValueExpression(*LLex);
  // The expression has read its tokens through the lexer, so Token is loaded again before
  // ParseColumn or an error message uses it.
  ReadCurrentToken();
  const TQLVVariant* value = expression.GetValue(true);
  if (value == nullptr) RaiseAtToken(50572, msg::SExpressionExpected);
  def.DefaultValue.Assign(value, true);
  // The stored default has the column's base type and not the expression's, so an integer literal
  // for a string column is kept as a string.
  def.DefaultValue.Cast(AdvancedToBaseFieldType(def.FieldType));
}

void TQLVDDLTableManipulation::ParseMinMaxValue(TSQLFieldDef& def, bool isMax) {
  TQLVVariant& value = isMax ? def.MaxValue : def.MinValue;
  (isMax ? def.newMaxValue : def.newMinValue) = true;
  // NOMINVALUE and NOMAXVALUE leave the value cleared with its flag set, so AssignFieldDef
  // overwrites whatever limit the component's field had.
  value.Clear();
  if (IsReservedWord(Token, isMax ? rwNOMAXVALUE : rwNOMINVALUE)) {
    ReadNextToken();
    return;
  }
  ExpectNextToken(0, 30161, {});
  value.SetAsString(WideToAnsi(Token.Text));
  // The limit is read as text and kept as a 64-bit integer, whatever the column's type.
  value.Cast(bftSignedInt64);
  ReadNextToken();
}

void TQLVDDLTableManipulation::ParseColumnPrimaryKey(TSQLFieldDef& def) {
  ReadNextToken();
  if (IsReservedWord(Token, rwKEY)) ReadNextToken();
  TQLVIndexField field{def.FieldName};
  ParseKeyColumnOrder(field);
  def.PrimaryKey = true;
  def.newPrimaryKey = true;
  // Key columns add up across the list: "A INTEGER PRIMARY KEY, B INTEGER PRIMARY KEY DESC" gives
  // one index over A and B, not two. The index is built from this list, as AssignFieldDef does not
  // copy the PrimaryKey flag.
  PrimaryKeyFields.push_back(field);
}

void TQLVDDLTableManipulation::ParseColumnUnique(TSQLFieldDef& def) {
  def.Unique = true;
  def.newUnique = true;
  // Each UNIQUE column gets an index of its own, unlike primary key columns, which share one.
  UniqueFields.push_back(def.FieldName);
  ReadNextToken();
}

void TQLVDDLTableManipulation::ParseBlobCompressionAlgorithm(TSQLFieldDef& def) {
  ExpectNextToken(0, 30161, {});
  // The cursor stays on the algorithm's name, which lets the error quote it and leaves the advance
  // to ParseColumn.
  const uint8_t algorithm = StrToCompressionAlgorithm(WideToAnsi(Token.Text));
  // PPMI has a name but no coder: a column of it could store no BLOB.
  if (algorithm > caPPM) RaiseAtToken(50571, msg::SUnsupportedCompressionAlgorithm);
  def.BlobCompressionAlgorithm = static_cast<TCompressionAlgorithm>(algorithm);
  def.newBlobCompressionAlgorithm = true;
}

// Words may follow in any order and number, and the last of a pair wins: "A ASC DESC NOCASE" sets
// both desc and nocase. With no such word the field and the cursor stay unchanged.
void TQLVDDLTableManipulation::ParseKeyColumnOrder(TQLVIndexField& field) {
  while (ApplyKeyOrderWord(Token, field)) ReadNextToken();
}

// ---------------------------------------------------------------- table clauses

bool TQLVDDLTableManipulation::ParseTableComment() {
  if (!IsReservedWord(Token, rwCOMMENT)) return false;
  ExpectNextToken(kNameOrWordTokens, 11963, msg::STableCommentExpected);
  // COMMENT NULL stores an empty text, so Comment() gives the same result as when no COMMENT was
  // written.
  FComment = IsReservedWord(Token, rwNULL) ? std::u16string() : Token.Text;
  ReadNextToken();
  return true;
}

bool TQLVDDLTableManipulation::ParsePrimaryKeyConstraint() {
  // Remembered because finding out what CONSTRAINT introduces takes up to two tokens of reading
  // ahead.
  const int32_t start = LLex->GetCurrentTokenNo();
  std::u16string name;
  if (IsReservedWord(Token, rwCONSTRAINT)) {
    // "CONSTRAINT PRIMARY KEY" has no name, so PRIMARY must not be taken for one.
    if (ReadNextToken() && !IsReservedWord(Token, rwPRIMARY)) {
      name = Token.Text;
      ReadNextToken();
    }
    if (!IsReservedWord(Token, rwPRIMARY)) {
      GoBackTo(start);
      return false;
    }
  }
  if (!IsReservedWord(Token, rwPRIMARY)) return false;
  ReadNextToken();
  if (IsReservedWord(Token, rwKEY)) ReadNextToken();
  // A name here replaces one given after CONSTRAINT: "CONSTRAINT x PRIMARY KEY y (A)" names the
  // index y. At the end of the command nothing is taken as a name, and the next check raises
  // 30327.
  if (Token.TokenType != tktLeftParenthesis && Token.TokenType != tktNone) {
    name = Token.Text;
    ReadNextToken();
  }
  if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(30327, msg::SLeftParenExpected);
  do {
    // Moves off "(" on the first pass and off "," on later ones, so a trailing comma or an empty
    // pair of parentheses raises 30244.
    ExpectNextToken(kNameOrWordTokens, 30244, msg::SFieldNameExpected);
    TQLVIndexField field{Token.Text};
    ReadNextToken();
    ParseKeyColumnOrder(field);
    PrimaryKeyFields.push_back(field);
    if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
      RaiseAtToken(30245, msg::SRightParenOrCommaExpected);
  } while (Token.TokenType == tktComma);
  ReadNextToken();
  // An unnamed key leaves PrimaryIndexName alone; if it is still empty, AddPrimaryIndexDef makes
  // up a name from the columns.
  if (!name.empty()) PrimaryIndexName = name;
  return true;
}

bool TQLVDDLTableManipulation::ParseForeignKeyConstraint() {
  const int32_t start = LLex->GetCurrentTokenNo();
  std::u16string name;
  if (IsReservedWord(Token, rwCONSTRAINT)) {
    // As with the primary key, FOREIGN straight after CONSTRAINT is the clause itself and not a
    // name.
    if (ReadNextToken() && !IsReservedWord(Token, rwFOREIGN)) {
      name = Token.Text;
      ReadNextToken();
    }
    // A CONSTRAINT before anything but a key is no item of the list.
    if (!IsReservedWord(Token, rwFOREIGN)) {
      GoBackTo(start);
      return false;
    }
  }
  if (!IsReservedWord(Token, rwFOREIGN)) return false;
  ReadNextToken();
  if (!IsReservedWord(Token, rwKEY)) RaiseTokenExpected(11467, "KEY", Token);
  ReadNextToken();
  // The collection exists only once a foreign key has been met, so ForeignKeyDefs() returns null
  // for a statement without one.
  if (FForeignKeyDefs == nullptr) FForeignKeyDefs = std::make_unique<TQLVForeignKeyDefs>();
  TQLVForeignKeyDef& def = FForeignKeyDefs->AddForeignKeyDef();
  def.Name = name;
  if (Token.TokenType != tktLeftParenthesis && Token.TokenType != tktNone) {
    // The name after KEY takes precedence over the one after CONSTRAINT stored just above.
    def.Name = Token.Text;
    ReadNextToken();
  }
  if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(11468, msg::SLeftParenExpected);
  do {
    ExpectNextToken(kNameTokens, 11469, msg::SFieldNameExpected);
    // Columns are kept in one string with ";" between them: (A, B) is stored as "A;B".
    if (!def.Columns.empty()) def.Columns += u';';
    def.Columns += Token.Text;
    ExpectNextToken(TokenMask({tktComma, tktRightParenthesis}), 11470, msg::SRightParenOrCommaExpected);
  } while (Token.TokenType == tktComma);
  ReadNextToken();
  if (!IsReservedWord(Token, rwREFERENCES)) RaiseTokenExpected(11477, "REFERENCES", Token);
  ExpectNextToken(kNameTokens, 11478, msg::STableNameExpected);
  def.ReferencedTableName = Token.Text;
  ReadNextToken();
  // MATCH and ON are optional. When absent, the definition keeps the match type and actions it was
  // created with.
  if (IsReservedWord(Token, rwMATCH)) {
    ReadNextToken();
    if (IsReservedWord(Token, rwFULL))
      def.MatchType = fkmtFull;
    else if (IsReservedWord(Token, rwPARTIAL))
      def.MatchType = fkmtPartial;
    else
      RaiseTokenExpected(11471, "FULL or PARTIAL", Token);
    ReadNextToken();
  }
  if (IsReservedWord(Token, rwON)) {
    ReadNextToken();
    // Remembers which event came first, so the second ON can be held to the other one.
    const bool onDelete = IsReservedWord(Token, rwDELETE);
    if (!onDelete && !IsReservedWord(Token, rwUPDATE)) RaiseTokenExpected(11472, "UPDATE or DELETE", Token);
    ReadNextToken();
    ParseReferentialAction(def, onDelete);
    if (IsReservedWord(Token, rwON)) {
      ReadNextToken();
      // DELETE and UPDATE may come in either order but not twice: "ON DELETE CASCADE ON DELETE"
      // raises 11473.
      if (!IsReservedWord(Token, onDelete ? rwUPDATE : rwDELETE))
        RaiseTokenExpected(11473, "UPDATE or DELETE", Token);
      ReadNextToken();
      ParseReferentialAction(def, !onDelete);
    }
  }
  return true;
}

// Starts on the action's first word and ends on the token after its last, so the caller can test
// for a second ON at once.
void TQLVDDLTableManipulation::ParseReferentialAction(TQLVForeignKeyDef& def, bool onDelete) {
  TQLVForeignKeyAction action = fkaDefault;
  if (IsReservedWord(Token, rwCASCADE)) {
    action = fkaCascade;
  } else if (IsReservedWord(Token, rwSET)) {
    // SET and NO are only half an action, so a second word is required: SET NULL, SET DEFAULT or
    // NO ACTION.
    ReadNextToken();
    if (IsReservedWord(Token, rwNULL))
      action = fkaSetNull;
    else if (IsReservedWord(Token, rwDEFAULT))
      action = fkaSetDefault;
    else
      RaiseTokenExpected(11474, "NULL or DEFAULT", Token);
  } else if (IsReservedWord(Token, rwNO)) {
    ReadNextToken();
    if (!IsReservedWord(Token, rwACTION)) RaiseTokenExpected(11475, "ACTION", Token);
    action = fkaNoAction;
  } else {
    RaiseTokenExpected(11476, "CASCADE or SET or NO", Token);
  }
  (onDelete ? def.DeleteAction : def.UpdateAction) = action;
  ReadNextToken();
}

// ---------------------------------------------------------------- the component

std::unique_ptr<TQLVTable> TQLVDDLTableManipulation::CreateTargetTable() {
  std::unique_ptr<TQLVTable> table = TQLVSQLCommand::CreateTargetTable();
  // Any definitions the base's component brings must go before the loop, or the written columns
  // would be added to them.
  table->ClearDefinitions();
  for (int32_t i = 0; i < SQLFieldDefs.GetCount(); ++i)
    AssignFieldDef(table->AdvFieldDefs().AddFieldDef(), SQLFieldDefs.GetDef(i));
  return table;
}

void TQLVDDLTableManipulation::AssignFieldDef(TQLVAdvFieldDef& target, const TSQLFieldDef& source) {
  // The name has no flag and is copied unconditionally. Each later line leaves the target's own
  // value in place when the statement did not write that property.
  target.Name = source.FieldName;
  if (source.newFieldType) target.DataType = source.FieldType;
  if (source.newLength) target.Size = source.Length;
  if (source.newRequired) target.Required = source.Required;
  if (source.newAutoincIncrement) target.AutoincIncrement = source.AutoincIncrement;
  if (source.newAutoincLastValue) target.AutoincInitialValue = source.AutoincLastValue;
  if (source.newAutoincMinValue) target.AutoincMinValue = source.AutoincMinValue;
  if (source.newAutoincMaxValue) target.AutoincMaxValue = source.AutoincMaxValue;
  if (source.newAutoincCycled) target.AutoincCycled = source.AutoincCycled;
  if (source.newBlobBlockSize) target.BlobBlockSize = source.BlobBlockSize;
  if (source.newBlobCompressionAlgorithm) target.BlobCompressionAlgorithm = source.BlobCompressionAlgorithm;
  if (source.newBlobCompressionMode) target.BlobCompressionMode = source.BlobCompressionMode;
  if (source.newDefaultValue) target.DefaultValue().Assign(&source.DefaultValue, true);
  if (source.newMinValue) target.MinValue().Assign(&source.MinValue, true);
  if (source.newMaxValue) target.MaxValue().Assign(&source.MaxValue, true);
}

void TQLVDDLTableManipulation::AddPrimaryIndexDef(TQLVTable& table) const {
  // An index without columns must not be added, so a statement with no primary key leaves the
  // table as it is.
  if (PrimaryKeyFields.empty()) return;
  std::u16string name = u"C_PK";
  TIndexDef def;
  std::u16string fields, descFields, caseInsFields;
  // PRIMARY KEY (A, B DESC NOCASE) gives the base name "C_PK$A$B" and the fields "A,B", with "B"
  // alone in both the descending and the case-insensitive list. The order of the columns is the
  // order in which they were written.
  for (const TQLVIndexField& field : PrimaryKeyFields) {
    name += u'$';
    name += field.FieldName;
    AppendName(fields, field.FieldName);
    if (field.desc) AppendName(descFields, field.FieldName);
    if (field.nocase) AppendName(caseInsFields, field.FieldName);
  }
  // Only a made-up name is checked against the existing indexes; a name from the statement is used
  // exactly as written.
  def.Name = PrimaryIndexName.empty() ? UniqueIndexName(table.IndexDefs(), WideToAnsi(name))
                                      : WideToAnsi(PrimaryIndexName);
  def.Fields = WideToAnsi(fields);
  def.DescFields = WideToAnsi(descFields);
  def.CaseInsFields = WideToAnsi(caseInsFields);
  def.Options = ixPrimary;
  table.IndexDefs().Add(def);
  // The same definition goes into both lists, so each holds the new index.
  table.RestructureIndexDefs().Add(def);
}

void TQLVDDLTableManipulation::AddUniqueIndexDefs(TQLVTable& table) const {
  for (const std::u16string& field : UniqueFields) {
    TIndexDef def;
    // The previous index was added before this name is drawn, so names made in one call are
    // checked against each other too. Column Email gives the base "C_Unique$Email".
    def.Name = UniqueIndexName(table.IndexDefs(), WideToAnsi(u"C_Unique$" + field));
    def.Fields = WideToAnsi(field);
    def.Options = ixUnique;
    table.IndexDefs().Add(def);
    table.RestructureIndexDefs().Add(def);
  }
}

}  // namespace qlv
