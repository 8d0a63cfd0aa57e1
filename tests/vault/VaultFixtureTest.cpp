/*
 * Builds fixture vaults in a temporary folder and checks them by two routes: the engine's own
 * field and index definitions, and the text that DumpVault writes, which TableRows and Column take
 * apart. The vaults come from MakeVault in this process or from the fixture tool run as a program.
 * Dumped values are compared with fixed defaults, the oracle script or FixtureSecret. A fixture's
 * three numbers are accounts, categories for each account and entries for each account, and the
 * expected row counts follow from them, plus one for the header.
 */
#include "app/vault/VaultFixture.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include "app/vault/DataModule.h"
#include "app/vault/SecretEncoding.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultDump.h"
#include "app/vault/VaultText.h"
#include "engine/components/QLVTable.h"
#include "platform/dataset/QLVFieldDefs.h"
#include "platform/os/QLVText.h"
#include "support/TestPaths.h"
#include "vault/VaultTestSupport.h"

namespace qlv::vault {
namespace {

using FixtureDumpTest = vaulttest::TVaultFolderTest;

// The dump's lines of table `name`, header first.
std::vector<std::vector<std::string>> TableRows(const std::string& dump, const std::string& name) {
  // Goes through the dump once; a heading line "# name" switches `inside` on for the wanted table
  // and off again for another. A table the dump doesn't have gives an empty result, without even a
  // header.
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(dump);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.starts_with("# ")) {
      inside = line == "# " + name;
      continue;
    }
    if (!inside) continue;
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    // getline reports no cell after a closing tab: "a\tb\t" yields only "a" and "b". The empty
    // third cell is added here; without it the row would be shorter than its header and Column
    // could read past its end.
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

// Finds the name's position in the header, rows[0], and takes the cell at that position in `row`.
// The rows must not be empty and `row` must exist, as neither is checked; row 1 is the first
// record.
std::string Column(const std::vector<std::vector<std::string>>& rows, size_t row, const std::string& name) {
  for (size_t i = 0; i < rows[0].size(); ++i)
    if (rows[0][i] == name) return rows[row][i];
  // ADD_FAILURE marks the test as failed but doesn't leave it, so the caller goes on with an empty
  // string.
  ADD_FAILURE() << "no column " << name;
  return {};
}

std::string Dump(const std::string& path) {
  std::ostringstream out;
  DumpVault(Utf8ToWide(path), out);
  return out.str();
}

TEST_F(FixtureDumpTest, TheShippedVaultHasTheThreeEmptyTables) {
  // The default fixture has no accounts, so each table is expected to dump as its header alone,
  // one row.
  MakeVault(Utf8ToWide(PathOf("v.adb")), {});
  const std::string dump = Dump(PathOf("v.adb"));
  for (const TVaultTable& table : VaultTables()) {
    const auto rows = TableRows(dump, table.Name);
    ASSERT_EQ(rows.size(), 1u) << table.Name;
    ASSERT_EQ(rows[0].size(), table.Columns.size()) << table.Name;
    for (size_t i = 0; i < rows[0].size(); ++i) EXPECT_EQ(rows[0][i], table.Columns[i].Name);
  }
}

// The statements make the columns and indexes the table lists give, in
// both forms.
TEST_F(FixtureDumpTest, TheTablesHaveTheirColumnsAndIndexesInBothForms) {
  for (const TVaultWidths widths : {TVaultWidths::Current, TVaultWidths::Legacy}) {
    const std::string path = PathOf(widths == TVaultWidths::Current ? "now.adb" : "old.adb");
    MakeVault(Utf8ToWide(path), {0, 0, 0, widths});
    TComponent form;
    // The database gets `form` as its owner, which is why it isn't deleted here.
    auto* database = new TQLVDatabase(&form);
    ConfigureVaultDatabase(*database);
    // The tables below find the database by this name. File name and password are set before Open,
    // which needs both.
    database->SetDatabaseName("qlvTables");
    database->SetDatabaseFileName(Utf8ToWide(path));
    SetVaultDatabasePassword(*database);
    database->Open();
    for (const TVaultTable& def : VaultTables(widths)) {
      TQLVTable table;
      table.SetDatabaseName(database->DatabaseName());
      table.SetTableName(Utf8ToWide(def.Name));
      // Update fetches the definitions from the vault itself, so the loops compare what the
      // statements really made with the list, not the list with itself.
      table.FieldDefs().Update();
      table.IndexDefs().Update();
      ASSERT_EQ(table.FieldDefs().Count(), static_cast<int32_t>(def.Columns.size())) << def.Name;
      for (size_t i = 0; i < def.Columns.size(); ++i) {
        const TFieldDef& field = table.FieldDefs().Items(static_cast<int32_t>(i));
        const TVaultColumn& column = def.Columns[i];
        EXPECT_EQ(field.Name, column.Name);
        EXPECT_EQ(field.DataType, column.Type) << column.Name;
        // A size of 0 in the list means that no size is given, so the one the engine reports isn't
        // compared.
        if (column.Size != 0) {
          EXPECT_EQ(field.Size, column.Size) << column.Name;
        }
        EXPECT_EQ(field.Required, column.Required) << column.Name;
      }
      ASSERT_EQ(table.IndexDefs().Count(), static_cast<int32_t>(def.Indexes.size())) << def.Name;
      for (const TVaultIndex& index : def.Indexes) {
        const TIndexDef* found = table.IndexDefs().Find(index.Name);
        ASSERT_NE(found, nullptr) << def.Name << "." << index.Name;
        EXPECT_EQ(found->Fields, index.Fields);
        // The engine may report further option bits; the mask leaves the primary and unique ones,
        // which the list is compared on.
        EXPECT_EQ(found->Options & (ixPrimary | ixUnique), index.Options) << index.Name;
      }
    }
    // Today an entry may be without a category; older vaults require one.
    const TVaultColumn& category = VaultTables(widths)[2].Columns[2];
    // The column was picked by position, third table and third column. Checking its name makes a
    // reordered list fail here rather than test another column.
    EXPECT_STREQ(category.Name, "CA_KEY");
    EXPECT_EQ(category.Required, widths == TVaultWidths::Legacy);
  }
}

TEST_F(FixtureDumpTest, AccountsCarryTheDefaultsAndEntriesTheirSealedSecrets) {
  MakeVault(Utf8ToWide(PathOf("v.adb")), {2, 2, 3});
  const std::string before = vaulttest::ReadWholeFile(PathOf("v.adb"));
  const std::string dump = Dump(PathOf("v.adb"));
  EXPECT_EQ(vaulttest::ReadWholeFile(PathOf("v.adb")), before);  // read only

  const auto options = TableRows(dump, "Options");
  ASSERT_EQ(options.size(), 3u);
  const std::string hash = Column(options, 1, "OP_MPW");
  EXPECT_EQ(vaulttest::RunOracle({"verify", "pw", hash}), "ok");
  EXPECT_EQ(Column(options, 1, "OP_Skin"), "GPlus (internal)");
  EXPECT_EQ(Column(options, 1, "OP_WindowWidth"), "900");
  EXPECT_EQ(Column(options, 1, "OP_MPWCopyShow"), "TRUE");
  EXPECT_EQ(Column(options, 1, "OP_WindowMax"), "FALSE");
  // In the dump this is two characters, a backslash and an N, which keeps it apart from an empty
  // cell.
  EXPECT_EQ(Column(options, 1, "OP_SkinDir"), "\\N");
  EXPECT_EQ(Column(options, 1, "OP_QrySortS"), "\\N");
  EXPECT_NE(Column(options, 1, "OP_KEY"), Column(options, 2, "OP_KEY"));

  // The fixture {2, 2, 3} gives 2 x 2 categories and 2 x 3 entries; with the header lines that
  // makes 5 and 7 rows.
  EXPECT_EQ(TableRows(dump, "Category").size(), 5u);
  const auto entries = TableRows(dump, "PW");
  ASSERT_EQ(entries.size(), 7u);
  std::set<std::string> secrets;
  for (size_t row = 1; row < entries.size(); ++row) {
    const std::string owner = Column(entries, row, "OP_KEY");
    std::string ownerHash;
    // A secret opens only with the key that belongs to its own account's hash, so the entry's
    // OP_KEY is looked up among the accounts first.
    for (size_t o = 1; o < options.size(); ++o)
      if (Column(options, o, "OP_KEY") == owner) ownerHash = Column(options, o, "OP_MPW");
    ASSERT_FALSE(ownerHash.empty());
    secrets.insert(vaulttest::RunOracle(
        {"open", "pw", ownerHash, Column(entries, row, "PW_PW"), Column(entries, row, "PW_KEY"), "PW_PW"}));
  }
  // The set keeps equal texts once, so six means that the entries opened to six different secrets.
  // They are numbered from 0 across both accounts, which makes 5 the last.
  EXPECT_EQ(secrets.size(), 6u);
  EXPECT_TRUE(secrets.count(WideToUtf8(FixtureSecret(5))));
}

TEST_F(FixtureDumpTest, OlderVaultsKeepPasswordsAndSecretsInTheTextForm) {
  TVaultFixture fixture{1, 1, 1, TVaultWidths::Legacy};
  MakeVault(Utf8ToWide(PathOf("old.adb")), fixture);
  const std::string dump = Dump(PathOf("old.adb"));
  const auto options = TableRows(dump, "Options");
  ASSERT_EQ(options.size(), 2u);
  // The column may pad its text with blanks, so they are trimmed before comparing.
  EXPECT_EQ(TrimBlanks(Column(options, 1, "OP_MPW")), "cHc");
  const auto entries = TableRows(dump, "PW");
  ASSERT_EQ(entries.size(), 2u);
  // No password or key takes part in the older form: DecodeSecret gets the secret back from the
  // stored text alone.
  EXPECT_EQ(DecodeSecret(Utf8ToWide(Column(entries, 1, "PW_PW"))), FixtureSecret(0));
  EXPECT_EQ(FixtureSecret(0).size(), 20u);
}

TEST_F(FixtureDumpTest, AMissingOrForeignFileRaisesTheEnginesError) {
  EXPECT_THROW(Dump(PathOf("none.adb")), std::exception);
  { std::ofstream(PathOf("foreign.adb"), std::ios::binary) << std::string(8192, '\x11'); }
  // The stream above is a temporary that closes at the end of its statement, so all 8192 bytes are
  // in the file before the dump reads it.
  EXPECT_THROW(Dump(PathOf("foreign.adb")), std::exception);
}


// The tools run as a user runs them: --help and wrong arguments print the
// usage, end with code 2 and write nothing.
TEST_F(FixtureDumpTest, TheToolsAnswerHelpAndWrongArgumentsWithTheirUsageAndWriteNothing) {
  // One call of a tool. Help is honoured even after valid arguments and goes to standard output,
  // while a wrong call puts the usage on the error stream. Among the wrong calls, "1", "0", "1"
  // with --legacy asks for an entry without any category, which the older form requires;
  // 99999999999 doesn't even fit into 32 bits.
  struct TCase {
    const char* Tool;
    QStringList Args;  // "@" stands for a file of the test's folder
    bool UsageOnStdout;
  };
  const TCase cases[] = {
      {QLV_VAULT_DUMP, {"--help"}, true},
      {QLV_VAULT_DUMP, {"-h"}, true},
      {QLV_VAULT_DUMP, {}, false},
      {QLV_VAULT_DUMP, {"@", "@"}, false},
      {QLV_VAULT_DUMP, {"--verbose"}, false},
      {QLV_VAULT_FIXTURE, {"--help"}, true},
      {QLV_VAULT_FIXTURE, {"@", "1", "--help"}, true},
      {QLV_VAULT_FIXTURE, {}, false},
      {QLV_VAULT_FIXTURE, {"--legacy"}, false},
      {QLV_VAULT_FIXTURE, {"@", "1", "0", "1", "--legacy"}, false},
      {QLV_VAULT_FIXTURE, {"@", "1", "x"}, false},
      {QLV_VAULT_FIXTURE, {"@", "-1"}, false},
      {QLV_VAULT_FIXTURE, {"@", "1", "2", "3", "4"}, false},
      {QLV_VAULT_FIXTURE, {"@", "100001"}, false},
      {QLV_VAULT_FIXTURE, {"@", "100000", "0", "101"}, false},
      {QLV_VAULT_FIXTURE, {"@", "99999999999"}, false},
      {QLV_VAULT_FIXTURE, {"@", "--force"}, false},
  };
  const QString file = QString::fromStdString(PathOf("tool.adb"));
  for (const TCase& c : cases) {
    QStringList args;
    for (const QString& a : c.Args) args << (a == "@" ? file : a);
    QProcess tool;
    tool.start(c.Tool, args);
    ASSERT_TRUE(tool.waitForFinished(120000));
    const std::string what = std::string(c.Tool) + " " + args.join(' ').toStdString();
    // The exit code means something only after a normal end, so a crash is caught here first.
    EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << what;
    EXPECT_EQ(tool.exitCode(), 2) << what;
    const QString out = QString::fromUtf8(tool.readAllStandardOutput());
    const QString err = QString::fromUtf8(tool.readAllStandardError());
    EXPECT_TRUE((c.UsageOnStdout ? out : err).contains("usage: ")) << what << "\n" << out.toStdString() << err.toStdString();
    // All cases share one folder, which has to stay empty throughout: the path put in for "@" must
    // never come into being.
    EXPECT_TRUE(std::filesystem::is_empty(FDir)) << what;
  }
}

// The fixture tool makes its file beside the target and puts it in place
// only once complete: a file there is replaced, and nothing else is left.
TEST_F(FixtureDumpTest, TheFixtureToolReplacesAFileOnlyWithACompleteVault) {
  const std::string target = PathOf("v.adb");
  // A journal left without its file (the build deletes only the file) does
  // not stop the new one.
  { std::ofstream(target + "-journal", std::ios::binary) << "left behind"; }
  QProcess first;
  // With the file name alone the tool falls back on its own default counts.
  first.start(QLV_VAULT_FIXTURE, {QString::fromStdString(target)});
  ASSERT_TRUE(first.waitForFinished(120000));
  EXPECT_EQ(first.exitCode(), 0) << first.readAllStandardError().toStdString();
  std::filesystem::remove(target);
  { std::ofstream(target, std::ios::binary) << "an older file"; }
  QProcess tool;
  tool.start(QLV_VAULT_FIXTURE, {QString::fromStdString(target), "2", "1", "2", "--legacy"});
  ASSERT_TRUE(tool.waitForFinished(120000));
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  // The vault and its own journal; nothing made on the way is left.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(FDir)) names.insert(entry.path().filename().string());
  // The journal may be there or not; erase does nothing when the name is absent.
  names.erase("v.adb-journal");
  EXPECT_EQ(names, std::set<std::string>{"v.adb"});
  const std::string dump = Dump(target);
  // The arguments 2, 1, 2 mean two accounts with one category and two entries each, so 2, 2 and 4
  // records, each table with its header on top.
  EXPECT_EQ(TableRows(dump, "Options").size(), 3u);
  EXPECT_EQ(TableRows(dump, "Category").size(), 3u);
  const auto entries = TableRows(dump, "PW");
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(Column(entries, 1, "PW_Desc"), "Entry 1");
  EXPECT_EQ(DecodeSecret(Utf8ToWide(Column(entries, 1, "PW_PW"))).substr(0, 7), u"Secret-");

  // Fixtures that cannot be made are refused before anything is written.
  EXPECT_THROW(MakeVault(Utf8ToWide(PathOf("old.adb")), {1, 0, 1, TVaultWidths::Legacy}), std::invalid_argument);
  // WriteVault is given the finished vault as its target. The refusal has to come before that file
  // is touched, which the second dump confirms.
  EXPECT_THROW(WriteVault(Utf8ToWide(target), {1, 0, 1, TVaultWidths::Legacy}), std::invalid_argument);
  EXPECT_FALSE(std::filesystem::exists(PathOf("old.adb")));
  EXPECT_EQ(Dump(target), dump);
}

}  // namespace
}  // namespace qlv::vault
