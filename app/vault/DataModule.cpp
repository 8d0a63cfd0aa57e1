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

void ShowRoutineError(const char* routine, const std::exception& e) {
  ShowErrorIn(routine, QString("_Es ist ein Fehler aufgetreten:\r\n") + QString::fromUtf8(e.what()));
}

}  // namespace

std::u16string QuotedStr(std::u16string_view value) {
  std::u16string out = u"'";
  for (char16_t c : value) {
    if (c == u'\'') out += c;
    out += c;
  }
  return out + u"'";
}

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

namespace {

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
    for (TQLVQuery* query : {qryOptions, qryCat, qryCat2, qryPW, qryTmp})
      if (query->Active()) query->Close();
    DBqlvPW->CryptoParams().SetPassword(std::string());
    if (DBqlvPW->Connected()) DBqlvPW->SetConnected(false);
    return true;
  } catch (const std::exception& e) {
    ShowRoutineError("dmZaDo.DB_Close", e);
    return false;
  }
}

std::vector<TAccountRow> TdmZaDo::AccountsNamed(const std::u16string& name) {
  RunQuery(*qryTmp, {u"SELECT OP_KEY, OP_MPW FROM Options ", u"WHERE OP_User = :OP_User"}, true, {{"OP_User", name}});
  std::vector<TAccountRow> rows;
  for (qryTmp->First(); !qryTmp->Eof(); qryTmp->Next())
    rows.push_back({TrimBlanks(qryTmp->FieldByName("OP_KEY").AsWideString()),
                    qryTmp->FieldByName("OP_MPW").AsWideString()});
  qryTmp->Close();
  return rows;
}

void TdmZaDo::AddAccount(const std::u16string& key, const std::u16string& name,
                         const std::u16string& storedPassword) {
  InsertAccount(*qryTmp, key, name, storedPassword);
}

}  // namespace qlv::vault
