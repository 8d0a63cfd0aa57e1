/*
 * Builds the SQL text for inserting, updating and rereading one entry, and converts secrets
 * between plain text and their sealed column form. Secrets are sealed first and reach the
 * statements inside a TEntryForm; nothing here runs a statement. Values are written into the text
 * as literals, so each string taken from the form or the keys must go through QuotedStr.
 */
#include "app/vault/EntryStatements.h"

#include <openssl/crypto.h>

#include <stdexcept>

#include "app/vault/DataModule.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultTables.h"
#include "app/vault/VaultText.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

// The expiry as a date whatever the locale's format; "never" stores none.
std::u16string ExpiryValue(const TEntryForm& form) {
  // Any Expiration other than 1 gives a bare NULL and ignores ExpiryDate. Otherwise the date text
  // is quoted and wrapped in TODATE with a fixed pattern.
  if (form.Expiration != 1) return u"NULL";
  return u"TODATE(" + QuotedStr(form.ExpiryDate) + u", 'YYYY-MM-DD')";
}

std::u16string Decimal(int32_t value) { return Utf8ToWide(std::to_string(value)); }

// An insert has no stored value to fall back on, so a missing secret throws while the text is
// still being built. The answer refers into `form` and lives no longer than it.
const std::u16string& SecretValue(const TEntryForm& form, size_t index) {
  if (!form.Secrets[index]) throw std::logic_error("A new entry needs every secret");
  return *form.Secrets[index];
}

}  // namespace

// The key is trimmed here, in OpenEntrySecret and in ResealEntrySecrets alike. It is part of the
// sealed value, so padding from the column would otherwise make a value sealed under one spelling
// fail to open under the other.
std::u16string SealEntrySecret(const TEntryKey& key, std::u16string_view plain, std::u16string_view pwKey,
                               const char* column) {
  return Utf8ToWide(SealSecret(key, WideToUtf8(plain), WideToUtf8(TrimBlanks(pwKey)), column));
}

std::optional<std::u16string> OpenEntrySecret(const TEntryKey& key, std::u16string_view value,
                                              std::u16string_view pwKey, const char* column) {
  std::optional<std::string> plain = OpenSecret(key, WideToUtf8(value), WideToUtf8(TrimBlanks(pwKey)), column);
  if (!plain) return std::nullopt;
  std::u16string text = Utf8ToWide(*plain);
  // Overwrites the UTF-8 copy before its memory is released; unlike a plain fill, this call is not
  // optimised away.
  OPENSSL_cleanse(plain->data(), plain->size());
  return text;
}

// Values match columns by position alone, so a new column has to be added at the same place in
// both lists.
TSqlLines InsertEntrySql(std::u16string_view user, std::u16string_view pwKey, const TEntryForm& form) {
  TSqlLines sql{u"INSERT INTO PW ",
                u"(PW_KEY, ",
                u"OP_KEY, ",
                u"CA_KEY, ",
                u"PW_Desc, ",
                u"PW_Desc2, ",
                u"PW_Username, ",
                u"PW_PW, ",
                u"PW_Text, ",
                u"PW_URL1, ",
                u"PW_URL2, ",
                u"PW_Mail1, ",
                u"PW_Mail2, ",
                u"PW_Attach1, ",
                u"PW_Attach2, ",
                u"PW_Expiration, ",
                u"PW_ExpirationDate, ",
                u"PW_RememberExpireDate, ",
                u"PW_CP, ",
                u"PW_PIN, ",
                u"PW_PUK, ",
                u"PW_PUK2) ",
                u"VALUES ("};
  // Supplies the first 17 of the 21 columns, PW_KEY to PW_RememberExpireDate; the four lines after
  // the loop supply PW_CP, PIN, PUK and PUK2.
  for (const std::u16string& value :
       {QuotedStr(pwKey), QuotedStr(user), QuotedStr(form.Category), QuotedStr(form.Desc), QuotedStr(form.Desc2),
        QuotedStr(form.UserName), QuotedStr(SecretValue(form, 0)), QuotedStr(form.Text), QuotedStr(form.URL),
        std::u16string(u"''"), QuotedStr(form.Mail), std::u16string(u"''"), std::u16string(u"''"),
        std::u16string(u"''"), Decimal(form.Expiration), ExpiryValue(form), Decimal(form.RememberDays)})
    sql.push_back(value + u", ");
  sql.push_back(form.Mobile ? u"TRUE, " : u"FALSE, ");
  sql.push_back(QuotedStr(SecretValue(form, 1)) + u", ");
  sql.push_back(QuotedStr(SecretValue(form, 2)) + u", ");
  // The last value closes the parenthesis instead of adding a comma.
  sql.push_back(QuotedStr(SecretValue(form, 3)) + u")");
  return sql;
}

std::span<const char* const> EntryValueColumns() {
  // Static, so the returned span stays valid after the call. These are the 21 inserted columns
  // without PW_KEY and OP_KEY; CA_KEY is included because an edit can move the entry to another
  // category.
  static constexpr const char* kColumns[] = {
      "CA_KEY",   "PW_Desc",    "PW_Desc2",      "PW_Username",       "PW_PW",
      "PW_Text",  "PW_URL1",    "PW_URL2",       "PW_Mail1",          "PW_Mail2",
      "PW_Attach1", "PW_Attach2", "PW_Expiration", "PW_ExpirationDate", "PW_RememberExpireDate",
      "PW_CP",    "PW_PIN",     "PW_PUK",        "PW_PUK2"};
  return kColumns;
}

TSqlLines EntryRowSql(std::u16string_view user, std::u16string_view pwKey) {
  // The LEFT JOIN keeps an entry without a category; its CA_Name is then NULL.
  return {u"SELECT p.*, c.CA_Name FROM PW p ", u"LEFT JOIN Category c ON p.CA_KEY = c.CA_KEY ",
          u"WHERE (p.PW_KEY = " + QuotedStr(pwKey) + u") AND (p.OP_KEY = " + QuotedStr(user) + u")"};
}

TSqlLines UpdateEntrySql(std::u16string_view user, std::u16string_view pwKey, const TEntryForm& form,
                         const TSqlLines& unchanged) {
  // The first two lines are no assignments, which is why the comma loop below starts at index 2.
  TSqlLines sql{u"UPDATE PW ",
                u"SET ",
                u"PW_Desc = " + QuotedStr(form.Desc),
                u"PW_Desc2 = " + QuotedStr(form.Desc2),
                u"CA_KEY = " + QuotedStr(form.Category),
                u"PW_UserName = " + QuotedStr(form.UserName)};
  // A secret that is not given adds no line, so its column keeps the stored value.
  if (form.Secrets[0]) sql.push_back(u"PW_PW = " + QuotedStr(*form.Secrets[0]));
  for (const std::u16string& line :
       {u"PW_Text = " + QuotedStr(form.Text), u"PW_URL1 = " + QuotedStr(form.URL), std::u16string(u"PW_URL2 = ''"),
        u"PW_Mail1 = " + QuotedStr(form.Mail), std::u16string(u"PW_Mail2 = ''"), std::u16string(u"PW_Attach1 = ''"),
        std::u16string(u"PW_Attach2 = ''"), u"PW_Expiration = " + Decimal(form.Expiration),
        u"PW_ExpirationDate = " + ExpiryValue(form), u"PW_RememberExpireDate = " + Decimal(form.RememberDays)})
    sql.push_back(line);
  // Starts at 1 because the password, index 0, was handled above. The index picks both the value
  // and its column name, so the two orders must agree.
  for (size_t i = 1; i < form.Secrets.size(); ++i)
    if (form.Secrets[i]) sql.push_back(Utf8ToWide(SecretColumns()[i]) + u" = " + QuotedStr(*form.Secrets[i]));
  // Every assignment but the last ends in ", ".
  for (size_t i = 2; i + 1 < sql.size(); ++i) sql[i] += u", ";
  // Without secrets there are 16 lines here: indexes 2 to 14 received a comma and 15 gets only a
  // space. This has to be done before the WHERE lines are added, or they would get commas too.
  sql.back() += u" ";
  // Both keys are required, so an entry of another account matches no row.
  sql.push_back(u"WHERE (PW_KEY = " + QuotedStr(pwKey) + u") ");
  sql.push_back(u"AND (OP_KEY = " + QuotedStr(user) + u") ");
  // These lines are appended to the open WHERE clause, so they must continue its condition; the
  // default adds none.
  sql.insert(sql.end(), unchanged.begin(), unchanged.end());
  return sql;
}

}  // namespace qlv::vault
