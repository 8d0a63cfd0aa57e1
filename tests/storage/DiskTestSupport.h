// Helpers of the disk page store tests beyond the shared disk-database
// files (support/DiskDatabaseFiles.h): the page list for the outside
// reader's recount.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/DiskDatabaseFiles.h"

namespace qlv::test {

// Writes the page numbers for the script's recount.
inline std::string WritePageList(const std::string& path, const std::vector<int32_t>& pages) {
  std::ofstream out(path, std::ios::trunc);
  for (int32_t p : pages) out << p << '\n';
  return path;
}

}  // namespace qlv::test
