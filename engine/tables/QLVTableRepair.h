// Repair of a damaged disk table: the records that can still be read are
// copied into a new table, which then takes the damaged table's place.
#pragma once

#include <string>

namespace qlv {

class TQLVLocalCursor;

// Copies every record `source` (open, over the damaged table) can read into
// `dest` (open, same definitions, keeping autoincrement values as given):
// forward from the first record until a read fails, then backward from the
// last record down to where the forward pass stopped. Read failures, BLOB
// values that cannot be read (the copy gets an empty value), records the
// new table refuses or cannot take, and how many records were not copied
// when the source can count them, are logged to `log`; the autoincrement
// counters of `dest` continue after the values copied. Raises only for
// failures outside the reads and copies.
void CopyTableRecords(TQLVLocalCursor& source, TQLVLocalCursor& dest, std::string& log);

}  // namespace qlv
