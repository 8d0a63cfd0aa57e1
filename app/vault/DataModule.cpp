#include "app/vault/DataModule.h"

#include <exception>

#include <QString>

#include "app/vault/RecordKey.h"
#include "app/vault/SecretEncoding.h"
#include "app/vault/VaultFixture.h"
#include "engine/components/QLVTable.h"
#include "platform/dataset/QLVField.h"
#include "engine/startup/QLVEngineTypes.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

// The database password in the 6-bit text form (13 bytes).
constexpr char16_t kEncodedDatabasePassword[] = u"VEt2I1JkOCFxTHcyWg";

void ShowRoutineError(const char* routine, const std::exception& e) {
  ShowErrorIn(routine, QString("_Es ist ein Fehler aufgetreten:\r\n") + QString::fromUtf8(e.what()));
}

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

TdmZaDo::TdmZaDo(TComponent* owner) : TComponent(owner), DBqlvPW(new TQLVDatabase(this)) {
  SetName("dmZaDo");
  DBqlvPW->SetName("DBqlvPW");
  ConfigureVaultDatabase(*DBqlvPW);
}

TdmZaDo::~TdmZaDo() = default;

bool TdmZaDo::DB_Open(const std::u16string& sDBPath) {
  try {
    if (DBqlvPW->Connected()) DBqlvPW->SetConnected(false);
    std::u16string path = sDBPath;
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
    // The queries close here once the data module has them.
    DBqlvPW->CryptoParams().SetPassword(std::string());
    if (DBqlvPW->Connected()) DBqlvPW->SetConnected(false);
    return true;
  } catch (const std::exception& e) {
    ShowRoutineError("dmZaDo.DB_Close", e);
    return false;
  }
}

std::vector<TAccountRow> TdmZaDo::AccountsNamed(const std::u16string& name) {
  TQLVTable options;
  options.SetDatabaseName(DBqlvPW->DatabaseName());
  options.SetTableName(u"Options");
  options.SetReadOnly(true);
  options.Open();
  std::vector<TAccountRow> rows;
  for (options.First(); !options.Eof(); options.Next())
    if (options.FieldByName("OP_User").AsWideString() == name)
      rows.push_back({TrimBlanks(options.FieldByName("OP_KEY").AsWideString()),
                      options.FieldByName("OP_MPW").AsWideString()});
  return rows;
}

void TdmZaDo::AddAccount(const std::u16string& key, const std::u16string& name,
                         const std::u16string& storedPassword) {
  TQLVTable options;
  options.SetDatabaseName(DBqlvPW->DatabaseName());
  options.SetTableName(u"Options");
  options.Open();
  options.Append();
  options.FieldByName("OP_KEY").SetAsWideString(key);
  options.FieldByName("OP_User").SetAsWideString(name);
  options.FieldByName("OP_MPW").SetAsWideString(storedPassword);
  SetNewAccountDefaults(options);
  options.Post();
}

}  // namespace qlv::vault
