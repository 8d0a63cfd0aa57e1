// Small helpers the table component's sources share: holding a database
// flag for a scope, running a step on every way out of a scope, and the
// persistent fields' place in FieldDefs.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/QLVException.h"
#include "engine/components/QLVDataSet.h"

namespace qlv {

// Runs `step` as the scope ends, also by an exception; its own exception is
// dropped, an unwinding one must not be replaced.
template <typename Step>
class TScopeExit {
 public:
  explicit TScopeExit(Step step) : FStep(std::move(step)) {}
  ~TScopeExit() {
    try {
      FStep();
    } catch (...) {
    }
  }
  TScopeExit(const TScopeExit&) = delete;
  TScopeExit& operator=(const TScopeExit&) = delete;

 private:
  Step FStep;
};

// Holds one database flag of a dataset for a scope; a flag already held
// stays held.
class TDBFlagHold {
 public:
  TDBFlagHold(TQLVDataSet& dataSet, int32_t flag) : LDataSet(dataSet), FFlag(flag), FWasSet(dataSet.DBFlag(flag)) {
    LDataSet.SetDBFlag(FFlag, true);
  }
  ~TDBFlagHold() {
    if (FWasSet) return;
    try {
      LDataSet.SetDBFlag(FFlag, false);
    } catch (...) {
    }
  }
  TDBFlagHold(const TDBFlagHold&) = delete;
  TDBFlagHold& operator=(const TDBFlagHold&) = delete;

 private:
  TQLVDataSet& LDataSet;
  int32_t FFlag;
  bool FWasSet;
};

// The text of the exception in flight; "Unknown error" for one that is
// not an exception. Called only inside a catch block.
std::string CurrentErrorText();

inline std::string FormatText(std::string_view format, std::initializer_list<QLVFormatArg> args) {
  std::string text;
  FormatMessage(format, args, text);
  return text;
}

// Adds to FieldDefs every persistent data field not there yet (names
// compared ignoring case), with its type, size and required flag.
inline void AddPersistentFieldDefs(TQLVDataSet& dataSet) {
  for (TField* field : dataSet.Fields()) {
    if (field->FieldKind() != fkData || dataSet.FieldDefs().IndexOf(field->FieldName()) >= 0) continue;
    dataSet.FieldDefs().Add(field->FieldName(), field->DataType(), field->Size(), field->Required());
  }
}

}  // namespace qlv
