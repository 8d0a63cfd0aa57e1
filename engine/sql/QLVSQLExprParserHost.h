// The SQL layer's side of the expression parser: sub-queries become
// sub-query nodes over SELECT statements. Start-up installs it once with
// InstallSQLExprParserHost; stored routines and variables are not
// available yet and are refused.
#pragma once

namespace qlv {

// Makes the SQL layer's host the parser's host for the whole process.
void InstallSQLExprParserHost();

}  // namespace qlv
