// The vault's data module: the one database component through which every
// window reads and changes the vault file, and the routines that connect
// and disconnect it.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/vault/VaultTables.h"
#include "engine/components/QLVDatabase.h"
#include "engine/components/QLVQuery.h"
#include "platform/dataset/QLVComponent.h"
#include "platform/dataset/QLVDataSource.h"

namespace qlv::vault {

inline constexpr const char* kVaultFileName = "TavroVKT.adb";

// One account row as the login reads it.
struct TAccountRow {
  std::u16string Key;             // OP_KEY, trimmed
  std::u16string StoredPassword;  // OP_MPW
};

class TdmZaDo : public TComponent {
 public:
  explicit TdmZaDo(TComponent* owner = nullptr);
  ~TdmZaDo() override;

  // Child components, each living as long as the module.
  TQLVDatabase* DBqlvPW;
  TQLVQuery* qryOptions;  // the user's account row
  TQLVQuery* qryCat;      // the category grid
  TQLVQuery* qryPW;       // the entry grid
  TQLVQuery* qryTmp;      // checks, inserts, updates and deletes
  TQLVQuery* qryTmp2;     // updates inside a loop over qryTmp
  TQLVQuery* qryCat2;     // the category list beside the entry grid
  TQLVQuery* qryReminder; // expiry reminders
  TDataSource* DSPW;
  TDataSource* DSCat;
  TDataSource* DSOpt;
  TDataSource* DSReminder;

  // Connects DBqlvPW to the vault file in `sDBPath` (with or without a
  // final "/"), disconnecting first. Any failure: the error box of
  // "dmZaDo.DB_Open" and false.
  bool DB_Open(const std::u16string& sDBPath);
  // Closes the grids' and the scratch queries, forgets the password and
  // disconnects; true on a closed component. Any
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
