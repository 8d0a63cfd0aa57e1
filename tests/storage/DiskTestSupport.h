// Helpers of the disk page store tests: a folder of their own, whole-file
// bytes, and the outside reader of the file layout (tests/data/storage/
// db_file.py).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/storage/QLVDiskPageManager.h"
#include "platform/os/QLVFile.h"
#include "platform/os/QLVSystem.h"

namespace qlv::test {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void PatchBytes(const std::string& path, int64_t at, const std::string& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs db_file.py and answers its output ("ok" when the check passed).
inline std::string RunDbFileScript(const std::string& command, const std::string& path, const std::string& extra = {}) {
  const std::string line = "python3 '" + std::string(QLV_TEST_DATA_DIR) + "/storage/db_file.py' " + command + " '" +
                           path + "'" + (extra.empty() ? "" : " '" + extra + "'") + " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return "popen failed";
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Writes the page numbers for the script's recount.
inline std::string WritePageList(const std::string& path, const std::vector<int32_t>& pages) {
  std::ofstream out(path, std::ios::trunc);
  for (int32_t p : pages) out << p << '\n';
  return path;
}

class DiskTestFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = TempFolder() + "qlvdisk-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    FDir = tmpl + "/";
  }
  void TearDown() override {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(FDir)) fs::remove(QLVFile::SidecarPathFor(entry.path()));
    fs::remove_all(FDir);
  }
  std::string PathOf(const std::string& name) const { return FDir + name; }

  std::string FDir;
};

}  // namespace qlv::test
