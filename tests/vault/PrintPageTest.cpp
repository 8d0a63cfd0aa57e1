/*
 * Pins down how a print page is put together. PrintTable turns rows into an HTML table for one of
 * four variants, PrintPlaceholders combines that table with title, header and date texts,
 * TemplateLines cuts a template into lines, FillPlaceholders puts the four texts into those lines
 * in place, and PrintPageText joins the lines again. The tables and templates are compared with
 * text written by hand, except for the random templates, which are checked against a second
 * computation of the same replacing rule.
 */
#include "app/vault/PrintPage.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "gui/GuiTestSupport.h"

namespace qlv::vault {
namespace {

// More heads than some variants print: Short takes three, Detailed five, Passwords four and
// Categories two. The tables below therefore also show that surplus heads are dropped without a
// trace.
const QStringList kPageHeads{"H1", "H2", "H3", "H4", "H5"};
// Five values per entry. Short prints the first three and leaves out u and t; Detailed puts those
// two into a second table row.
const std::vector<TPrintRow> kPageRows{{"d1", "e1", "c1", "u1", "t1"}, {"d2", "e2", "c2", "u2", "t2"}};

// The tables written out by hand, line by line: what a reader of the
// printed page's source finds.
TEST(PrintPageTest, EachListWritesItsTableTextExactly) {
  // The variants differ in small ways that count here: Short quotes the border value and closes
  // body and table on one line, the others do neither. Detailed writes three table rows per entry,
  // the last one holding the rules that separate it from the next.
  struct {
    TPrintVariant Variant;
    std::vector<TPrintRow> Rows;
    QString Expected;
  } cases[] = {
      {TPrintVariant::Short, kPageRows,
       "<table border=\"0\">\r\n  <thead>\r\n    <tr>\r\n      <th>H1</th><th>H2</th><th>H3</th>\r\n    </tr>\r\n"
       "  </thead>\r\n  <tbody>\r\n"
       "    <tr>\r\n      <td>d1</td><td>e1</td><td>c1</td>\r\n    </tr>\r\n"
       "    <tr>\r\n      <td>d2</td><td>e2</td><td>c2</td>\r\n    </tr>\r\n"
       "  </tbody></table>"},
      {TPrintVariant::Detailed,
       {kPageRows[0]},
       "<table border=0>\r\n  <thead>\r\n    <tr>\r\n      <th>H1</th><th>H2</th><th>H3</th>\r\n    </tr>\r\n"
       "    <tr>\r\n      <th>H4</th><th>H5</th>\r\n    </tr>\r\n  </thead>\r\n  <tbody>\r\n"
       "    <tr>\r\n      <td>d1</td><td>e1</td><td>c1</td>\r\n    </tr>\r\n"
       "    <tr>\r\n      <td>u1</td><td>t1</td>\r\n    </tr>\r\n"
       "    <tr>\r\n      <td><hr></td><td><hr></td><td><hr></td>\r\n    </tr>\r\n"
       "  </tbody>\r\n</table>"},
      {TPrintVariant::Passwords,
       {{"d1", "e1", "c1", "p1"}},
       "<table border=0>\r\n  <thead>\r\n    <tr>\r\n      <th>H1</th><th>H2</th><th>H3</th><th>H4</th>\r\n"
       "    </tr>\r\n  </thead>\r\n  <tbody>\r\n"
       "    <tr>\r\n      <td>d1</td><td>e1</td><td>c1</td><td>p1</td>\r\n    </tr>\r\n"
       "  </tbody>\r\n</table>"},
      {TPrintVariant::Categories,
       {{"n1", "x1"}, {"n2", "x2"}},
       "<table border=0>\r\n  <th>H1</th><th>H2</th>\r\n"
       "  <tr>\r\n    <td>n1</td><td>x1</td>\r\n  </tr>\r\n"
       "  <tr>\r\n    <td>n2</td><td>x2</td>\r\n  </tr>\r\n"
       "</table>"},
      // Without rows only the closing part.
      {TPrintVariant::Short, {}, "  </tbody></table>"},
      {TPrintVariant::Detailed, {}, "  </tbody>\r\n</table>"},
      {TPrintVariant::Passwords, {}, "  </tbody>\r\n</table>"},
      {TPrintVariant::Categories, {}, "</table>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PrintTable(c.Variant, kPageHeads, c.Rows), c.Expected) << static_cast<int>(c.Variant);
}

TEST(PrintPageTest, ValuesAreEscapedOneRowPerEntryAndShortRowsGetEmptyCells) {
  // The second entry has one value for three columns, so two cells have to be filled up empty.
  const std::vector<TPrintRow> rows{{"<b>x</b> & Co", "\"q\" 'a'", "<script>alert(1)</script>"}, {"plain"}};
  // The heads need escaping as much as the values. The apostrophe in the first row stays as it is,
  // because only the angle brackets, the ampersand and the double quote are turned into entities.
  const QString table = PrintTable(TPrintVariant::Short, {"<th>", "&", "c"}, rows);
  EXPECT_TRUE(
      table.contains("<td>&lt;b&gt;x&lt;/b&gt; &amp; Co</td><td>&quot;q&quot; 'a'</td>"
                     "<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"))
      << table.toStdString();
  EXPECT_TRUE(table.contains("<th>&lt;th&gt;</th><th>&amp;</th>"));
  EXPECT_TRUE(table.contains("<td>plain</td><td></td><td></td>"));
  EXPECT_FALSE(table.contains("<b>"));
  EXPECT_FALSE(table.contains("<script"));
  EXPECT_EQ(table.count("<tr>"), 3);  // the heads and one per entry
}

TEST(PrintPageTest, TemplateLinesSplitAtEveryLineBreak) {
  struct {
    // A hex escape takes in all hex digits that follow it, so a letter from a to f right after the
    // byte-order mark would become part of the escape. The texts below go on with x or r for that
    // reason.
    QByteArray Text;
    QStringList Lines;
  } cases[] = {
      {"", {}},
      {"\xEF\xBB\xBF", {}},
      {"\n", {""}},
      {"a", {"a"}},
      {"a\r\nb\nc\rd\r\n", {"a", "b", "c", "d"}},
      {"\xEF\xBB\xBFx\r\n\r\ny", {"x", "", "y"}},
      {"\xC3\xA4rger\n", {QString::fromUtf8("\xC3\xA4rger")}},
  };
  // A break ends a line and does not start another: one lone break gives one empty line, while a
  // break after the last text adds nothing. CR LF counts as one break, and a leading byte-order
  // mark is dropped, so a text of nothing else has no lines.
  for (const auto& c : cases) EXPECT_EQ(TemplateLines(c.Text), c.Lines) << c.Text.toStdString();
}

// The placeholders are looked for one after the other, one per line at
// most, each in its exact spelling.
TEST(PrintPageTest, PlaceholdersAreReplacedStrictlyInOrder) {
  // The order is title, header, date, table, which is also the order of the search. With the date
  // line before the header line, the date is passed over while the header is looked for; after the
  // header no date follows, so the table placeholder stays unfilled too.
  const TPrintPlaceholders texts{"T", "H", "D", "<table/>"};
  struct {
    const char* What;
    QStringList Template, Expected;
  } cases[] = {
      {"in order",
       {"<title>###@@@title</title>", "<h2>###@@@header</h2>", "x ###@@@date y", "###@@@table", "end"},
       {"<title>T</title>", "<h2>H</h2>", "x D y", "<table/>", "end"}},
      {"date before the header",
       {"###@@@title", "###@@@date", "###@@@header", "###@@@table"},
       {"T", "###@@@date", "H", "###@@@table"}},
      {"no table placeholder", {"###@@@title", "###@@@header", "###@@@date", "x"}, {"T", "H", "D", "x"}},
      {"repeated on one line and on the next",
       {"###@@@title ###@@@title", "###@@@title", "###@@@header", "###@@@date", "###@@@table", "###@@@table"},
       {"T ###@@@title", "###@@@title", "H", "D", "<table/>", "###@@@table"}},
      {"two on one line",
       {"###@@@title ###@@@header", "###@@@header", "###@@@date ###@@@table", "###@@@table"},
       {"T ###@@@header", "H", "D ###@@@table", "<table/>"}},
      {"split over two lines", {"###@@@ti", "tle", "###@@@header"}, {"###@@@ti", "tle", "###@@@header"}},
      {"another case is not found", {"###@@@TITLE", "###@@@header"}, {"###@@@TITLE", "###@@@header"}},
      {"but found exactly, the first in any case goes", {"###@@@Title ###@@@title"}, {"T ###@@@title"}},
  };
  for (const auto& c : cases) {
    // FillPlaceholders changes the list it is given, so each case works on a copy.
    QStringList lines = c.Template;
    FillPlaceholders(lines, texts);
    EXPECT_EQ(lines, c.Expected) << c.What;
  }
  // A replaced value is not looked at again, whatever it holds.
  QStringList lines{"###@@@title", "###@@@header"};
  FillPlaceholders(lines, {"###@@@header", "H", "D", "X"});
  EXPECT_EQ(lines, (QStringList{"###@@@header", "H"}));
}

TEST(PrintPageTest, TheListWithPasswordsWarnsInRedUnderItsHeader) {
  // Answers the message's key with an ampersand added, so one comparison shows both which message
  // was used and that it was escaped.
  const auto message = [](const char* key) { return QString::fromLatin1(key) + "&"; };
  const QDateTime now(QDate(2027, 1, 31), QTime(13, 14, 15));
  const TPrintPlaceholders pw = PrintPlaceholders(TPrintVariant::Passwords, {}, now, message);
  EXPECT_EQ(pw.Title, "MsgPrintPrintPW1&amp;");
  // The breaks and the font tag are markup and stay unescaped; the two message texts inside them
  // are escaped one by one.
  EXPECT_EQ(pw.Header, "MsgPrintPrintPW2&amp;<br><br>\r\n<font color=\"#FF0000\">MsgPrintPrintPW3&amp;</font>\r\n");
  EXPECT_EQ(pw.Date, "MsgPrintPrintPW4&amp; " + PrintDateText(now).toHtmlEscaped());
  // No rows were given, so the table is just its closing part.
  EXPECT_EQ(pw.Table, "  </tbody>\r\n</table>");
  const TPrintPlaceholders cat = PrintPlaceholders(TPrintVariant::Categories, {{"n", "d"}}, now, message);
  EXPECT_EQ(cat.Header, "MsgPrintPrintCat2&amp;");
  EXPECT_TRUE(cat.Table.contains("<th>MsgPrintPrintCat4&amp;</th><th>MsgPrintPrintCat5&amp;</th>"))
      << cat.Table.toStdString();
  // The three entry lists share one routine name; only the category list has its own. The names
  // are C strings, so their characters are compared, not their addresses.
  for (TPrintVariant v : {TPrintVariant::Short, TPrintVariant::Detailed, TPrintVariant::Passwords})
    EXPECT_STREQ(PrintKeys(v).Routine, "actPrintExecute");
  EXPECT_STREQ(PrintKeys(TPrintVariant::Categories).Routine, "actPrintCatExecute");
}

TEST(PrintPageTest, StoredDatesReadAsTheLocaleWritesThem) {
  // 46418 is 2027-01-31 (days since 1899-12-30); a quarter day is 06:00.
  const QString midnight = PrintDateText(46418.0);
  // Only the fraction decides whether a time is written: 46418.0 gives the bare date, 46418.25 the
  // same date, a blank and the time.
  const QString morning = PrintDateText(46418.25);
  const QString date = QLocale::system().toString(QDate(2027, 1, 31), QLocale::ShortFormat);
  EXPECT_EQ(midnight, date);
  EXPECT_TRUE(morning.startsWith(date + " ")) << morning.toStdString();
  // The leading zero is optional because locales differ in whether they write it.
  EXPECT_TRUE(morning.contains(QRegularExpression("0?6:00:00"))) << morning.toStdString();
  EXPECT_FALSE(morning.contains("UTC"));
  // Values that name no date give an empty text instead of a wrong one: not a number, far too
  // large, and about 2.7 million years back.
  EXPECT_EQ(PrintDateText(std::numeric_limits<double>::quiet_NaN()), "");
  EXPECT_EQ(PrintDateText(1e300), "");
  EXPECT_EQ(PrintDateText(-1e9), "");
}

// Templates pieced together from placeholders, their pieces, line breaks,
// a byte-order mark and bytes that are no UTF-8: whatever the template,
// its lines stay as many, and each line is changed only where it holds
// the placeholder expected next, which it takes.
TEST(PrintPageTest, AnyTemplateKeepsItsLinesAndGetsEachPlaceholderOnceInOrder) {
  const QByteArray pieces[] = {
      "###@@@title", "###@@@header", "###@@@date", "###@@@table",  "###@@@",   "TITLE", "title", "\r\n",
      "\n",          "\r",           "x ",         "\xEF\xBB\xBF", "\xFF\xFE", "\xC3",  "<p>",   "&"};
  const TPrintPlaceholders texts{"[T]", "[H]", "[D]", "[X]"};
  // The seed is fixed and the generator's sequence is laid down by the C++ standard, so a failing
  // template comes up again in the next run.
  std::mt19937 random(20261215);
  for (int round = 0; round < 3000; ++round) {
    QByteArray text;
    const int count = static_cast<int>(random() % 24);
    for (int i = 0; i < count; ++i) text += pieces[random() % std::size(pieces)];
    const QStringList before = TemplateLines(text);
    QStringList after = before;
    FillPlaceholders(after, texts);
    // Stops the test at a different count, since the loop below reads both lists with the same
    // index.
    ASSERT_EQ(after.size(), before.size()) << text.toStdString();
    // The index of the placeholder expected next. It moves on only after a line that held it, so a
    // line uses up one placeholder at most.
    int next = 0;
    const QString marks[] = {"[T]", "[H]", "[D]", "[X]"};
    for (qsizetype i = 0; i < before.size(); ++i) {
      const QString placeholder =
          next < 4 ? QString("###@@@") + QStringList{"title", "header", "date", "table"}[next] : QString();
      // The check for 4 is needed: the placeholder is then empty, an empty text is found in every
      // line, and marks has no fifth element.
      if (next == 4 || !before[i].contains(placeholder)) {
        ASSERT_EQ(after[i], before[i]) << text.toStdString();
        continue;
      }
      QString expected = before[i];
      // The exact spelling decides whether the line is changed, but the first match in any case is
      // what gets replaced. For "###@@@TITLE ###@@@title" that is the one in capitals; both have
      // the same length, so the size fits.
      expected.replace(before[i].indexOf(placeholder, 0, Qt::CaseInsensitive), placeholder.size(), marks[next]);
      ASSERT_EQ(after[i], expected) << text.toStdString();
      ++next;
    }
  }
}

TEST(PrintPageTest, APageEndsEveryLineWithCRLF) {
  // The empty line in the middle becomes a bare CR LF, and the last line gets its break as well; a
  // page without lines stays empty.
  EXPECT_EQ(PrintPageText({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(PrintPageText({}), "");
}

}  // namespace
}  // namespace qlv::vault
