// The table stream: one table's header, identity, definitions and records.
//
// Header, 42 bytes, little-endian:
//   0  4  signature "ACS5"
//   4  8  version, Double 11.2
//   12 8  live record count, Int64
//   20 8  uncompressed size of the data part, Int64 (0 without compression)
//   28 8  reserved, zero
//   36 4  compressed size of the data part, Int32 (without compression the
//         caller's block size, not read)
//   40 1  compression algorithm (TQLVCompressionAlgorithm)
//   41 1  compression mode, 1..9
// Identity, never compressed: table name (wide string); from version 5.0 the
// creation date (Double), the 16-byte table state and the comment (wide
// string); the object-ID sequence value (Int64).
// Data part, one compressed block when an algorithm is set: the sequence
// block, field, constraint and index definitions, and, with records, the
// record store state and one record buffer per live record in slot order.
// In a table with BLOB fields each non-null BLOB field's 8-byte slot in the
// written buffer holds the position, within the data part, of the value's
// item; the items follow the buffer in field order: NumBlocks Int32,
// uncompressed size Int64, length L Int64, then the L bytes of the value's
// compressed-block stream.
//
// The functions take no lock and check no open cursor: the table object does
// both around them.
#pragma once

#include <cstdint>
#include <string>

#include "engine/compression/QLVCompression.h"

namespace qlv {

class TQLVTableData;
class TStream;

inline constexpr int32_t kTableStreamHeaderSize = 42;
inline constexpr double kTableStreamVersion = 11.2;

// Writes `table` at the stream's position. A failure after the header still
// rewrites the header and identity with what was reached, then re-raises.
// 50242 when the data part cannot be compressed.
void SaveTableStream(TQLVTableData& table, TStream& stream, TQLVCompressionAlgorithm compressionAlgorithm,
                     uint8_t compressionMode, int32_t blockSize);

// Replaces the definitions and records of `table` (which makes its record
// manager through CreateRecordManager) by those of the stream. Every size,
// count and slot is checked before it sizes anything (50240, 50241), and a
// data part that does not inflate to its stated size raises 50243.
// A failure before the data part puts the table's name back; a later one
// leaves the table without definitions and records, for its owner to delete.
// Answers the record count of the header.
int64_t LoadTableStream(TQLVTableData& table, TStream& stream);

// The name of the table stream at the stream's position, or empty when it
// cannot be read; the position is the same afterwards. Never raises.
void ReadTableNameFromStream(TStream& stream, std::u16string& tableName);

}  // namespace qlv
