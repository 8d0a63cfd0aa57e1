// A vault's tables as text, read only: for each of Options, Category and
// PW a line "# <table>", a line of column names, then one line per row in
// the primary index's order. Fields are separated by tabs; a null is \N;
// a backslash, tab, CR or LF inside a value is written \\, \t, \r, \n.
#pragma once

#include <ostream>
#include <string>

namespace qlv::vault {

// Opens the vault file `path` read-only with the vault's settings (the
// engine must be started). Raises the engine's error when it cannot.
void DumpVault(const std::u16string& path, std::ostream& out);

}  // namespace qlv::vault
