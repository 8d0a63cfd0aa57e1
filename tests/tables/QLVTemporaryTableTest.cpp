/*
 * Tests a temporary record store, then the tables and database built on it. The store numbers
 * records from zero in the order they are added, keeps them in memory buffers up to a byte budget
 * and sends the rest to a spill file; it can also save itself to a stream, load from one or take
 * over blocks filled elsewhere. The table tests reach that store through cursors, whose record
 * buffer and position drive inserts and reads. Records carry contents derived from their number,
 * so a helper can write a run of them and another can check the run wherever it lies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/QLVEncryptionFlag.h"
#include "engine/base/QLVMemoryManager.h"
#include "engine/compression/QLVCompressedBLOBStream.h"
#include "engine/contracts/QLVBaseSession.h"
#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "engine/streams/QLVTempFileStream.h"
#include "engine/streams/QLVTemporaryStream.h"
#include "engine/tables/QLVTemporaryDatabaseData.h"
#include "engine/tables/QLVTemporaryRecordManager.h"
#include "engine/tables/QLVTemporaryTableData.h"
#include "platform/os/QLVThread.h"
#include "tables/TableCoreTestSupport.h"

namespace qlv {
namespace {

using tabletest::AddTableFields;
using test::CodeOf;
using test::TInertSession;
using test::TTestCursor;

constexpr int32_t kSize = 40;

// Record k: its number spelled out and repeated, so that any mix-up of
// places or a plain copy in a file shows.
std::vector<uint8_t> RecordBytes(int64_t k, int32_t size = kSize) {
  // The number is closed by a semicolon, so "ROW#10;" occurs in record 10 but not in record 100 or
  // 110. At 40 bytes, record 10 holds its 7-byte text five times and then its first 5 bytes.
  std::vector<uint8_t> r(static_cast<size_t>(size));
  const std::string text = "ROW#" + std::to_string(k) + ";";
  for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(text[i % text.size()]);
  return r;
}

// `from` must equal the number of records already stored, since the store hands out consecutive
// numbers and the second assertion compares them with k. A failed assertion leaves this helper
// only; the calling test goes on.
void AddRecords(TQLVTemporaryRecordManager& store, int64_t from, int64_t count) {
  for (int64_t k = from; k < from + count; ++k) {
    TQLVRecordID id;
    ASSERT_TRUE(store.AddRecord(RecordBytes(k, store.RecordBufferSize()).data(), id, -1));
    ASSERT_EQ(TQLVTemporaryRecordManager::RecordNoOf(id), k);
  }
}

// The count is checked first, so surplus records fail as well as missing ones. Records are read by
// number, which makes the check the same for memory, spill file and adopted blocks.
void ExpectRecords(TQLVTemporaryRecordManager& store, int64_t count) {
  ASSERT_EQ(store.GetRecordCount(), count);
  std::vector<uint8_t> buffer(static_cast<size_t>(store.RecordBufferSize()));
  for (int64_t k = 0; k < count; ++k) {
    ASSERT_TRUE(store.ReadRecord(k, buffer.data())) << k;
    ASSERT_EQ(buffer, RecordBytes(k, store.RecordBufferSize())) << k;
  }
}

// Reads the file through a handle of its own, while the store still has it open, so what comes
// back is what has reached the disk. A file that can't be opened gives an empty vector.
std::vector<uint8_t> FileBytes(const std::u16string& name) {
  std::ifstream in(std::filesystem::path(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Contains(const std::vector<uint8_t>& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

// The bytes are copied out before the local stream, which owns the buffer, goes away. Two stores
// with equal results have the same header and the same records in the same order.
std::vector<uint8_t> SavedStore(TQLVTemporaryRecordManager& store) {
  TQLVMemoryStream s;
  store.SaveToStream(s);
  const auto* p = reinterpret_cast<const uint8_t*>(s.Buffer());
  return {p, p + s.StreamSize()};
}

void Load(TQLVTemporaryRecordManager& store, const std::vector<uint8_t>& bytes) {
  TQLVMemoryStream s;
  s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing leaves the position at the end of the stream, and loading reads from the current
  // position.
  s.SetPosition(0);
  store.LoadFromStream(s);
}

// ---- The record store ----

TEST(TemporaryRecordManagerTest, RefusesRecordSizeZeroAndKeepsCountsAtLeastOne) {
  // A record size of zero is an error, while zero for the two counts is raised to 1. The page size
  // is then 40 bytes times 1 record.
  EXPECT_EQ(CodeOf([] { TQLVTemporaryRecordManager store(0, 10, 1000); }), 10124);
  TQLVTemporaryRecordManager store(kSize, 0, 0);
  EXPECT_EQ(store.RecordsPerPage(), 1);
  EXPECT_EQ(store.AllocRecordsBy(), 1);
  EXPECT_EQ(store.PageSize(), kSize);
}

TEST(TemporaryRecordManagerTest, NavigationAnswersAtBothEnds) {
  // With no records, going to the first one reports the end of the data rather than an error.
  TQLVTemporaryRecordManager empty(kSize, 10, 4);
  std::vector<uint8_t> buffer(kSize);
  TQLVNavigationInfo nav;
  nav.RecordBuffer = buffer.data();
  nav.GetRecordMode = grmNext;
  nav.FirstPosition = true;
  empty.GetRecordBuffer(nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);

  TQLVTemporaryRecordManager store(kSize, 10, 4);
  AddRecords(store, 0, 3);
  // `from` is the record number the navigation starts at and `reached` the number left in its
  // record ID afterwards. Where the result is not grrOK the two are equal: a failed move leaves
  // the ID as it was.
  struct Case {
    bool first, last;
    int64_t from;
    TQLVGetRecordMode mode;
    TQLVGetRecordResult result;
    int64_t reached;
  };
  // The store holds records 0 to 2. The first or last flag outranks the record ID, so starting
  // from 7, which does not exist, still reaches record 0 with grmNext. Stepping outward from a
  // flagged end gives grrBOF or grrEOF, and grmCurrent there is an error because the position is
  // on no record.
  const Case cases[] = {
      {true, false, 7, grmNext, grrOK, 0},      {true, false, 7, grmPrior, grrBOF, 7},
      {true, false, 7, grmCurrent, grrError, 7}, {false, true, 0, grmPrior, grrOK, 2},
      {false, true, 0, grmNext, grrEOF, 0},     {false, true, 0, grmCurrent, grrError, 0},
      {false, false, 1, grmCurrent, grrOK, 1},  {false, false, 3, grmCurrent, grrError, 3},
      {false, false, 1, grmNext, grrOK, 2},     {false, false, 2, grmNext, grrEOF, 2},
      {false, false, 1, grmPrior, grrOK, 0},    {false, false, 0, grmPrior, grrBOF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " mode " << c.mode << " first " << c.first);
    TQLVNavigationInfo n;
    n.RecordBuffer = buffer.data();
    n.FirstPosition = c.first;
    n.LastPosition = c.last;
    n.RecordID = TQLVTemporaryRecordManager::RecordIDOf(c.from);
    n.GetRecordMode = c.mode;
    // Cleared so that bytes left by the case before can't pass for a record read in this one.
    std::fill(buffer.begin(), buffer.end(), 0);
    store.GetRecordBuffer(n);
    EXPECT_EQ(n.GetRecordResult, c.result);
    EXPECT_EQ(TQLVTemporaryRecordManager::RecordNoOf(n.RecordID), c.reached);
    if (c.result == grrOK) {
      EXPECT_EQ(buffer, RecordBytes(c.reached));
      // A successful move puts the position on a record, so neither end flag may remain set;
      // otherwise the next move would start from that end again.
      EXPECT_FALSE(n.FirstPosition);
      EXPECT_FALSE(n.LastPosition);
    }
  }
  TQLVRecordID id = TQLVTemporaryRecordManager::RecordIDOf(2);
  EXPECT_TRUE(store.IsRecordExists(id, 0));
  id = TQLVTemporaryRecordManager::RecordIDOf(3);
  EXPECT_FALSE(store.IsRecordExists(id, 0));
  // This number counts from one: record 2 is the third. A record that does not exist gives -1.
  EXPECT_EQ(store.GetApproximateRecNo(TQLVTemporaryRecordManager::RecordIDOf(2), 0), 3);
  EXPECT_EQ(store.GetApproximateRecNo(TQLVTemporaryRecordManager::RecordIDOf(3), 0), -1);
  EXPECT_FALSE(store.UpdateRecord(buffer.data(), TQLVTemporaryRecordManager::RecordIDOf(0), 0));
}

TEST(TemporaryRecordManagerTest, AddressesUseAll48Bits) {
  // The low 32 bits go into the page number and the next 16 into the item number. The low half has
  // its top bit set, so joining the halves again with sign extension would spoil the upper part.
  const int64_t k = (int64_t{0x1234} << 32) | 0x89ABCDEF;
  const TQLVRecordID id = TQLVTemporaryRecordManager::RecordIDOf(k);
  EXPECT_EQ(static_cast<uint32_t>(id.PageNo), 0x89ABCDEFu);
  EXPECT_EQ(id.PageItemNo, 0x1234);
  EXPECT_EQ(TQLVTemporaryRecordManager::RecordNoOf(id), k);
}

// Two buffers of four records fit the budget; the rest goes to the file.
TEST(TemporaryRecordManagerTest, RecordsPastTheBudgetSpillAndReadBackEqual) {
  TQLVTemporaryRecordManager store(kSize, 10, 4, int64_t{2} * 4 * kSize);
  AddRecords(store, 0, 8);
  // Eight records of 40 bytes use the 320-byte budget exactly, and no file exists yet. The file is
  // made when the ninth record arrives.
  EXPECT_EQ(store.TempPageFile(), nullptr);
  AddRecords(store, 8, 1000);
  EXPECT_EQ(store.CachedRecordCount(), 8);
  EXPECT_EQ(store.AllocatedRecordCount(), 8);
  // Record 8 is the first in the file, so reading all 1008 back crosses from memory to file
  // between records 7 and 8.
  EXPECT_EQ(store.TempPageRecordCount(), 1000);
  ASSERT_NE(store.TempPageFile(), nullptr);
  ExpectRecords(store, 1008);

  // The name is copied because emptying the store drops the file object together with the file on
  // disk.
  const std::u16string fileName = store.TempPageFile()->FileName();
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(fileName)));
  store.Empty(0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(fileName)));
  EXPECT_EQ(store.GetRecordCount(), 0);
  EXPECT_EQ(store.CachedRecordCount(), 0);
  EXPECT_EQ(store.TempPageRecordCount(), 0);
  // An emptied store fills memory again first.
  AddRecords(store, 0, 3);
  EXPECT_EQ(store.TempPageFile(), nullptr);
  ExpectRecords(store, 3);
}

// The bytes at rest in the spill file: plain without encryption in use (the
// test can see them), none of them with it.
TEST(TemporaryRecordManagerTest, SpillFileHoldsNoPlainRowWhileEncryptionIsInUse) {
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    // Set before the store exists, since the spill file is made while records are being added. A
    // budget of 0 sends the records straight to that file.
    SetEncryptionInUse(encrypted);
    TQLVTemporaryRecordManager store(kSize, 10, 4, 0);
    // More than two file blocks, so that all but the last are written out.
    AddRecords(store, 0, 3 * TQLVTempFileStream::kBlockSize / kSize);
    ASSERT_NE(store.TempPageFile(), nullptr);
    EXPECT_EQ(store.TempPageFile()->Encrypting(), encrypted);
    const std::vector<uint8_t> atRest = FileBytes(store.TempPageFile()->FileName());
    // Guards the searches below: an empty or barely written file would hold no plain row either,
    // and the encrypted round would then prove nothing.
    ASSERT_GT(atRest.size(), size_t{TQLVTempFileStream::kBlockSize});
    EXPECT_EQ(Contains(atRest, "ROW#10;"), !encrypted);
    EXPECT_EQ(Contains(atRest, "ROW#"), !encrypted);
    // Reading through the store must give the plain rows back in both rounds, including those in a
    // block not yet written out.
    ExpectRecords(store, store.GetRecordCount());
  }
  // The setting is not part of the store and outlives it, so it is put back for the tests that run
  // later in the same process.
  SetEncryptionInUse(false);
}

// Records taken in clear go back unwiped: the mark is taken only by an
// empty store and lasts until the store is emptied, so rows stored after
// an empty are wiped again.
TEST(TemporaryRecordManagerTest, RecordsInClearLastFromAnEmptyStoreToItsNextEmpty) {
  TQLVTemporaryRecordManager store(kSize, 10, 4);
  EXPECT_FALSE(store.RecordsInClear());
  // Two records are already in the store, so the request that follows must have no effect: those
  // rows were not taken in clear.
  AddRecords(store, 0, 2);
  store.TakeRecordsInClear();
  EXPECT_FALSE(store.RecordsInClear());
  for (const bool keepFirst : {false, true}) {
    SCOPED_TRACE(keepFirst);
    store.Empty(0);
    store.TakeRecordsInClear();
    // Six records at four per buffer need two buffers, so keeping the first buffer really differs
    // from a full emptying. Both ways must end the mark.
    AddRecords(store, 0, 6);
    EXPECT_TRUE(store.RecordsInClear());
    ExpectRecords(store, 6);
    if (keepFirst)
      store.EmptyKeepingFirstBuffer();
    else
      store.Empty(0);
    EXPECT_FALSE(store.RecordsInClear());
    AddRecords(store, 0, 3);
    ExpectRecords(store, 3);
  }
}

TEST(TemporaryRecordManagerTest, StreamWithRecordsInTheFileLoadsIntoMemoryAsFarAsTheBudgetGoes) {
  // The budget holds two buffers of four records, so 8 of the 21 stay in memory and 13 go to the
  // file.
  TQLVTemporaryRecordManager source(kSize, 10, 4, int64_t{2} * 4 * kSize);
  AddRecords(source, 0, 21);
  ASSERT_EQ(source.TempPageRecordCount(), 13);
  const std::vector<uint8_t> bytes = SavedStore(source);
  // The stream is a 24-byte header followed by the records without gaps: 24 + 21 * 40 = 864 bytes.
  // Nothing in it tells which records lay in the file.
  ASSERT_EQ(bytes.size(), size_t{24 + 21 * kSize});

  TQLVTemporaryRecordManager roomy(kSize, 10, 1000);
  Load(roomy, bytes);
  // The buffer size of 4 comes from the stream and replaces the 1000 the store was made with.
  EXPECT_EQ(roomy.AllocRecordsBy(), 4);
  EXPECT_EQ(roomy.CachedRecordCount(), 21);
  EXPECT_EQ(roomy.TempPageFile(), nullptr);
  ExpectRecords(roomy, 21);
  // Saving again gives the same bytes although these records are now in memory, so the stream form
  // does not depend on where records are kept.
  EXPECT_EQ(SavedStore(roomy), bytes);

  // Room for three buffers of the stream's four records, 480 bytes: 12 records load into memory
  // and the last 9 go to a new spill file.
  TQLVTemporaryRecordManager tight(kSize, 10, 1000, int64_t{3} * 4 * kSize);
  Load(tight, bytes);
  EXPECT_EQ(tight.CachedRecordCount(), 12);
  EXPECT_EQ(tight.TempPageRecordCount(), 9);
  ExpectRecords(tight, 21);
  // Further records follow those in the file.
  AddRecords(tight, 21, 2);
  ExpectRecords(tight, 23);
}

TEST(TemporaryRecordManagerTest, DamagedStreamsAreRefusedAndLeaveTheStoreEmpty) {
  TQLVTemporaryRecordManager source(kSize, 10, 4);
  AddRecords(source, 0, 5);
  const std::vector<uint8_t> good = SavedStore(source);
  // Gives a copy of the good stream with the bytes at one offset replaced. The offsets used are 0
  // for the record size, 4 for the 8-byte record count and 20 for the records per buffer, with the
  // low byte first.
  auto with = [&](size_t offset, std::vector<uint8_t> field) {
    std::vector<uint8_t> b = good;
    std::copy(field.begin(), field.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
    return b;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t code;
  };
  // The good stream has 5 records, 200 bytes after its header. A count of 6 would need 240. The
  // huge count is 2 to the 62nd; times 40 that is a multiple of 2 to the 64th, so a size computed
  // in 64 bits would wrap to 0 and seem to fit. A cut inside the header is a short read and has
  // another code than a cut in the records.
  const Case cases[] = {
      {"other record size", with(0, {41, 0, 0, 0}), 50251},
      {"negative count", with(4, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 50252},
      {"count past the stream", with(4, {6, 0, 0, 0, 0, 0, 0, 0}), 50252},
      {"huge count", with(4, {0, 0, 0, 0, 0, 0, 0, 0x40}), 50252},
      {"no records per buffer", with(20, {0, 0, 0, 0}), 50253},
      {"negative records per buffer", with(20, {0xFF, 0xFF, 0xFF, 0xFF}), 50253},
      {"cut in the header", std::vector<uint8_t>(good.begin(), good.begin() + 10), 11218},
      {"cut in the records", std::vector<uint8_t>(good.begin(), good.end() - 1), 50252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQLVTemporaryRecordManager store(kSize, 10, 4);
    // The store starts with records of its own, so the zero counts below show that a refused load
    // drops the former contents too.
    AddRecords(store, 0, 2);
    EXPECT_EQ(CodeOf([&] { Load(store, c.bytes); }), c.code);
    EXPECT_EQ(store.GetRecordCount(), 0);
    EXPECT_EQ(store.CachedRecordCount(), 0);
  }
}

// Records k < count laid out for AdoptRecords: record k in place
// order[k] (k itself without an order) where the blocks have it, each
// slot's tail past the record filled with a byte no record has.
struct TBlocks {
  TQLVRecordBlocks Records;
  // Without `blocks`, just as many are made as the records need, rounded up: 10 records at 4 per
  // block give (10 + 3) / 4 = 3. The slot must be at least kSize wide, because whole records are
  // copied into it.
  TBlocks(int64_t count, int32_t perBlock, int32_t slot, std::vector<uint32_t> order, int64_t blocks = -1) {
    Records.RecordsPerBlock = perBlock;
    Records.SlotSize = slot;
    Records.Count = count;
    Records.Order = order;
    if (blocks < 0) blocks = (count + perBlock - 1) / perBlock;
    for (int64_t b = 0; b < blocks; ++b)
      Records.Blocks.push_back(static_cast<uint8_t*>(SharedMemoryManager().GetMem(int64_t{perBlock} * slot)));
    for (int64_t k = 0; k < count; ++k) {
      const int64_t place = order.empty() ? k : order[static_cast<size_t>(k)];
      // A caller may ask for fewer blocks than the records need; places beyond them are skipped so
      // that nothing is written outside the blocks.
      if (place >= blocks * perBlock) continue;
      // With 4 slots of 48 bytes per block, place 7 is in block 1 at slot 3, 144 bytes from the
      // block's start.
      uint8_t* at = Records.Blocks[static_cast<size_t>(place / perBlock)] + (place % perBlock) * slot;
      std::memset(at, 0xEE, static_cast<size_t>(slot));
      const std::vector<uint8_t> bytes = RecordBytes(k);
      std::memcpy(at, bytes.data(), bytes.size());
    }
  }
  // Frees what was not adopted. Adoption empties the list, so blocks taken over by a store are not
  // freed a second time here; blocks of a refused adoption are.
  ~TBlocks() {
    for (uint8_t*& block : Records.Blocks) SharedMemoryManager().FreeAndNilMem(block);
  }
};

// Out of order, in slots wider than a record: read, saved and appended to
// as if each had been stored by AddRecord in the order given; the stream
// form is the same byte for byte, also with later records in the file.
TEST(TemporaryRecordManagerTest, AdoptedRecordsServeAsStoredOnesInTheirOrder) {
  std::vector<uint32_t> order(10);
  // As 7 and 10 have no common factor, this gives each place once: 0, 7, 4, 1, 8, 5, 2, 9, 6, 3.
  for (uint32_t k = 0; k < 10; ++k) order[k] = (k * 7) % 10;
  for (const bool inClear : {false, true}) {
    SCOPED_TRACE(inClear);
    // Room for the three blocks taken and one more of the store's own.
    TQLVTemporaryRecordManager store(kSize, 10, 6, int64_t{4} * 4 * (kSize + 8));
    TBlocks blocks(10, 4, kSize + 8, order);
    blocks.Records.InClear = inClear;
    ASSERT_TRUE(store.AdoptRecords(blocks.Records));
    // The emptied list is how ownership passes: from here the store has the blocks, and their
    // memory must stay valid for the reads below.
    EXPECT_TRUE(blocks.Records.Blocks.empty());
    EXPECT_TRUE(store.HoldsAdoptedRecords());
    EXPECT_EQ(store.RecordsInClear(), inClear);
    ExpectRecords(store, 10);
    TQLVTemporaryRecordManager copied(kSize, 10, 6);
    AddRecords(copied, 0, 10);
    // Equal streams mean that the gaps between slots, the order and the block size of 4 leave no
    // trace; the header carries the 6 records per buffer both stores were made with.
    EXPECT_EQ(SavedStore(store), SavedStore(copied));

    // Two into the last block's free slots, four into a new block, the
    // rest past the budget into the file.
    AddRecords(store, 10, 9);
    // The adopted blocks have 12 slots, and the further block has 4 as well, not the store's own
    // 6, so 16 records are in memory and 3 of the 19 in the file.
    EXPECT_EQ(store.CachedRecordCount(), 16);
    EXPECT_EQ(store.TempPageRecordCount(), 3);
    ExpectRecords(store, 19);
    AddRecords(copied, 10, 9);
    const std::vector<uint8_t> saved = SavedStore(store);
    EXPECT_EQ(saved, SavedStore(copied));
    TQLVTemporaryRecordManager loaded(kSize, 10, 1000);
    Load(loaded, saved);
    ExpectRecords(loaded, 19);

    // Emptied, the store takes records by its own buffers again.
    store.EmptyKeepingFirstBuffer();
    EXPECT_FALSE(store.HoldsAdoptedRecords());
    EXPECT_FALSE(store.RecordsInClear());
    // The adopted blocks' shape goes with them. Eight records at six per buffer then take two
    // buffers, which is the 12 allocated below.
    EXPECT_EQ(store.AllocRecordsBy(), 6);
    AddRecords(store, 0, 8);
    ExpectRecords(store, 8);
    EXPECT_EQ(store.AllocatedRecordCount(), 12);
  }
}

// What the store cannot serve as laid out is refused and left with the
// caller; a store that kept its first buffer from the last fill takes
// records all the same.
TEST(TemporaryRecordManagerTest, AdoptionRefusesWhatItCannotServe) {
  const std::vector<uint32_t> reversed = {4, 3, 2, 1, 0};
  struct Case {
    const char* what;
    int64_t count;
    int32_t perBlock, slot;
    std::vector<uint32_t> order;
    int64_t blocks;       // -1: as many as the records fill
    int64_t budget;       // of the store
    int64_t storedFirst;  // records the store holds already
  };
  // Each row breaks one condition. Five records at two per block need three blocks: 240 bytes
  // against a budget of 160 in the second row, one block too many with 4 given, and one too few
  // with 2.
  const Case cases[] = {
      {"a store holding records", 5, 2, kSize, reversed, -1, 1 << 20, 1},
      {"past the budget", 5, 2, kSize, reversed, -1, 2 * 2 * kSize, 0},
      {"a slot narrower than a record", 5, 2, kSize - 1, reversed, -1, 1 << 20, 0},
      {"an order of another length", 5, 2, kSize, {1, 0}, -1, 1 << 20, 0},
      {"a block without records", 5, 2, kSize, reversed, 4, 1 << 20, 0},
      {"too few blocks", 5, 2, kSize, reversed, 2, 1 << 20, 0},
      {"no records", 0, 2, kSize, {}, 1, 1 << 20, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQLVTemporaryRecordManager store(kSize, 10, 4, c.budget);
    AddRecords(store, 0, c.storedFirst);
    // The blocks are first filled with a valid layout, at least kSize per slot and in plain order,
    // because the constructor writes into them. The description is changed to the refused one only
    // afterwards.
    TBlocks blocks(c.count, c.perBlock, std::max(c.slot, kSize), {}, c.blocks);
    blocks.Records.Count = c.count;
    blocks.Records.SlotSize = c.slot;
    blocks.Records.Order = c.order;
    const size_t given = blocks.Records.Blocks.size();
    EXPECT_FALSE(store.AdoptRecords(blocks.Records));
    // Count and order must be untouched, since the caller remains the owner and its destructor
    // frees the blocks.
    EXPECT_EQ(blocks.Records.Blocks.size(), given);
    EXPECT_EQ(blocks.Records.Order, c.order);
    EXPECT_FALSE(store.HoldsAdoptedRecords());
    ExpectRecords(store, c.storedFirst);
  }
  TQLVTemporaryRecordManager store(kSize, 10, 4);
  AddRecords(store, 0, 3);
  store.EmptyKeepingFirstBuffer();
  TBlocks blocks(5, 2, kSize, reversed);
  ASSERT_TRUE(store.AdoptRecords(blocks.Records));
  // Three adopted blocks of two records make 6, so the kept buffer of four no longer counts.
  EXPECT_EQ(store.AllocatedRecordCount(), 6);
  ExpectRecords(store, 5);
}

// ---- The "TEMP" database and its tables ----

class TemporaryTableTest : public ::testing::Test {
 protected:
  TemporaryTableTest() {
    session.SetTemporary(true);
    db.ConnectSession(session);
  }
  // The session is declared after the database and is therefore destroyed first, so it has to be
  // disconnected here, while both still exist.
  ~TemporaryTableTest() override { db.DisconnectSession(session); }

  // A new table T(ID, NAME, QTY) made through the database, with `cursor`
  // open on it.
  TQLVTemporaryTableData& NewTable(TTestCursor& cursor, bool withBLOB = false) {
    // The table belongs to the database, which frees it when the last open cursor closes it. A
    // reference returned from here must not be used after that.
    auto& table = static_cast<TQLVTemporaryTableData&>(*db.CreateTableData(cursor));
    TQLVFieldDefs fields;
    AddTableFields(fields);
    if (withBLOB) schematest::AddField(fields, u"NOTE", aftMemo);
    cursor.SetCreateTableStarted(true);
    table.CreateTable(&cursor, &fields, nullptr, nullptr);
    table.OpenTable(&cursor);
    cursor.SetCreateTableStarted(false);
    return table;
  }
  // `from` must be the present number of records: the cursor's record number after an insert
  // counts from one, so record k is expected at k + 1.
  void Insert(TQLVTemporaryTableData& table, TTestCursor& cursor, int64_t from, int64_t count) {
    for (int64_t k = from; k < from + count; ++k) {
      std::vector<uint8_t> record = RecordBytes(k, table.GetRecordBufferSize());
      cursor.SetCurrentRecordBuffer(record.data());
      ASSERT_TRUE(table.InsertRecord(&cursor));
      EXPECT_EQ(table.InternalGetRecNo(&cursor), k + 1);
    }
    // The last buffer was local to the loop and is gone, so the cursor must not go on pointing to
    // it.
    cursor.SetCurrentRecordBuffer(nullptr);
  }

  // At most one buffer of 1000 records of T: the rest spills.
  TQLVTemporaryDatabaseData db{int64_t{32000}};
  TInertSession session{7};
};

TEST_F(TemporaryTableTest, EverySessionHasIDZeroAndTheDatabaseIsTEMP) {
  EXPECT_EQ(session.SessionID(), 0);
  EXPECT_EQ(db.DatabaseName(), "TEMP");
  EXPECT_TRUE(db.Temporary());
  EXPECT_FALSE(db.InMemory());
  EXPECT_EQ(db.PageManager(), nullptr);
}

TEST_F(TemporaryTableTest, NamesAreDistinctAndCarryTheThread) {
  TTestCursor c1(&session), c2(&session);
  TQLVTableData* t1 = db.CreateTableData(c1);
  TQLVTableData* t2 = db.CreateTableData(c2);
  const std::u16string suffix = [] {
    const std::string s = "_" + std::to_string(CurrentThreadId());
    return std::u16string(s.begin(), s.end());
  }();
  for (TQLVTableData* t : {t1, t2}) {
    const std::u16string& name = t->TableName();
    EXPECT_EQ(name.rfind(u"TEMPORARY_TABLE_", 0), 0u);
    // Must hold before the substr below, whose start would otherwise wrap around below zero.
    ASSERT_GT(name.size(), suffix.size());
    EXPECT_EQ(name.substr(name.size() - suffix.size()), suffix);
    EXPECT_TRUE(t->Temporary());
    EXPECT_FALSE(t->InMemory());
  }
  EXPECT_NE(t1->TableName(), t2->TableName());
  // Creating the table also writes the generated name into the cursor, which is how the cursor
  // finds the table later.
  EXPECT_EQ(c1.TableName(), t1->TableName());
  EXPECT_EQ(c2.TableName(), t2->TableName());
  EXPECT_EQ(db.TableDataCount(), 2);
}

TEST_F(TemporaryTableTest, TheLastCursorOutFreesTheTable) {
  TTestCursor c1(&session), c2(&session);
  TQLVTemporaryTableData& table = NewTable(c1);
  Insert(table, c1, 0, 3);
  // Both cursors carry the same name and have the table open. The first close leaves it in place;
  // the second frees it, after which only the database may be asked about it.
  c2.SetTableName(c1.TableName());
  table.OpenTable(&c2);
  table.CloseTable(&c1);
  EXPECT_EQ(db.TableDataCount(), 1);
  table.CloseTable(&c2);
  EXPECT_EQ(db.TableDataCount(), 0);
  EXPECT_EQ(db.FindTableData(c1), nullptr);
}

TEST_F(TemporaryTableTest, RecordsOnlyGrow) {
  TTestCursor cursor(&session);
  TQLVTemporaryTableData& table = NewTable(cursor);
  Insert(table, cursor, 0, 2500);
  // The 32000-byte budget allows one buffer of 1000 records; the other 1500 are in the spill file.
  EXPECT_EQ(table.TemporaryRecordManager()->CachedRecordCount(), 1000);
  EXPECT_EQ(table.TemporaryRecordManager()->TempPageRecordCount(), 1500);
  EXPECT_EQ(table.GetRecordCount(&cursor, false), 2500);
  // Updating and deleting single records just answer false, while deleting the visible ones raises
  // an error. The count afterwards shows that none of the three removed anything.
  EXPECT_FALSE(table.UpdateRecord(&cursor));
  EXPECT_FALSE(table.DeleteRecord(&cursor));
  EXPECT_EQ(CodeOf([&] { table.DeleteVisibleRecords(&cursor); }), 11301);
  EXPECT_EQ(table.GetRecordCount(&cursor, false), 2500);

  // Storage order through the cursor, from the first record.
  std::vector<uint8_t> buffer(static_cast<size_t>(table.GetRecordBufferSize()));
  cursor.SetCurrentRecordBuffer(buffer.data());
  // With this flag the first grmNext reads record 0 instead of stepping past it. The flag is
  // cleared by that read, so the loop moves on and ends at grrEOF.
  cursor.SetFirstPosition(true);
  int64_t seen = 0;
  while (table.GetRecordBuffer(&cursor, grmNext) == grrOK) {
    ASSERT_EQ(buffer, RecordBytes(seen, table.GetRecordBufferSize()));
    ++seen;
  }
  EXPECT_EQ(seen, 2500);
  // Record numbers count from one and the numbers inside record IDs from zero, so number 1 is
  // record 0.
  table.InternalSetRecNo(&cursor, 1);
  EXPECT_EQ(TQLVTemporaryRecordManager::RecordNoOf(cursor.CurrentRecordID()), 0);
  // Past the end the cursor stands after the last record; a record number
  // puts it back on one.
  table.SetRecNo(&cursor, 2400);
  EXPECT_EQ(table.InternalGetRecNo(&cursor), 2400);
  EXPECT_EQ(table.GetRecordBuffer(&cursor, grmCurrent), grrOK);
  EXPECT_EQ(buffer, RecordBytes(2399, table.GetRecordBufferSize()));
  cursor.SetCurrentRecordBuffer(nullptr);

  // The low half of 2 to the 33rd is 0, so comparing page numbers first would put it before 5. The
  // upper half, kept in the item number, has to decide.
  EXPECT_EQ(table.CompareRecordID(TQLVTemporaryRecordManager::RecordIDOf(5),
                                  TQLVTemporaryRecordManager::RecordIDOf(int64_t{1} << 33)),
            -1);
  EXPECT_EQ(table.GetBitmapRecNoByRecordID(table.GetRecordIDByBitmapRecNo(int64_t{3} << 32)), int64_t{3} << 32);
}

TEST_F(TemporaryTableTest, CreateRefusesNoFieldsAndForeignKeys) {
  TTestCursor cursor(&session);
  auto& table = static_cast<TQLVTemporaryTableData&>(*db.CreateTableData(cursor));
  TQLVFieldDefs none;
  // An empty field list is refused, so a table has at least one field.
  EXPECT_EQ(CodeOf([&] { table.CreateTable(&cursor, &none, nullptr, nullptr); }), 10132);
  EXPECT_EQ(CodeOf([&] { table.AddForeignKey(&cursor, nullptr); }), 11426);
}

TEST_F(TemporaryTableTest, EmptyingIsRefusedWhileACursorIsOpenAndKeepsTheBLOBValues) {
  TTestCursor cursor(&session);
  TQLVTemporaryTableData& table = NewTable(cursor, true);
  ASSERT_NE(table.BLOBFile(), nullptr);
  Insert(table, cursor, 0, 3);
  table.BLOBFile()->Write("old", 3);
  // The refusal must come before anything is dropped: the three BLOB bytes and the three records
  // are still there afterwards.
  EXPECT_EQ(CodeOf([&] { table.EmptyTable(&cursor, false); }), 10072);
  EXPECT_EQ(table.BLOBFile()->Size(), 3);
  EXPECT_EQ(table.InternalGetRecordCount(), 3);
  table.CloseTable(&cursor);
}

TEST_F(TemporaryTableTest, EmptyingDeletesTheSpillFileAndGivesAFreshBLOBStream) {
  TTestCursor creator(&session);
  auto& table = static_cast<TQLVTemporaryTableData&>(*db.CreateTableData(creator));
  TQLVFieldDefs fields;
  AddTableFields(fields);
  schematest::AddField(fields, u"NOTE", aftMemo);
  // The table is created but not opened, so no cursor counts as open and emptying is allowed.
  table.CreateTable(&creator, &fields, nullptr, nullptr);
  Insert(table, creator, 0, 5000);
  // The record store outlives the emptying, so this pointer remains usable. The BLOB stream is
  // asked for again instead, as emptying gives a fresh one.
  TQLVTemporaryRecordManager* store = table.TemporaryRecordManager();
  ASSERT_NE(store->TempPageFile(), nullptr);
  const std::u16string spill = store->TempPageFile()->FileName();
  table.BLOBFile()->Write("old", 3);

  table.EmptyTable(&creator, false);
  EXPECT_EQ(table.InternalGetRecordCount(), 0);
  EXPECT_EQ(store->TempPageFile(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(spill)));
  ASSERT_NE(table.BLOBFile(), nullptr);
  EXPECT_EQ(table.BLOBFile()->Size(), 0);
  Insert(table, creator, 0, 2);
  EXPECT_EQ(table.InternalGetRecordCount(), 2);
}

TEST_F(TemporaryTableTest, TableStreamWithRecordsInTheFileLoadsUnderANewName) {
  TTestCursor cursor(&session);
  TQLVTemporaryTableData& table = NewTable(cursor, true);
  Insert(table, cursor, 0, 4200);
  ASSERT_GT(table.TemporaryRecordManager()->TempPageRecordCount(), 0);
  table.BLOBFile()->Write("blob bytes", 10);
  TQLVMemoryStream stream;
  table.SaveTableToStream(stream, TQLVCompressionAlgorithm{}, 0, 0, false);
  EXPECT_EQ(stream.Position(), stream.Size());

  // This database is made without the small budget, so the 3200 records that lay in the file are
  // expected in memory after loading.
  TQLVTemporaryDatabaseData roomy;
  TTestCursor other(&session);
  auto& loaded = static_cast<TQLVTemporaryTableData&>(*roomy.CreateTableData(other));
  stream.SetPosition(0);
  loaded.LoadTableFromStream(&other, stream);
  EXPECT_EQ(stream.Position(), stream.Size());
  // Loading gives the table another generated name, while the cursor still has the one it got when
  // the table data was created.
  EXPECT_NE(loaded.TableName(), other.TableName());
  EXPECT_EQ(loaded.TableName().rfind(u"TEMPORARY_TABLE_", 0), 0u);
  EXPECT_TRUE(loaded.BLOBFieldsPresent());
  ASSERT_EQ(loaded.GetRecordBufferSize(), table.GetRecordBufferSize());
  TQLVTemporaryRecordManager* store = loaded.TemporaryRecordManager();
  EXPECT_EQ(store->TempPageRecordCount(), 0);
  ExpectRecords(*store, 4200);
  ASSERT_NE(loaded.BLOBFile(), nullptr);
  EXPECT_EQ(loaded.BLOBFile()->Size(), 10);
  table.CloseTable(&cursor);
}

TEST_F(TemporaryTableTest, TableStreamWithADamagedBLOBSizeIsRefused) {
  TTestCursor cursor(&session);
  TQLVTemporaryTableData& table = NewTable(cursor);
  Insert(table, cursor, 0, 3);
  TQLVMemoryStream saved;
  table.SaveTableToStream(saved, TQLVCompressionAlgorithm{}, 0, 0, false);
  table.CloseTable(&cursor);
  const auto* p = reinterpret_cast<const uint8_t*>(saved.Buffer());
  const std::vector<uint8_t> good(p, p + saved.StreamSize());
  // A table without BLOB fields ends its stream with an 8-byte BLOB size. Here it is replaced by a
  // negative size, by 1, which agrees with the single byte appended below but not with a table
  // that has no BLOB field, and by a size far past the end.
  for (const int64_t blobSize : {int64_t{-1}, int64_t{1}, int64_t{1} << 40}) {
    SCOPED_TRACE(blobSize);
    std::vector<uint8_t> bad = good;
    std::memcpy(bad.data() + bad.size() - 8, &blobSize, 8);
    bad.push_back(0x55);
    TQLVMemoryStream s;
    s.Write(bad.data(), static_cast<int32_t>(bad.size()));
    s.SetPosition(0);
    TTestCursor other(&session);
    auto& target = static_cast<TQLVTemporaryTableData&>(*db.CreateTableData(other));
    EXPECT_EQ(CodeOf([&] { target.LoadTableFromStream(&other, s); }), 50254);
  }
}


// A value written twice leaves two items; each reads back as written.
TEST_F(TemporaryTableTest, BLOBItemsAppendAndReadBack) {
  TTestCursor cursor(&session);
  TQLVTemporaryTableData& table = NewTable(cursor, true);
  TQLVFieldDefs scratch;
  TQLVFieldDef& field = *schematest::AddField(scratch, u"NOTE", aftMemo);
  field.FBLOBBlockSize = 100;
  field.FBLOBCompressionAlgorithm = 1;
  field.FBLOBCompressionMode = 6;

  // Compresses the text into a stream of its own first and then appends the finished item to the
  // table's BLOB stream. The result is the item's position, the handle needed to read it back.
  auto write = [&](const std::string& text) {
    TQLVMemoryStream storage;
    TQLVBLOBDescriptor descriptor;
    descriptor.BlockSize = field.FBLOBBlockSize;
    descriptor.CompressionAlgorithm = field.FBLOBCompressionAlgorithm;
    descriptor.CompressionMode = field.FBLOBCompressionMode;
    TQLVCompressedBLOBStream value(storage, descriptor, true, false);
    value.Write(text.data(), static_cast<int32_t>(text.size()));
    return table.AppendBLOBItem(value);
  };
  // The item is copied out together with the descriptor it was stored with, and that descriptor,
  // not the field, tells the stream how to unpack it.
  auto read = [&](int64_t position) {
    TQLVMemoryStream copy;
    const TQLVBLOBDescriptor descriptor = table.ReadBLOBItem(position, field, copy);
    TQLVCompressedBLOBStream value(copy, descriptor, false, false);
    std::string text(static_cast<size_t>(value.Size()), '\0');
    value.Read(text.data(), static_cast<int32_t>(text.size()));
    return text;
  };
  // At 1000 characters the value covers ten blocks of 100, and the digits at every seventh place
  // would show blocks put back in the wrong order.
  std::string first(1000, 'a');
  for (size_t i = 0; i < first.size(); i += 7) first[i] = static_cast<char>('0' + i % 10);
  const int64_t p1 = write(first);
  const int64_t p2 = write("second value");
  EXPECT_EQ(p1, 0);
  EXPECT_GT(p2, 20);
  EXPECT_EQ(read(p1), first);
  EXPECT_EQ(read(p2), "second value");

  const int64_t size = table.BLOBFile()->Size();
  // Ten bytes before the end there is no room for an item's header, whose length field alone ends
  // at byte 20.
  EXPECT_EQ(CodeOf([&] { read(size - 10); }), 10142);
  // An item whose length runs past the stream.
  const int64_t huge = int64_t{1} << 40;
  // The item's 8-byte length starts 12 bytes into it and is overwritten in place, leaving the rest
  // of the item as it was.
  table.BLOBFile()->SetPosition(p2 + 12);
  table.BLOBFile()->Write(&huge, 8);
  EXPECT_EQ(CodeOf([&] { read(p2); }), 50255);
  table.CloseTable(&cursor);

  TTestCursor plain(&session);
  TQLVTemporaryTableData& noBLOBs = NewTable(plain);
  EXPECT_EQ(noBLOBs.BLOBFile(), nullptr);
  TQLVMemoryStream sink;
  EXPECT_EQ(CodeOf([&] { noBLOBs.ReadBLOBItem(0, field, sink); }), 10140);
  noBLOBs.CloseTable(&plain);
}


// Through the cursor's BLOB streams: the record keeps the last value, and
// an emptied table takes BLOB values again.
TEST_F(TemporaryTableTest, BLOBValuesThroughTheCursorAlsoAfterEmptying) {
  TTestCursor creator(&session);
  auto& table = static_cast<TQLVTemporaryTableData&>(*db.CreateTableData(creator));
  TQLVFieldDefs fields;
  AddTableFields(fields);
  schematest::AddField(fields, u"NOTE", aftMemo);
  table.CreateTable(&creator, &fields, nullptr, nullptr);
  // Fields count from zero, so NOTE follows ID, NAME and QTY as number 3.
  constexpr int32_t kNote = 3;
  std::vector<uint8_t> record(static_cast<size_t>(table.GetRecordBufferSize()), 0);
  SetRecordNullBit(record.data(), kNote, true);
  creator.SetCurrentRecordBuffer(record.data());
  // The value goes into the BLOB stream first, and the record buffer then gets the reference to
  // it. An empty text sets the size to 0 instead of writing, and the field ends up null.
  auto put = [&](const std::string& text) {
    std::unique_ptr<TStream> s(table.InternalCreateBlobStream(&creator, false, kNote, bomWrite));
    if (text.empty()) {
      s->SetSize(0);
    } else {
      s->Write(text.data(), static_cast<int32_t>(text.size()));
    }
    table.WriteBLOBFieldToRecordBuffer(&creator, kNote, s.get());
  };
  auto get = [&] {
    std::unique_ptr<TStream> s(table.InternalCreateBlobStream(&creator, false, kNote, bomRead));
    std::string text(static_cast<size_t>(s->Size()), '\0');
    s->Read(text.data(), static_cast<int32_t>(text.size()));
    return text;
  };
  put("first");
  const int64_t afterFirst = table.BLOBFile()->Size();
  put("second value");
  EXPECT_FALSE(IsRecordFieldNull(record.data(), kNote));
  EXPECT_EQ(get(), "second value");
  // The first value is not overwritten: the second is appended and the record just refers to the
  // newer one.
  EXPECT_GT(table.BLOBFile()->Size(), afterFirst);
  ASSERT_TRUE(table.InsertRecord(&creator));
  put("");
  EXPECT_TRUE(IsRecordFieldNull(record.data(), kNote));

  table.EmptyTable(&creator, false);
  put("after emptying");
  EXPECT_EQ(get(), "after emptying");
  // Field 0 is ID, which is no BLOB field, so no stream can be made for it.
  EXPECT_EQ(CodeOf([&] { table.InternalCreateBlobStream(&creator, false, 0, bomRead); }), 50256);
  // The record buffer is destroyed before the cursor, as it was declared after it, so the cursor
  // has to let go of it here.
  creator.SetCurrentRecordBuffer(nullptr);
}


TEST_F(TemporaryTableTest, DeleteTableFreesTheTableUnlessCursorsStayInDesignMode) {
  TTestCursor cursor(&session);
  TQLVTemporaryTableData& table = NewTable(cursor);
  Insert(table, cursor, 0, 1500);
  // With a cursor open and design mode off, deletion raises an error and the table stays.
  EXPECT_EQ(CodeOf([&] { table.DeleteTable(&session, true, false); }), 20017);
  EXPECT_EQ(db.TableDataCount(), 1);
  // Design mode with the cursor still open: emptied, kept.
  table.DeleteTable(&session, true, true);
  EXPECT_EQ(db.TableDataCount(), 1);
  EXPECT_EQ(table.InternalGetRecordCount(), 0);
  EXPECT_EQ(table.TemporaryRecordManager()->TempPageFile(), nullptr);
  // After the emptying the open cursor still holds the table; closing it frees the table as for
  // any last cursor.
  table.CloseTable(&cursor);
  EXPECT_EQ(db.TableDataCount(), 0);

  TTestCursor other(&session);
  TQLVTableData* unopened = db.CreateTableData(other);
  EXPECT_EQ(db.TableDataCount(), 1);
  // No cursor has opened this table, so deleting it frees it at once, even without a session. The
  // pointer is not valid afterwards.
  unopened->DeleteTable(nullptr, true, false);
  EXPECT_EQ(db.TableDataCount(), 0);
}

}  // namespace
}  // namespace qlv
