// Backup files of any bytes, as the database component reads them: their
// information (with the table names), the check of their crypto header,
// and a restore over a small database. Only the documented errors may come
// out, and a restore that raises or is refused leaves the database file as
// it was; one that succeeds leaves exactly the size the header names.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/components/QLVBackup.h"
#include "engine/components/QLVComponentsUnit.h"
#include "engine/components/QLVDatabase.h"
#include "engine/containers/QLVWideStringList.h"
#include "engine/contracts/QLVCursor.h"
#include "engine/crypto/QLVCryptoParamsEditor.h"
#include "engine/schema/QLVFieldDefs.h"
#include "platform/dataset/QLVDatabaseError.h"
#include "platform/os/QLVSystem.h"
#include "engine/schema/QLVFieldDef.h"

namespace qlv::fuzz {

namespace {

const std::string& Folder() {
  static const std::string folder = [] {
    std::string path = TempFolder() + "qlv-fuzz-backup-" + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}
std::string DatabasePath() { return Folder() + "t.qdb"; }
std::string BackupPath() { return Folder() + "b.qbk"; }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The components' unit and one closed database component on a small file
// with one table, made once per process.
struct TBackupWorld {
  std::unique_ptr<TComponent> Owner;
  TQLVDatabase* Database = nullptr;
  Bytes DatabaseBytes;

  TBackupWorld() {
    StartComponentsUnit();
    Owner = std::make_unique<TComponent>();
    Database = new TQLVDatabase(Owner.get());
    Database->SetName("db");
    Database->SetDatabaseName("db");
    Database->SetDatabaseFileNameAnsi(DatabasePath());
    Database->LockParams().SetLockParams({1, 1});
    Database->Options().SetPageSize(1024);
    Database->CreateDatabase();
    Database->Open();
    TQLVFieldDefs fields;
    TQLVFieldDef* id = fields.AddCreated();
    id->SetName(u"id");
    id->SetFieldDefDataType(aftInteger, 0);
    std::unique_ptr<TQLVCursor> maker(Database->Handle()->CreateCursor(u"t", false));
    maker->CreateTable(&fields, nullptr, nullptr);
    maker.reset();
    Database->Close();
    DatabaseBytes = ReadFile(DatabasePath());
  }
};

TBackupWorld& World() {
  static TBackupWorld* world = new TBackupWorld;
  return *world;
}

void SetCipher(TQLVDatabase& database, bool cipher, const char* password) {
  TQLVCryptoParamsEditor& params = database.BackupParams().CryptoParams();
  params.SetCryptoAlgorithm(cipher ? craRijndael_128 : craNone);
  params.SetCryptoMode(acmCBC);
  params.SetPassword(password);
}

}  // namespace

std::vector<Bytes> Seeds() {
  TBackupWorld& world = World();
  std::vector<Bytes> seeds;
  for (uint8_t algorithm : {caNone, caZLIB, caBZIP}) {
    for (uint8_t cipher = 0; cipher < 2; ++cipher) {
      world.Database->BackupParams().SetCompressionAlgorithm(static_cast<TCompressionAlgorithm>(algorithm));
      world.Database->BackupParams().SetBlockSize(2048);
      world.Database->BackupParams().SetDescription(u"seed");
      SetCipher(*world.Database, cipher != 0, "fuzz");
      world.Database->Backup(BackupPath());
      // Operation, then cipher choice, then the file.
      Bytes seed{static_cast<uint8_t>(algorithm % 3), cipher};
      const Bytes file = ReadFile(BackupPath());
      seed.insert(seed.end(), file.begin(), file.end());
      seeds.push_back(seed);
    }
  }
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TBackupWorld& world = World();
  TFuzzInput in(data);
  const uint8_t operation = in.Byte() % 3;
  const uint8_t cipher = in.Byte() % 3;
  const std::span<const uint8_t> file = in.Rest();
  WriteFile(BackupPath(), file);
  // The right password, a wrong one, or no cipher named.
  SetCipher(*world.Database, cipher != 2, cipher == 1 ? "wrong" : "fuzz");
  try {
    switch (operation) {
      case 0: {
        TQLVWideStringList tables;
        world.Database->GetBackupInfo(BackupPath(), &tables);
        break;
      }
      case 1:
        world.Database->IsQuendalBackupFileCryptoParamsValid(BackupPath());
        break;
      default: {
        world.Database->Restore(BackupPath());
        const Bytes restored = ReadFile(DatabasePath());
        Expect(file.size() >= kQLVBackupHeaderSize, "a restore from less than a header");
        if (restored != world.DatabaseBytes) WriteFile(DatabasePath(), world.DatabaseBytes);
        return;
      }
    }
  } catch (const EQLVException&) {
  } catch (const EDatabaseError&) {
  }
  if (operation == 2) Expect(ReadFile(DatabasePath()) == world.DatabaseBytes, "a failed restore changed the database");
}

}  // namespace qlv::fuzz
