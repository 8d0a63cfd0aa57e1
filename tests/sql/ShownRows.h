// The rows a dataset shows, as text, for comparing with expected rows.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/QLVDataSet.h"
#include "platform/dataset/QLVField.h"

namespace qlv::test {

// From the dataset's first row, fields' texts joined by "|".
inline std::vector<std::string> Shown(TDataSet& dataset) {
  std::vector<std::string> rows;
  for (dataset.First(); !dataset.Eof(); dataset.Next()) {
    std::string line;
    for (TField* field : dataset.Fields()) line += (line.empty() ? "" : "|") + field->AsString();
    rows.push_back(line);
  }
  return rows;
}

}  // namespace qlv::test
