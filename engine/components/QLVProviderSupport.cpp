// The dataset components' answers to a multi-tier provider: statements run
// through a query on the dataset's database, transactions through its
// database component, updates through OnUpdateRecord; the table adds its
// name, keys, order and parameter ranges.
#include <memory>

#include "engine/components/QLVDataSet.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVProviderSupport.h"
#include "engine/components/QLVQuery.h"
#include "engine/components/QLVTable.h"
#include "engine/components/QLVTableSupport.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/expressions/QLVLexer.h"
#include "platform/dataset/QLVParams.h"
#include "platform/os/QLVText.h"

namespace qlv {

namespace {

// Appends one token in source form. The lexer hands over the text without its delimiters, so each
// quoted kind gets them back here.
void WriteToken(const TToken& token, std::u16string& out) {
  switch (token.TokenType) {
    case tktNone: break;
    case tktQuotedString:
      out += u'"';
      for (char16_t c : token.Text) {
        // A quote inside the text is doubled so that it does not end the string: a"b is written as
        // "a""b".
        if (c == u'"') out += u'"';
        out += c;
      }
      out += u'"';
      break;
    case tktBracketedString: out += u'[' + token.Text + u']'; break;
    case tktParameter: out += u':' + token.Text; break;
    case tktBackQuotedString:
      // Written as the name it quotes, not dropped: a lost token would
      // change the statement.
      out += u'`' + token.Text + u'`';
      break;
    case tktAssign: out += u":="; break;
    default: out += token.Text; break;
  }
  // The space keeps neighbouring tokens apart; without it two names in a row would run together.
  out += u' ';
}

bool IsQuoteToken(const TToken& token) { return token.TokenType == tktString && token.Text == u"@"; }

}  // namespace

// Rebuilds the text token by token instead of replacing characters, so an "@" inside a quoted
// string is left alone. The tokens select, @, Name, @, from come out as "select [Name] from ".
std::u16string ConvertProviderStatement(std::u16string_view sql) {
  std::u16string out;
  TQLVLexer lexer(sql, nullptr);
  while (lexer.GetNextCommand()) {
    TToken token;
    for (bool more = lexer.GetCurrentToken(token); more; more = lexer.GetNextToken(token)) {
      if (!IsQuoteToken(token)) {
        WriteToken(token, out);
        continue;
      }
      TToken name;
      if (!lexer.GetNextToken(name)) break;
      out += u'[' + name.Text;
      TToken closing;
      // When the tokens run out after the name, the bracket is still closed before the command
      // ends.
      if (!lexer.GetNextToken(closing)) {
        out += u"] ";
        break;
      }
      out += u"] ";
    }
    out += u";\r\n";
  }
  return out;
}

// ---------------------------------------------------------------- statements

int32_t TQLVDataSet::PSExecuteStatement(const std::string& sql, TParams* params, std::unique_ptr<TDataSet>& resultSet) {
  // Null on entry means the query made below is freed on the way out, after an exception too.
  // Otherwise the caller's old result set is replaced by the query, which the caller then owns.
  const bool ownResult = resultSet == nullptr;
  // The earlier state is put back rather than plainly cleared: inside a transaction begun by
  // PSStartTransaction the flag must stay set after the statement. The query is freed first, while
  // the flag still holds.
  const bool wasSet = DBFlag(kDBFlagProviderTransaction);
  TScopeExit restore([&] {
    if (ownResult) resultSet.reset();
    SetDBFlag(kDBFlagProviderTransaction, wasSet);
  });
  SetDBFlag(kDBFlagProviderTransaction, true);
  auto query = std::make_unique<TQLVQuery>();
  // Stays valid after the move below, which passes on ownership but leaves the object where it is.
  TQLVQuery& q = *query;
  resultSet = std::move(query);
  if (InMemory()) q.SetInMemory(true);
  q.SetDatabaseName(DatabaseName());
  q.SetSessionName(SessionName());
  TQLVWideStringList lines;
  lines.Add(ConvertProviderStatement(AnsiToWide(sql)));
  q.SetSQL(lines);
  if (params != nullptr) {
    TParams& own = q.Params();
    // Counted before the loop, because CreateParam adds to the same list. With two markers in the
    // statement and three given parameters, the first two are filled by position and the third is
    // created under its own name.
    const int32_t found = own.Count();
    for (int32_t i = 0; i < params->Count(); ++i) {
      const TParam& given = params->Items(i);
      // A parameter of the statement keeps its own name: the text names it so.
      TParam& target = i < found ? own.Items(i) : own.CreateParam(given.DataType(), given.Name(), given.ParamType());
      target.SetAsVariant(given.AsVariant());
      target.SetDataType(given.DataType());
    }
  }
  q.ExecSQL();
  // The count is read before the scope guard runs, so it is still available when the guard frees
  // the query.
  return q.RowsAffected();
}

// ---------------------------------------------------------------- transactions

void TQLVDataSet::PSStartTransaction() {
  // Stays set from a successful start until PSEndTransaction; a start that fails takes it back.
  SetDBFlag(kDBFlagProviderTransaction, true);
  try {
    Database()->StartTransaction();
  } catch (...) {
    SetDBFlag(kDBFlagProviderTransaction, false);
    throw;
  }
}

void TQLVDataSet::PSEndTransaction(bool commit) {
  // Runs on every way out, so the flag is also cleared when there is no database or when the
  // commit or rollback raises, and not before that call has ended.
  TScopeExit release([this] { SetDBFlag(kDBFlagProviderTransaction, false); });
  if (Database() == nullptr) return;
  if (commit)
    Database()->Commit(false);
  else
    Database()->Rollback();
}

// Asks the nearest source first: the open cursor's session, then the attached database component,
// then a component the default session finds by name. A closed dataset without a database can thus
// still answer.
bool TQLVDataSet::PSInTransaction() {
  if (Handle() != nullptr) return Handle()->Session() != nullptr && Handle()->Session()->InTransaction();
  if (Database() != nullptr) return Database()->Connected() && Database()->InTransaction();
  TQLVSession* session = DefaultSession();
  TQLVDatabase* database =
      session != nullptr ? session->FindDatabase(DatabaseName(), InMemory(), Temporary(), nullptr) : nullptr;
  return database != nullptr && database->Connected() && database->InTransaction();
}

bool TQLVDataSet::PSUpdateRecord(TUpdateKind updateKind, TDataSet* delta) {
  if (!OnUpdateRecord || delta == nullptr) return false;
  // A handler that leaves the action untouched counts as not having applied the update.
  TUpdateAction action = uaFail;
  OnUpdateRecord(*delta, updateKind, action);
  return action == uaApplied;
}

// ---------------------------------------------------------------- the table's answers

namespace {

// Whether every field of `def` is a field the dataset shows (any, when it
// shows none).
bool FieldsShown(TDataSet& dataSet, const TIndexDef& def) {
  if (dataSet.Fields().empty()) return true;
  for (const std::string& name : SplitFieldNames(def.Fields))
    if (dataSet.FindField(name) == nullptr) return false;
  return true;
}

}  // namespace

// The inherited answer wins when it is not empty. Otherwise the first unique or primary index in
// list order whose fields are shown is taken, so a unique index listed ahead of the primary one is
// the answer.
std::string TQLVTable::PSGetKeyFields() {
  std::string keys = TQLVDataSet::PSGetKeyFields();
  if (!keys.empty() || !Exists()) return keys;
  IndexDefs().Update();
  for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
    const TIndexDef& def = IndexDefs().Items(i);
    if ((def.Options & (ixUnique | ixPrimary)) != 0 && FieldsShown(*this, def)) return def.Fields;
  }
  return {};
}

void TQLVTable::PSSetCommandText(const std::u16string& commandText) {
  if (!commandText.empty()) SetTableName(commandText);
}

std::unique_ptr<TIndexDefs> TQLVTable::PSGetIndexDefs(uint8_t indexTypes) {
  IndexDefs().Update();
  auto defs = std::make_unique<TIndexDefs>();
  for (int32_t i = 0; i < IndexDefs().Count(); ++i) {
    const TIndexDef& def = IndexDefs().Items(i);
    // Zero means no filter; otherwise one shared option bit is enough.
    if (indexTypes == 0 || (def.Options & indexTypes) != 0) defs->Add(def);
  }
  return defs;
}

// Tries the index name, then the index field list, then a primary and last a unique index. Each
// candidate must also pass FieldsShown, so a named index with a hidden field falls through to the
// next rule. The result is a copy owned by the caller, or null when nothing fits.
std::unique_ptr<TIndexDef> TQLVTable::PSGetDefaultOrder() {
  IndexDefs().Update();
  const TIndexDefs& defs = IndexDefs();
  auto fits = [&](auto&& wanted) -> const TIndexDef* {
    for (int32_t i = 0; i < defs.Count(); ++i)
      if (wanted(defs.Items(i)) && FieldsShown(*this, defs.Items(i))) return &defs.Items(i);
    return nullptr;
  };
  const std::string byName = WideToAnsi(IndexName());
  const std::string byFields = WideToAnsi(IndexFieldNames());
  const TIndexDef* found = nullptr;
  if (!byName.empty()) found = fits([&](const TIndexDef& d) { return SameDefName(d.Name, byName); });
  if (found == nullptr && !byFields.empty())
    found = fits([&](const TIndexDef& d) { return SameDefName(d.Fields, byFields); });
  if (found == nullptr) found = fits([](const TIndexDef& d) { return (d.Options & ixPrimary) != 0; });
  if (found == nullptr) found = fits([](const TIndexDef& d) { return (d.Options & ixUnique) != 0; });
  return found != nullptr ? std::make_unique<TIndexDef>(*found) : nullptr;
}

// Turns the parameters into a range whose start and end are equal. A parameter CustNo = 7 fills
// both ends with 7, leaving the records where CustNo is 7; an empty list removes the range
// instead.
void TQLVTable::PSSetParams(TParams& params) {
  if (params.Count() == 0) {
    if (Active()) CancelRange();
    PSReset();
    return;
  }
  Open();
  auto setValues = [&] {
    for (int32_t i = 0; i < params.Count(); ++i) {
      const TParam& param = params.Items(i);
      // An unnamed parameter goes by position to the index field of the same number.
      TField* field = param.Name().empty() ? IndexFields(i) : &FieldByName(param.Name());
      field->SetAsVariant(param.AsVariant());
    }
  };
  SetRangeStart();
  setValues();
  SetRangeEnd();
  // The start and the end are filled separately, so the same values are written again after
  // SetRangeEnd.
  setValues();
  ApplyRange();
  PSReset();
}

}  // namespace qlv
