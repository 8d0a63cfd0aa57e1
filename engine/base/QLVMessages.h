// The engine's message texts. Raise sites name a text here and pass their
// own code with it (see EQLVException). Grouped by the concern that raises
// them; add a text to its group, keep the group's order.
#pragma once

#include <string_view>

namespace qlv::msg {

// ---- Exception reporting, locks, memory manager, utilities ----
inline constexpr std::string_view SCriticalSectionTimeout =
    "Error - critical section timeout exceeded. Elapsed time, ms = %d. Maximum wait time, ms = %d.";
// Has no placeholder, so it is raised without arguments. The manager refuses a size of 0 instead
// of handing out an empty block.
inline constexpr std::string_view SCannotAllocateZeroBytes = "Cannot alocate 0 bytes";
// Reports the limit alone, not the size that was asked for. The manager holds its limit as
// int64_t, so the argument can pass 32 bits: a limit of 8 GiB prints as 8589934592.
inline constexpr std::string_view SMemoryLimitExceeded = "Memory limit exceeded (Limit = %d bytes)";
inline constexpr std::string_view SGetMemError = "GetMem error: %s";
// Names neither the pointer nor the call, so only the code passed with it tells a failed release
// from a failed resize or size query.
inline constexpr std::string_view SInvalidPointer = "Invalid pointer";
// The damaged block is already released when the manager reports an overwritten tail guard, so a
// handler has nothing left to free.
inline constexpr std::string_view SMemoryOverrun = "Memory overrun detected";
inline constexpr std::string_view SFreeAndNilMemError = "FreeAndNillMem error: %s";
// A wrapper: the argument is the complete text of the inner error. With the inner text "Invalid
// pointer" the result reads "ReallocMem error: Invalid pointer".
inline constexpr std::string_view SReallocMemError = "ReallocMem error: %s";
inline constexpr std::string_view SOutOfMemory = "Out of memory";
inline constexpr std::string_view SRangeCheckError = "Range check error";
inline constexpr std::string_view SSortTableInfoError =
    "Sorting error in TQLVTableInfoArray: i = %d, j = %d, min = %d, max = %d, ItemCount = %d";

// ---- Streams and stream routines ----
inline constexpr std::string_view SStreamBlockSizeZero = "Stream block size = 0 is not allowed";
// Block size is what was requested and Bytes Read what arrived. Asking for 20 bytes at position 90
// of a 100-byte stream can deliver at most 10, so the last two arguments would be 20 and 10.
inline constexpr std::string_view SCannotReadFromStream =
    "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d";
inline constexpr std::string_view SCannotWriteToStream =
    "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d";
// The first argument is the position asked for; the position the stream has now comes second and
// its size last.
inline constexpr std::string_view SCannotSetStreamPosition =
    "Cannot set stream position to %d. Position = %d, Size = %d";
inline constexpr std::string_view SCannotCreateFile = "Cannot create file. FileName = %s";
// Mode is printed as a number after the name. Unlike the database file texts, this one has no
// place for a system error code.
inline constexpr std::string_view SCannotOpenFile = "Cannot open file. FileName = %s, Mode = %d";

// ---- Text formats ----
inline constexpr std::string_view SInvalidFormat = "Input is not an valid %s format.";

// ---- Arrays, lists, string lists, name and bit arrays ----
inline constexpr std::string_view SInvalidListIndex = "Invalid index %d, count = %d";
inline constexpr std::string_view SInvalidCapacity = "Invalid capacity = %d";
// The high bound precedes the low one in both pairs, the reverse of the min and max order in the
// other sorting errors. All five arguments are numbers, so a swap would go unnoticed in the
// output.
inline constexpr std::string_view SRecordIDSortError =
    "Sorting error in TQLVRecordIDArray: Hi = %d, Lo = %d, iHi = %d, iLo = %d, ItemCount = %d";
inline constexpr std::string_view SInvalidScanCondition = "Invalid scan condition - indexID = %d, count = %d";
inline constexpr std::string_view SInvalidItemNo = "Invalid item number - ItemNo = %d, ItemCount = %d";
inline constexpr std::string_view SPointerIsNil = "Pointer is nil";
// The second argument is an exclusive bound: it is the first size that is refused, not the largest
// one allowed. If 255 is the largest valid size, 256 has to be passed.
inline constexpr std::string_view SInvalidKeySize =
    "Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d";
// Here the second argument is the largest count itself, in contrast to the exclusive bound of
// SInvalidKeySize.
inline constexpr std::string_view SInvalidCount = "Invalid count = %d, max count = %d";
inline constexpr std::string_view SInvalidDataSize = "Invalid data size = %d";
inline constexpr std::string_view SInvalidBitNo = "Invalid bit no = %d, number of bits = %d";
// The object comes before its class name. SPageHeaderCorrupted and SModificationAlreadyStarted
// take the class name first, and since both arguments are strings the order has to be checked at
// each raise site.
inline constexpr std::string_view SInvalidSourceObject =
    "Error - invalid source object. Source = %s, Source.ClassName = %s";
inline constexpr std::string_view SWideStringListSortError =
    "Sorting error in TQLVWideStringList: i = %d, j = %d, min = %d, max = %d, ItemCount = %d";

// ---- Field types, values, conversion, comparison and hashing ----
inline constexpr std::string_view SUnknownDataType = "Unknown DataType: '%s'";
// Source type first, target type second; swapped names would still give a plausible but wrong
// message.
inline constexpr std::string_view SCannotCast = "Cannot cast from '%s' to '%s'";
inline constexpr std::string_view SValueIsNull = "Value is Null";
inline constexpr std::string_view SCannotCopyData = "Cannot copy data into new memory";
inline constexpr std::string_view SNilPointer = "Nil pointer occured";
inline constexpr std::string_view SUnsupportedVariantType = "Unsupported Variant Type %s";
inline constexpr std::string_view SCannotCompareIncompatible = "Cannot compare Incompatible DataTypes: '%s' and '%s'";
inline constexpr std::string_view SUnknownReturnCode = "Unknown return code: %d";
// The data type is a number here, while SUnknownDataType takes it as text.
inline constexpr std::string_view SInvalidValueStream = "Invalid value in stream: data type %d, size %d";

// ---- Value arithmetic and functions ----
inline constexpr std::string_view SNotNumericArgument = "Not numeric argument in numeric operator '%s'";
inline constexpr std::string_view SDivisionError = "Division error: %s";
inline constexpr std::string_view SCalculationError = "Calculation error: %s";
inline constexpr std::string_view SCannotInvertValue = "Cannot invert value with not numeric type '%s'";

// ---- Schema definitions, definition collections, cursor and session bases ----
inline constexpr std::string_view SUnsupportedDataType = "Unsuported data type '%s'";
inline constexpr std::string_view SSequenceOverflow = "Sequence '%s' overflow";
inline constexpr std::string_view SDifferentListsLength = "Error - different lists length. L1 = %d, L2 = %d";
// Method name first, then the class.
inline constexpr std::string_view SMethodNotOverrided = "The method '%s' not overrided in class '%s'";
inline constexpr std::string_view SDuplicateFieldName = "Duplicate field name %s";
inline constexpr std::string_view SNotImplementedYet = "Not implemented yet";
// The quotes are part of the text only; the argument is still a number.
inline constexpr std::string_view SUnknownConstraintType = "Unknown Constraint Type: '%d'";
inline constexpr std::string_view SFieldNotFound = "Field '%s' not found";
// The first name is the field to be renamed, the second the one already taken. Renaming A to an
// existing B gives "Cannot rename field 'A'. Field 'B' already exists".
inline constexpr std::string_view SCannotRenameField = "Cannot rename field '%s'. Field '%s' already exists";
inline constexpr std::string_view SInvalidFieldNumber = "Invalid field number - FieldNo = %d, FieldCount = %d";
inline constexpr std::string_view SErrorGettingFieldData =
    "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d";
inline constexpr std::string_view SSettingBlobNotAllowed =
    "Setting blob field value is not allowed in this method, FieldNo = %d, TableName = %s";
inline constexpr std::string_view SNoFieldsSpecified = "Error creating table - no fields were specified";
inline constexpr std::string_view SOperationNotSupported = "Error - operation is not supported";
// The first argument is the name of the value and the second its number, so one text serves
// different definition values.
inline constexpr std::string_view SInvalidDefinitionValue = "Invalid definition in stream: %s = %d";
inline constexpr std::string_view SRecordSizeTooLarge = "Invalid record size = %d. Maximum record size = %d";

// ---- Database file ----
inline constexpr std::string_view SCannotCreateDBFile = "Cannot create file: '%s' Error code: %d. ErrorMessage: %s";
inline constexpr std::string_view SCannotDeleteDBFile = "Cannot delete file: '%s' Error code: %d. ErrorMessage: %s";
inline constexpr std::string_view SCannotOpenDBFile = "Cannot open file:'%s' Error code: %d. ErrorMessage: %s";
inline constexpr std::string_view SCannotCloseDBFile = "Cannot close file:'%s' Error code: %d. ErrorMessage: %s";
inline constexpr std::string_view SUnknownAccessMode = "Unknown Access mode: '%d'";
inline constexpr std::string_view SUnknownShareMode = "Unknown Share mode: '%d'";
inline constexpr std::string_view SCannotTruncateFile =
    "Cannot Truncate File '%s' to %d bytes. ErrorCode:%d. ErrorMessage: %s";
inline constexpr std::string_view SCannotGetFileSize =
    "Cannot Get File Size for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
// The requested position precedes the file name, so the arguments run number, string, number,
// number, unlike the neighbouring texts that start with the name.
inline constexpr std::string_view SCannotSetFilePosition =
    "Cannot Set File Position to %d. FileName='%s'. FilePosition = %d, FileSize = %d";
inline constexpr std::string_view SBlankFileName = "Cannot create file with blank FileName";
// The argument is the operation, not the file name.
inline constexpr std::string_view SOperationOnClosedFile = "Cannot perform this operation (%s) on a closed file";
inline constexpr std::string_view SOperationOnOpenedFile = "Cannot perform this operation (%s) on a opened file";
inline constexpr std::string_view SCannotRenameFile = "Cannot rename file '%s' to '%s' ErrorCode:%d. ErrorMessage: %s";
inline constexpr std::string_view SCannotFlushFile =
    "Cannot flush file buffers for file: '%s'. ErrorCode:%d. ErrorMessage: %s";
inline constexpr std::string_view SCannotFlushFolder =
    "Cannot flush the folder of file: '%s'. ErrorCode:%d. ErrorMessage: %s";
inline constexpr std::string_view SDatabaseFileNotExists = "Error - database file '%s' does not exists";
// Fits a read whose Position + Count passes the file size: 4096 bytes at position 4096 of a
// 6000-byte file would end at 8192.
inline constexpr std::string_view SReadBeyondEOF =
    "Disk file read error - cannot read beyond EOF. Position = %d, Count = %d, File size = %d";
// Seven arguments: the name, five numbers and the message. The two literals are joined by the
// compiler, and the blank ending the first one keeps the error code apart from "ErrorMessage".
inline constexpr std::string_view SCannotReadFromFile =
    "Cannot Read from file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. "
    "ErrorMessage: %s";
inline constexpr std::string_view SCannotWriteToFile =
    "Cannot Write to file: '%s' Position = %d, Count = %d, FilePosition = %d, FileSize = %d, ErrorCode:%d. "
    "ErrorMessage: %s";

// ---- Pages, page stores and page caches ----
inline constexpr std::string_view SPageAlreadyExists = "Error - page already exists. PageNo = %d, index = %d";
inline constexpr std::string_view SInvalidItemCount = "Invalid item count - ItemCount = %d";
inline constexpr std::string_view SElementNotFound = "Error - element not found. Key = %d, itemCount = %d";
inline constexpr std::string_view SPageBufferIsNil = "Invalid page buffer. Buffer is Nil";
inline constexpr std::string_view SInvalidPageModification = "Invalid page modification";
inline constexpr std::string_view SNotReleasedPageAllocated = "Not released page is allocated";
// Two numbers, then two strings; the page manager itself is passed as text, after its class name.
inline constexpr std::string_view SPageHeaderCorrupted =
    "Error - cannot write page. Page header is corrupted, pageNo = %d, StateType = %d, "
    "PageManager.ClassName = %s, PageManager = %s";
inline constexpr std::string_view SIndexPagesNotReleased = "Index pages are not released";
inline constexpr std::string_view SCacheInvalidParameters =
    "Error in TQLVCache.GetPage - invalid parameters. PageNo = %d, SessionID = %d";
// Six arguments: four numbers, then two strings. The requesting session precedes the active one,
// so the message shows who was refused and who holds the modification.
inline constexpr std::string_view SModificationAlreadyStarted =
    "Error in TQLVCache - data modification already started. SessionID = %d, FActiveSessionID = %d, "
    "StateType = %d, State = %d, ClassName = %s, Self = %s";
inline constexpr std::string_view SInvalidTableID = "Error - invalid TableID = %d";

// ---- Expression nodes ----
inline constexpr std::string_view SUnknownOperator = "Unknown operator: '%s'";
// The count found comes before the count expected: an operator with 1 child that needs 2 passes 1,
// then 2.
inline constexpr std::string_view SInvalidParamCount =
    "Invalid number of parameters in expression. Operator = %s, Children.Count = %d, Expected Children.Count = %d";
// Both types are passed as numbers after the function name.
inline constexpr std::string_view STypesMismatchInFunction = "Types mismatches in SQL function %s: %d, %d";
inline constexpr std::string_view SNoChildrenInNode = "Error - no children in expression node";
inline constexpr std::string_view SNotStringArgument = "Not string argument in function '%s'";
inline constexpr std::string_view SInvalidEscapeCharacter = "Invalid escape character in function '%s'";
inline constexpr std::string_view SDatasetAndAONotAssigned = "Dataset and AO not assigned";
inline constexpr std::string_view SInvalidIndexForSearch = "Invalid index for search";
// The receiving object's class comes first, the source's second.
inline constexpr std::string_view SInvalidAssignSourceClass =
    "Error in Assign method - invalid source class. Self.ClassName = %s, Source.ClassName = %s";
inline constexpr std::string_view SCannotMakeCopy = "Error in %s object - cannot make a copy of the command. Self = %s";
inline constexpr std::string_view SArgumentExpectedInFunction = "Argument expected in SQL function %s";
// Double quotes enclose the value here, hence the escapes; the format is a number.
inline constexpr std::string_view SCannotConvertBLOBValue = "Error - cannot convert BLOB value \"%s\", format = %d";

// ---- Expression object ----
inline constexpr std::string_view SBlankSQLCommand = "Blank SQL command";
inline constexpr std::string_view SUnexpectedEndOfCommand = "Unexpected end of SQL command found at line %d, column %d";
inline constexpr std::string_view SEmptyStringPassed = "Empty string passed";
// Field names are counted first, key values second: two names with three values pass 2 and 3.
inline constexpr std::string_view SLocateCountMismatch = "Count of FieldNames (%d) not equal counts of KeyValues (%d)";
inline constexpr std::string_view SNodeIsNotField = "Node is not field";
inline constexpr std::string_view SInvalidIndexOf = "Invalid index No (IndexOf)";

// ---- Date format model ----
inline constexpr std::string_view SAMPMExpected = "AM/PM word expected, but '%s' found";
// The text to convert comes first and the format second.
inline constexpr std::string_view SCannotConvertToDate = "Cannot convert '%s' to a date in the format '%s'";

}  // namespace qlv::msg
