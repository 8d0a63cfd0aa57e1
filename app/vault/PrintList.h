// The print commands of the main window: the rows of the entry grid or the
// category grid made into a page and shown in the print view.
#pragma once

#include <QString>
#include <stdexcept>
#include <vector>

#include "app/vault/PrintPage.h"

namespace qlv {
class TQLVQuery;
}

namespace qlv::vault {

class TdmZaDo;
class TEntryKey;
class TfMainPW;

// A password that does not open under the account's key (damaged, cut
// off, or not the account's): the list is not printed.
class TPrintSecretError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The template, in the program folder.
inline constexpr const char* kPrintTemplate = "Templates/Template_Print.html";
// A template larger than this is refused as if it were missing.
inline constexpr qint64 kMaxPrintTemplateSize = 4 << 20;

// The rows `variant` prints, from the first row of `query` (the entry
// grid's query, or the category grid's for the category list) to its last,
// where the query is left. The password list opens each entry's password
// under `entryKey`; one that does not open raises TPrintSecretError.
std::vector<TPrintRow> ReadPrintRows(TQLVQuery& query, TPrintVariant variant, const TEntryKey* entryKey = nullptr);

// Prints the list of `variant` from `window`'s grids: the page is built
// from the template and the rows and shown in the print view, modal.
// Failures are shown in error boxes naming the variant's routine. The
// password list needs `entryKey` (the logged-in account's); it clears
// `window.bPrint` when it ends, however it ends.
void PrintList(TdmZaDo& dm, TfMainPW& window, TPrintVariant variant, const TEntryKey* entryKey = nullptr);

}  // namespace qlv::vault
