#include "engine/components/QLVFileBeside.h"

#include <cerrno>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVComponentsMessages.h"

namespace qlv {

namespace {

inline constexpr int32_t kCannotCreateBesideCode = 50635;
inline constexpr int32_t kCannotReplaceCode = 50636;

void DeleteQuietly(QLVFileSystem& fileSystem, const std::string& path) {
  int error = 0;
  fileSystem.Delete(path, error);
}

// A name beside `path` that nothing holds yet.
std::string FreeNameBeside(QLVFileSystem& fileSystem, const std::string& path, const char* suffix) {
  for (int n = 0;; ++n) {
    std::string name = path + suffix + std::to_string(n);
    if (!fileSystem.Exists(name)) return name;
  }
}

}  // namespace

TQLVFileBeside::TQLVFileBeside(QLVFileSystem& fileSystem, std::string target)
    : LFileSystem(fileSystem), FTarget(std::move(target)) {
  // CreateBeside refuses a name taken meanwhile: try the next.
  for (int attempt = 0;; ++attempt) {
    const std::string name = FreeNameBeside(LFileSystem, FTarget, ".new~");
    int error = 0;
    std::unique_ptr<QLVFileHandle> handle = LFileSystem.CreateBeside(name, -1, error);
    if (handle) {
      FNewPath = name;
      FStream = std::make_unique<TQLVFileHandleStream>(std::move(handle), name);
      return;
    }
    if (error != EEXIST || attempt >= 100)
      RaiseQLV(kCannotCreateBesideCode, msg::SCannotCreateDBFile, {name, error, OsErrorMessage(error)});
  }
}

TQLVFileBeside::~TQLVFileBeside() {
  FStream.reset();
  if (!FSwapped) DeleteQuietly(LFileSystem, FNewPath);
}

void TQLVFileBeside::Complete() {
  if (FCompleted) return;
  FCompleted = true;
  FStream->FlushAndClose();
}

void TQLVFileBeside::SwapIn(const std::string& companion) {
  Complete();
  int error = 0;
  auto fail = [&](int cause) {
    RaiseQLV(kCannotReplaceCode, msg::SFileNotSwappedIn, {FTarget, FNewPath, cause, OsErrorMessage(cause)});
  };
  std::string companionAside;
  if (!companion.empty() && LFileSystem.Exists(companion)) {
    companionAside = FreeNameBeside(LFileSystem, companion, ".old~");
    if (!LFileSystem.Rename(companion, companionAside, error)) fail(error);
  }
  auto putCompanionBack = [&] {
    int undo = 0;
    if (!companionAside.empty()) LFileSystem.Rename(companionAside, companion, undo);
  };
  std::string aside;
  if (LFileSystem.Exists(FTarget)) {
    aside = FreeNameBeside(LFileSystem, FTarget, ".old~");
    if (!LFileSystem.Rename(FTarget, aside, error)) {
      putCompanionBack();
      fail(error);
    }
  }
  if (!LFileSystem.Rename(FNewPath, FTarget, error)) {
    int undo = 0;
    if (!aside.empty()) LFileSystem.Rename(aside, FTarget, undo);
    putCompanionBack();
    fail(error);
  }
  FSwapped = true;
  LFileSystem.SyncFolderOf(FTarget, error);
  if (!aside.empty()) DeleteQuietly(LFileSystem, aside);
  if (!companionAside.empty()) DeleteQuietly(LFileSystem, companionAside);
}

}  // namespace qlv
