// The vault's two tables as its main window lists them, for the benchmarks
// that run the entry list beside SQLite: 1,000 entries (21 columns) in 20
// categories of two accounts, with the tables' own indexes (PW: PW_KEY
// primary, OP_KEY; Category: CA_KEY primary, CA_Name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlv::bench {

constexpr int32_t kVaultEntries = 1000;
constexpr int32_t kVaultCategories = 20;

inline const char* const kPWColumns =
    "PW_KEY CHAR(25) NOT NULL, OP_KEY CHAR(25) NOT NULL, CA_KEY CHAR(25), PW_Desc CHAR(100), PW_Desc2 CHAR(100), "
    "PW_Username CHAR(50), PW_PW CHAR(300), PW_Text MEMO, PW_URL1 CHAR(120), PW_URL2 CHAR(120), PW_Mail1 CHAR(80), "
    "PW_Mail2 CHAR(80), PW_Attach1 CHAR(255), PW_Attach2 CHAR(255), PW_Expiration INTEGER, PW_ExpirationDate DATE, "
    "PW_RememberExpireDate INTEGER, PW_CP BOOLEAN, PW_PIN VARCHAR(300), PW_PUK VARCHAR(300), PW_PUK2 VARCHAR(300)";
inline const char* const kCategoryColumns =
    "CA_KEY CHAR(25) NOT NULL, CA_Name CHAR(50), CA_Created DATETIME, CA_CP BOOLEAN, OP_KEY CHAR(25)";

inline std::string VaultAccount(int32_t a) { return "OP" + std::to_string(1000 + a); }
inline std::string VaultCategoryKey(int32_t c) { return "CA" + std::to_string(1000 + c); }

// Entry i belongs to account i % 2; categories 0..9 are account 0's and
// 10..19 account 1's, 50 entries each.
inline int32_t VaultCategoryOf(int32_t i) {
  return (i % 2) * (kVaultCategories / 2) + (i / 2) % (kVaultCategories / 2);
}

// Our script making the tables and their indexes; SQLite's statements are
// the same but for the names of the primary keys.
inline std::string VaultTablesScript() {
  return std::string("CREATE TABLE Category (") + kCategoryColumns + ", PRIMARY KEY IDX_PRIMARY (CA_KEY));\n" +
         "CREATE INDEX IDX_Cat ON Category (CA_Name);\n" + "CREATE TABLE PW (" + kPWColumns +
         ", PRIMARY KEY IDX_PRIMARY (PW_KEY));\n" + "CREATE INDEX IDX_User ON PW (OP_KEY);\n";
}
inline std::vector<std::string> VaultLiteTableStatements() {
  return {std::string("CREATE TABLE Category (") + kCategoryColumns + ", PRIMARY KEY (CA_KEY))",
          "CREATE INDEX IDX_Cat ON Category (CA_Name)",
          std::string("CREATE TABLE PW (") + kPWColumns + ", PRIMARY KEY (PW_KEY))",
          "CREATE INDEX IDX_User ON PW (OP_KEY)"};
}

// The INSERTs of every row, the same text for both engines: separated by
// ";\n" into one script, or else each ended by '\x01'.
inline std::string VaultInsertScript(bool separated) {
  const std::string end = separated ? ";\n" : "\x01";
  std::string script;
  for (int32_t c = 0; c < kVaultCategories; ++c)
    script += "INSERT INTO Category VALUES ('" + VaultCategoryKey(c) + "', 'Category " + std::to_string(c) +
              "', NULL, NULL, '" + VaultAccount(c / (kVaultCategories / 2)) + "')" + end;
  for (int32_t i = 0; i < kVaultEntries; ++i) {
    const std::string n = std::to_string(i);
    script += "INSERT INTO PW VALUES ('PW" + std::to_string(100000 + i) + "', '" + VaultAccount(i % 2) + "', '" +
              VaultCategoryKey(VaultCategoryOf(i)) + "', 'Entry " + n + "', 'Second line " + n + "', 'user" + n +
              "', 'c2VjcmV0IG9mIGVudHJ5IA==" + n + "', 'A note on entry " + n + "', 'https://example.org/" + n +
              "', NULL, 'user" + n + "@example.org', NULL, NULL, NULL, 0, NULL, 0, NULL, NULL, NULL, NULL)" + end;
  }
  return script;
}

// One account's entries LEFT JOIN their categories, ordered by description,
// as the vault's main window words its entry list (line by line, each
// line ended as its query ends them); with `oneCategory` only those of one
// category.
inline std::string VaultListSql(bool oneCategory) {
  const std::string account = "'" + VaultAccount(0) + "'";
  std::string sql = "SELECT p.*, c.CA_Name FROM PW p \r\nLEFT JOIN Category c ON p.CA_KEY = c.CA_KEY \r\n";
  if (oneCategory)
    sql += "WHERE ((p.OP_KEY = " + account + ") \r\nAND (p.CA_KEY = '" + VaultCategoryKey(3) + "')) \r\n";
  else
    sql += "WHERE (p.OP_KEY = " + account + ") \r\n";
  return sql + "ORDER BY PW_Desc\r\n";
}

}  // namespace qlv::bench
