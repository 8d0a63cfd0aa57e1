/*
 * Builds the SQL of the lists and commands as lines of text, which SetSql then gives to a query as
 * one statement. The builders only put text together, except StillHoldsSql, which reads the
 * current record of a query. Values go in as quoted literals; a column name cannot be quoted that
 * way, so a sort column has to pass CheckedSortColumn before it reaches EntryListSql or
 * CategoryGridSql. For a guarded rename, the lines of StillHoldsSql are handed to
 * RenameCategorySql, and the row count from ExecSql tells whether the row still matched.
 */
#include "app/vault/MainLists.h"

#include <QDate>
#include <QString>
#include <stdexcept>
#include <string>

#include "app/vault/DataModule.h"
#include "engine/components/QLVQuery.h"
#include "engine/containers/QLVWideStringList.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

// Only PW_Text is not sortable here, so CheckedSortColumn answers empty for it.
constexpr TGridColumn kEntryColumns[] = {{u"PW_Desc", 250, true},
                                         {u"PW_Desc2", 200, true},
                                         {u"CA_Name", 180, true},
                                         {u"PW_Text", 120, false},
                                         {u"PW_URL1", 200, true}};
// CA_KEY is hidden but sortable, so a stored order by it is accepted.
constexpr TGridColumn kCategoryColumns[] = {
    {u"CA_KEY", 0, true, false}, {u"CA_Name", 454, true}, {u"CA_Created", 166, true}};

// The column goes into the statement as it stands, so it must be a name from the column tables.
// ("PW_Desc", false) gives "ORDER BY PW_Desc DESC".
std::u16string OrderBy(std::u16string_view column, bool ascending) {
  if (column.empty()) return {};
  return u"ORDER BY " + std::u16string(column) + (ascending ? u"" : u" DESC");
}

// `value` as an SQL text whose statement holds no line break: a "?"
// elsewhere in a statement makes the query read its text again line by
// line, which would turn a lone LF or CR inside a literal into CR LF.
std::u16string TextWithoutBreaks(std::u16string_view value) {
  // A value without breaks, the empty one included, stays a single literal; the loop below
  // therefore has at least one break to add and never ends with an empty sum.
  if (value.find_first_of(u"\r\n") == std::u16string_view::npos) return QuotedStr(value);
  std::u16string text;
  size_t start = 0;
  const auto add = [&text](const std::u16string& part) { text += (text.empty() ? u"" : u" + ") + part; };
  // The loop runs one step past the last character, so that the text after the last break is added
  // too. The value a, CR, LF, b becomes ('a' + CHR(13) + CHR(10) + 'b').
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != u'\r' && value[i] != u'\n') continue;
    // Between two adjacent breaks, or before a leading one, there is no text and no empty literal
    // is added.
    if (i > start) add(QuotedStr(value.substr(start, i - start)));
    if (i < value.size()) add(value[i] == u'\r' ? u"CHR(13)" : u"CHR(10)");
    start = i + 1;
  }
  return u"(" + text + u")";
}

// Qt lowers letters beyond ASCII as well, such as "Ä" to "ä".
std::u16string Lower(std::u16string_view s) {
  return QString::fromStdU16String(std::u16string(s)).toLower().toStdU16String();
}

}  // namespace

void SetSql(TQLVQuery& query, const TSqlLines& lines) {
  if (query.Active()) query.Close();
  // The query reads its text at every change: given line by line, it would
  // read a statement cut off in the middle ("?" in a value makes it parse
  // that).
  TQLVWideStringList statement;
  for (const std::u16string& line : lines) statement.Add(line);
  query.SQL().Assign(&statement);
}

void OpenSql(TQLVQuery& query, const TSqlLines& lines) {
  SetSql(query, lines);
  query.Open();
}

int32_t ExecSql(TQLVQuery& query, const TSqlLines& lines) {
  SetSql(query, lines);
  query.ExecSQL();
  // 0 means that no row met the WHERE. For a rename with the StillHoldsSql lines, that is the sign
  // that the category was changed or removed meanwhile.
  return query.RowsAffected();
}

std::span<const TGridColumn> EntryGridColumns() { return kEntryColumns; }
std::span<const TGridColumn> CategoryGridColumns() { return kCategoryColumns; }

// The answer is the table's own constant, never the stored text: " pw_desc " gives "PW_Desc",
// while "PW_Desc DESC" matches no column and gives empty.
std::u16string CheckedSortColumn(std::u16string_view stored, std::span<const TGridColumn> columns) {
  const QString wanted = QString::fromStdU16String(std::u16string(stored)).trimmed();
  for (const TGridColumn& column : columns)
    if (column.Sortable && wanted.compare(QString::fromUtf16(column.Field), Qt::CaseInsensitive) == 0)
      return column.Field;
  return {};
}

TSqlLines CategoryListSql(std::u16string_view user, int32_t order, bool descending) {
  TSqlLines sql{u"SELECT * FROM Category ", u"WHERE OP_KEY = " + QuotedStr(user) + u" "};
  // Order 1 with `descending` gives "ORDER BY CA_Created DESC"; a value such as 2 adds no line at
  // all.
  if (order == 0 || order == 1)
    sql.push_back(std::u16string(order == 0 ? u"ORDER BY CA_Name" : u"ORDER BY CA_Created") +
                  (descending ? u" DESC" : u""));
  return sql;
}

TSqlLines EntryListSql(std::u16string_view user, std::u16string_view category, std::u16string_view sortColumn,
                       bool ascending) {
  // The LEFT JOIN keeps entries without a category, such as those ReleaseEntriesSql leaves behind;
  // their CA_Name is null.
  TSqlLines sql{u"SELECT p.*, c.CA_Name FROM PW p ", u"LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY "};
  if (!category.empty()) {
    sql.push_back(u"WHERE ((p.OP_KEY = " + QuotedStr(user) + u") ");
    sql.push_back(u"AND (p.CA_KEY = " + QuotedStr(category) + u")) ");
  } else {
    sql.push_back(u"WHERE (p.OP_KEY = " + QuotedStr(user) + u") ");
  }
  if (!sortColumn.empty()) sql.push_back(OrderBy(sortColumn, ascending));
  return sql;
}

TSqlLines CategoryGridSql(std::u16string_view user, std::u16string_view sortColumn, bool ascending) {
  TSqlLines sql{u"SELECT * FROM Category ", u"WHERE OP_KEY = " + QuotedStr(user) + u" "};
  if (!sortColumn.empty()) sql.push_back(OrderBy(sortColumn, ascending));
  return sql;
}

// An entry is due from its expiry date less its days of notice: expiring on the 20th with 5 days,
// it appears from the 15th on, and with 0 days on the 20th itself. Entries already past their date
// stay in the list.
TSqlLines ReminderSql(std::u16string_view user, bool withNotice) {
  return {u"SELECT p.*, c.CA_Name FROM PW p ", u"LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY ",
          std::u16string(u"WHERE (((p.PW_Expiration = 1) ") +
              (withNotice ? u"AND (p.PW_RememberExpireDate > 0) " : u"") +
              u"AND ((p.PW_ExpirationDate - p.PW_RememberExpireDate) <= CURRENT_DATE)) ",
          u"AND (p.OP_KEY = " + QuotedStr(user) + u")) ", u"ORDER BY PW_ExpirationDate"};
}

TSqlLines DeleteEntrySql(std::u16string_view user, std::u16string_view entry) {
  return {u"DELETE FROM PW ", u"WHERE (PW_KEY = " + QuotedStr(entry) + u") AND (OP_KEY = " + QuotedStr(user) + u")"};
}

// Touches only the Category table. Entries that still carry the key are dealt with by
// ReleaseEntriesSql, a statement of its own.
TSqlLines DeleteCategorySql(std::u16string_view user, std::u16string_view category) {
  return {u"DELETE FROM Category ",
          u"WHERE (CA_KEY = " + QuotedStr(category) + u") AND (OP_KEY = " + QuotedStr(user) + u")"};
}

TSqlLines ReleaseEntriesSql(std::u16string_view user, std::u16string_view category) {
  return {u"UPDATE PW ", u"SET CA_KEY = NULL ",
          u"WHERE (CA_KEY = " + QuotedStr(category) + u") AND (OP_KEY = " + QuotedStr(user) + u")"};
}

TSqlLines DuplicateCategorySql(std::u16string_view user, std::u16string_view name, bool mobile) {
  // Both sides are compared in lower case, the name lowered here and the column by the database.
  std::u16string test = u"(LOWER(CA_Name) = " + QuotedStr(Lower(name)) + u")";
  // The OR gets its own parentheses, so that the account test added below applies to both halves.
  // Without them, a mobile category of another account would count as a duplicate.
  if (mobile) test = u"(" + test + u" OR (CA_CP = TRUE))";
  return {u"SELECT CA_Name FROM Category ", u"WHERE (" + test + u" AND (OP_KEY = " + QuotedStr(user) + u"))"};
}

TSqlLines InsertCategorySql(std::u16string_view user, std::u16string_view key, std::u16string_view name,
                            std::u16string_view isoDate, bool mobile) {
  // The date travels as text with its format spelled out, so its reading does not hang on a
  // regional setting.
  return {u"INSERT INTO Category ", u"(CA_Name, CA_Created, CA_KEY, CA_CP, OP_KEY) ",
          u"VALUES (" + QuotedStr(name) + u", TODATE(" + QuotedStr(isoDate) + u", 'YYYY-MM-DD'), ",
          QuotedStr(key) + u", ", mobile ? u"TRUE, " : u"FALSE, ", QuotedStr(user) + u")"};
}

TSqlLines RenameCategorySql(std::u16string_view user, std::u16string_view category, std::u16string_view name,
                            const TSqlLines& unchanged) {
  // The WHERE is left open at its end, so the lines of `unchanged`, each beginning with AND,
  // simply narrow it. When there are none, the two keys alone choose the row.
  TSqlLines sql{u"UPDATE Category ", u"SET CA_Name = " + QuotedStr(name) + u" ",
                u"WHERE (CA_KEY = " + QuotedStr(category) + u") ", u"AND (OP_KEY = " + QuotedStr(user) + u") "};
  sql.insert(sql.end(), unchanged.begin(), unchanged.end());
  return sql;
}

TSqlLines CategoryRowSql(std::u16string_view user, std::u16string_view category) {
  return {u"SELECT * FROM Category ",
          u"WHERE (CA_KEY = " + QuotedStr(category) + u") AND (OP_KEY = " + QuotedStr(user) + u")"};
}

TSqlLines StillHoldsSql(TQLVQuery& row, std::span<const char* const> columns) {
  TSqlLines sql;
  for (const char* column : columns) {
    const TField& field = row.FieldByName(column);
    const std::u16string name = Utf8ToWide(column);
    std::u16string test;
    // In SQL a comparison with NULL is never true, so a null column needs IS NULL; with "=" the
    // statement would miss an unchanged row.
    if (field.IsNull()) {
      test = name + u" IS NULL";
    } else {
      switch (field.DataType()) {
        case ftSmallint:
        case ftInteger: test = name + u" = " + Utf8ToWide(std::to_string(field.AsInteger())); break;
        case ftBoolean: test = name + (field.AsBoolean() ? u" = TRUE" : u" = FALSE"); break;
        case ftDate: {
          // Days since 1899-12-30, as dates are stored.
          const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(field.AsDateTime()));
          test = name + u" = TODATE(" + QuotedStr(date.toString(Qt::ISODate).toStdU16String()) + u", 'YYYY-MM-DD')";
          break;
        }
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftFixedWideChar:
        case ftMemo:
        case ftWideMemo: test = name + u" = " + TextWithoutBreaks(field.AsWideString()); break;
        // An unsupported type raises instead of being passed over, as a column left out would let
        // a change in it go unnoticed.
        default: throw std::logic_error("No test for the column " + std::string(column));
      }
    }
    sql.push_back(u"AND (" + test + u") ");
  }
  return sql;
}

}  // namespace qlv::vault
