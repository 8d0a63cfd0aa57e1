/*
 * Builds the database component with its queries and data sources, and opens and closes the vault
 * file through it. DB_Open has to succeed before the account routines can run. Opening and closing
 * report a failure in an error box and answer false, while the account routines let exceptions
 * through to their callers. The account routines share qryTmp with other code, so none of them may
 * be called while a result in it is still being read.
 */
#include "app/vault/DataModule.h"

#include <exception>

#include <QString>

#include "app/vault/RecordKey.h"
#include "app/vault/VaultTables.h"
#include "engine/containers/QLVWideStringList.h"
#include "platform/dataset/QLVField.h"
#include "engine/startup/QLVEngineTypes.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

// Keeps a failure inside DB_Open and DB_Close: the exception's text, read as UTF-8, goes into a
// box naming the routine.
void ShowRoutineError(const char* routine, const std::exception& e) {
  ShowErrorIn(routine, QString("_Es ist ein Fehler aufgetreten:\r\n") + QString::fromUtf8(e.what()));
}

}  // namespace

namespace {

// The query finds its database by name, not by pointer, and belongs to `owner`.
TQLVQuery* MakeQuery(TComponent* owner, const char* name, const char* databaseName, bool readOnly) {
  auto* query = new TQLVQuery(owner);
  query->SetName(name);
  query->SetDatabaseName(databaseName);
  query->SetReadOnly(readOnly);
  return query;
}

TDataSource* MakeSource(TComponent* owner, const char* name, TDataSet* dataSet) {
  auto* source = new TDataSource(owner);
  source->SetName(name);
  source->SetDataSet(dataSet);
  return source;
}

}  // namespace

// Members are initialised in the order the header declares them, so each query already exists when
// MakeSource takes its pointer. Moving a data source above its query there would pass on an unset
// pointer.
TdmZaDo::TdmZaDo(TComponent* owner)
    : TComponent(owner),
      DBqlvPW(new TQLVDatabase(this)),
      qryOptions(MakeQuery(this, "qryOptions", "QLVDBPW", false)),
      qryCat(MakeQuery(this, "qryCat", "QLVDBPW", true)),
      qryPW(MakeQuery(this, "qryPW", "QLVDBPW", true)),
      qryTmp(MakeQuery(this, "qryTmp", "QLVDBPW", false)),
      qryTmp2(MakeQuery(this, "qryTmp2", "qlvDBPW", false)),
      qryCat2(MakeQuery(this, "qryCat2", "QLVDBPW", true)),
      qryReminder(MakeQuery(this, "qryReminder", "qlvDBPW", true)),
      DSPW(MakeSource(this, "DSPW", qryPW)),
      DSCat(MakeSource(this, "DSCat", qryCat)),
      DSOpt(MakeSource(this, "DSOpt", qryOptions)),
      DSReminder(MakeSource(this, "DSReminder", qryReminder)) {
  SetName("dmZaDo");
  DBqlvPW->SetName("DBqlvPW");
  ConfigureVaultDatabase(*DBqlvPW);
}

TdmZaDo::~TdmZaDo() = default;

bool TdmZaDo::DB_Open(const std::u16string& sDBPath) {
  try {
    // File name and password are changed only on a disconnected component.
    if (DBqlvPW->Connected()) DBqlvPW->SetConnected(false);
    std::u16string path = sDBPath;
    // "/data" and "/data/" both lead to "/data/TavroVKT.adb". The test for empty also guards
    // back(), which must not be called on an empty string.
    if (path.empty() || path.back() != u'/') path += u'/';
    DBqlvPW->SetDatabaseFileName(path + Utf8ToWide(kVaultFileName));
    SetVaultDatabasePassword(*DBqlvPW);
    DBqlvPW->SetConnected(true);
    return true;
  } catch (const std::exception& e) {
    ShowRoutineError("dmZaDo.DB_Open", e);
    return false;
  }
}

bool TdmZaDo::DB_Close() {
  try {
    for (TQLVQuery* query : {qryOptions, qryCat, qryCat2, qryPW, qryTmp})
      if (query->Active()) query->Close();
    // The component can't reconnect with the old password after this; DB_Open sets it anew each
    // time.
    DBqlvPW->CryptoParams().SetPassword(std::string());
    if (DBqlvPW->Connected()) DBqlvPW->SetConnected(false);
    return true;
  } catch (const std::exception& e) {
    ShowRoutineError("dmZaDo.DB_Close", e);
    return false;
  }
}

std::vector<TAccountRow> TdmZaDo::AccountsNamed(const std::u16string& name) {
  // The name is bound as a parameter, so quotes in it need no escaping. Several rows may come
  // back; CheckAccountPassword counts how many of them the password opens.
  RunQuery(*qryTmp, {u"SELECT OP_KEY, OP_MPW FROM Options ", u"WHERE OP_User = :OP_User"}, true, {{"OP_User", name}});
  std::vector<TAccountRow> rows;
  // The key is trimmed, but the password is handed on as read, because ReplaceAccountPassword
  // later compares it with the column's value.
  for (qryTmp->First(); !qryTmp->Eof(); qryTmp->Next())
    rows.push_back({TrimBlanks(qryTmp->FieldByName("OP_KEY").AsWideString()),
                    qryTmp->FieldByName("OP_MPW").AsWideString()});
  qryTmp->Close();
  return rows;
}

// Errors must pass through unhandled: AddNewAccount relies on them to try again with a fresh key.
void TdmZaDo::AddAccount(const std::u16string& key, const std::u16string& name,
                         const std::u16string& storedPassword) {
  InsertAccount(*qryTmp, key, name, storedPassword);
}

}  // namespace qlv::vault
