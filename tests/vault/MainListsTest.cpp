/*
 * Runs the SQL statements built for the entry and category lists on a real vault, to show that
 * they keep to one account and follow the chosen order. SetUp fills two accounts and leaves their
 * keys in A and B, which the tests pass to the statement builders. Rows reads a result into text
 * and remembers its column names, so Column must be asked before the next Rows call replaces them.
 * Exec gives the number of rows changed, and Dump prints the vault file through a separate program
 * as an independent view.
 */
#include "app/vault/MainLists.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QProcess>
#include <fstream>

#include "app/vault/DataModule.h"
#include "app/vault/VaultFixture.h"
#include "gui/GuiTestSupport.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

std::u16string U(const QString& s) { return s.toStdU16String(); }

// Two accounts, A ("user1") and B ("user2"), of three categories and ten
// entries each; A's last two entries have no category.
class MainListsTest : public vaulttest::TVaultFolderTest {
 protected:
  // Both accounts must exist before their keys are read; at(0) throws if a name is not found, so
  // no test runs with an empty key.
  void SetUp() override {
    TVaultFolderTest::SetUp();
    MakeVault(Utf8ToWide(PathOf(kVaultFileName)), {2, 3, 10});
    ASSERT_TRUE(FDM.DB_Open(Utf8ToWide(FDir)));
    A = FDM.AccountsNamed(u"user1").at(0).Key;
    B = FDM.AccountsNamed(u"user2").at(0).Key;
    // Values that order differently in every column.
    const auto entries = Rows(*FDM.qryTmp, {u"SELECT PW_KEY FROM PW WHERE OP_KEY = " + QuotedStr(A)});
    for (size_t i = 0; i < entries.size(); ++i) {
      const std::u16string n = Utf8ToWide(std::to_string((i * 7) % 10));
      Exec({u"UPDATE PW SET PW_Desc2 = 'd" + n + u"', PW_URL1 = 'https://" + Utf8ToWide(std::to_string(9 - i)) +
            u".example' WHERE PW_KEY = " + QuotedStr(U(entries[i][0]))});
    }
    // The condition on OP_KEY keeps the change to A, so B's entries keep their categories for the
    // counts in the later tests.
    Exec({u"UPDATE PW SET CA_KEY = NULL WHERE PW_Desc IN ('Entry 9', 'Entry 10') AND OP_KEY = " + QuotedStr(A)});
  }
  void TearDown() override {
    FDM.DB_Close();
    TVaultFolderTest::TearDown();
  }

  // Reads the whole result as trimmed text, with a null as \N to tell it from an empty text. The
  // query is closed before returning, so the same one can serve the next statement, as SetUp does
  // with qryTmp.
  std::vector<QStringList> Rows(TQLVQuery& query, const TSqlLines& lines) {
    OpenSql(query, lines);
    FHeader.clear();
    for (TField* field : query.Fields()) FHeader << QString::fromStdString(field->FieldName());
    std::vector<QStringList> rows;
    for (query.First(); !query.Eof(); query.Next()) {
      QStringList row;
      for (TField* field : query.Fields())
        row << (field->IsNull() ? QString("\\N") : QString::fromStdU16String(field->AsWideString()).trimmed());
      rows.push_back(row);
    }
    query.Close();
    return rows;
  }
  // Returns the number of rows affected; zero is how the tests see that a statement touched
  // nothing.
  int32_t Exec(const TSqlLines& lines) {
    return ExecSql(*FDM.qryTmp, lines);
  }
  // The column `name` of the last rows read.
  int Column(const char* name) const { return static_cast<int>(FHeader.indexOf(name)); }
  // The program reads the file while FDM still has it open, and may take up to two minutes before
  // the wait counts as failed.
  std::string Dump() {
    QProcess dump;
    dump.start(QLV_VAULT_DUMP, {QString::fromStdString(PathOf(kVaultFileName))});
    EXPECT_TRUE(dump.waitForFinished(120000));
    return dump.readAllStandardOutput().toStdString();
  }

  TdmZaDo FDM;
  std::u16string A, B;
  QStringList FHeader;
};

// An empty result means the stored text is refused. Blanks around it and its case are ignored, and
// the grid's own spelling comes back: "  ca_name " gives "CA_Name". The text must be one column
// name as a whole, so "PW_Desc DESC" fails although it starts with one, and CA_KEY passes for the
// category grid alone.
TEST_F(MainListsTest, AStoredOrderIsFollowedOnlyWhenItNamesAColumnOfItsGrid) {
  const struct {
    const char16_t* Stored;
    const char16_t* Entry;
    const char16_t* Category;
  } cases[] = {{u"PW_Desc", u"PW_Desc", u""},
               {u"  ca_name ", u"CA_Name", u"CA_Name"},
               {u"PW_Text", u"", u""},  // the notes cannot order
               {u"CA_KEY", u"", u"CA_KEY"},
               {u"CA_Created", u"", u"CA_Created"},
               {u"PW_Desc; DELETE FROM PW", u"", u""},
               {u"PW_Desc DESC", u"", u""},
               {u"", u"", u""}};
  for (const auto& c : cases) {
    EXPECT_EQ(CheckedSortColumn(c.Stored, EntryGridColumns()), c.Entry) << WideToUtf8(c.Stored);
    EXPECT_EQ(CheckedSortColumn(c.Stored, CategoryGridColumns()), c.Category) << WideToUtf8(c.Stored);
  }
}

TEST_F(MainListsTest, AccountASeesOnlyItsOwnRows) {
  // An empty category stands for all entries, and an empty order is accepted too.
  const auto entries = Rows(*FDM.qryPW, EntryListSql(A, u"", u"", true));
  ASSERT_EQ(entries.size(), 10u);
  const int op = Column("OP_KEY");
  for (const auto& row : entries) EXPECT_EQ(row[op], QString::fromStdU16String(A));
  const auto categories = Rows(*FDM.qryCat2, CategoryListSql(A, 0, false));
  ASSERT_EQ(categories.size(), 3u);
  // Column is asked inside the loop, after Rows has run for this very list, so the position
  // belongs to these rows.
  for (const auto& row : Rows(*FDM.qryCat, CategoryGridSql(A, u"CA_Name", false)))
    EXPECT_EQ(row[Column("OP_KEY")], QString::fromStdU16String(A));

  // One category lists its own entries; those without one only under all,
  // with an empty category column.
  const std::u16string first = U(Rows(*FDM.qryCat2, CategoryListSql(A, 0, false))[0][0]);
  const auto listed = Rows(*FDM.qryPW, EntryListSql(A, first, u"PW_Desc", true));
  EXPECT_EQ(listed.size(), 3u);
  for (const auto& row : listed) EXPECT_EQ(row[Column("CA_Name")], "Category 1");
  int withoutCategory = 0;
  // The position comes from the list read last, the one for a single category, so both entry lists
  // must have the same columns in the same places. The comparison gives 0 or 1, which is added up.
  for (const auto& row : entries) withoutCategory += row[Column("CA_Name")] == "\\N";
  EXPECT_EQ(withoutCategory, 2);
}

TEST_F(MainListsTest, EveryOrderOfTheEntryGridEqualsSQLiteOverTheDumpedRows) {
  const std::string dumpFile = PathOf("dump.txt");
  // One dump serves all orders, since the loop changes no data; the temporary stream has closed
  // the file before the script opens it.
  std::ofstream(dumpFile) << Dump();
  for (const TGridColumn& column : EntryGridColumns()) {
    if (!column.Sortable) continue;
    for (bool ascending : {true, false}) {
      const QString field = QString::fromUtf16(column.Field);
      const auto rows = Rows(*FDM.qryPW, EntryListSql(A, u"", column.Field, ascending));
      const int at = Column(field.toUtf8().constData());
      QStringList ours;
      // Just the ordering column is compared, so entries with equal values may come in either
      // sequence without failing the test.
      for (const auto& row : rows) ours << row[at];
      const QString qualified = field == "CA_Name" ? "c.CA_Name" : "p." + field;
      // The left join keeps A's two entries without a category, whose CA_Name is null; an inner
      // join would return eight rows instead of ten.
      const std::string sql = QString("SELECT %1 FROM PW p LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY "
                                      "WHERE p.OP_KEY = '%2' ORDER BY %1%3")
                                  .arg(qualified, QString::fromStdU16String(A), ascending ? "" : " DESC")
                                  .toStdString();
      const std::string line = "python3 " +
                               vaulttest::ShellQuoted(std::string(QLV_TEST_DATA_DIR) + "/vault/lists_oracle.py") + " " +
                               vaulttest::ShellQuoted(dumpFile) + " " + vaulttest::ShellQuoted(sql);
      FILE* pipe = ::popen(line.c_str(), "r");
      ASSERT_NE(pipe, nullptr);
      std::string out;
      char buffer[4096];
      while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
      // A failing script is reported with its command line here, before its output could look like
      // a wrong order.
      ASSERT_EQ(::pclose(pipe), 0) << line;
      QStringList expected = QString::fromStdString(out).split('\n');
      // The split leaves an empty piece after the last line break: "a\nb\n" gives a, b and an
      // empty text, which would make the lists differ in length.
      expected.removeAll("");
      EXPECT_EQ(ours, expected) << sql;
    }
  }
}

// Each statement pairs A's account key with the key of a row of B. Such a row exists, so the zero
// counts come from the account condition and not from an unknown key.
TEST_F(MainListsTest, StatementsBuiltForAChangeNoRowOfB) {
  const std::u16string bCategory = U(Rows(*FDM.qryCat2, CategoryListSql(B, 0, false))[0][0]);
  const std::u16string bEntry = U(Rows(*FDM.qryPW, EntryListSql(B, u"", u"", true))[0][0]);
  const std::string before = Dump();
  EXPECT_EQ(Exec(DeleteEntrySql(A, bEntry)), 0);
  EXPECT_EQ(Exec(DeleteCategorySql(A, bCategory)), 0);
  EXPECT_EQ(Exec(ReleaseEntriesSql(A, bCategory)), 0);
  EXPECT_EQ(Exec(RenameCategorySql(A, bCategory, u"x")), 0);
  // Comparing the full dumps also catches a change that the counts do not report.
  EXPECT_EQ(Dump(), before);
  EXPECT_TRUE(Rows(*FDM.qryReminder, ReminderSql(A, false)).empty());
  // Built for B they do change B's rows.
  EXPECT_EQ(Exec(ReleaseEntriesSql(B, bCategory)), 4);
  // Releasing the category took away the entries' link to it but not the entries, so this one is
  // still there to delete.
  EXPECT_EQ(Exec(DeleteEntrySql(B, bEntry)), 1);
}

TEST_F(MainListsTest, CategoryNamesAreFoundInAnyCaseWithinTheAccount) {
  EXPECT_EQ(Exec(InsertCategorySql(A, u"k1", u"O'Neil's", u"2026-03-04", false)), 1);
  EXPECT_EQ(Exec(InsertCategorySql(A, u"k2", u"Phones", u"2026-03-04", true)), 1);
  // With the last flag false the name decides, in any case: "CATEGORY 2" finds "Category 2". With
  // it true the name does not matter: "new" finds the category "Phones", because that one was
  // inserted with the flag set. B has no such category, so the same question finds nothing there.
  const struct {
    std::u16string User;
    const char16_t* Name;
    bool Mobile;
    size_t Found;
  } cases[] = {{A, u"o'neil's", false, 1}, {A, u"CATEGORY 2", false, 1}, {B, u"O'Neil's", false, 0},
               {A, u"new", true, 1},       {B, u"new", true, 0},           {A, u"new", false, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(Rows(*FDM.qryTmp, DuplicateCategorySql(c.User, c.Name, c.Mobile)).size(), c.Found)
        << WideToUtf8(c.Name);
  const auto created = Rows(*FDM.qryTmp, {u"SELECT CA_Created FROM Category WHERE CA_KEY = 'k1'"});
  ASSERT_EQ(created.size(), 1u);
  // Only the beginning is compared, so a time after the date does not matter.
  EXPECT_TRUE(created[0][0].startsWith("2026-03-04")) << created[0][0].toStdString();
}

}  // namespace
}  // namespace qlv::vault
