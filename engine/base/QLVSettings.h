// Process-wide settings and tables of the engine, with their values at
// start-up. Only the design flag changes while the process runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace qlv {

// Maximum wait of the multi-reader locks before 12362/12363.
inline constexpr uint32_t kLockTimeoutMs = 40960;

// Page sizes of the memory and temporary page stores.
inline constexpr int32_t kMemoryPageSize = 4096;
inline constexpr int32_t kTemporaryPageSize = 4096;

// Default growth step of memory tables (cursors and table components).
inline constexpr int32_t kDefaultMemoryTableAllocBy = 1000;

// Internal files larger than this are compressed.
inline constexpr int32_t kInternalFileCompressionThreshold = 1433;

// The page caches and their manager thread.
inline constexpr uint32_t kCacheSweepIntervalMs = 10000;
inline constexpr int64_t kCacheMemoryLimit = 20971520;
inline constexpr uint32_t kCachePageIdleTimeMs = 3600000;
inline constexpr uint32_t kCacheManagerSleepMs = 100;

// Default maximum number of sessions of a database.
inline constexpr int32_t kDefaultMaxSessionCount = 405;

// The hash array: hash value size, hash bits, page-reference size.
inline constexpr int32_t kHashValueSize = 4;
inline constexpr int32_t kHashBits = 32;
inline constexpr int32_t kHashPageRefSize = 4;

// Values of at most this many bytes add their bytes to their hash.
inline constexpr int32_t kValueHashBytesLimit = 10;

// The line break of the wide-string list's text form.
inline constexpr std::u16string_view kLineBreak = u"\r\n";

// The last operation recorded in a table's state.
enum TQLVLastTableOperation : uint8_t {
  ltoCreateTable,
  ltoInsert,
  ltoUpdate,
  ltoDelete,
  ltoCommit,
  ltoEmptyTable,
  ltoAddIndex,
  ltoDeleteIndex,
  ltoEmptyIndex,
  ltoAddForeignKey,
  ltoDropConstraint,
  ltoRenameReferencedTable,
  ltoRenameTable,
  ltoRenameField,
  ltoSetAutoIncValue,
  ltoCreateView,
};

// "CREATE TABLE" ... "CREATE VIEW"; "UNKNOWN OPERATION" above ltoCreateView.
std::string_view GetTableOperationName(uint8_t operation);
// Length of the longest operation name (23).
int32_t MaxTableOperationNameLength();

// Whether the byte-range locks of the database file may use the NT form
// (per-handle, fail-at-once locks). Our platform layer always gives them.
bool IsWindowsNT();
// The NT-family test over a GetVersion value: low byte the major version,
// next byte the minor version, bit 31 set on the non-NT platform.
bool IsNTVersion(uint32_t getVersion);

// Set when a dataset component is created on an owner in design state.
bool DesignState();
void SetDesignState(bool value);

}  // namespace qlv
