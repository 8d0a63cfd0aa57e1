// The record-fetch request passed between cursors, tables, record stores and
// indexes: which record to fetch relative to the current one, and how it went.
#pragma once

#include <cstdint>

namespace qlv {

enum TQLVGetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };

enum TQLVGetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError, grrReloadCache };

}  // namespace qlv
