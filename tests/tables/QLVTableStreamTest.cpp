// The table stream of memory tables over the test table with the memory
// record store: the header as Python's struct reads it, compressed data
// parts that Python inflates, slots and holes across a reload, versions,
// failed loads and saves, and hostile streams.
#include "engine/tables/QLVTableStream.h"

#include <gtest/gtest.h>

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
#include "tables/TableCoreTestSupport.h"

namespace qlv::tabletest {
namespace {

// The test table with the memory store as its record manager.
class TMemTable : public TTestTableData {
 public:
  TMemTable(TQLVDatabaseData* db, int32_t allocBy) : TTestTableData(db), FAllocBy(allocBy) {}
  void CreateRecordManager() override {
    FRecordManager.reset();
    SetRecordManager(std::make_unique<TQLVMemoryRecordManager>(this, GetRecordBufferSize(), FAllocBy));
  }
  TQLVMemoryRecordManager& Mem() const { return *static_cast<TQLVMemoryRecordManager*>(RecordManager()); }

 private:
  int32_t FAllocBy;
};

TMemTable& NewMemTable(TTestDatabaseData& db, std::u16string_view name, int32_t allocBy = 16) {
  auto* table = new TMemTable(&db, allocBy);
  table->SetTableName(name);
  db.AddTableData(table);
  return *table;
}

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
    table.SetCreationDate(46000.25);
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
    std::vector<uint8_t> buffer(static_cast<size_t>(table.GetRecordBufferSize()), 0);
    for (int32_t i = 0; i < defs.Count(); ++i) SetRecordNullBit(buffer.data(), i, true);
    SetRecordFieldData(kID, defs, &id, buffer.data());
    SetRecordFieldData(kQty, defs, &qty, buffer.data());
    SetRecordFieldData(kName, defs, name, buffer.data());
    return buffer;
  }

  TTestDatabaseData db;
  TMemTable& table = NewMemTable(db, u"T");
  TQLVFieldDefs fields;
  TQLVIndexDefs indexes;
  TQLVConstraintDefs constraints;
};

std::string RunPython(const std::string& script, const std::vector<std::string>& files) {
  std::string line = "python3 -c \"" + script + "\"";
  for (const std::string& f : files) line += " '" + f + "'";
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
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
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
  EXPECT_EQ(RunPython(script, files),
            "ACS5 11.2 2 True 0 1 True\n"
            "ACS5 11.2 2 False 1 1 True\n"
            "ACS5 11.2 2 False 2 9 True\n");
  for (const std::string& f : files) std::filesystem::remove(f);
}

TEST_F(TableStreamTest, ReloadKeepsSlotsHolesAndIdentity) {
  Fill(20, {0, 3, 4, 9, 19});
  const TQLVMemoryRecordManager& saved = table.Mem();
  for (TQLVCompressionAlgorithm algorithm : {acaNone, acaZLIB, acaBZIP, acaPPM}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const std::vector<uint8_t> bytes = Save(table, algorithm, 5);
    EXPECT_EQ(bytes, Save(table, algorithm, 5)) << "two saves of one table are the same bytes";

    TTestDatabaseData other;
    TMemTable& loaded = NewMemTable(other, u"X", 1);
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
  ASSERT_EQ(one.size(), empty.size() + 13 + static_cast<size_t>((allocated + 7) / 8 + recordSize));
  EXPECT_TRUE(std::equal(empty.begin() + 20, empty.end(), one.begin() + 20));

  TTestDatabaseData other;
  TMemTable& loaded = NewMemTable(other, u"X");
  LoadBytes(loaded, empty);
  EXPECT_EQ(loaded.Mem().GetRecordCount(), 0);
  EXPECT_EQ(loaded.Mem().AllocatedRecordCount(), 0);
  EXPECT_EQ(loaded.Mem().RecordBufferSize(), recordSize);
}

std::vector<uint8_t> WithVersion(std::vector<uint8_t> bytes, double version) {
  EncodeFixed<double>(bytes.data() + 4, version);
  return bytes;
}

TEST_F(TableStreamTest, VersionsOfTheHeader) {
  Fill(2, {});
  const std::vector<uint8_t> bytes = Save(table);
  const std::pair<double, int32_t> cases[] = {{11.2, 0},     {11.2001, 0}, {11.3, 10162}, {1.0, 10443},
                                              {1.005, 10454}, {1.015, 10455}, {-3.0, 10443}};
  for (auto [version, code] : cases) {
    TTestDatabaseData other;
    TMemTable& loaded = NewMemTable(other, u"X");
    EXPECT_EQ(CodeOf([&] { LoadBytes(loaded, WithVersion(bytes, version)); }), code) << version;
  }
  std::vector<uint8_t> nan = bytes;
  std::memset(nan.data() + 4, 0xFF, 8);
  TTestDatabaseData other;
  EXPECT_EQ(CodeOf([&] { LoadBytes(NewMemTable(other, u"X"), nan); }), 10162) << "NaN";
}

// A stream older than 5.0 has no creation date, table state or comment.
TEST_F(TableStreamTest, OldVersionHasNoDateStateOrComment) {
  Fill(2, {});
  table.SetComment({});
  std::vector<uint8_t> bytes = WithVersion(Save(table), 4.5);
  const size_t nameEnd = 42 + 4 + 2 * table.TableName().size();
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(nameEnd),
              bytes.begin() + static_cast<std::ptrdiff_t>(nameEnd + 8 + 16 + 4));
  TTestDatabaseData other;
  TMemTable& loaded = NewMemTable(other, u"X");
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
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 120 ? 1 : 7)) {
      SCOPED_TRACE(cut);
      TTestDatabaseData other;
      TMemTable& loaded = NewMemTable(other, u"KEEP");
      const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_NE(CodeOf([&] { LoadBytes(loaded, part); }), 0);
      EXPECT_EQ(loaded.FieldDefs()->Count(), 0);
      EXPECT_TRUE(loaded.RecordManager() == nullptr || loaded.RecordManager()->GetRecordCount() == 0);
      if (cut < 42) { EXPECT_EQ(loaded.TableName(), u"KEEP"); }
    }
  }
  std::vector<uint8_t> bad = Save(table);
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
  WriteStreamBuffer("lead", 4, stream, 1);
  ExpectCode(50242, [&] { SaveTableStream(table, stream, static_cast<TQLVCompressionAlgorithm>(7), 0, 777); });
  const std::vector<uint8_t> bytes = Bytes(stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_GE(bytes.size(), 4u + 42u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "leadACS5");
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
    int width;
    int32_t code;
  };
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
  const Case cases[] = {{0, u""}, {41, u""}, {46, u""}, {bytes.size(), u"T"}, {kNameAt + 6, u"T"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TQLVMemoryStream stream;
    WriteStreamBuffer("xyz", 3, stream, 1);
    if (c.size > 0) WriteStreamBuffer(bytes.data(), static_cast<int32_t>(c.size), stream, 1);
    stream.SetPosition(3);
    std::u16string name = u"stale";
    ReadTableNameFromStream(stream, name);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(stream.Position(), 3);
  }
}

// BLOB values have no stream form yet: null ones travel, a value is refused
// on both sides rather than written or read as a reference.
TEST_F(TableStreamTest, BLOBFieldsTravelOnlyWhenNull) {
  AddTableFields(fields);
  AddField(fields, u"DOC", aftBlob)->FBLOBBlockSize = 4096;
  table.CreateTable(nullptr, &fields, &indexes, &constraints);
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordBufferSize()), 0);
  for (int32_t i = 0; i < 4; ++i) SetRecordNullBit(record.data(), i, true);
  TQLVRecordID id;
  ASSERT_TRUE(table.Mem().AddRecord(record.data(), id, 1));
  const std::vector<uint8_t> bytes = Save(table);
  TTestDatabaseData other;
  TMemTable& loaded = NewMemTable(other, u"X");
  LoadBytes(loaded, bytes);
  EXPECT_TRUE(loaded.BLOBFieldsPresent());
  EXPECT_EQ(loaded.Mem().GetRecordCount(), 1);

  SetRecordNullBit(record.data(), 3, false);
  ASSERT_TRUE(table.Mem().AddRecord(record.data(), id, 1));
  TQLVMemoryStream stream;
  ExpectCode(50244, [&] { SaveTableStream(table, stream, acaNone, 1, 0); });
  std::vector<uint8_t> withValue = bytes;
  withValue[withValue.size() - static_cast<size_t>(table.GetRecordBufferSize())] &= 0xF7;  // DOC not null
  TTestDatabaseData third;
  ExpectCode(50244, [&] { LoadBytes(NewMemTable(third, u"X"), withValue); });
}

}  // namespace
}  // namespace qlv::tabletest
