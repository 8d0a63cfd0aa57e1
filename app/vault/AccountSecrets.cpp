/*
 * Swaps an account's stored password and rewrites its entries' secrets as one unit. The password
 * row is updated first, which also proves that nobody changed it since the check; then the entries
 * are read into memory and updated one at a time. An exception at any step ends in the rollback of
 * ReplaceAccountPassword, so the helpers simply throw.
 */
#include "app/vault/AccountSecrets.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "app/vault/DataModule.h"
#include "app/vault/VaultTables.h"
#include "app/vault/VaultText.h"
#include "engine/containers/QLVWideStringList.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

// One entry's secrets held in memory, so that reading is finished before the updates begin.
struct TEntrySecrets {
  std::u16string Key;  // PW_KEY, trimmed
  std::vector<std::u16string> Values;  // in the order of SecretColumns()
};

std::vector<TEntrySecrets> ReadEntrySecrets(TQLVQuery& query, const std::u16string& key) {
  std::u16string select = u"SELECT PW_KEY";
  for (const char* column : SecretColumns()) select += u", " + Utf8ToWide(column);
  // Only the column names from SecretColumns() are joined into the text; the account key is bound
  // as a parameter.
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

// Rewrites the entry's non-empty secrets; empty values stay as they are.
void ResealEntrySecrets(TQLVQuery& query, const TEntrySecrets& entry, const TSecretReseal& reseal) {
  // All values are resealed before the statement is built, so a `reseal` that throws leaves this
  // entry without any update.
  std::vector<std::pair<std::string, std::u16string>> resealed;
  const std::string pwKey = WideToUtf8(entry.Key);
  for (size_t i = 0; i < SecretColumns().size(); ++i) {
    const std::u16string value = TrimBlanks(entry.Values[i]);
    if (value.empty()) continue;
    const std::string column = SecretColumns()[i];
    resealed.emplace_back(column, Utf8ToWide(reseal(value, pwKey, column)));
  }
  // An entry whose secrets are all blank needs no UPDATE, and a SET without assignments would not
  // be valid SQL.
  if (resealed.empty()) return;
  if (query.Active()) query.Close();
  TQLVWideStringList& sql = query.SQL();
  sql.Clear();
  // With a password and a PIN the lines become "UPDATE PW SET ", "PW_PW = :PW_PW", ", PW_PIN =
  // :PW_PIN" and " WHERE PW_KEY = :PW_KEY".
  sql.Add(u"UPDATE PW SET ");
  for (size_t i = 0; i < resealed.size(); ++i)
    sql.Add(Utf8ToWide((i ? ", " : "") + resealed[i].first + " = :" + resealed[i].first));
  sql.Add(u" WHERE PW_KEY = :PW_KEY");
  for (const auto& [column, value] : resealed) query.ParamByName(column).SetAsWideString(value);
  query.ParamByName("PW_KEY").SetAsWideString(entry.Key);
  query.ExecSQL();
  // No row hit, or more than one, aborts the whole account's change, not just this entry.
  if (query.RowsAffected() != 1) throw std::runtime_error("An entry changed while its secrets were sealed");
}

}  // namespace

void ReplaceAccountPassword(TdmZaDo& dm, const std::u16string& key, const std::u16string& stored,
                            const std::u16string& newStored, const TSecretReseal& reseal,
                            const std::function<void()>& beforeCommit) {
  TQLVDatabase& database = *dm.DBqlvPW;
  // Stands before the try: when no transaction could be started, there is none to roll back.
  database.StartTransaction();
  try {
    // Only the value that was checked is replaced: another program that
    // changed the account meanwhile has rewritten the secrets already.
    RunQuery(*dm.qryTmp, {u"UPDATE Options SET OP_MPW = :NewMPW ", u"WHERE (OP_KEY = :OP_KEY) AND (OP_MPW = :OldMPW)"},
             false, {{"NewMPW", newStored}, {"OP_KEY", key}, {"OldMPW", stored}});
    // Must be read before ReadEntrySecrets reuses qryTmp for its SELECT. Zero rows means that the
    // key is gone or OP_MPW no longer equals `stored`.
    if (dm.qryTmp->RowsAffected() != 1)
      throw std::runtime_error("The account was changed by another program meanwhile; please log in again");
    for (const TEntrySecrets& entry : ReadEntrySecrets(*dm.qryTmp, key))
      ResealEntrySecrets(*dm.qryTmp2, entry, reseal);
    if (beforeCommit) beforeCommit();
    database.Commit(true);
  } catch (...) {
    if (database.InTransaction()) database.Rollback();
    throw;
  }
}

}  // namespace qlv::vault
