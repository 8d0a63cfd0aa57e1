// A file written beside the one it replaces, so that a failure, an abort or
// a kill never leaves a truncated file or none: the bytes go into a new file
// in the same folder ("<target>.new~N"), which takes the target's name only
// once complete, in one step that replaces the old file. At every instant
// the target's path names the whole old file or the whole new one.
#pragma once

#include <memory>
#include <string>

#include "engine/components/QLVFileHandleStream.h"
#include "platform/os/QLVFileSystem.h"

namespace qlv {

// A name "<path>.<kind>~N" beside `path` that neither a file nor a journal
// has yet; `kind` is "new" for a file still being made, "old" for one kept.
std::string UnusedPathBeside(QLVFileSystem& fileSystem, const std::string& path, const std::string& kind);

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

  // Removes what interrupted swaps left beside the database at `target`:
  // "<target>.new~N" files and their journals. A file some handle still
  // holds (a process writing it) is left alone. For a caller that holds the
  // database at `target` exclusively.
  static void RemoveLeftovers(QLVFileSystem& fileSystem, const std::string& target);

 private:
  QLVFileSystem& LFileSystem;
  std::string FTarget;
  std::string FNewPath;
  std::unique_ptr<TQLVFileHandleStream> FStream;
  bool FCompleted = false;
  bool FSwapped = false;
};

}  // namespace qlv
