// The SQL layer's side of the expression parser: sub-queries become
// sub-query nodes over SELECT statements, calls of stored routines and
// variables their nodes (QLVExprNodeStoredFunction.h). Start-up installs it
// once with InstallSQLExprParserHost.
#pragma once

#include <cstdint>

namespace qlv {

// Sub-queries nested deeper raise 12548.
inline constexpr int32_t kMaxSubQueryDepth = 256;

// Makes the SQL layer's host the parser's host for the whole process.
void InstallSQLExprParserHost();

}  // namespace qlv
