// The printed lists: a page made from the print template by putting the
// list's title, header, date and table in place of its four placeholders.
// The page is built in memory from plain rows, without any window, and
// never written to a file: the list with passwords would leave them on
// the disk.
#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

namespace qlv::vault {

enum class TPrintVariant {
  Short,       // description, second description, category
  Detailed,    // the same, then web address and notes, then a rule
  Passwords,   // description, second description, category, password
  Categories,  // name, creation date
};

// The language keys of one variant and the routine its error boxes name.
struct TPrintKeys {
  const char* Routine;
  const char* Title;
  const char* Header;
  const char* Warning;  // the red second line of the header; nullptr: none
  const char* Date;
  std::array<const char*, 5> Heads;  // the table's column heads, nullptr after the last
};
const TPrintKeys& PrintKeys(TPrintVariant variant);

// The four texts put in place of the placeholders, as HTML.
struct TPrintPlaceholders {
  QString Title, Header, Date, Table;
};

// One printed row: the variant's columns in the order above, as plain
// text (escaped where the table is built).
using TPrintRow = QStringList;

// The placeholder texts of `variant`: `message` answers a language key's
// text (plain text, escaped here); the date line ends in `now` written by
// `PrintDateText`.
TPrintPlaceholders PrintPlaceholders(TPrintVariant variant, const std::vector<TPrintRow>& rows, const QDateTime& now,
                                     const std::function<QString(const char*)>& message);

// The table of `variant` over `rows`, every value HTML-escaped; without
// rows only its closing part. A row with fewer values than the variant
// prints gets empty cells.
QString PrintTable(TPrintVariant variant, const QStringList& heads, const std::vector<TPrintRow>& rows);

// The template's lines: split at CR LF, LF or CR, a leading byte-order
// mark dropped; an empty text has no line.
QStringList TemplateLines(const QByteArray& templateText);

// Replaces the placeholders "###@@@title", "###@@@header", "###@@@date"
// and "###@@@table" in `lines`, strictly in that order: each line is tested
// for the one placeholder expected next only (exact case); a line holding
// it gets its first occurrence (in any case) replaced, and the next one is
// expected from the next line on. A placeholder that stands before the one
// expected, or a second one on the same line, stays as it is.
void FillPlaceholders(QStringList& lines, const TPrintPlaceholders& texts);

// The page: the filled lines, each ended by CR LF.
QString PrintPageText(const QStringList& lines);

// A date and time as the user's locale writes them: the short date, a
// blank, then the long time without its time zone.
QString PrintDateText(const QDateTime& when);
// A stored date and time (days since 1899-12-30) as text, the time left out
// at midnight; empty for a value no calendar date has.
QString PrintDateText(double dateTime);

}  // namespace qlv::vault
