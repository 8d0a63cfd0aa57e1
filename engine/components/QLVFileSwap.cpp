#include "engine/components/QLVFileSwap.h"

#include "engine/base/QLVException.h"
#include "engine/components/QLVComponentsMessages.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVSystem.h"

namespace qlv {

namespace {

inline constexpr int32_t kCannotWriteBesideCode = 50640;
inline constexpr int32_t kCannotReplaceCode = 50641;

std::string NativePath(const std::string& ansi, const std::u16string& unicode) {
  return !ansi.empty() ? PathFromAnsi(ansi) : PathFromWide(unicode);
}

void DeleteQuietly(QLVFileSystem& fileSystem, const std::string& path) {
  int error = 0;
  fileSystem.Delete(path, error);
}

// Moves `fresh` to `target`, the old target aside and back on failure.
void SwapIn(QLVFileSystem& fileSystem, const std::string& fresh, const std::string& target) {
  int error = 0;
  if (!fileSystem.Exists(target)) {
    if (fileSystem.Rename(fresh, target, error)) return;
    DeleteQuietly(fileSystem, fresh);
    RaiseQLV(kCannotReplaceCode, msg::SCannotReplaceFile, {target, OsErrorMessage(error)});
  }
  // Beside a name nobody else holds, so nothing is there yet.
  const std::string aside = fresh + ".old";
  if (!fileSystem.Rename(target, aside, error)) {
    DeleteQuietly(fileSystem, fresh);
    RaiseQLV(kCannotReplaceCode, msg::SCannotReplaceFile, {target, OsErrorMessage(error)});
  }
  if (!fileSystem.Rename(fresh, target, error)) {
    int undoError = 0;
    fileSystem.Rename(aside, target, undoError);
    DeleteQuietly(fileSystem, fresh);
    RaiseQLV(kCannotReplaceCode, msg::SCannotReplaceFile, {target, OsErrorMessage(error)});
  }
  DeleteQuietly(fileSystem, aside);
}

}  // namespace

void SaveFileBeside(const std::string& fileNameAnsi, const std::u16string& fileNameUnicode,
                    const std::function<void(TStream&)>& write, QLVFileSystem& fileSystem) {
  const std::string target = NativePath(fileNameAnsi, fileNameUnicode);
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string("./") : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string fresh;
  {
    QLVFile reserved;
    int error = 0;
    if (!CreateTempFile(folder, base + ".", fresh, reserved, &error))
      RaiseQLV(kCannotWriteBesideCode, msg::SCannotWriteFileBeside, {target, OsErrorMessage(error)});
  }
  try {
    TQLVFileStream stream(WideFromPath(fresh), fmOpenReadWrite | fmShareExclusive);
    write(stream);
    stream.File().Flush();
  } catch (...) {
    DeleteQuietly(fileSystem, fresh);
    throw;
  }
  SwapIn(fileSystem, fresh, target);
  int error = 0;
  fileSystem.SyncFolderOf(target, error);
}

std::unique_ptr<TQLVFileStream> OpenFileForLoad(const std::string& fileNameAnsi,
                                                const std::u16string& fileNameUnicode) {
  const uint16_t mode = fmOpenRead | fmShareDenyWrite;
  if (!fileNameAnsi.empty()) return std::make_unique<TQLVFileStream>(fileNameAnsi, mode);
  return std::make_unique<TQLVFileStream>(fileNameUnicode, mode);
}

}  // namespace qlv
