// Saving a file so that a failure never leaves a truncated one: the bytes
// go into a new file beside the target, which replaces the target only
// once complete. The file system's rename never replaces a file, so the
// old file is moved aside first, the new one moved in, and the old one
// deleted; a failed move in puts the old file back.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/streams/QLVFileStream.h"
#include "platform/os/QLVFileSystem.h"

namespace qlv {

// `write` fills the new file from position 0; its exception deletes the
// new file and reaches the caller, the target unchanged. The 8-bit name
// counts when not empty, else the wide one.
void SaveFileBeside(const std::string& fileNameAnsi, const std::u16string& fileNameUnicode,
                    const std::function<void(TStream&)>& write, QLVFileSystem& fileSystem = QLVFileSystem::Default());

// The file opened for reading; others may read it meanwhile, not write.
std::unique_ptr<TQLVFileStream> OpenFileForLoad(const std::string& fileNameAnsi, const std::u16string& fileNameUnicode);

}  // namespace qlv
