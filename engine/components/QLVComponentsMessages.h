// Message texts of the session and database components and of the
// definition conversions.
#pragma once

#include <string_view>

namespace qlv::msg {

// ---- Sessions ----
inline constexpr std::string_view SInvalidSessionName = "Invalid session name '%s'";
inline constexpr std::string_view SEngineNotInitialized = "Database Engine is not initialized";
inline constexpr std::string_view SSessionNameMissing = "Session name missing";
inline constexpr std::string_view SSessionActive = "Cannot perform this operation on an active session";
// Has no placeholder, so the session concerned is not named in the text.
inline constexpr std::string_view SAutoSessionActive = "Cannot modify SessionName while AutoSessionName is enabled";
// The one argument is the name that is already taken.
inline constexpr std::string_view SDuplicateSessionName = "Duplicate session name '%s'";
// Unlike the next text, this one names no session, because the conflict is with the count and not
// with one particular session.
inline constexpr std::string_view SAutoSessionExclusive =
    "Cannot enable AutoSessionName property with more than one session on a form or data-module";
// The argument is the session that already has AutoSessionName enabled, not the one being added.
inline constexpr std::string_view SAutoSessionExists =
    "Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled";

// ---- Database component ----
inline constexpr std::string_view SDatabaseOpenError = "Database open error";
inline constexpr std::string_view SDatabaseNameMissing = "Database name missing";
// TQLVDataSet::SetDatabaseName raises it when the dataset is inactive but still holds a database.
// It appends a suffix, which needs a std::string first, as a string_view cannot be joined with +.
inline constexpr std::string_view SDatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr std::string_view SDatabaseClosed = "Database is not opened";
inline constexpr std::string_view SHandleOwnedBySession = "Database handle owned by a different session";
inline constexpr std::string_view SCannotCreateDatabase = "Cannot create database";
// Takes the database name, then the number of sessions as an integer.
inline constexpr std::string_view SDatabaseUsedBySessions =
    "Error - database '%s' is used by other sessions, count = %d";
inline constexpr std::string_view SCannotDeleteDatabaseFile =
    "Error - cannot delete database file '%s'. It is probably opened by other sessions";

// ---- Field and foreign-key definitions and their conversions ----
inline constexpr std::string_view SForeignKeyNotFound = "Cannot find foreign key '%s'";
// Two integers, the requested item first and the count second. Swapped arguments would still
// format, so the order is up to the caller.
inline constexpr std::string_view SInvalidItemNumber = "Invalid item number - ItemNo = %d, ItemCount = %d";
inline constexpr std::string_view SListIndexOutOfBounds = "List index out of bounds (%d)";
// The key's own name comes first, the referenced table second; both are texts, so a swap would go
// unnoticed.
inline constexpr std::string_view SNoForeignKeyColumns =
    "Error - no columns specified in foreign key definition, key name = %s, reference table name = %s";
inline constexpr std::string_view SInvalidIndexName = "Invalid index name '%s'";
inline constexpr std::string_view SIndexFieldNotFound = "Cannot find index field '%s'";
inline constexpr std::string_view SNameNotInCodePage =
    "Error - name '%s' cannot be written in the Windows-1252 code page";

// ---- Datasets ----
inline constexpr std::string_view SCannotOpenDatabase = "Cannot open database '%s'";
// OpenCursor raises it with 20001 when no cursor came out of CreateHandle, unless the owner is
// still being created; then the open is put off silently.
inline constexpr std::string_view SCannotCreateTableHandle = "Error creating table handle";
// UpdateIndexInfo uses it with 10325 for two cases: the active index has no definition, or one of
// its columns is not among the visible fields while no projection is set. Both times the argument
// is the index name, not the column.
inline constexpr std::string_view SDataSetIndexNotFound = "Cannot find index %s";
// Raised with 11627 by GetDiskRecordSize and 11623 by GetOptimalPageSize, so the code tells which
// of the two was called on a closed dataset.
inline constexpr std::string_view SDataSetNotOpened = "Dataset is not opened";
// Raised for negative sizes as well as for 0, with 11629 or 11626 depending on the caller.
inline constexpr std::string_view SRecordSizeZero = "Invalid record size = 0";
// SetRecNo raises it with 11622 for values below 1, since record numbers start at 1. The argument
// is the rejected value, so 0 gives "Invalid value = 0 for SetRecNo".
inline constexpr std::string_view SInvalidRecNo = "Invalid value = %d for SetRecNo";
// Either side can cause it: GotoCurrent needs both datasets active and both with a cursor.
inline constexpr std::string_view SGotoCurrentNotOpened = "Error in GoToCurrent - tables are not opened";
// Raised when the database names or table names differ beyond their case, or when only one of the
// tables is temporary or in memory.
inline constexpr std::string_view SGotoCurrentDifferent = "Error in GoToCurrent - tables are different";
inline constexpr std::string_view SDataSetNotEditing = "Dataset is not in insert or edit mode";
// TQLVBlobStream raises it with 10106 for a mode other than bmRead.
inline constexpr std::string_view SDataSetReadOnly = "Dataset is in read only mode";
inline constexpr std::string_view SInsertBlocked = "Insert record is blocked by database event";
inline constexpr std::string_view SUpdateBlocked = "Update record is blocked by database event";
inline constexpr std::string_view SDeleteBlocked = "Delete record is blocked by database event";
// This text and the next two end in a colon and a space without a placeholder: the cause is to be
// appended, and the trailing space must stay.
inline constexpr std::string_view SErrorEditingRecord = "Error editing record: ";
inline constexpr std::string_view SErrorInsertingRecord = "Error inserting record: ";
inline constexpr std::string_view SErrorDeletingRecord = "Error deleting record: ";
inline constexpr std::string_view SUpdateInTemporaryMode = "Cannot update record in temporary mode";
inline constexpr std::string_view SDeleteInTemporaryMode = "Cannot delete record in temporary mode";
inline constexpr std::string_view SDeleteModifiedByOther =
    "Error deleting record - record was modified by other process";
inline constexpr std::string_view SDeleteDeletedByOther = "Error deleting record - record was deleted by other process";
inline constexpr std::string_view SUnknownTable = "Unknown table";
inline constexpr std::string_view SDataSetNotEditOrInsert = "Dataset not in edit or insert mode";
inline constexpr std::string_view SFieldNotInIndex = "Field %s is not in the current index";
// Raised with 11633, also for a field that belongs to no dataset at all.
inline constexpr std::string_view SNotQLVDataSet = "The dataset object is not TQLVdataset compatible";
inline constexpr std::string_view SNotWideMemoField = "Field %s is not a wide memo field";
// The argument is the field name the wrapper copied when it was made, because after detaching it
// has no field pointer left to ask.
inline constexpr std::string_view SBlobStreamDetached =
    "The BLOB stream of field %s is closed: its record was posted, cancelled or closed";
// The value comes first and is a text, so the number must be formatted before it is passed; the
// field name follows.
inline constexpr std::string_view SSingleOutOfRange = "Value %s is out of range for the single field %s";

// ---- Table component ----
inline constexpr std::string_view SMissingTableName = "Missing TableName property";
inline constexpr std::string_view SCannotCreateCursor = "Error - cannot create cursor";
inline constexpr std::string_view SNoIndexActive = "No index currently active";
inline constexpr std::string_view SFieldIndexOutOfRange = "Field index out of range";
inline constexpr std::string_view SCannotAccessIndexField = "Cannot access index field '%s'";
inline constexpr std::string_view SDatabaseReadOnly = "Error - database is in read only mode";
inline constexpr std::string_view STableDoesNotExist = "Table '%s' does not exist";
inline constexpr std::string_view STableNotExclusive = "Error - table '%s' is not opened in exclusive mode";

// ---- Query component ----
inline constexpr std::string_view SNoSQLStatement = "No SQL statement available";
inline constexpr std::string_view SQueryDataSetOpen = "Cannot perform this operation on an open dataset";
inline constexpr std::string_view SSQLProcessorSwitchedOff =
    "Error - SQL processor is switched off by compiler directives";
inline constexpr std::string_view SExecuteSQLBlocked = "Execute SQL script is blocked by database event";

// ---- Record copier log ----
inline constexpr std::string_view SCopyOperationAborted = "Operation aborted";
inline constexpr std::string_view SCopyNoFirstRecord = "Cannot retrieve first record";
// Takes the record number as an integer, then the field name, then the cause. The line break at
// the end lets entries follow one another in one log text.
inline constexpr std::string_view SCopyFieldNulled =
    "Error copying table. Record #%d, field '%s' was copied with Null value due to error: %s\r\n";
// The whole record is missing from the copy here, whereas SCopyFieldNulled stands for a record
// copied with one field set to Null.
inline constexpr std::string_view SCopyRecordDropped =
    "Error copying table. Record #%d was not imported due to error: %s\r\n";
// The first number is the record that could not be read, the second the count copied before it.
// Both are integers, so only their order tells them apart.
inline constexpr std::string_view SCopyNextRecordFailed =
    "Cannot retieve record #%d, operation aborted. %d records were successfully copied\r\n";

// The restructure and repair log: the operation ("restructure" or
// "repair"), the table's name, the temporary table's name where shown, the
// cause's text.
inline constexpr std::string_view STableOpStructureFailed =
    "Error - %s table '%s' failed. Cannot create structure for new table due to error: \r\n%s\r\n";
// Takes four arguments, with the temporary table's name third. The texts of this group that do not
// show that name take three, so the argument lists are not interchangeable.
inline constexpr std::string_view STableOpCreateTempFailed =
    "Error - %s table '%s' failed. Cannot create temporary table '%s' due to error: \r\n%s\r\n";
inline constexpr std::string_view STableOpOpenTempFailed =
    "Error - %s table '%s' failed. Cannot open temporary table '%s' due to error: \r\n%s\r\n";
// Back to three arguments: operation, table and cause, the cause on a line of its own.
inline constexpr std::string_view STableOpOpenSourceFailed =
    "Error - %s table '%s' failed. Cannot open source table due to error: \r\n%s\r\n";
inline constexpr std::string_view STableOpCopyDataFailed =
    "Error - %s table '%s' failed. Cannot copy data due to error: \r\n%s\r\n";
inline constexpr std::string_view STableOpCopyRecordsFailed =
    "Error - %s table '%s' failed. Cannot copy records to temporary table due to error: \r\n%s\r\n";
inline constexpr std::string_view STableOpCloseTempFailed =
    "Error - %s table '%s' failed. Cannot close temporary table due to error: \r\n%s\r\n";
inline constexpr std::string_view STableOpForeignKeysFailed =
    "Error - %s table '%s' failed. Cannot recreate foreign keys referencing this table due to error: \r\n%s\r\n";
inline constexpr std::string_view STableOpDeleteFailed =
    "Error - %s table '%s' failed. Cannot delete table due to error: \r\n%s\r\n";
// Four arguments again, the temporary table's name before the cause.
inline constexpr std::string_view STableOpRenameTempFailed =
    "Error - %s table '%s' failed. Cannot rename temporary table '%s' due to error: \r\n%s\r\n";
inline constexpr std::string_view SUnknownError = "Unknown error";
// Has the same wording as SForeignKeyNotFound above; a change to one should be made to both.
inline constexpr std::string_view SCannotFindForeignKey = "Cannot find foreign key '%s'";

// ---- Backup files, restore and files beside a database ----
inline constexpr std::string_view SBackupFileNameEmpty = "Error - backup file name is empty";
inline constexpr std::string_view SBackupFileMissing = "Error - backup file does not exists";
inline constexpr std::string_view SInvalidBackupFile = "Error - invalid backup file";
inline constexpr std::string_view SInvalidBackupCryptoParams = "Error - invalid crypto parameters for the backup file";
// The arguments are the rejected size and the upper limit; the lower limit of 1 is fixed in the
// text.
inline constexpr std::string_view SInvalidBackupBlockSize = "Error - invalid backup block size = %d, allowed 1 .. %d";
inline constexpr std::string_view SBackupOverDatabase = "Error - backup file '%s' is the database file";
// After the file name comes the number of bytes restored, then the size the header gives.
inline constexpr std::string_view SRestoredSizeMismatch =
    "Error - invalid backup file '%s': it restores %d bytes, its header says %d";
inline constexpr std::string_view SRestoredNoDatabase = "Error - invalid backup file '%s': it restores no database";
// The file name comes first, then the error code as an integer, then its text.
inline constexpr std::string_view SFileHandleStreamError = "Error - file '%s' failed. Error code: %d. ErrorMessage: %s";
// The first name is the file to be replaced, the second the one meant to take its place.
inline constexpr std::string_view SFileNotSwappedIn =
    "Error - cannot replace file '%s' by '%s'. Error code: %d. ErrorMessage: %s";

// ---- Databases in executables and encryption queries ----
inline constexpr std::string_view SDatabaseFileMissing = "Database file '%s' does not exists";
inline constexpr std::string_view SDatabaseNotExclusive = "Database '%s' is not opened in exclusive mode";

// ---- Table import and export log ----
inline constexpr std::string_view SImportCannotCreate =
    "Error importing table. Cannot create table due to error: %s\r\n";
inline constexpr std::string_view SImportCannotCopy = "Error importing table. Cannot copy data due to error: %s\r\n";
inline constexpr std::string_view SExportCannotCreate =
    "Error exporting table. Cannot create table due to error: %s\r\n";
inline constexpr std::string_view SExportCannotOpen =
    "Error exporting table. Cannot open destination table due to error: %s\r\n";
// Has no line break at its end, unlike the log lines around it, so it does not close a log entry
// by itself.
inline constexpr std::string_view SImportTableExists = "Cannot create table. Table '%s' already exists";
inline constexpr std::string_view SExportCannotCopy = "Error exporting table. Cannot copy data due to error: %s\r\n";

// ---- Batch move ----
inline constexpr std::string_view SBatchMoveInvalidParameters = "Invalid batch move parameters";
inline constexpr std::string_view SBatchMoveInvalidCommitCount = "Invalid batch move commit count";
inline constexpr std::string_view SBatchMoveNeedsIndex =
    "Invalid batch move - destination table should have active index for this mode";
// Ends in a colon and a space, so the cause has to be appended; the next text is complete as it
// stands.
inline constexpr std::string_view SBatchMoveKeyViolation =
    "Batch move aborted due to key violation in destination table. Error message: ";
inline constexpr std::string_view SBatchMoveProblem =
    "Batch move aborted due to problem with fields trimming in destination table";

}  // namespace qlv::msg
