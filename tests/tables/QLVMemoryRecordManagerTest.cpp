// The memory record store: slots that are never reused, growth steps,
// navigation over holes, record number <-> slot against a model, and the
// store state of a table stream.
#include "engine/tables/QLVMemoryRecordManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "engine/streams/QLVMemoryStream.h"
#include "engine/streams/QLVStreamRoutines.h"
#include "support/ErrorCodes.h"

namespace qlv {
namespace {

using test::CodeOf;
using test::ExpectCode;

// Checks the memory record store slot by slot: how it grows, what a delete does to slots and ends,
// how navigation and record numbers cope with holes, and how its state goes through a stream. Test
// records carry a tag in their first bytes and, when longer than four bytes, a last byte derived
// from it, so a comparison notices a record that is misplaced or cut. The random test keeps its
// own list of live slots and measures the store against it before and after a reload. The last
// tests write store states by hand to see which ones are refused.
std::vector<uint8_t> Rec(int32_t size, uint32_t tag) {
  std::vector<uint8_t> buffer(static_cast<size_t>(size), 0);
  std::memcpy(buffer.data(), &tag, std::min<size_t>(sizeof tag, buffer.size()));
  if (buffer.size() > 4) buffer.back() = static_cast<uint8_t>(tag * 7 + 1);
  return buffer;
}

int32_t Add(TQLVMemoryRecordManager& store, uint32_t tag) {
  TQLVRecordID id;
  EXPECT_TRUE(store.AddRecord(Rec(store.RecordBufferSize(), tag).data(), id, 1));
  return id.PageNo;
}

// Works on its own copy of the address, so a caller does not see where DeleteRecord moves it; the
// test that checks this calls the store directly.
bool Delete(TQLVMemoryRecordManager& store, int32_t slot) {
  TQLVRecordID id{slot, 0};
  return store.DeleteRecord(id, 1);
}

TEST(MemoryRecordManager, ZeroRecordSizeRaises) {
  ExpectCode(10011, [] { TQLVMemoryRecordManager store(nullptr, 0, 10); });
}

// The slot count after each growth, from the documented step table of the
// engine's buffers (1 KiB for sizes up to 10 KiB, 10 KiB up to 100 KiB ...).
TEST(MemoryRecordManager, GrowthFollowsReallocDelta) {
  struct Case {
    int32_t recordSize, allocBy, records;
    std::vector<int32_t> allocations;
  };
  // Divisions round down and give at least one record. At record 1,001 of the fourth case 50,050
  // bytes are needed, so the step is 10,240 / 50 = 204 and the count 1,204; in the fifth, 102,400
  // / 1,000 = 102 makes 302.
  const Case cases[] = {
      {100, 10, 21, {10, 20, 30}},         // 1,024 / 100 = 10 slots a step
      {1000, 5, 7, {5, 6, 7}},             // one 1,024 step holds one record
      {2000, 1, 3, {1, 2, 3}},             // a step below one record is one record
      {50, 1000, 1001, {1000, 1204}},      // 50,050 bytes: 10,240 / 50
      {1000, 200, 201, {200, 302}},        // 201,000 bytes: 102,400 / 1,000
      {16, 0, 3, {1, 2, 3}},               // without AllocRecordsBy exactly what is needed
      {16, -5, 2, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.recordSize << " by " << c.allocBy);
    TQLVMemoryRecordManager store(nullptr, c.recordSize, c.allocBy);
    std::vector<int32_t> seen;
    for (int32_t i = 0; i < c.records; ++i) {
      EXPECT_EQ(Add(store, static_cast<uint32_t>(i)), i);
      if (seen.empty() || seen.back() != store.AllocatedRecordCount()) seen.push_back(store.AllocatedRecordCount());
    }
    EXPECT_EQ(seen, c.allocations);
    // Slot 0 has been through each growth. Its tag is 0 but its last byte is 1, so a fresh zeroed
    // block in its place would be noticed.
    EXPECT_EQ(std::memcmp(store.SlotBuffer(0), Rec(c.recordSize, 0).data(), static_cast<size_t>(c.recordSize)), 0)
        << "growth keeps the stored records";
  }
}

TEST(MemoryRecordManager, DeletesKeepSlotsAndMoveTheEnds) {
  TQLVMemoryRecordManager store(nullptr, 8, 4);
  for (uint32_t i = 0; i < 6; ++i) Add(store, i);
  EXPECT_TRUE(Delete(store, 0));
  EXPECT_TRUE(Delete(store, 1));
  EXPECT_EQ(store.FirstRecordID(), 2);
  EXPECT_FALSE(Delete(store, 1)) << "already deleted";
  // Slot 9 is inside the allocated block, which the fifth record grew by 1,024 / 8 = 128 slots to
  // 132. What rules it out is that the last record sits at slot 5.
  EXPECT_FALSE(Delete(store, 9)) << "past the last slot";
  EXPECT_FALSE(Delete(store, -1));
  TQLVRecordID last{5, 0};
  EXPECT_TRUE(Delete(store, 4));
  EXPECT_TRUE(store.DeleteRecord(last, 1));
  EXPECT_EQ(last.PageNo, 3) << "a deleted last record moves the address back";
  // Slot 4 was already a hole, so the end stepped back over it to 3. It now lies behind the last
  // record and is handed out again by the next Add, while the holes at 0 and 1 stay empty.
  EXPECT_EQ(store.LastRecordID(), 3);
  EXPECT_EQ(store.GetRecordCount(), 2);
  EXPECT_FALSE(store.NoRecordsDeleted());

  // Holes are never filled: the next record follows the last one.
  EXPECT_EQ(Add(store, 40), 4);
  TQLVRecordID hole{1, 0};
  EXPECT_FALSE(store.IsRecordExists(hole, 1));
  EXPECT_FALSE(store.UpdateRecord(Rec(8, 99).data(), hole, 1)) << "a deleted slot holds no record to change";
  TQLVRecordID live{3, 0};
  EXPECT_TRUE(store.UpdateRecord(Rec(8, 99).data(), live, 1));
  EXPECT_EQ(std::memcmp(store.SlotBuffer(3), Rec(8, 99).data(), 8), 0);
  TQLVRecordID beyond{7, 0};
  EXPECT_FALSE(store.IsRecordExists(beyond, 1)) << "allocated but never written";
}

TEST(MemoryRecordManager, DeletingTheOnlyRecordEmptiesTheStore) {
  TQLVMemoryRecordManager store(nullptr, 8, 100);
  Add(store, 1);
  Add(store, 2);
  ASSERT_TRUE(Delete(store, 0));
  // Slot 1 is first and last at this point. Removing it frees the block instead of moving an end,
  // and slot numbers start again at 0 for the next record.
  ASSERT_TRUE(Delete(store, 1));
  EXPECT_EQ(store.GetRecordCount(), 0);
  EXPECT_EQ(store.AllocatedRecordCount(), 0) << "blocks freed";
  EXPECT_FALSE(store.NoRecordsDeleted()) << "emptying does not reset it";
  TQLVRecordID any{0, 0};
  EXPECT_FALSE(store.UpdateRecord(Rec(8, 3).data(), any, 1)) << "an empty store has no slot to write";
  EXPECT_EQ(Add(store, 3), 0);
  EXPECT_EQ(store.FirstRecordID(), 0);
  EXPECT_EQ(store.LastRecordID(), 0);
}

struct NavStep {
  TQLVGetRecordMode mode;
  bool first, last;
  int32_t from;
  TQLVGetRecordResult result;
  int32_t at;  // the slot reached on grrOK
};

TEST(MemoryRecordManager, NavigationSkipsHoles) {
  TQLVMemoryRecordManager store(nullptr, 8, 16);
  for (uint32_t i = 0; i < 8; ++i) Add(store, i);
  // Deleting 7 moves the last record to 6, so the steps meet holes at both ends and in the middle.
  // Starting slots for grmNext and grmPrior may lie outside the store: -9 leads forward to 1 and
  // 1,000,000 back to 6. With grmCurrent the slot itself must be live: on the holes 3 and 7 it
  // gives grrError.
  for (int32_t slot : {0, 2, 3, 7}) ASSERT_TRUE(Delete(store, slot));
  // Live: 1, 4, 5, 6; 16 slots allocated.
  const NavStep steps[] = {
      {grmNext, true, false, 0, grrOK, 1},        {grmPrior, true, false, 0, grrBOF, 0},
      {grmCurrent, true, false, 0, grrError, 0},  {grmPrior, false, true, 0, grrOK, 6},
      {grmNext, false, true, 0, grrEOF, 0},       {grmCurrent, false, true, 0, grrError, 0},
      {grmNext, false, false, 1, grrOK, 4},       {grmNext, false, false, 6, grrEOF, 0},
      {grmNext, false, false, 15, grrEOF, 0},     {grmNext, false, false, -9, grrOK, 1},
      {grmPrior, false, false, 4, grrOK, 1},      {grmPrior, false, false, 1, grrBOF, 0},
      {grmPrior, false, false, 0, grrBOF, 0},     {grmPrior, false, false, 1000000, grrOK, 6},
      {grmCurrent, false, false, 5, grrOK, 5},    {grmCurrent, false, false, 3, grrError, 0},
      {grmCurrent, false, false, 7, grrError, 0},
  };
  std::vector<uint8_t> buffer(8);
  for (const NavStep& s : steps) {
    SCOPED_TRACE(testing::Message() << "mode " << s.mode << " from " << s.from << " first " << s.first);
    TQLVNavigationInfo nav;
    nav.GetRecordMode = s.mode;
    nav.FirstPosition = s.first;
    nav.LastPosition = s.last;
    nav.RecordID = {s.from, 0};
    nav.RecordBuffer = buffer.data();
    store.GetRecordBuffer(nav);
    EXPECT_EQ(nav.GetRecordResult, s.result);
    if (s.result == grrOK) {
      EXPECT_EQ(nav.RecordID.PageNo, s.at);
      EXPECT_EQ(std::memcmp(buffer.data(), Rec(8, static_cast<uint32_t>(s.at)).data(), 8), 0);
      EXPECT_FALSE(nav.FirstPosition || nav.LastPosition);
    }
  }
  // No record buffer is set here. Slot 1 is live, so the error comes from the missing target and
  // not from the position.
  TQLVNavigationInfo nowhere;
  nowhere.GetRecordMode = grmCurrent;
  nowhere.RecordID = {1, 0};
  ExpectCode(10019, [&] { store.GetRecordBuffer(nowhere); });

  TQLVMemoryRecordManager empty(nullptr, 8, 16);
  TQLVNavigationInfo nav;
  nav.FirstPosition = true;
  nav.GetRecordMode = grmNext;
  empty.GetRecordBuffer(nav);
  EXPECT_EQ(nav.GetRecordResult, grrEOF);
}

TEST(MemoryRecordManager, ApproximateRecNo) {
  TQLVMemoryRecordManager store(nullptr, 4, 8);
  EXPECT_EQ(store.GetApproximateRecNo({0, 0}, 1), -1);
  Add(store, 0);
  EXPECT_EQ(store.GetApproximateRecNo({0, 0}, 1), 1);
  for (uint32_t i = 1; i < 5; ++i) Add(store, i);
  ASSERT_TRUE(Delete(store, 0));  // 4 records in slots 1..4
  // ((p - 1) / 4) * 3 rounded half to even, plus 1.
  const std::pair<int32_t, int64_t> cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 3}, {0, -1}, {5, -1}};
  // Slot 3 gives (2 / 4) * 3 = 1.5, rounded to 2, plus 1 = 3. Slot 4 gives 2.25, rounded to 2, and
  // also ends at 3 though it holds the fourth record: the result is an estimate. The deleted slot
  // 0 and the unwritten slot 5 give -1.
  for (auto [slot, expected] : cases) EXPECT_EQ(store.GetApproximateRecNo({slot, 0}, 1), expected) << slot;
}

// A model of live slots decides what each record number and slot map to.
void CheckAgainstModel(TQLVMemoryRecordManager& store, const std::vector<int32_t>& live) {
  ASSERT_EQ(store.GetRecordCount(), static_cast<int64_t>(live.size()));
  for (size_t r = 0; r < live.size(); ++r) {
    // The two directions count differently: a record number passed in starts at 0, the one
    // returned starts at 1. With live slots 1 and 4, number 1 gives slot 4, and slot 4 gives
    // number 2.
    ASSERT_EQ(store.GetRecordIDByRecordNo(static_cast<int64_t>(r)), live[r]) << "record " << r;
    ASSERT_EQ(store.GetRecordNoByRecordID(live[r]), static_cast<int64_t>(r) + 1) << "slot " << live[r];
  }
  EXPECT_EQ(store.GetRecordIDByRecordNo(-1), -1);
  EXPECT_EQ(store.GetRecordIDByRecordNo(static_cast<int64_t>(live.size())), -1);
  EXPECT_EQ(store.GetRecordNoByRecordID(store.AllocatedRecordCount()), -1);
  EXPECT_EQ(store.GetRecordNoByRecordID(-1), -1);
  if (!live.empty()) {
    EXPECT_EQ(store.FirstRecordID(), live.front());
    EXPECT_EQ(store.LastRecordID(), live.back());
  }
}

TEST(MemoryRecordManager, RecordNumbersAgreeWithModelAlsoAfterReload) {
  std::mt19937 random(29);
  for (int32_t allocBy : {0, 7, 1000}) {
    SCOPED_TRACE(allocBy);
    TQLVMemoryRecordManager store(nullptr, 12, allocBy);
    std::vector<int32_t> live;
    for (int32_t i = 0; i < 300; ++i) live.push_back(Add(store, static_cast<uint32_t>(i)));
    CheckAgainstModel(store, live);  // arithmetic while nothing was deleted
    for (int32_t round = 0; round < 400; ++round) {
      // Two rounds in three delete on average. The size check keeps one record alive, because an
      // emptied store would start its slots at 0 again.
      if (random() % 3 != 0 && live.size() > 1) {
        const size_t at = random() % live.size();
        ASSERT_TRUE(Delete(store, live[at]));
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        live.push_back(Add(store, static_cast<uint32_t>(1000 + round)));
      }
    }
    CheckAgainstModel(store, live);

    // The store state and the live records in slot order, as a table stream
    // holds them, give the same slots back.
    TQLVMemoryStream stream;
    store.SaveToStream(stream);
    for (int32_t slot : live) WriteStreamBuffer(store.SlotBuffer(slot), 12, stream, 1);
    stream.SetPosition(0);
    TQLVMemoryRecordManager loaded(nullptr, 12, allocBy);
    loaded.LoadFromStream(stream);
    // Carries the search on from record to record: -1 starts before slot 0, and each call moves it
    // to the slot the record went to.
    int32_t pos = -1;
    std::vector<uint8_t> buffer(12);
    for (size_t r = 0; r < live.size(); ++r) {
      ReadStreamBuffer(buffer.data(), 12, stream, 2);
      loaded.AddLoadedRecord(buffer.data(), pos);
      ASSERT_EQ(pos, live[r]);
      ASSERT_EQ(std::memcmp(loaded.SlotBuffer(pos), store.SlotBuffer(pos), 12), 0);
    }
    EXPECT_EQ(loaded.AllocatedRecordCount(), store.AllocatedRecordCount());
    CheckAgainstModel(loaded, live);
    EXPECT_EQ(Add(loaded, 7), live.back() + 1);
  }
}

// A stream may claim far more slots than it holds records (the bitmap costs
// a bit per slot); the unused ones take no record memory. At a megabyte a
// record, backing every claimed slot would need some hundred gigabytes.
TEST(MemoryRecordManager, ClaimedButUnusedSlotsCostNoRecordMemory) {
  constexpr int32_t kRecordSize = 1 << 20;
  constexpr int32_t kClaimed = 100000;
  TQLVMemoryStream stream;
  WriteStreamInt32(kClaimed, stream, 1);
  WriteStreamByte(0, stream, 1);  // with deletions
  WriteStreamInt32(3, stream, 1);
  WriteStreamInt32(kClaimed - 2, stream, 1);
  // One bit per slot, rounded up to whole bytes: 100,000 slots take 12,500. A set bit marks a
  // deleted slot, so the bitmap starts with every slot deleted.
  std::vector<uint8_t> bitmap((kClaimed + 7) / 8, 0xFF);
  // Clears the bit of a slot, lowest bit first: slot 3 turns byte 0 from 0xFF to 0xF7, and slot
  // 99,998 is bit 6 of byte 12,499.
  const auto live = [&](int32_t slot) { bitmap[static_cast<size_t>(slot / 8)] &= static_cast<uint8_t>(~(1u << (slot % 8))); };
  live(3);
  live(kClaimed - 2);
  WriteStreamBuffer(bitmap.data(), static_cast<int32_t>(bitmap.size()), stream, 1);
  stream.SetPosition(0);

  TQLVMemoryRecordManager store(nullptr, kRecordSize, 0);
  store.LoadFromStream(stream);
  int32_t pos = -1;
  const std::vector<uint8_t> first = Rec(kRecordSize, 1);
  const std::vector<uint8_t> last = Rec(kRecordSize, 2);
  store.AddLoadedRecord(first.data(), pos);
  EXPECT_EQ(pos, 3);
  store.AddLoadedRecord(last.data(), pos);
  EXPECT_EQ(pos, kClaimed - 2);
  EXPECT_EQ(store.AllocatedRecordCount(), kClaimed);
  EXPECT_EQ(std::memcmp(store.SlotBuffer(kClaimed - 2), last.data(), kRecordSize), 0);
  EXPECT_EQ(store.SlotBuffer(kClaimed / 2), nullptr);
  // The next record goes after the last, into the one slot left.
  EXPECT_EQ(Add(store, 3), kClaimed - 1);
}

// Store states that do not describe a store, each refused before the store
// is sized by it.
TEST(MemoryRecordManager, HostileStoreStateRaises) {
  struct Case {
    const char* what;
    int32_t allocated;
    uint8_t noDeletes;
    int32_t first, last, bitmapBytes;
    int32_t code;
  };
  // Bitmap bytes are written as 0, so no slot is marked deleted. Sixteen slots need two bytes,
  // which lets the cases in the middle fail by their ends alone. 2,000,000,000 slots would need
  // 250,000,000 bytes, and 64 need eight where seven are there; both give the bitmap's code 50241.
  const Case cases[] = {
      {"negative slots", -8, 0, 0, 0, 1, 50240},
      {"no slots", 0, 0, 0, 0, 0, 50240},
      {"first after last", 16, 0, 5, 4, 2, 50240},
      {"last outside", 16, 0, 0, 16, 2, 50240},
      {"negative first", 16, 0, -1, 3, 2, 50240},
      {"undeleted store not starting at 0", 16, 255, 2, 4, 2, 50240},
      {"bitmap beyond the stream", 2000000000, 0, 0, 3, 4, 50241},
      {"short bitmap", 64, 0, 0, 3, 7, 50241},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TQLVMemoryStream stream;
    WriteStreamInt32(c.allocated, stream, 1);
    WriteStreamByte(c.noDeletes, stream, 1);
    WriteStreamInt32(c.first, stream, 1);
    WriteStreamInt32(c.last, stream, 1);
    for (int32_t i = 0; i < c.bitmapBytes; ++i) WriteStreamByte(0, stream, 1);
    stream.SetPosition(0);
    TQLVMemoryRecordManager store(nullptr, 8, 10);
    ExpectCode(c.code, [&] { store.LoadFromStream(stream); });
  }
}

// Records that do not land between the stored first and last slot.
TEST(MemoryRecordManager, LoadedRecordsOutsideTheStateRaise) {
  auto load = [](uint8_t bitmap, int32_t first, int32_t last, int32_t records) {
    TQLVMemoryStream stream;
    WriteStreamInt32(8, stream, 1);
    WriteStreamByte(0, stream, 1);
    WriteStreamInt32(first, stream, 1);
    WriteStreamInt32(last, stream, 1);
    WriteStreamByte(bitmap, stream, 1);
    stream.SetPosition(0);
    TQLVMemoryRecordManager store(nullptr, 4, 10);
    store.LoadFromStream(stream);
    int32_t pos = -1;
    for (int32_t i = 0; i < records; ++i) store.AddLoadedRecord(Rec(4, 0).data(), pos);
  };
  // Bit 0 is set, so the three records go to slots 1, 2 and 3 and match the stored ends. In the
  // third case below, slots 0 to 2 are used up and the fourth record would go to 3, past the last.
  // In the fourth, slot 0 alone is clear, so the second record finds no place.
  EXPECT_EQ(CodeOf([&] { load(0b00000001, 1, 3, 3); }), 0);
  EXPECT_EQ(CodeOf([&] { load(0b00000001, 0, 3, 1); }), 50240) << "first slot is deleted";
  EXPECT_EQ(CodeOf([&] { load(0b00000000, 0, 2, 4); }), 50240) << "a record past the last slot";
  EXPECT_EQ(CodeOf([&] { load(0b11111110, 0, 7, 2); }), 10454) << "no clear flag left";
}

}  // namespace
}  // namespace qlv
