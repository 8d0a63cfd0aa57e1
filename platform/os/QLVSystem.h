// Process environment: the temporary folder, temporary files and the
// machine's memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/QLVFile.h"

namespace qlv {

// $TMPDIR when set and not empty, else "/tmp"; always with a trailing '/'.
// Read anew on each call: the engine reads it once at start-up.
std::string TempFolder();

// Creates a new, empty file "<folder><prefix>XXXXXX.tmp" with a unique
// XXXXXX, opens it read-write into `file` and puts its name into `path`.
// `folder` ends with '/' (as TempFolder() gives it). On failure `file` and
// `path` are unchanged and `error` gets errno.
bool CreateTempFile(std::string_view folder, std::string_view prefix, std::string& path, QLVFile& file,
                    int* error = nullptr);
// The same in TempFolder() as it reads now.
bool CreateTempFile(std::string_view prefix, std::string& path, QLVFile& file, int* error = nullptr);

// Bytes of memory the system could give to programs now without swapping
// (MemAvailable), and the installed total.
uint64_t AvailablePhysicalMemory();
uint64_t TotalPhysicalMemory();

// Keeps the process from writing a core file (and from being dumped or
// traced by others of the same user): a program holding secrets in memory
// calls it first. False when the system refused.
bool DisableCoreDumps();

// The NT-family test over a GetVersion value: low byte the major version,
// next byte the minor version, bit 31 set on the non-NT platform.
bool IsNTVersion(uint32_t getVersion);

}  // namespace qlv
