// The vault's data module: the one database component through which every
// window reads and changes the vault file, and the routines that connect
// and disconnect it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/components/QLVDatabase.h"
#include "platform/dataset/QLVComponent.h"

namespace qlv::vault {

inline constexpr const char* kVaultFileName = "TavroVKT.adb";

// Gives `database` the vault's settings: name "qlvDBPW" in the session
// "Default", the cipher and page layout the shipped vault was made with;
// no file name and no password yet.
void ConfigureVaultDatabase(TQLVDatabase& database);
// Gives `database` the fixed database password, decoded from the program's
// text form. The page cipher only keeps casual tools out; the master
// password guards the secrets.
void SetVaultDatabasePassword(TQLVDatabase& database);

// One account row as the login reads it.
struct TAccountRow {
  std::u16string Key;             // OP_KEY, trimmed
  std::u16string StoredPassword;  // OP_MPW
};

class TdmZaDo : public TComponent {
 public:
  explicit TdmZaDo(TComponent* owner = nullptr);
  ~TdmZaDo() override;

  TQLVDatabase* DBqlvPW;  // owned as a child component

  // Connects DBqlvPW to the vault file in `sDBPath` (with or without a
  // final "/"), disconnecting first. Any failure: the error box of
  // "dmZaDo.DB_Open" and false.
  bool DB_Open(const std::u16string& sDBPath);
  // Forgets the password and disconnects; true on a closed component. Any
  // failure: the error box of "dmZaDo.DB_Close" and false.
  bool DB_Close();

  // ---- Accounts, on the connected vault ----
  // The accounts whose name is `name` exactly as typed.
  std::vector<TAccountRow> AccountsNamed(const std::u16string& name);
  // A new account row with a new account's defaults. Raises the engine's
  // error when the key or the name is taken.
  void AddAccount(const std::u16string& key, const std::u16string& name, const std::u16string& storedPassword);
};

}  // namespace qlv::vault
