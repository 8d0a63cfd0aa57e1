// A folder of its own in the temporary folder for the files of one
// benchmark program, removed with everything in it when the program ends.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace qlv::bench {

inline const std::filesystem::path& BenchFolder(const std::string& prefix) {
  struct TFolder {
    std::filesystem::path path;
    explicit TFolder(const std::string& name) {
      path = std::filesystem::temp_directory_path() / (name + std::to_string(std::random_device()()));
      std::filesystem::create_directories(path);
    }
    ~TFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static TFolder folder(prefix);
  return folder.path;
}

// Removes a database file and its journal, if there.
inline void RemoveDatabaseFiles(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  std::filesystem::remove(path + "-journal", ignored);
}

}  // namespace qlv::bench
