#include "engine/components/QLVFileBeside.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/QLVException.h"
#include "engine/base/QLVMessages.h"
#include "engine/components/QLVComponentsMessages.h"
#include "engine/storage/QLVJournal.h"

namespace qlv {

namespace {

inline constexpr int32_t kCannotCreateBesideCode = 50635;
inline constexpr int32_t kCannotReplaceCode = 50636;

void DeleteQuietly(QLVFileSystem& fileSystem, const std::string& path) {
  int error = 0;
  fileSystem.Delete(path, error);
}

// "<name>.new~" followed by digits only: a file of an interrupted swap.
bool IsNewFileName(std::string_view entry, std::string_view name) {
  const std::string_view mark = ".new~";
  if (entry.size() <= name.size() + mark.size() || !entry.starts_with(name)) return false;
  entry.remove_prefix(name.size());
  if (!entry.starts_with(mark)) return false;
  entry.remove_prefix(mark.size());
  return std::all_of(entry.begin(), entry.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string UnusedPathBeside(QLVFileSystem& fileSystem, const std::string& path, const std::string& kind) {
  for (int n = 0;; ++n) {
    std::string name = path + "." + kind + "~" + std::to_string(n);
    if (!fileSystem.Exists(name) && !fileSystem.Exists(TQLVJournal::PathFor(name))) return name;
  }
}

void TQLVFileBeside::RemoveLeftovers(QLVFileSystem& fileSystem, const std::string& target) {
  const size_t slash = target.rfind('/');
  const std::string prefix = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string folder = prefix.size() > 1 ? prefix.substr(0, prefix.size() - 1) : prefix;
  const std::string name = target.substr(prefix.size());
  std::vector<std::string> entries;
  int error = 0;
  if (!fileSystem.ListFolder(folder, entries, error)) return;
  const std::string journalSuffix = TQLVJournal::PathFor("");
  for (const std::string& entry : entries) {
    const bool journal = entry.ends_with(journalSuffix);
    const std::string file = journal ? entry.substr(0, entry.size() - journalSuffix.size()) : entry;
    if (!IsNewFileName(file, name)) continue;
    const std::string path = prefix + entry;
    // A journal goes only with its file, or alone when its file is gone.
    if (journal && fileSystem.Exists(prefix + file)) continue;
    if (!journal) {
      // Held by a writer: not ours to take.
      std::unique_ptr<QLVFileHandle> probe = fileSystem.Open(path, QLVFileAccess::ReadWrite, true, error);
      if (!probe) continue;
      probe->Close();
      probe.reset();
      DeleteQuietly(fileSystem, TQLVJournal::PathFor(path));
    }
    DeleteQuietly(fileSystem, path);
  }
}

TQLVFileBeside::TQLVFileBeside(QLVFileSystem& fileSystem, std::string target)
    : LFileSystem(fileSystem), FTarget(std::move(target)) {
  // CreateBeside refuses a name taken meanwhile: try the next.
  for (int attempt = 0;; ++attempt) {
    const std::string name = UnusedPathBeside(LFileSystem, FTarget, "new");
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
  // The old bytes' journal must never meet the new bytes: it goes first,
  // under the name of the new file's journal, so that a kill before the
  // replace leaves it to be cleared away with the new file.
  const std::string companionAside = TQLVJournal::PathFor(FNewPath);
  bool companionMoved = false;
  if (!companion.empty() && LFileSystem.Exists(companion)) {
    if (!LFileSystem.Rename(companion, companionAside, error)) fail(error);
    companionMoved = true;
  }
  if (!LFileSystem.Replace(FNewPath, FTarget, error)) {
    int undo = 0;
    if (companionMoved) LFileSystem.Rename(companionAside, companion, undo);
    fail(error);
  }
  FSwapped = true;
  LFileSystem.SyncFolderOf(FTarget, error);
  if (companionMoved) DeleteQuietly(LFileSystem, companionAside);
}

}  // namespace qlv
