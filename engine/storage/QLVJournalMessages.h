// Message texts of the rollback journal beside a database file.
#pragma once

#include <string_view>

namespace qlv::msg {

// The arguments are the journal's path, the error number and its text, in that order; a changed
// placeholder needs the same change wherever the text is formatted.
inline constexpr std::string_view SJournalCannotOpen =
    "Database changes refused - cannot open or create the journal file '%s': error %d - %s";
inline constexpr std::string_view SJournalCannotWrite = "Cannot write the journal file '%s': error %d - %s";
inline constexpr std::string_view SJournalCannotRead = "Cannot read the journal file '%s': error %d - %s";
// The last argument is the reason for the refusal, such as another page size or an offset past the
// file.
inline constexpr std::string_view SJournalDoesNotFit =
    "The journal file '%s' does not belong to its database and is not played back - %s";
// Complete frames alone don't call for this, since they only move pages between free and used.
inline constexpr std::string_view SJournalHotReadOnly =
    "The database was left in the middle of a commit; its journal '%s' needs a read-write open to be played back";
inline constexpr std::string_view SJournalPlaybackFailed =
    "Cannot play the journal '%s' back into its database: error %d - %s";
inline constexpr std::string_view SJournalNoFrame = "Error - no journal frame is open on '%s'";
inline constexpr std::string_view SJournalFrameOpen = "Error - a journal frame is already open on '%s'";
inline constexpr std::string_view SJournalReadDatabase =
    "Cannot read the bytes the journal '%s' must keep from its database: error %d - %s";
// The database comes first, then the journal; both are strings, so swapping them would still
// format but name the wrong files.
inline constexpr std::string_view SJournalWritesRefused =
    "Database '%s' refuses changes - its journal '%s' could not be played back after a failed commit";
inline constexpr std::string_view SJournalNotAFile =
    "The journal '%s' is a symbolic link or not a plain file; a journal is never opened through one - remove it";
inline constexpr std::string_view SJournalFrameUndone =
    "Changes to database '%s' were undone - a part of them failed";
// The journal only tries its locks, so the time that ran out is the caller's own lock budget.
inline constexpr std::string_view SJournalBusy = "Timeout waiting for the journal '%s' held by another writer";

}  // namespace qlv::msg
