// The vault program: the engine starts first and stops last; in between the
// data module, the login window and the images live, and the login's
// answer decides whether the program goes on.
#include <QApplication>
#include <memory>

#include "app/vault/DataModule.h"
#include "app/vault/RecordKey.h"
#include "app/vault/VaultCrypto.h"
#include "app/vault/VaultFolder.h"
#include "app/vault/dmImg24Icons.h"
#include "app/vault/fLogin.h"
#include "app/vault/fMainPW.h"
#include "engine/startup/QLVEngine.h"
#include "platform/gui/QLVDisplay.h"
#include "platform/gui/QLVMessages.h"
#include "platform/os/QLVSystem.h"

namespace {

// Word for word what scripts/run.sh says, with its exit code.
constexpr const char* kNoDisplay =
    "No display: the vault is a desktop program and needs one (DISPLAY or WAYLAND_DISPLAY).";
constexpr int kNoDisplayExitCode = 1;

}  // namespace

int main(int argc, char** argv) {
#ifdef NDEBUG
  // The vault's secrets are in this process's memory.
  qlv::DisableCoreDumps();
#endif
  qlv::TQLVEngineScope engine;
  qlv::vault::InitSecureHeap();
  // Before the data folder is touched: without a display nothing starts.
  std::unique_ptr<QApplication> gui = qlv::StartGuiApplication(argc, argv, kNoDisplay, kNoDisplayExitCode);
  if (!gui) return kNoDisplayExitCode;
  QApplication& application = *gui;
  QApplication::setApplicationName("tavro-keldrin");
  qlv::SetApplicationTitle("TAVRO Keldrin");

  const QString programFolder = QCoreApplication::applicationDirPath();
  const QString dataFolder = qlv::vault::VaultFolder();
  if (!qlv::vault::PrepareVaultFolder(dataFolder, programFolder))
    qlv::ShowError("The data folder " + dataFolder + " cannot be made.");

  auto dm = std::make_unique<qlv::vault::TdmZaDo>();
  auto login = std::make_unique<qlv::vault::TfLogin>(*dm, programFolder, dataFolder);
  auto icons = std::make_unique<qlv::vault::TdmImg24Icons>();
  login->exec();
  std::u16string sUser = login->sKey;
  qlv::vault::TEntryKey entryKey;
  if (!login->EntryKey().Empty()) entryKey.Assign(login->EntryKey().Bytes());
  login.reset();

  int result = 0;
  if (!qlv::vault::TrimBlanks(sUser).empty()) {
    // The main window runs until the user closes it; its close saves the
    // options and closes the vault.
    qlv::vault::TfMainPW mainWindow(*dm, programFolder, dataFolder);
    mainWindow.sUser = sUser;
    if (!entryKey.Empty()) mainWindow.EntryKey().Assign(entryKey.Bytes());
    entryKey.Clear();
    mainWindow.show();
    result = application.exec();
  }
  icons.reset();
  dm.reset();
  sUser.clear();
  return result;
}
