// A file written beside the one it replaces, so that a failure or an abort
// never leaves a truncated file: the bytes go into a new file in the same
// folder, which takes the target's name only once complete. The file
// system's rename never replaces a file, so the target is moved aside
// first, the new file moved in, and the old one deleted; a failed move in
// puts the old file back.
#pragma once

#include <memory>
#include <string>

#include "engine/components/QLVFileHandleStream.h"
#include "platform/os/QLVFileSystem.h"

namespace qlv {

class TQLVFileBeside {
 public:
  // Creates the new file beside `target` (50635 when it cannot).
  TQLVFileBeside(QLVFileSystem& fileSystem, std::string target);
  // Deletes the new file unless it was swapped in.
  ~TQLVFileBeside();
  TQLVFileBeside(const TQLVFileBeside&) = delete;
  TQLVFileBeside& operator=(const TQLVFileBeside&) = delete;

  TQLVFileHandleStream& Stream() { return *FStream; }
  const std::string& NewPath() const { return FNewPath; }

  // Makes the new file durable and closes it; done by SwapIn when not yet.
  void Complete();
  // Makes the new file durable and gives it the target's name. A file
  // `companion` (the journal beside a database), when there is one, belongs
  // to the old bytes and goes with them. 50636 when a move fails; the
  // target and its companion are then as they were.
  void SwapIn(const std::string& companion = {});

 private:
  QLVFileSystem& LFileSystem;
  std::string FTarget;
  std::string FNewPath;
  std::unique_ptr<TQLVFileHandleStream> FStream;
  bool FCompleted = false;
  bool FSwapped = false;
};

}  // namespace qlv
