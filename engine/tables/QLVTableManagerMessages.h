// Message texts of the per-table managers, the index contract, the record
// bitmap and the record-buffer cache.
#pragma once

#include <string_view>

namespace qlv::msg {

// A text without placeholders says nothing of which index or record was concerned, so the error
// code raised along with it is what tells the raising places apart.
inline constexpr std::string_view SNoIndexOfThatID = "Index not found";
inline constexpr std::string_view SInvalidIndexGetRecordMode = "Invalid get record mode for index: grmCurrent";
inline constexpr std::string_view SEmptyIndexRecNo = "Cannot retreive record from empty index";
inline constexpr std::string_view SRecNoBeyondRecordCount = "Cannot set RecNo greater than RecordCount";
inline constexpr std::string_view SIndexPointerIsNil = "Pointer is nil";
inline constexpr std::string_view SIndexInvalidParams = "Index error: invalid params";
inline constexpr std::string_view SIndexEntryNotFound = "Index error: cannot delete entry. Entry not found";
// Placeholders are filled from the argument list in order, so a reordered text needs its callers
// changed too.
inline constexpr std::string_view SIndexPagesMissing = "Cannot create indexes: %d root pages asked, %d given";
inline constexpr std::string_view SIndexImplementationMissing =
    "No index implementation is available for table indexes";

inline constexpr std::string_view SSequenceNotFound = "Sequence #%d not found";
inline constexpr std::string_view SNoSequenceLastValue =
    "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first";
inline constexpr std::string_view SNoFreeSequenceName = "Cannot find a free name for sequence '%s'";
// The three numbers let a reader check the field against the record: offset 96 and size 8 end at
// 104, past a record size of 100.
inline constexpr std::string_view SAutoIncFieldInvalid =
    "Automatic-increment field '%s' cannot take a value: offset = %d, size = %d, record size = %d";

// The two numbers are a record ID, which is made of a page number and an item number on that page.
inline constexpr std::string_view SRecordDoesNotExist =
    "Record does not exist, ID = %d, %d. Probably it was deleted by other sessions or by the transaction Rollback.";
inline constexpr std::string_view SDuplicateRecordInMap =
    "Error adding record to record map - duplicate record ID = %d %d";
// The argument is the pool's limit, not the number of buffers asked for.
inline constexpr std::string_view SRecordBufferPoolFull = "The record buffer pool holds its maximum of %d buffers";
inline constexpr std::string_view SInvalidRecordBufferSize = "Invalid record buffer size = %d";

}  // namespace qlv::msg
