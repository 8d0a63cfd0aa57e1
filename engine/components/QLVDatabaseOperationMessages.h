// Message texts of the database component's compaction, repair, copy and
// change of settings, and the lines they add to their log.
#pragma once

#include <string_view>

#include "engine/components/QLVComponentsMessages.h"

namespace qlv::msg {

// CompactDatabase raises this with the file name first and the whole rebuild log second, so the
// log text ends up inside the exception.
inline constexpr std::string_view SCannotCompactDatabase =
    "Cannot compact database file '%s', repair database is recommended. Error log: %s";
inline constexpr std::string_view SOnlyDiskDatabase = "Operation can be performed only on disk database";

// Log lines.
inline constexpr std::string_view SOpCannotCreateDatabase = "Cannot create database file '%s' due to error: %s";
// No line break at the end: the rebuild returns false right after adding it, so it closes the log.
// The source and the new file share this text, told apart by the name passed.
inline constexpr std::string_view SOpCannotOpenDatabase = "Cannot open database file '%s' due to error: %s";
inline constexpr std::string_view SOpCannotCloseDatabase = "Cannot close database file '%s' due to error: %s";
inline constexpr std::string_view SOpCannotGetTables =
    "Cannot get table names list from database file %s due to error: '%s'";
// Ends with a line break because the rebuild goes on to the next key, so several of these can
// follow one another.
inline constexpr std::string_view SOpCannotAddForeignKey =
    "Cannot add foreign key '%s' to table '%s' due to error: \r\n%s\r\n";
inline constexpr std::string_view SOpCannotCopyRoutine = "Cannot copy stored routine '%s' due to error: \r\n%s\r\n";
inline constexpr std::string_view SOpCannotReadRoutines = "Cannot read the stored routines due to error: \r\n%s\r\n";
inline constexpr std::string_view SOpCannotReplaceFile =
    "Cannot put the new file in place of database file '%s' due to error: %s\r\n";
// The first argument arrives already quoted and joined, such as 'A', 'B', hence no quotes around
// its placeholder.
inline constexpr std::string_view SOpOriginalKept =
    "Tables left out: %s; the original database file is kept as '%s'\r\n";
// Starts with a line break, since it is appended to whatever the log already holds.
inline constexpr std::string_view SOpAborted = "\r\nOperation aborted";

}  // namespace qlv::msg
