#include "app/vault/AccountMigration.h"

#include <stdexcept>
#include <vector>

#include "app/vault/DataModule.h"
#include "app/vault/SecretEncoding.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultTables.h"
#include "app/vault/VaultText.h"
#include "engine/containers/QLVWideStringList.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

struct TEntrySecrets {
  std::u16string Key;  // PW_KEY, trimmed
  std::vector<std::u16string> Values;  // in the order of SecretColumns()
};

std::vector<TEntrySecrets> ReadEntrySecrets(TQLVQuery& query, const std::u16string& key) {
  std::u16string select = u"SELECT PW_KEY";
  for (const char* column : SecretColumns()) select += u", " + Utf8ToWide(column);
  RunQuery(query, {select + u" FROM PW ", u"WHERE OP_KEY = :OP_KEY"}, true, {{"OP_KEY", key}});
  std::vector<TEntrySecrets> entries;
  for (query.First(); !query.Eof(); query.Next()) {
    TEntrySecrets& entry = entries.emplace_back();
    entry.Key = TrimBlanks(query.FieldByName("PW_KEY").AsWideString());
    for (const char* column : SecretColumns()) entry.Values.push_back(query.FieldByName(column).AsWideString());
  }
  query.Close();
  return entries;
}

// Seals the entry's secrets that are in the text form; empty values stay
// as they are.
void SealEntrySecrets(TQLVQuery& query, const TEntrySecrets& entry, const TEntryKey& entryKey) {
  std::vector<std::pair<std::string, std::u16string>> sealed;
  const std::string pwKey = WideToUtf8(entry.Key);
  for (size_t i = 0; i < SecretColumns().size(); ++i) {
    const std::u16string value = TrimBlanks(entry.Values[i]);
    if (value.empty()) continue;
    const std::string column = SecretColumns()[i];
    sealed.emplace_back(column, Utf8ToWide(SealSecret(entryKey, WideToUtf8(DecodeSecret(value)), pwKey, column)));
  }
  if (sealed.empty()) return;
  if (query.Active()) query.Close();
  TQLVWideStringList& sql = query.SQL();
  sql.Clear();
  sql.Add(u"UPDATE PW SET ");
  for (size_t i = 0; i < sealed.size(); ++i)
    sql.Add(Utf8ToWide((i ? ", " : "") + sealed[i].first + " = :" + sealed[i].first));
  sql.Add(u" WHERE PW_KEY = :PW_KEY");
  for (const auto& [column, value] : sealed) query.ParamByName(column).SetAsWideString(value);
  query.ParamByName("PW_KEY").SetAsWideString(entry.Key);
  query.ExecSQL();
  if (query.RowsAffected() != 1) throw std::runtime_error("An entry changed while its secrets were sealed");
}

}  // namespace

void MigrateLegacyAccount(TdmZaDo& dm, const std::u16string& key, const std::u16string& stored,
                          const std::u16string& password, TEntryKey& entryKey,
                          const std::function<void()>& beforeCommit) {
  WidenVaultTables(*dm.DBqlvPW);
  TEntryKey newKey;
  const std::u16string hash = Utf8ToWide(HashMasterPassword(WideToUtf8(password), &newKey));
  TQLVDatabase& database = *dm.DBqlvPW;
  database.StartTransaction();
  try {
    // Only the form that was checked is replaced: another program that
    // moved the account meanwhile has sealed the secrets already.
    RunQuery(*dm.qryTmp, {u"UPDATE Options SET OP_MPW = :NewMPW ", u"WHERE (OP_KEY = :OP_KEY) AND (OP_MPW = :OldMPW)"},
             false, {{"NewMPW", hash}, {"OP_KEY", key}, {"OldMPW", stored}});
    if (dm.qryTmp->RowsAffected() != 1)
      throw std::runtime_error("The account was changed by another program meanwhile; please log in again");
    for (const TEntrySecrets& entry : ReadEntrySecrets(*dm.qryTmp, key)) SealEntrySecrets(*dm.qryTmp2, entry, newKey);
    if (beforeCommit) beforeCommit();
    database.Commit(true);
  } catch (...) {
    if (database.InTransaction()) database.Rollback();
    throw;
  }
  entryKey.Assign(newKey.Bytes());
}

}  // namespace qlv::vault
