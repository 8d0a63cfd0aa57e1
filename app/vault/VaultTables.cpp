/*
 * Describes the vault's tables as constant data and turns that data into SQL, so that making a
 * vault and widening an older one work from the same lists. TWidths yields the Options and PW
 * columns for either set of widths, while Category has one list that serves both.
 * CreateVaultTables writes the chosen set out as one script; WidenVaultTables compares the stored
 * columns with the current set and alters those that are too narrow or too strict.
 * ColumnDefinition words the columns for both. Statements reach the database by its name, through
 * a query component.
 */
#include "app/vault/VaultTables.h"

#include <algorithm>
#include <stdexcept>

#include "app/vault/SecretEncoding.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVQuery.h"
#include "engine/components/QLVTable.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/startup/QLVEngineTypes.h"
#include "platform/dataset/QLVFieldDefs.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

// The database password in the 6-bit text form (13 bytes).
constexpr char16_t kEncodedDatabasePassword[] = u"VEb8R3IoCEHoNPedFp";

// A primary index is unique by itself.
constexpr uint8_t kPrimary = ixPrimary;

// A key is 15 digits, "_" and up to 9 characters of the name.
constexpr int32_t kKey = 25;
// The hashed master password is 88 characters; a sealed secret of 300
// characters holds 194 bytes of text.
constexpr int32_t kUser = 50, kMasterPassword = 120, kSecret = 300, kOptionText = 255;
constexpr int32_t kLegacyMasterPassword = 50, kLegacySecret = 50;

// Older vaults require an entry's category; the current form lets an entry
// have none (null).
template <int32_t MPW, int32_t Secret, bool CategoryRequired>
struct TWidths {
  // Only OP_MPW depends on the template arguments here. A column added to this list joins both
  // sets of widths, and WidenVaultTables then raises an error for a stored vault that lacks it,
  // since it modifies columns but adds none.
  static constexpr TVaultColumn Options[] = {
      {"OP_KEY", ftFixedChar, kKey, true},
      {"OP_User", ftString, kUser, false},
      {"OP_MPW", ftString, MPW, false},
      {"OP_WindowMax", ftBoolean, 0, false},
      {"OP_WindowTop", ftInteger, 0, false},
      {"OP_WindowLeft", ftInteger, 0, false},
      {"OP_WindowWidth", ftInteger, 0, false},
      {"OP_WindowHeight", ftInteger, 0, false},
      {"OP_Skin", ftString, kOptionText, false},
      {"OP_SkinDir", ftString, kOptionText, false},
      {"OP_Splitter1Left", ftInteger, 0, false},
      {"OP_CatSortIdx", ftInteger, 0, false},
      {"OP_Timer", ftInteger, 0, false},
      {"OP_MPWCopyShow", ftBoolean, 0, false},
      {"OP_EBK", ftString, kOptionText, false},
      {"OP_QryCat", ftString, kKey, false},
      {"OP_QrySortS", ftString, kOptionText, false},
      {"OP_QrySortCatS", ftString, kOptionText, false},
      {"OP_QrySortI", ftInteger, 0, false},
      {"OP_QrySortCatI", ftInteger, 0, false},
      {"OP_QryAsc", ftBoolean, 0, false},
      {"OP_QryAscCat", ftBoolean, 0, false},
  };
  // Secret sizes the same four columns that kSecretColumns names, so a new secret column belongs
  // in both places.
  static constexpr TVaultColumn PW[] = {
      {"PW_KEY", ftFixedChar, kKey, true},
      {"OP_KEY", ftFixedChar, kKey, true},
      {"CA_KEY", ftFixedChar, kKey, CategoryRequired},
      {"PW_Desc", ftFixedChar, 100, false},
      {"PW_Desc2", ftFixedChar, 100, false},
      {"PW_Username", ftFixedChar, 50, false},
      {"PW_PW", ftFixedChar, Secret, false},
      {"PW_Text", ftMemo, 0, false},
      {"PW_URL1", ftFixedChar, 120, false},
      {"PW_URL2", ftFixedChar, 120, false},
      {"PW_Mail1", ftFixedChar, 80, false},
      {"PW_Mail2", ftFixedChar, 80, false},
      {"PW_Attach1", ftFixedChar, 255, false},
      {"PW_Attach2", ftFixedChar, 255, false},
      {"PW_Expiration", ftInteger, 0, false},
      {"PW_ExpirationDate", ftDate, 0, false},
      {"PW_RememberExpireDate", ftInteger, 0, false},
      {"PW_CP", ftBoolean, 0, false},
      {"PW_PIN", ftString, Secret, false},
      {"PW_PUK", ftString, Secret, false},
      {"PW_PUK2", ftString, Secret, false},
  };
};

constexpr TVaultColumn kCategoryColumns[] = {
    {"CA_KEY", ftFixedChar, kKey, true},
    {"CA_Name", ftFixedChar, 50, false},
    {"CA_Created", ftDateTime, 0, false},
    {"CA_CP", ftBoolean, 0, false},
    {"OP_KEY", ftFixedChar, kKey, false},
};

// Two accounts never share a key or a name.
constexpr TVaultIndex kOptionsIndexes[] = {{"IDX_PRIMARY", "OP_KEY", kPrimary}, {"IDX_OPUser", "OP_User", ixUnique}};
// IDX_Cat is not unique, so two accounts can each have a category of the same name.
constexpr TVaultIndex kCategoryIndexes[] = {{"IDX_PRIMARY", "CA_KEY", kPrimary}, {"IDX_Cat", "CA_Name", 0}};
constexpr TVaultIndex kPWIndexes[] = {{"IDX_PRIMARY", "PW_KEY", kPrimary}, {"IDX_User", "OP_KEY", 0}};

using TCurrent = TWidths<kMasterPassword, kSecret, false>;
using TLegacy = TWidths<kLegacyMasterPassword, kLegacySecret, true>;

// The spans inside refer to static arrays, so a copied TVaultTable stays valid for the whole run
// and owns nothing.
constexpr TVaultTable kCurrentTables[] = {{"Options", TCurrent::Options, kOptionsIndexes},
                                          {"Category", kCategoryColumns, kCategoryIndexes},
                                          {"PW", TCurrent::PW, kPWIndexes}};
constexpr TVaultTable kLegacyTables[] = {{"Options", TLegacy::Options, kOptionsIndexes},
                                         {"Category", kCategoryColumns, kCategoryIndexes},
                                         {"PW", TLegacy::PW, kPWIndexes}};

constexpr const char* kSecretColumns[] = {"PW_PW", "PW_PIN", "PW_PUK", "PW_PUK2"};

}  // namespace

void SetVaultDatabasePassword(TQLVDatabase& database) {
  database.CryptoParams().SetPassword(WideToUtf8(DecodeSecret(kEncodedDatabasePassword)));
}

void ConfigureVaultDatabase(TQLVDatabase& database) {
  database.SetDatabaseName("qlvDBPW");
  database.SetSessionName("Default");
  database.SetInMemory(false);
  database.SetExclusive(false);
  database.SetCaseInsensitive(false);
  TQLVOptionsEditor& options = database.Options();
  options.SetMaxSessionCount(5);
  options.SetPageSize(4096);
  options.SetExtentPageCount(8);
  options.SetRandomSearchRetryCount(10);
  database.LockParams().SetRetryCount(1000);
  database.LockParams().SetDelay(1);
  TQLVCryptoParamsEditor& crypto = database.CryptoParams();
  crypto.SetCryptoAlgorithm(craRijndael_256);
  crypto.SetCryptoMode(acmCTS);
  crypto.SetKeySize(56);
  crypto.SetUseInitVector(false);
  crypto.SetInitVectorSize(0);
}

std::span<const TVaultTable> VaultTables(TVaultWidths widths) {
  return widths == TVaultWidths::Current ? std::span<const TVaultTable>(kCurrentTables)
                                         : std::span<const TVaultTable>(kLegacyTables);
}

std::span<const char* const> SecretColumns() { return kSecretColumns; }

// The size is written for the two character types and ignored for the rest: PW_PW comes out as
// "PW_PW CHAR(300)" in the current widths and as "PW_PW CHAR(50)" in the older ones. A field type
// without a case raises std::logic_error, so a list that uses a new type needs a case here.
std::u16string ColumnDefinition(const TVaultColumn& column) {
  std::string text = std::string(column.Name) + " ";
  switch (column.Type) {
    case ftFixedChar: text += "CHAR(" + std::to_string(column.Size) + ")"; break;
    case ftString: text += "VARCHAR(" + std::to_string(column.Size) + ")"; break;
    case ftBoolean: text += "BOOLEAN"; break;
    case ftInteger: text += "INTEGER"; break;
    case ftDate: text += "DATE"; break;
    case ftDateTime: text += "DATETIME"; break;
    case ftMemo: text += "MEMO"; break;
    default: throw std::logic_error("No column type for " + text);
  }
  if (column.Required) text += " NOT NULL";
  return Utf8ToWide(text);
}

// The loop over the columns leaves a final ", ", which the PRIMARY KEY clause must follow, so each
// table needs exactly one primary index in its list. Category, for example, ends in "OP_KEY
// CHAR(25), PRIMARY KEY IDX_PRIMARY (CA_KEY));".
void CreateVaultTables(TQLVDatabase& database, TVaultWidths widths) {
  std::u16string script;
  for (const TVaultTable& def : VaultTables(widths)) {
    const std::u16string table = Utf8ToWide(def.Name);
    script += u"CREATE TABLE " + table + u" (";
    for (const TVaultColumn& column : def.Columns) script += ColumnDefinition(column) + u", ";
    // The other indexes are statements of their own and name the table, so they are gathered here
    // and appended once the CREATE TABLE statement is closed.
    std::u16string indexes;
    for (const TVaultIndex& index : def.Indexes) {
      const std::u16string name = Utf8ToWide(index.Name), fields = Utf8ToWide(index.Fields);
      if (index.Options & ixPrimary)
        script += u"PRIMARY KEY " + name + u" (" + fields + u")";
      else
        indexes += std::u16string(u"CREATE ") + ((index.Options & ixUnique) ? u"UNIQUE " : u"") + u"INDEX " + name +
                   u" ON " + table + u" (" + fields + u");\n";
    }
    script += u");\n" + indexes;
  }
  TQLVQuery query;
  query.SetDatabaseName(database.DatabaseName());
  query.SQL().SetText(script);
  query.ExecSQL();
}

// Gathers a table's changes into one ALTER TABLE and skips a table that needs none, so a second
// run on the same vault changes nothing and answers false. Tables are altered one after the other:
// an error raised at a later table does not undo here what was done to an earlier one.
bool WidenVaultTables(TQLVDatabase& database) {
  TQLVQuery query;
  query.SetDatabaseName(database.DatabaseName());
  bool changed = false;
  for (const TVaultTable& def : VaultTables()) {
    std::u16string columns;
    {
      TQLVTable table;
      table.SetDatabaseName(database.DatabaseName());
      table.SetTableName(Utf8ToWide(def.Name));
      table.FieldDefs().Update();
      for (const TVaultColumn& column : def.Columns) {
        const TFieldDef* stored = table.FieldDefs().Find(column.Name);
        if (stored == nullptr) throw std::runtime_error(std::string("No column ") + def.Name + "." + column.Name);
        // From the older widths, PW_PW (50 against 300) is wider, and CA_KEY in PW keeps its 25
        // characters but drops the requirement, giving "CA_KEY CHAR(25) NULL". Columns without a
        // text size have 0 in the list and so never count as wider.
        const bool wider = column.Size > stored->Size, dropRequired = stored->Required && !column.Required;
        if (!wider && !dropRequired) continue;
        TVaultColumn widened = column;
        // A column can be here just for its requirement, so the larger of the two sizes is kept
        // and a stored column wider than the list is not cut.
        widened.Size = std::max(column.Size, stored->Size);
        // A stored column that allows null stays that way even when the list requires a value,
        // since its rows may already hold nulls.
        widened.Required = stored->Required && column.Required;
        columns += (columns.empty() ? u"" : u", ") + ColumnDefinition(widened) + (dropRequired ? u" NULL" : u"");
      }
    }
    if (columns.empty()) continue;
    query.SQL().SetText(u"ALTER TABLE " + Utf8ToWide(def.Name) + u" MODIFY (" + columns + u")");
    query.ExecSQL();
    changed = true;
  }
  return changed;
}

// O'Brien becomes 'O''Brien', and an empty value becomes '', a literal of no characters.
std::u16string QuotedStr(std::u16string_view value) {
  std::u16string out = u"'";
  for (char16_t c : value) {
    if (c == u'\'') out += c;
    out += c;
  }
  return out + u"'";
}

// The order matters: an active query is closed before its text changes, and the parameters are
// filled after the last line is added, because their names stand in those lines. Each value is set
// as a wide string, whatever the column's type.
void RunQuery(TQLVQuery& query, std::initializer_list<std::u16string> lines, bool returnsRows,
              std::initializer_list<TQueryParam> params) {
  if (query.Active()) query.Close();
  query.SQL().Clear();
  for (const std::u16string& line : lines) query.SQL().Add(line);
  for (const TQueryParam& param : params) query.ParamByName(param.Name).SetAsWideString(param.Value);
  if (returnsRows)
    query.Open();
  else
    query.ExecSQL();
}

// Columns and values match by position, so a column added to the list needs its value at the same
// place. The password is stored exactly as given, which leaves putting it into its stored form to
// the caller. Columns not named here, such as OP_SkinDir and OP_EBK, get no value from this
// statement.
void InsertAccount(TQLVQuery& query, const std::u16string& key, const std::u16string& name,
                   const std::u16string& storedPassword) {
  RunQuery(query,
           {u"INSERT INTO Options ", u"(OP_KEY, OP_User, OP_MPW, ",
            u"OP_WindowMax, OP_WindowTop, OP_WindowLeft, OP_WindowWidth, OP_WindowHeight, ",
            u"OP_Skin, OP_Splitter1Left, OP_CatSortIdx, OP_Timer, OP_MPWCopyShow, OP_QrySortCatI, ",
            u"OP_QryAscCat, OP_QrySortI, OP_QryAsc) ", u"VALUES (:OP_KEY, :OP_User, :OP_MPW, ", u"False, 75, 75, ",
            u"900, 675, 'GPlus (internal)', ", u"229, 0, 60, TRUE, 1, TRUE, 0, TRUE)"},
           false, {{"OP_KEY", key}, {"OP_User", name}, {"OP_MPW", storedPassword}});
}

}  // namespace qlv::vault
