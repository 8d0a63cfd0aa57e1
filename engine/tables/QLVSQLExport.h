// SQL scripts of tables and views: the statements that make a table again
// (drop, create, indexes, rows) and its foreign keys, kept apart so that a
// database script adds every foreign key after every table exists.
//
// Texts keep every UTF-16 character, and numbers, defaults and check bounds
// always carry "." as the decimal point whatever the locale, so a script
// reads back the same on any machine.
#pragma once

#include <string>

namespace qlv {

class TQLVCursor;
class TQLVVariant;

struct TQLVSQLExportOptions {
  bool ExportStructure = true;
  bool AddDropTableCommand = false;
  bool ExportIndexes = true;
  bool AddDropIndexCommand = false;
  bool ExportData = true;
  bool ExportBLOBFields = true;
  bool UseBracketsForNames = false;
  bool ExportForeignKeys = true;
};

// Appends the script of the cursor's table (open) or view to `result` and
// the table's foreign-key statements to `foreignKeys`. The rows are read
// from before the first record; the cursor's position and record buffer
// are as before afterwards, also on failure. A record that cannot be read
// raises 50340.
void ExportTableSQL(TQLVCursor& cursor, std::u16string& result, std::u16string& foreignKeys,
                    const TQLVSQLExportOptions& options);

// A value as an insert statement writes it: NULL, TODATE('…','M/D/YYYY
// H24:N:S:Z') for dates and times, quoted text with inner quotes doubled,
// numbers with ".".
std::u16string SQLValueText(const TQLVVariant& value);

}  // namespace qlv
