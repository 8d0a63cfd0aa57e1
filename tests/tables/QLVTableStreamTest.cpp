// The table stream of memory tables over the test table with the memory
// record store: the header as Python's struct reads it, compressed data
// parts that Python inflates, slots and holes across a reload, versions,
// failed loads and saves, and hostile streams.
#include "engine/tables/QLVTableStream.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVCoding.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/tables/QLVIndexManager.h"
#include "engine/tables/QLVMemoryRecordManager.h"
#include "engine/tables/QLVSequenceManager.h"
#include "tables/BLOBBlockTestSupport.h"
#include "tables/TableCoreTestSupport.h"

namespace qlv::tabletest {
namespace {

// The test table with the memory store as its record manager.
class TMemTable : public TTestTableData {
 public:
  TMemTable(TQLVDatabaseData* db, int32_t allocBy) : TTestTableData(db), FAllocBy(allocBy) {}
  void CreateRecordManager() override {
    // The old store is destroyed before its successor is built, so a load that recreates the store
    // does not hold two of them for one table.
    FRecordManager.reset();
    SetRecordManager(std::make_unique<TQLVMemoryRecordManager>(this, GetRecordBufferSize(), FAllocBy));
  }
  // The table object's own release: BLOB values are blocks here.
  void ClearBLOBFieldInRecordBuffer(uint8_t* recordBuffer, int32_t fieldNo) override {
    TQLVTableData::ClearBLOBFieldInRecordBuffer(recordBuffer, fieldNo);
  }
  // The cast relies on CreateRecordManager installing this store type. Before a table is created
  // or loaded there may be no store at all, so code that can run after a failed load tests
  // RecordManager() for null first.
  TQLVMemoryRecordManager& Mem() const { return *static_cast<TQLVMemoryRecordManager*>(RecordManager()); }

 private:
  int32_t FAllocBy;
};

// The database takes the new table through AddTableData and the tests do not delete it themselves.
// The returned reference must not be used after db is gone.
TMemTable& NewMemTable(TTestDatabaseData& db, std::u16string_view name, int32_t allocBy = 16) {
  auto* table = new TMemTable(&db, allocBy);
  table->SetTableName(name);
  db.AddTableData(table);
  return *table;
}

// Copies the whole buffer whatever the stream position is, so a preceding save or load does not
// matter.
std::vector<uint8_t> Bytes(TQLVMemoryStream& stream) {
  const auto* data = reinterpret_cast<const uint8_t*>(stream.Buffer());
  return {data, data + stream.Size()};
}

std::vector<uint8_t> Save(TQLVTableData& table, TQLVCompressionAlgorithm algorithm = acaNone, uint8_t mode = 1) {
  TQLVMemoryStream stream;
  SaveTableStream(table, stream, algorithm, mode, 4096);
  return Bytes(stream);
}

void LoadBytes(TQLVTableData& table, const std::vector<uint8_t>& bytes) {
  TQLVMemoryStream stream;
  // An empty vector writes nothing, which gives the loader a truly empty stream. The cut at 0 in
  // FailedLoadLeavesNoHalfTable needs this.
  if (!bytes.empty()) WriteStreamBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), stream, 1);
  stream.SetPosition(0);
  LoadTableStream(table, stream);
}

class TableStreamTest : public ::testing::Test {
 protected:
  // T(ID, NAME, QTY) with a primary index, `rows` records, slots in `deleted`
  // deleted.
  TMemTable& Fill(int32_t rows, std::initializer_list<int32_t> deleted) {
    AddTableFields(fields);
    AddIndex(indexes, u"PK", {u"ID"}, true);
    table.CreateTable(nullptr, &fields, &indexes, &constraints);
    table.SetComment(u"stock");
    // 46000.25 has an exact binary form, so the reloaded date can be compared for equality.
    table.SetCreationDate(46000.25);
    // Records go in one after another, so record i lands in slot i with QTY i * 10. The deletions
    // come after all adds, which is why a slot number in `deleted` also names the record that
    // disappears.
    for (int32_t i = 0; i < rows; ++i) {
      TQLVRecordID id;
      EXPECT_TRUE(table.Mem().AddRecord(Record(i, i * 10, "row").data(), id, 1));
    }
    for (int32_t slot : deleted) {
      TQLVRecordID id{slot, 0};
      EXPECT_TRUE(table.Mem().DeleteRecord(id, 1));
    }
    return table;
  }
  std::vector<uint8_t> Record(int32_t id, int32_t qty, const char* name) const {
    const TQLVFieldDefs& defs = *table.FieldDefs();
    // The zero fill gives bytes that no field sets a fixed value. The tests compare whole record
    // buffers and whole streams, so stray bytes would break them.
    std::vector<uint8_t> buffer(static_cast<size_t>(table.GetRecordBufferSize()), 0);
    // All fields start out null. A field that gets no value below, such as DOC or MEMO in the BLOB
    // fixture, stays null.
    for (int32_t i = 0; i < defs.Count(); ++i) SetRecordNullBit(buffer.data(), i, true);
    SetRecordFieldData(kID, defs, &id, buffer.data());
    SetRecordFieldData(kQty, defs, &qty, buffer.data());
    SetRecordFieldData(kName, defs, name, buffer.data());
    return buffer;
  }

  TTestDatabaseData db;
  // Its initializer uses db, so db has to be declared first.
  TMemTable& table = NewMemTable(db, u"T");
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
};

std::string RunPython(const std::string& script, const std::vector<std::string>& files) {
  // The script stands in double quotes in a shell command, so it may not contain double quotes,
  // dollar signs or backticks. File names stand in single quotes and may not contain those.
  std::string line = "python3 -c \"" + script + "\"";
  for (const std::string& f : files) line += " '" + f + "'";
  // Python's error text joins the answer, so a failing script shows its reason in the comparison
  // instead of an empty string.
  line += " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return "popen failed";
  std::string answer;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) answer.append(buffer, n);
  ::pclose(pipe);
  return answer;
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  // The process number keeps parallel runs of the tests out of each other's files.
  const std::string path =
      (std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "_" + name)).string();
  // The temporary file object closes at the end of this statement, so the bytes are on disk before
  // Python opens the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Python's struct reads the header; zlib and bz2 inflate the data part to
// the bytes that an uncompressed save of the same table holds there.
TEST_F(TableStreamTest, PythonReadsHeaderAndInflatesDataPart) {
  Fill(3, {1});
  const std::vector<std::string> files = {
      WriteTemp("qlv_acs5_plain.bin", Save(table, acaNone, 0)),
      WriteTemp("qlv_acs5_zlib.bin", Save(table, acaZLIB, 0)),
      WriteTemp("qlv_acs5_bzip.bin", Save(table, acaBZIP, 9)),
  };
  // The header format adds up to 4 + 8 + 8 + 8 + 8 + 4 + 1 + 1 = 42 bytes. After it come the name
  // with its byte length, the date and table state in 24 bytes, the comment with its byte length,
  // and 8 more bytes. For T with comment "stock" the data part starts at 94.
  const std::string script =
      "import struct,sys,zlib,bz2\n"
      "def part(d):\n"
      "  sig,ver,cnt,us,cs,alg,mode = struct.unpack_from('<4sdqq8xiBB', d, 0); p = 42\n"
      "  n, = struct.unpack_from('<i', d, p); p += 4 + n\n"
      "  p += 8 + 16\n"
      "  n, = struct.unpack_from('<i', d, p); p += 4 + n + 8\n"
      "  return (sig.decode(), ver, cnt, us, cs, alg, mode), d[p:]\n"
      "plain = part(open(sys.argv[1],'rb').read())[1]\n"
      "for f in sys.argv[1:]:\n"
      "  (sig,ver,cnt,us,cs,alg,mode), rest = part(open(f,'rb').read())\n"
      "  if alg == 1: rest = zlib.decompress(rest[:cs])\n"
      "  if alg == 2: rest = bz2.decompress(rest[:cs])\n"
      "  ok = rest == plain and (alg == 0 or len(rest) == us)\n"
      "  print(sig, ver, cnt, us == 0, alg, mode, ok)\n";
  // Three records less one deleted give the count 2. The uncompressed stream has 0 as its
  // uncompressed size, and mode 0 is stored as 1, while 9 is kept.
  EXPECT_EQ(RunPython(script, files),
            "ACS5 11.2 2 True 0 1 True\n"
            "ACS5 11.2 2 False 1 1 True\n"
            "ACS5 11.2 2 False 2 9 True\n");
  for (const std::string& f : files) std::filesystem::remove(f);
}

TEST_F(TableStreamTest, ReloadKeepsSlotsHolesAndIdentity) {
  // Twenty slots less five holes leave 15 records. With slots 0 and 19 deleted the first record is
  // in slot 1 and the last in 18, so the load must restore holes at both ends as well as inside.
  Fill(20, {0, 3, 4, 9, 19});
  const TQLVMemoryRecordManager& saved = table.Mem();
  for (TQLVCompressionAlgorithm algorithm : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const std::vector<uint8_t> bytes = Save(table, algorithm, 5);
    EXPECT_EQ(bytes, Save(table, algorithm, 5)) << "two saves of one table are the same bytes";

    TTestDatabaseData other;
    // This store would grow by 1 instead of 16, so the equal allocation count checked below has to
    // come from the stream.
    TMemTable& loaded = NewMemTable(other, u"X", 1);
    // Zeroed so that the later match with the source database shows that the load set the
    // sequence.
    other.ObjectIdSequence().FLastValue = 0;
    LoadBytes(loaded, bytes);
    EXPECT_EQ(loaded.TableName(), u"T");
    EXPECT_EQ(loaded.Comment(), u"stock");
    EXPECT_EQ(loaded.CreationDate(), 46000.25);
    EXPECT_EQ(loaded.TableStateRecord().TableState, table.TableStateRecord().TableState);
    EXPECT_EQ(other.ObjectIdSequence().FLastValue, db.ObjectIdSequence().FLastValue);
    ASSERT_EQ(loaded.FieldDefs()->Count(), 3);
    ASSERT_EQ(loaded.IndexDefs()->Count(), 1);
    TQLVMemoryRecordManager& store = loaded.Mem();
    EXPECT_EQ(store.GetRecordCount(), 15);
    EXPECT_EQ(store.FirstRecordID(), 1);
    EXPECT_EQ(store.LastRecordID(), 18);
    EXPECT_EQ(store.AllocatedRecordCount(), saved.AllocatedRecordCount());
    for (int32_t slot = 0; slot < 20; ++slot) {
      TQLVRecordID id{slot, 0};
      const bool live = table.Mem().IsRecordExists(id, 1);
      EXPECT_EQ(loaded.Mem().IsRecordExists(id, 1), live) << slot;
      if (live) {
        // The whole slot is compared, null bits included, not just the field values.
        EXPECT_EQ(std::memcmp(store.SlotBuffer(slot), saved.SlotBuffer(slot),
                              static_cast<size_t>(saved.RecordBufferSize())),
                  0);
      }
    }
    EXPECT_EQ(Save(loaded, algorithm, 5), bytes) << "a loaded table saves the bytes it came from";
  }
}

// Without records the data part ends with the index definitions: a table
// with records writes the same bytes, then the store state and the records.
TEST_F(TableStreamTest, TableWithoutRecordsWritesNoStoreState) {
  Fill(0, {});
  const std::vector<uint8_t> empty = Save(table);
  TQLVRecordID id;
  ASSERT_TRUE(table.Mem().AddRecord(Record(1, 2, "x").data(), id, 1));
  const std::vector<uint8_t> one = Save(table);
  const int32_t recordSize = table.GetRecordBufferSize();
  const int32_t allocated = table.Mem().AllocatedRecordCount();
  // The first record adds 13 bytes of store state, one bit for each allocated slot and one record
  // buffer. With 16 slots the bits take (16 + 7) / 8 = 2 bytes.
  ASSERT_EQ(one.size(), empty.size() + 13 + static_cast<size_t>((allocated + 7) / 8 + recordSize));
  // The comparison starts at 20 because the record count in bytes 12 to 19 differs, 0 against 1.
  // The size check above guarantees that `one` is long enough.
  EXPECT_TRUE(std::equal(empty.begin() + 20, empty.end(), one.begin() + 20));

  TTestDatabaseData other;
  TMemTable& loaded = NewMemTable(other, u"X");
  LoadBytes(loaded, empty);
  EXPECT_EQ(loaded.Mem().GetRecordCount(), 0);
  // Even without store state in the stream, the load creates a store with the right record size.
  // It just has no slots yet.
  EXPECT_EQ(loaded.Mem().AllocatedRecordCount(), 0);
  EXPECT_EQ(loaded.Mem().RecordBufferSize(), recordSize);
}

std::vector<uint8_t> WithVersion(std::vector<uint8_t> bytes, double version) {
  // The version is a double directly after the four signature characters. The vector comes in by
  // value, so the caller's bytes stay as they were.
  EncodeFixed<double>(bytes.data() + 4, version);
  return bytes;
}

TEST_F(TableStreamTest, VersionsOfTheHeader) {
  Fill(2, {});
  const std::vector<uint8_t> bytes = Save(table);
  // Code 0 means that the stream loads. 11.2001 still passes while 11.3 is refused, so the upper
  // limit tolerates a small excess. Among the low versions, 1.005 and 1.015 have codes of their
  // own, and -3.0 is treated like 1.0.
  const std::pair<double, int32_t> cases[] = {{11.2, 0},     {11.2001, 0}, {11.3, 10162}, {1.0, 10443},
                                              {1.005, 10454}, {1.015, 10455}, {-3.0, 10443}};
  for (auto [version, code] : cases) {
    TTestDatabaseData other;
    TMemTable& loaded = NewMemTable(other, u"X");
    // The version is captured by an initializer because C++17 does not let a lambda capture a
    // structured binding directly.
    EXPECT_EQ(CodeOf([&, version = version] { LoadBytes(loaded, WithVersion(bytes, version)); }), code) << version;
  }
  std::vector<uint8_t> nan = bytes;
  // Eight 0xFF bytes form a NaN. Every ordering comparison with it is false, so a plain "greater
  // than the limit" test would let it pass.
  std::memset(nan.data() + 4, 0xFF, 8);
  TTestDatabaseData other;
  EXPECT_EQ(CodeOf([&] { LoadBytes(NewMemTable(other, u"X"), nan); }), 10162) << "NaN";
}

// A stream older than 5.0 has no creation date, table state or comment.
TEST_F(TableStreamTest, OldVersionHasNoDateStateOrComment) {
  Fill(2, {});
  // An empty comment is stored as just its 4-byte length, which keeps the piece cut out below at a
  // fixed size.
  table.SetComment({});
  std::vector<uint8_t> bytes = WithVersion(Save(table), 4.5);
  // For "T" this is 42 + 4 + 2 = 48. Removing 8 + 16 + 4 = 28 bytes from there takes out the date,
  // the state and the comment length, so what followed them now follows the name.
  const size_t nameEnd = 42 + 4 + 2 * table.TableName().size();
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(nameEnd),
              bytes.begin() + static_cast<std::ptrdiff_t>(nameEnd + 8 + 16 + 4));
  TTestDatabaseData other;
  TMemTable& loaded = NewMemTable(other, u"X");
  // Loading must clear this comment although the old stream has none to put in its place.
  loaded.SetComment(u"old");
  LoadBytes(loaded, bytes);
  EXPECT_EQ(loaded.Comment(), u"");
  EXPECT_EQ(loaded.Mem().GetRecordCount(), 2);
}

// Every cut of the stream fails with a code; a cut in the header or identity
// keeps the table's name, a later one leaves no definitions or records.
TEST_F(TableStreamTest, FailedLoadLeavesNoHalfTable) {
  Fill(5, {2});
  for (TQLVCompressionAlgorithm algorithm : {acaNone, acaZLIB}) {
    const std::vector<uint8_t> bytes = Save(table, algorithm, 6);
    // Each length up to 120 is tried, which covers the header, the identity and the start of the
    // data part at 94. After that steps of 7 keep the number of loads down. The complete stream is
    // not among the cuts.
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 120 ? 1 : 7)) {
      SCOPED_TRACE(cut);
      TTestDatabaseData other;
      TMemTable& loaded = NewMemTable(other, u"KEEP");
      const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_NE(CodeOf([&] { LoadBytes(loaded, part); }), 0);
      EXPECT_EQ(loaded.FieldDefs()->Count(), 0);
      // An early failure may come before any store exists, so a missing store counts as empty.
      EXPECT_TRUE(loaded.RecordManager() == nullptr || loaded.RecordManager()->GetRecordCount() == 0);
      if (cut < 42) { EXPECT_EQ(loaded.TableName(), u"KEEP"); }
    }
  }
  std::vector<uint8_t> bad = Save(table);
  // Changes the last signature character, so "ACS5" reads "ACS4" while the rest of the stream
  // stays intact.
  bad[3] = '4';
  TTestDatabaseData other;
  TMemTable& loaded = NewMemTable(other, u"KEEP");
  EXPECT_NE(ExpectCode(10161, [&] { LoadBytes(loaded, bad); }).find("Invalid signature = ACS4. Should be ACS5"),
            std::string::npos);
  EXPECT_EQ(loaded.TableName(), u"KEEP");
}

// A save that fails still leaves a readable header at its start position.
TEST_F(TableStreamTest, FailedSaveRewritesHeader) {
  Fill(3, {});
  TQLVMemoryStream stream;
  // The save starts at position 4, not 0. A header rewritten at the beginning of the stream would
  // destroy these bytes.
  WriteStreamBuffer("lead", 4, stream, 1);
  // 7 is not a known algorithm, so the save fails after it has begun writing.
  ExpectCode(50242, [&] { SaveTableStream(table, stream, static_cast<TQLVCompressionAlgorithm>(7), 0, 777); });
  const std::vector<uint8_t> bytes = Bytes(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_GE(bytes.size(), 4u + 42u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "leadACS5");
  // Relative to the start at 4, the header has the record count 3 at 12, the 777 passed as the
  // last argument at 36, and the mode at 41, where the given 0 has become 1.
  EXPECT_EQ(DecodeFixed<int64_t>(bytes.data() + 4 + 12), 3);
  EXPECT_EQ(DecodeFixed<int32_t>(bytes.data() + 4 + 36), 777);
  EXPECT_EQ(bytes[4 + 41], 1);
}

// Offsets in a saved stream of T: the header fields, and the first byte of
// the data part (name "T", comment "stock").
constexpr size_t kRecordCountAt = 12;
constexpr size_t kUncompressedAt = 20;
constexpr size_t kCompressedAt = 36;
constexpr size_t kAlgorithmAt = 40;
constexpr size_t kNameAt = 42;
// Header 42, name 4 + 2, date 8, state 16, comment 4 + 10, then 8 more bytes: 94. A different
// table name or comment in the fixtures moves this offset.
constexpr size_t kDataAt = 42 + 4 + 2 + 8 + 16 + 4 + 10 + 8;

TEST_F(TableStreamTest, HostileStreamsRaise) {
  Fill(4, {1});
  const std::vector<uint8_t> plain = Save(table);
  const std::vector<uint8_t> packed = Save(table, acaZLIB, 6);
  struct Case {
    const char* what;
    bool compressed;
    size_t at;
    int64_t value;
    // The width also selects the kind of change: 8 and 4 overwrite the field, 1 flips bits of a
    // single byte, and 0 adds one to the 64-bit number already there and ignores `value`.
    int width;
    int32_t code;
  };
  // Most bad sizes and counts end in 50241. The last two cases leave the header plausible and fail
  // with 50243, when the compressed bytes do not yield what it promises.
  const Case cases[] = {
      {"negative record count", false, kRecordCountAt, -1, 8, 50241},
      {"record count beyond 32 bits", false, kRecordCountAt, int64_t{1} << 40, 8, 50241},
      {"more records than bytes", false, kRecordCountAt, 1000000, 8, 50241},
      {"unknown algorithm", false, kAlgorithmAt, 9, 1, 50241},
      {"name longer than the stream", false, kNameAt, 0x7FFFFFF0, 4, 10163},
      {"compressed size beyond the stream", true, kCompressedAt, 1 << 30, 4, 50241},
      {"negative compressed size", true, kCompressedAt, -5, 4, 50241},
      {"zero uncompressed size", true, kUncompressedAt, 0, 8, 50241},
      {"huge uncompressed size", true, kUncompressedAt, int64_t{1} << 33, 8, 50241},
      {"uncompressed size one more", true, kUncompressedAt, -1, 0, 50243},
      {"damaged compressed bytes", true, kDataAt + 3, 0x5A, 1, 50243},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.compressed ? packed : plain;
    if (c.width == 8) EncodeFixed<int64_t>(bytes.data() + c.at, c.value);
    if (c.width == 4) EncodeFixed<int32_t>(bytes.data() + c.at, static_cast<int32_t>(c.value));
    // XOR with a nonzero value is certain to change the byte, whatever it held. For the algorithm
    // byte, 0 becomes 9.
    if (c.width == 1) bytes[c.at] ^= static_cast<uint8_t>(c.value);
    if (c.width == 0) EncodeFixed<int64_t>(bytes.data() + c.at, DecodeFixed<int64_t>(bytes.data() + c.at) + 1);
    TTestDatabaseData other;
    TMemTable& loaded = NewMemTable(other, u"X");
    EXPECT_EQ(CodeOf([&] { LoadBytes(loaded, bytes); }), c.code);
  }
}

TEST_F(TableStreamTest, ReadTableNameKeepsThePosition) {
  Fill(1, {});
  const std::vector<uint8_t> bytes = Save(table);
  struct Case {
    size_t size;
    std::u16string name;
  };
  // 41 is one byte short of a header, and 46 holds the name's length but no characters; both give
  // an empty name. 42 + 6 = 48 bytes are just enough for "T", although the rest of the stream is
  // absent.
  const Case cases[] = {{0, u""}, {41, u""}, {46, u""}, {bytes.size(), u"T"}, {kNameAt + 6, u"T"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TQLVMemoryStream stream;
    WriteStreamBuffer("xyz", 3, stream, 1);
    if (c.size > 0) WriteStreamBuffer(bytes.data(), static_cast<int32_t>(c.size), stream, 1);
    stream.SetPosition(3);
    // The old value must be overwritten even when no name can be read.
    std::u16string name = u"stale";
    ReadTableNameFromStream(stream, name);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(stream.Position(), 3);
  }
}

// Goes from the highest byte down, so bytes 02 01 followed by six zeros give 258. The checked
// access throws if the range runs past the end, so a wrong offset fails the test instead of
// reading foreign memory.
int64_t LE64(const std::vector<uint8_t>& bytes, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | bytes.at(at + static_cast<size_t>(i));
  return static_cast<int64_t>(v);
}

// T(ID, NAME, QTY, DOC, MEMO) with BLOB values in the stream: each item
// sits at the data-part position its slot names, right behind the buffer;
// the values come back as blocks of the same bytes; hostile positions and
// lengths raise and leave no block behind.
class TableStreamBLOBTest : public TableStreamTest {
 protected:
  // The table is created here with the two BLOB fields, so tests of this fixture add rows with
  // AddRow and do not call Fill, which would create it again.
  void SetUp() override {
    AddTableFields(fields);
    AddField(fields, u"DOC", aftBlob)->FBLOBBlockSize = 4096;
    AddField(fields, u"MEMO", aftMemo)->FBLOBBlockSize = 4096;
    table.CreateTable(nullptr, &fields, &indexes, &constraints);
    table.SetComment(u"stock");
    // The block registry is shared by the whole process, so the tests compare against this count
    // rather than against zero.
    baseBlocks = TQLVBLOBBlocks::Instance().LiveCount();
  }
  void TearDown() override {
    ReleaseAll(table);
    EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), baseBlocks) << "every block released";
  }
  // Row `id` with DOC and MEMO set where given.
  void AddRow(int32_t id, const std::string* doc, const std::string* memo) {
    // The large constant makes the plain bytes of a record distinctive. ItemsSitAtTheSlotPositions
    // searches the stream for them.
    std::vector<uint8_t> buffer = Record(0x5A5A0000 + id, id, "row");
    buffer.resize(static_cast<size_t>(table.GetRecordBufferSize()), 0);
    SetRecordNullBit(buffer.data(), 3, true);
    SetRecordNullBit(buffer.data(), 4, true);
    const TQLVFieldDefs& defs = *table.FieldDefs();
    if (doc != nullptr) {
      // In memory the slot holds a 32-bit block number, and the null bit has to be cleared
      // separately. The size 100 + id has nothing to do with the length of the text, so a size
      // recomputed from the data would be noticed.
      EncodeFixed<uint32_t>(buffer.data() + defs.GetDef(3)->FMemoryOffset, MakeBLOBBlock(1, 100 + id, *doc));
      SetRecordNullBit(buffer.data(), 3, false);
    }
    if (memo != nullptr) {
      EncodeFixed<uint32_t>(buffer.data() + defs.GetDef(4)->FMemoryOffset, MakeBLOBBlock(2, 200 + id, *memo));
      SetRecordNullBit(buffer.data(), 4, false);
    }
    TQLVRecordID rid;
    ASSERT_TRUE(table.Mem().AddRecord(buffer.data(), rid, 1));
  }
  static void ReleaseAll(TMemTable& t) {
    if (t.RecordManager() == nullptr) return;
    TQLVMemoryRecordManager& store = t.Mem();
    for (int32_t slot = store.FirstRecordID(); store.GetRecordCount() > 0 && slot <= store.LastRecordID(); ++slot) {
      TQLVRecordID id{slot, 0};
      if (!store.IsRecordExists(id, 1)) continue;
      // Releasing the blocks changes the buffer it is given, so it works on a copy. The stored
      // records then still name blocks that are gone, which is why the store is emptied right
      // after the loop.
      std::vector<uint8_t> copy(store.SlotBuffer(slot), store.SlotBuffer(slot) + store.RecordBufferSize());
      t.ClearBLOBFieldsInRecordBuffer(copy.data());
    }
    store.Empty(1);
  }

  int64_t baseBlocks = 0;
};

TEST_F(TableStreamBLOBTest, ItemsSitAtTheSlotPositions) {
  const std::string doc0 = "compressed-doc-0", memo0 = "m0", doc2(3000, 'z');
  AddRow(0, &doc0, &memo0);
  AddRow(1, nullptr, nullptr);
  AddRow(2, &doc2, nullptr);
  TQLVRecordID hole{1, 0};
  ASSERT_TRUE(table.Mem().DeleteRecord(hole, 1));
  // This row takes slot 3, not the hole at 1, so the records before and after the hole both have
  // items to check.
  AddRow(3, nullptr, &memo0);

  const std::vector<uint8_t> bytes = Save(table);
  EXPECT_EQ(bytes, Save(table)) << "two saves are the same bytes";
  const TQLVFieldDefs& defs = *table.FieldDefs();
  const size_t recordSize = static_cast<size_t>(table.GetRecordBufferSize());
  struct TExpect {
    int32_t slot, field, numBlocks;
    int64_t size;
    const std::string* data;
  };
  // The columns are slot, field, block count, size and text. Row 2's DOC, for example, has size
  // 100 + 2 = 102 although its text is 3000 bytes long.
  const TExpect expected[] = {{0, 3, 1, 100, &doc0}, {0, 4, 2, 200, &memo0}, {2, 3, 1, 102, &doc2},
                              {3, 4, 2, 203, &memo0}};
  // Each record's buffer is found by its non-BLOB bytes; its slots name
  // item positions within the data part.
  for (const TExpect& e : expected) {
    SCOPED_TRACE(e.slot * 10 + e.field);
    const uint8_t* stored = table.Mem().SlotBuffer(e.slot);
    // Just the bytes before DOC can be compared. From there on the store holds block numbers,
    // while the stream holds 64-bit positions.
    const size_t plainBytes = static_cast<size_t>(defs.GetDef(3)->FMemoryOffset);
    // The search starts at the data part, so 0 cannot be a match and serves as "not found".
    size_t recordAt = 0;
    for (size_t at = kDataAt; at + recordSize <= bytes.size(); ++at) {
      if (std::memcmp(bytes.data() + at, stored, plainBytes) == 0) {
        recordAt = at;
        break;
      }
    }
    ASSERT_NE(recordAt, 0u);
    const int64_t position = LE64(bytes, recordAt + static_cast<size_t>(defs.GetDef(e.field)->FMemoryOffset));
    const size_t itemAt = kDataAt + static_cast<size_t>(position);
    // An item is a 4-byte block count, an 8-byte size and an 8-byte data length, 20 bytes in all,
    // followed by the data.
    ASSERT_LE(itemAt + 20 + e.data->size(), bytes.size());
    EXPECT_GE(itemAt, recordAt + recordSize);
    int32_t numBlocks = 0;
    std::memcpy(&numBlocks, bytes.data() + itemAt, 4);
    EXPECT_EQ(numBlocks, e.numBlocks);
    EXPECT_EQ(LE64(bytes, itemAt + 4), e.size);
    EXPECT_EQ(LE64(bytes, itemAt + 12), static_cast<int64_t>(e.data->size()));
    EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(itemAt + 20),
                          bytes.begin() + static_cast<std::ptrdiff_t>(itemAt + 20 + e.data->size())),
              *e.data);
  }
  for (TQLVCompressionAlgorithm algorithm : {acaNone, acaZLIB}) {
    TTestDatabaseData other;
    TMemTable& loaded = NewMemTable(other, u"X");
    LoadBytes(loaded, Save(table, algorithm, 6));
    EXPECT_EQ(loaded.Mem().GetRecordCount(), 3);
    for (const TExpect& e : expected) {
      // The block in memory begins with 12 bytes, the count and the size. The data length of the
      // stream item is not part of it.
      std::string block(12, '\0');
      EncodeFixed<int32_t>(reinterpret_cast<uint8_t*>(block.data()), e.numBlocks);
      EncodeFixed<int64_t>(reinterpret_cast<uint8_t*>(block.data()) + 4, e.size);
      EXPECT_EQ(BLOBBlockBytes(loaded.Mem().SlotBuffer(e.slot), *defs.GetDef(e.field)), block + *e.data);
      EXPECT_FALSE(TQLVTableData::IsBLOBModified(loaded.Mem().SlotBuffer(e.slot), *defs.GetDef(e.field)));
    }
    EXPECT_EQ(Save(loaded), bytes) << "a loaded table saves the bytes it came from";
    // The loaded records hold blocks of their own, which must be released before this database
    // goes, or the count in TearDown would be off.
    ReleaseAll(loaded);
  }
}

TEST_F(TableStreamBLOBTest, HostileItemsRaiseAndLeaveNoBlocks) {
  const std::string doc = "0123456789", memo = "abc";
  AddRow(0, &doc, &memo);
  AddRow(1, &doc, nullptr);
  const std::vector<uint8_t> bytes = Save(table);
  const TQLVFieldDefs& defs = *table.FieldDefs();
  const size_t recordSize = static_cast<size_t>(table.GetRecordBufferSize());
  // The second record is the last buffer plus its one item.
  const size_t lastRecordAt = bytes.size() - 20 - doc.size() - recordSize;
  const size_t docSlot = lastRecordAt + static_cast<size_t>(defs.GetDef(3)->FMemoryOffset);
  const size_t itemAt = bytes.size() - 20 - doc.size();
  const int64_t position = LE64(bytes, docSlot);

  struct TCase {
    const char* what;
    size_t at;
    int64_t value;
    int width;
  };
  // A position off by one in either direction is refused, so it must match the item exactly. The
  // very large values would overflow in a check that adds an offset before it compares.
  const TCase cases[] = {
      {"position before the item", docSlot, position - 1, 8},
      {"position after the item", docSlot, position + 1, 8},
      {"position far out", docSlot, INT64_MAX, 8},
      {"negative position", docSlot, -20, 8},
      {"length past the end", itemAt + 12, static_cast<int64_t>(doc.size()) + 1, 8},
      {"huge length", itemAt + 12, INT64_MAX / 2, 8},
      {"negative length", itemAt + 12, -1, 8},
      {"negative block count", itemAt, -1, 4},
      {"negative size", itemAt + 4, -5, 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = bytes;
    if (c.width == 8) EncodeFixed<int64_t>(bad.data() + c.at, c.value);
    else EncodeFixed<int32_t>(bad.data() + c.at, static_cast<int32_t>(c.value));
    // Counted anew for each case, because the blocks of the fixture's own two rows are alive all
    // the time.
    const int64_t before = TQLVBLOBBlocks::Instance().LiveCount();
    TTestDatabaseData other;
    TMemTable& loaded = NewMemTable(other, u"X");
    EXPECT_EQ(CodeOf([&] { LoadBytes(loaded, bad); }), 50241);
    EXPECT_EQ(TQLVBLOBBlocks::Instance().LiveCount(), before) << "blocks of the first record released too";
    EXPECT_TRUE(loaded.RecordManager() == nullptr || loaded.Mem().GetRecordCount() == 0);
  }

  // A non-null BLOB slot without a live block is refused on save.
  std::vector<uint8_t> broken(table.Mem().SlotBuffer(1), table.Mem().SlotBuffer(1) + recordSize);
  // MEMO is marked as set but names block 0, while DOC is made null so that this copy does not
  // share the block that row 1 owns.
  EncodeFixed<uint32_t>(broken.data() + defs.GetDef(4)->FMemoryOffset, 0);
  SetRecordNullBit(broken.data(), 4, false);
  SetRecordNullBit(broken.data(), 3, true);
  TQLVRecordID rid;
  ASSERT_TRUE(table.Mem().AddRecord(broken.data(), rid, 1));
  TQLVMemoryStream stream;
  ExpectCode(10196, [&] { SaveTableStream(table, stream, acaNone, 1, 0); });
  // The broken record has to go before TearDown, whose release loop would otherwise come across
  // the slot without a block.
  ASSERT_TRUE(table.Mem().DeleteRecord(rid, 1));
}

}  // namespace
}  // namespace qlv::tabletest
