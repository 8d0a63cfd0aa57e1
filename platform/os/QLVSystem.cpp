/*
 * Answers questions about the process's surroundings through libc and Linux calls: temporary
 * files, memory sizes, core dumps. Each memory query has a second source to turn to when its first
 * gives nothing, and 0 means that both failed.
 */
#include "platform/os/QLVSystem.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qlv {

std::string TempFolder() {
  const char* env = std::getenv("TMPDIR");
  std::string folder = (env && *env) ? env : "/tmp";
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

bool CreateTempFile(std::string_view folder, std::string_view prefix, std::string& path, QLVFile& file, int* error) {
  static constexpr std::string_view kSuffix = ".tmp";
  std::string name(folder);
  name.append(prefix).append("XXXXXX").append(kSuffix);
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  // The call overwrites the X's in place, so it needs a writable, terminated buffer, and the
  // suffix length to find them before ".tmp".
  const int fd = ::mkostemps(buf.data(), static_cast<int>(kSuffix.size()), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  // Work goes on in a local object, so `file` and `path` stay unchanged if the lock is refused.
  QLVFile made;
  made.FFd = fd;
  made.FAccess = QLVFileAccess::ReadWrite;
  made.FShare = QLVFileShare::Shared;
  made.FPath.assign(buf.data());
  if (!made.TakeShareLock()) {
    // Read before the close and unlink, which could replace the error.
    if (error) *error = made.LastError();
    made.CloseQuietly();
    ::unlink(buf.data());
    return false;
  }
  path = made.FPath;
  file = std::move(made);
  return true;
}

bool CreateTempFile(std::string_view prefix, std::string& path, QLVFile& file, int* error) {
  return CreateTempFile(TempFolder(), prefix, path, file, error);
}

namespace {

// A field of /proc/meminfo in bytes, or 0 when absent.
uint64_t MemInfoField(const char* key) {
  FILE* f = std::fopen("/proc/meminfo", "re");
  if (!f) return 0;
  char line[256];
  uint64_t result = 0;
  const size_t keyLen = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    // The colon test rejects longer names that merely start with `key`. A value of 2048 kB returns
    // 2097152.
    if (std::strncmp(line, key, keyLen) == 0 && line[keyLen] == ':') {
      unsigned long long kb = 0;
      if (std::sscanf(line + keyLen + 1, "%llu", &kb) == 1) result = kb * 1024ULL;
      break;
    }
  }
  std::fclose(f);
  return result;
}

}  // namespace

uint64_t AvailablePhysicalMemory() {
  if (const uint64_t avail = MemInfoField("MemAvailable")) return avail;
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  // Widened before multiplying, as the counts are in units of mem_unit bytes.
  return (static_cast<uint64_t>(si.freeram) + si.bufferram) * si.mem_unit;
}

uint64_t TotalPhysicalMemory() {
  struct sysinfo si {};
  if (::sysinfo(&si) == 0) return static_cast<uint64_t>(si.totalram) * si.mem_unit;
  return MemInfoField("MemTotal");
}

bool IsNTVersion(uint32_t getVersion) {
  uint32_t major = getVersion & 0xFF;
  uint32_t minor = (getVersion >> 8) & 0xFF;
  bool nonNT = (getVersion & 0x80000000u) != 0;
  if (major == 3) return true;
  // For example, 0x80000A04 is major 4, minor 10 with bit 31 set: false. Plain 4 is true.
  if (major == 4) return minor == 0 && !nonNT;
  if (major == 5) return minor <= 2;
  return major >= 6;
}

bool DisableCoreDumps() {
  const rlimit none{0, 0};
  // If the first call fails, the second is not tried.
  return ::setrlimit(RLIMIT_CORE, &none) == 0 && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
}

}  // namespace qlv
