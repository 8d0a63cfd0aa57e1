/*
 * Prints the vault's tables as tab-separated text through a database component opened read only.
 * Each table is opened in turn, its field names are written, and its rows are walked in index
 * order with the values escaped on the way out. The components belong to a local form, which also
 * cleans up when the engine raises an error.
 */
#include "app/vault/VaultDump.h"

#include <memory>

#include "app/vault/VaultTables.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVTable.h"
#include "platform/dataset/QLVComponent.h"
#include "platform/dataset/QLVField.h"
#include "platform/os/QLVText.h"

namespace qlv::vault {

namespace {

// A null is a bare \N, while a text of those two characters comes out as \\N, so the two stay
// distinct. An empty text writes nothing.
void WriteValue(const TField& field, std::ostream& out) {
  if (field.IsNull()) {
    out << "\\N";
    return;
  }
  std::string text = field.DataType() == ftBoolean ? (field.AsBoolean() ? "TRUE" : "FALSE") : WideToUtf8(field.AsWideString());
  // Going byte by byte is sound in UTF-8: the bytes of a multi-byte character are all above 0x7F
  // and match no case.
  for (char c : text) {
    switch (c) {
      case '\\': out << "\\\\"; break;
      case '\t': out << "\\t"; break;
      case '\r': out << "\\r"; break;
      case '\n': out << "\\n"; break;
      default: out << c;
    }
  }
}

}  // namespace

void DumpVault(const std::u16string& path, std::ostream& out) {
  TComponent form;
  auto* database = new TQLVDatabase(&form);
  database->SetName("dump");
  ConfigureVaultDatabase(*database);
  database->SetDatabaseName("qlvDump");
  database->SetReadOnly(true);
  database->SetDatabaseFileName(path);
  SetVaultDatabasePassword(*database);
  database->Open();
  for (const TVaultTable& def : VaultTables()) {
    auto* table = new TQLVTable(&form);
    table->SetDatabaseName(database->DatabaseName());
    table->SetTableName(Utf8ToWide(def.Name));
    table->SetReadOnly(true);
    table->SetIndexName(u"IDX_PRIMARY");
    table->Open();
    out << "# " << def.Name << '\n';
    const std::vector<TField*>& fields = table->Fields();
    for (size_t i = 0; i < fields.size(); ++i) out << (i ? "\t" : "") << fields[i]->FieldName();
    out << '\n';
    for (table->First(); !table->Eof(); table->Next()) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i) out << '\t';
        WriteValue(*fields[i], out);
      }
      out << '\n';
    }
    table->Close();
  }
  database->Close();
}

}  // namespace qlv::vault
