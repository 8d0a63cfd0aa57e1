/*
 * Saves through a temporary neighbour of the target and opens files for loading, preferring the
 * 8-bit name in both cases.
 */
#include "engine/components/QLVFileSwap.h"

#include "engine/components/QLVFileBeside.h"
#include "platform/os/QLVFile.h"

namespace qlv {

void SaveFileBeside(const std::string& fileNameAnsi, const std::u16string& fileNameUnicode,
                    const std::function<void(TStream&)>& write, QLVFileSystem& fileSystem) {
  TQLVFileBeside fresh(fileSystem, !fileNameAnsi.empty() ? PathFromAnsi(fileNameAnsi) : PathFromWide(fileNameUnicode));
  write(fresh.Stream());
  // SwapIn completes and closes the stream before the move, so `write` must not keep the reference
  // it was given.
  fresh.SwapIn();
}

std::unique_ptr<TQLVFileStream> OpenFileForLoad(const std::string& fileNameAnsi,
                                                const std::u16string& fileNameUnicode) {
  const uint16_t mode = fmOpenRead | fmShareDenyWrite;
  if (!fileNameAnsi.empty()) return std::make_unique<TQLVFileStream>(fileNameAnsi, mode);
  return std::make_unique<TQLVFileStream>(fileNameUnicode, mode);
}

}  // namespace qlv
