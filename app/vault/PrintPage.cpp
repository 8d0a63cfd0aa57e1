/*
 * Turns a print template and a list of rows into the text of an HTML page. TemplateLines cuts the
 * template into lines, PrintPlaceholders makes the four texts with the help of PrintTable and
 * PrintDateText, FillPlaceholders puts them into the lines, and PrintPageText joins the result.
 * The variant picks both the language keys and the table layout, so a new variant needs an entry
 * in the key table and a case in each switch of PrintTable. Values are escaped once, at the point
 * where they are put between tags.
 */
#include "app/vault/PrintPage.h"

#include <QLocale>
#include <QRegularExpression>
#include <cmath>

namespace qlv::vault {

namespace {

// FillPlaceholders walks this list by index and pairs it with its own array of values, so the two
// must keep the same order. The order is also the one in which the template has to hold them.
constexpr const char* kPlaceholders[] = {"###@@@title", "###@@@header", "###@@@date", "###@@@table"};

// Indexed by the numeric value of TPrintVariant without a range check, so the entries must stand
// in the order of the enum: Short, Detailed, Passwords, Categories.
const TPrintKeys kKeys[] = {
    {"actPrintExecute",
     "MsgPrintPrint1",
     "MsgPrintPrint2",
     nullptr,
     "MsgPrintPrint3",
     {"MsgPrintPrint4", "MsgPrintPrint5", "MsgPrintPrint6", nullptr, nullptr}},
    {"actPrintExecute",
     "MsgPrintPrintDT1",
     "MsgPrintPrintDT2",
     nullptr,
     "MsgPrintPrintDT3",
     {"MsgPrintPrintDT4", "MsgPrintPrintDT5", "MsgPrintPrintDT6", "MsgPrintPrintDT7", "MsgPrintPrintDT8"}},
    {"actPrintExecute",
     "MsgPrintPrintPW1",
     "MsgPrintPrintPW2",
     "MsgPrintPrintPW3",
     "MsgPrintPrintPW4",
     {"MsgPrintPrintPW5", "MsgPrintPrintPW6", "MsgPrintPrintPW7", "MsgPrintPrintPW8", nullptr}},
    {"actPrintCatExecute",
     "MsgPrintPrintCat1",
     "MsgPrintPrintCat2",
     nullptr,
     "MsgPrintPrintCat3",
     {"MsgPrintPrintCat4", "MsgPrintPrintCat5", nullptr, nullptr, nullptr}},
};

const QString kCRLF = QStringLiteral("\r\n");

// The cells of one table line: "<td>a</td><td>b</td>" over the values
// `first` to `last` of `row`, escaped.
QString Cells(const char* tag, const QStringList& values, qsizetype first, qsizetype last) {
  const QString open = QStringLiteral("<%1>").arg(QLatin1String(tag));
  const QString close = QStringLiteral("</%1>").arg(QLatin1String(tag));
  QString out;
  // `last` is included. An index past the end of `values` still writes a cell, which keeps the
  // columns aligned: the values a and b asked for 0 to 2 give "<td>a</td><td>b</td><td></td>".
  for (qsizetype i = first; i <= last; ++i)
    out += open + (i < values.size() ? values[i].toHtmlEscaped() : QString()) + close;
  return out;
}

}  // namespace

const TPrintKeys& PrintKeys(TPrintVariant variant) { return kKeys[static_cast<int>(variant)]; }

// Works in three passes, each switching on the variant: the head, the rows, the closing tags. What
// the first pass opens has to match what the last one closes, so change them together.
QString PrintTable(TPrintVariant variant, const QStringList& heads, const std::vector<TPrintRow>& rows) {
  QString table;
  if (!rows.empty()) {
    switch (variant) {
      case TPrintVariant::Short:
        table += "<table border=\"0\">" + kCRLF + "  <thead>" + kCRLF + "    <tr>" + kCRLF + "      " +
                 Cells("th", heads, 0, 2) + kCRLF + "    </tr>" + kCRLF + "  </thead>" + kCRLF + "  <tbody>" + kCRLF;
        break;
      case TPrintVariant::Detailed:
        // Two head lines, three columns and then two, in the same split as the two value lines
        // each record gets below.
        table += "<table border=0>" + kCRLF + "  <thead>" + kCRLF + "    <tr>" + kCRLF + "      " +
                 Cells("th", heads, 0, 2) + kCRLF + "    </tr>" + kCRLF + "    <tr>" + kCRLF + "      " +
                 Cells("th", heads, 3, 4) + kCRLF + "    </tr>" + kCRLF + "  </thead>" + kCRLF + "  <tbody>" + kCRLF;
        break;
      case TPrintVariant::Passwords:
        table += "<table border=0>" + kCRLF + "  <thead>" + kCRLF + "    <tr>" + kCRLF + "      " +
                 Cells("th", heads, 0, 3) + kCRLF + "    </tr>" + kCRLF + "  </thead>" + kCRLF + "  <tbody>" + kCRLF;
        break;
      case TPrintVariant::Categories:
        // No thead or tbody is opened here, which is why the closing pass writes just the table's
        // end tag for this variant.
        table += "<table border=0>" + kCRLF + "  " + Cells("th", heads, 0, 1) + kCRLF;
        break;
    }
  }
  for (const TPrintRow& row : rows) {
    switch (variant) {
      case TPrintVariant::Short:
        table += "    <tr>" + kCRLF + "      " + Cells("td", row, 0, 2) + kCRLF + "    </tr>" + kCRLF;
        break;
      case TPrintVariant::Detailed:
        // One record takes three table lines: values 0 to 2, values 3 and 4, then a rule in each
        // of the three columns to set it off from the next record.
        table += "    <tr>" + kCRLF + "      " + Cells("td", row, 0, 2) + kCRLF + "    </tr>" + kCRLF + "    <tr>" +
                 kCRLF + "      " + Cells("td", row, 3, 4) + kCRLF + "    </tr>" + kCRLF + "    <tr>" + kCRLF +
                 "      <td><hr></td><td><hr></td><td><hr></td>" + kCRLF + "    </tr>" + kCRLF;
        break;
      case TPrintVariant::Passwords:
        table += "    <tr>" + kCRLF + "      " + Cells("td", row, 0, 3) + kCRLF + "    </tr>" + kCRLF;
        break;
      case TPrintVariant::Categories:
        table += "  <tr>" + kCRLF + "    " + Cells("td", row, 0, 1) + kCRLF + "  </tr>" + kCRLF;
        break;
    }
  }
  switch (variant) {
    case TPrintVariant::Short: table += "  </tbody></table>"; break;
    case TPrintVariant::Detailed:
    case TPrintVariant::Passwords: table += "  </tbody>" + kCRLF + "</table>"; break;
    case TPrintVariant::Categories: table += "</table>"; break;
  }
  return table;
}

TPrintPlaceholders PrintPlaceholders(TPrintVariant variant, const std::vector<TPrintRow>& rows, const QDateTime& now,
                                     const std::function<QString(const char*)>& message) {
  const TPrintKeys& keys = PrintKeys(variant);
  // The language texts are plain text like the rows: escaped alike.
  const auto text = [&](const char* key) { return message(key).toHtmlEscaped(); };
  TPrintPlaceholders out;
  out.Title = text(keys.Title);
  out.Header = text(keys.Header);
  // The markup is added around the text after escaping; escaping the joined string would print the
  // tags as characters.
  if (keys.Warning != nullptr)
    out.Header += "<br><br>" + kCRLF + "<font color=\"#FF0000\">" + text(keys.Warning) + "</font>" + kCRLF;
  out.Date = text(keys.Date) + " " + PrintDateText(now).toHtmlEscaped();
  // The heads go on unescaped because Cells escapes them; doing it here too would turn "&" into
  // "&amp;amp;". Null keys are skipped, so Short passes three heads and Detailed five.
  QStringList heads;
  for (const char* head : keys.Heads)
    if (head != nullptr) heads << message(head);
  out.Table = PrintTable(variant, heads, rows);
  return out;
}

QStringList TemplateLines(const QByteArray& templateText) {
  QString text = QString::fromUtf8(templateText);
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  QStringList lines;
  if (text.isEmpty()) return lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines << text.mid(start, i - start);
    // Steps over the LF of a CR LF pair so that it counts as one break. In "a\r\nb" the CR at 1
    // ends "a", `i` moves to 2 and the next line starts at 3; otherwise an empty line would come
    // between the two.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A last line without a line break still counts; a final break opens none.
  if (start < text.size()) lines << text.mid(start);
  return lines;
}

void FillPlaceholders(QStringList& lines, const TPrintPlaceholders& texts) {
  // Same order as kPlaceholders; `expected` indexes both.
  const QString* values[] = {&texts.Title, &texts.Header, &texts.Date, &texts.Table};
  size_t expected = 0;
  for (QString& line : lines) {
    if (expected == std::size(kPlaceholders)) break;
    const QLatin1String placeholder(kPlaceholders[expected]);
    if (!line.contains(placeholder, Qt::CaseSensitive)) continue;
    // The exact-case test above has succeeded, so this search finds a position. Ignoring case, it
    // may find an earlier one: in "###@@@TITLE ###@@@title" the first is replaced. The line is not
    // looked at again, so placeholder text inside an inserted value stays as it is.
    line.replace(line.indexOf(placeholder, 0, Qt::CaseInsensitive), placeholder.size(), *values[expected]);
    ++expected;
  }
}

QString PrintPageText(const QStringList& lines) {
  QString page;
  qsizetype size = 0;
  // Each line counts two more characters for its CR LF, so the page is reserved at its full length
  // before anything is appended.
  for (const QString& line : lines) size += line.size() + 2;
  page.reserve(size);
  for (const QString& line : lines) page += line + kCRLF;
  return page;
}

QString PrintDateText(const QDateTime& when) {
  const QLocale locale = QLocale::system();
  // The long time without the zone: the page is read where it is printed.
  static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
  QString timeFormat = locale.timeFormat(QLocale::LongFormat);
  // Takes out a free-standing run of "t" with the blanks around it: "HH:mm:ss t" becomes "HH:mm:ss
  // " and is trimmed below. The single blank put in keeps the neighbours apart when the zone
  // stands in the middle.
  timeFormat.replace(zone, QStringLiteral(" "));
  return locale.toString(when.date(), QLocale::ShortFormat) + " " + locale.toString(when.time(), timeFormat.trimmed());
}

QString PrintDateText(double dateTime) {
  // Beyond about 8,000 years either way no calendar date is meant.
  if (!std::isfinite(dateTime) || std::fabs(dateTime) > 3.0e6) return {};
  // Rounding down leaves a fraction of at least 0, so the milliseconds cannot be negative. 1.5
  // gives day 1 and 43200000 ms, which is 1899-12-31 at 12:00.
  const double days = std::floor(dateTime);
  const auto ms = static_cast<int>(std::llround((dateTime - days) * 86400000.0));
  const QDate date = QDate(1899, 12, 30).addDays(static_cast<qint64>(days));
  // Rounding can lift a fraction just below 1 to 86400000, one past the last millisecond of a day,
  // so that value must not reach QTime.
  if (ms <= 0 || ms >= 86400000) return QLocale::system().toString(date, QLocale::ShortFormat);
  return PrintDateText(QDateTime(date, QTime::fromMSecsSinceStartOfDay(ms)));
}

}  // namespace qlv::vault
