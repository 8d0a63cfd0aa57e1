// The 16 stored bytes of a table's state, against Python's struct, and the
// counters' wrap-around.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tables/QLVTableState.h"
#include "platform/os/QLVClock.h"
#include "tables/TableCoreTestSupport.h"

namespace qlv::tabletest {
namespace {

// Each byte becomes exactly two digits, 0x05 giving "05". Without the leading zero the digits
// would no longer pair up for bytes.fromhex. The buffer holds two digits and the terminating null.
std::string Hex(const std::array<uint8_t, kTableStateSize>& bytes) {
  std::string out;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

// The script is placed between single quotes on the shell line, so it must not contain any itself.
// Error output is merged into the result, so a Python failure shows up as text that does not
// match.
std::string RunPython(const std::string& script) {
  const std::string line = "python3 -c '" + script + "' 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return "no python3";
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(TableState, SixteenBytesAsPythonStructPacksAndReadsThem) {
  const TQLVTableState states[] = {
      {0, 0, 0, 0, 0.0},
      {4294967295u, 255, 0xFFFF, ltoCreateView, -1.5},
      {0x01020304u, 0x05, 0x0607, ltoRenameField, 46000.123456789},
      {123456789u, 200, 1, ltoAddIndex, 1e-300},
  };
  std::ostringstream expected;
  std::string script = "import struct\n";
  for (const TQLVTableState& s : states) {
    std::array<uint8_t, kTableStateSize> bytes{};
    EncodeTableState(s, bytes);
    // Python unpacks our bytes and packs the fields again: both must agree.
    script += "b=bytes.fromhex(\"" + Hex(bytes) + "\")\n";
    // The "<" means little-endian without padding, so the fields take 4 + 1 + 2 + 1 + 8 = 16
    // bytes.
    script += "v=struct.unpack(\"<IBHBd\",b)\n";
    script += "print(v[0],v[1],v[2],v[3],repr(v[4]),struct.pack(\"<IBHBd\",*v)==b)\n";
    char date[64];
    // Seventeen significant digits are enough to restore any double exactly, so the parsed numbers
    // can be compared for equality even where repr prints a shorter text.
    std::snprintf(date, sizeof date, "%.17g", s.LastModificationDate);
    expected << s.TableState << ' ' << int(s.TableMetaDataState) << ' ' << s.TableFailureFlags << ' '
             << int(s.LastTableOperation) << ' ' << date << " True\n";

    // The bytes are also decoded by the counterpart of the encoder, so the round trip is checked
    // without Python.
    const TQLVTableState back = DecodeTableState(bytes);
    EXPECT_EQ(back.TableState, s.TableState);
    EXPECT_EQ(back.TableMetaDataState, s.TableMetaDataState);
    EXPECT_EQ(back.TableFailureFlags, s.TableFailureFlags);
    EXPECT_EQ(back.LastTableOperation, s.LastTableOperation);
    EXPECT_EQ(back.LastModificationDate, s.LastModificationDate);
  }
  // Python prints the date with repr; compare the parsed numbers.
  std::istringstream got(RunPython(script));
  std::istringstream want(expected.str());
  std::string gotLine, wantLine;
  int lines = 0;
  while (std::getline(want, wantLine)) {
    ASSERT_TRUE(std::getline(got, gotLine)) << "python printed too little";
    std::istringstream g(gotLine), w(wantLine);
    uint64_t g0, w0;
    int g1, g2, g3, w1, w2, w3;
    double g4, w4;
    std::string g5, w5;
    g >> g0 >> g1 >> g2 >> g3 >> g4 >> g5;
    w >> w0 >> w1 >> w2 >> w3 >> w4 >> w5;
    EXPECT_EQ(g0, w0) << gotLine;
    EXPECT_EQ(g1, w1) << gotLine;
    EXPECT_EQ(g2, w2) << gotLine;
    EXPECT_EQ(g3, w3) << gotLine;
    EXPECT_EQ(g4, w4) << gotLine;
    // True means that Python, packing the values it had read, arrived at the same 16 bytes.
    EXPECT_EQ(g5, "True") << gotLine;
    ++lines;
  }
  // The loop is driven by the expected text, so this count makes sure that all four states were
  // really compared.
  EXPECT_EQ(lines, 4);
}

TEST(TableState, FieldsSitAtTheirOffsets) {
  std::array<uint8_t, kTableStateSize> bytes{};
  EncodeTableState({0x11223344u, 0x55, 0x6677, 0x88, 0.0}, bytes);
  // Every byte of the fields has a different value, so a swapped or shifted one is visible. The
  // state takes bytes 0 to 3 with its low byte first, the metadata state byte 4, the flags bytes 5
  // and 6, and the operation byte 7. The date fills the other eight.
  const std::vector<uint8_t> head(bytes.begin(), bytes.begin() + 8);
  EXPECT_EQ(head, (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0x55, 0x77, 0x66, 0x88}));
}

class TableStateAdvance : public TableCoreTest {};

TEST_F(TableStateAdvance, CountersWrapAndRecordOperationAndDate) {
  struct Case {
    uint32_t state;
    uint8_t meta;
    bool data;  // advance the data counter, else the definition counter
    TQLVLastTableOperation operation;
    uint32_t wantState;
    uint8_t wantMeta;
  };
  // The 32-bit counter goes from 4294967295 to 0 and the 8-bit one from 255 to 0. In each case the
  // counter that is not advanced must keep its value.
  const Case cases[] = {
      {4294967295u, 7, true, ltoInsert, 0, 7},
      {41, 7, true, ltoCommit, 42, 7},
      {9, 255, false, ltoRenameTable, 9, 0},
      {9, 254, false, ltoAddForeignKey, 9, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.operation));
    TQLVTableState start;
    start.TableState = c.state;
    start.TableMetaDataState = c.meta;
    // No case uses this operation, and the date lies far in the past, so a call that failed to
    // record either would be noticed.
    start.LastTableOperation = ltoCreateTable;
    start.LastModificationDate = 1.0;
    table.SetTableStateRecord(start);
    // The clock is read before and after the call, and the recorded date must lie between the two
    // readings, as its exact value cannot be known.
    const double before = NowLocal();
    if (c.data) {
      table.IncrementTableState(c.operation);
    } else {
      table.IncrementTableMetaDataState(c.operation);
    }
    const TQLVTableState after = table.LoadTableState();
    EXPECT_EQ(after.TableState, c.wantState);
    EXPECT_EQ(after.TableMetaDataState, c.wantMeta);
    EXPECT_EQ(table.GetLastTableOperation(), c.operation);
    EXPECT_GE(after.LastModificationDate, before);
    EXPECT_LE(after.LastModificationDate, NowLocal());
  }
}

}  // namespace
}  // namespace qlv::tabletest
