#include "engine/storage/QLVJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/QLVCRC32.h"
#include "engine/base/QLVCoding.h"
#include "support/ErrorCodes.h"
#include "support/FaultFileSystem.h"
#include "support/JournalBytes.h"
#include "support/MemoryFileSystem.h"

namespace qlv {
namespace {

using test::ExpectCode;
using test::MemoryFileSystem;
using test::PowerCutMode;
using Bytes = std::vector<uint8_t>;

const std::string kDbPath = "/data/t.db";
const std::string kJournalPath = TQLVJournal::PathFor(kDbPath);
constexpr TQLVJournalFit kFit{256, 64};

Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

// One change of a frame: bytes written at an offset, or (empty bytes) the
// file cut or lengthened to `offset`.
struct Change {
  int64_t Offset;
  Bytes Data;
};

void Must(bool ok) {
  if (!ok) throw std::runtime_error("file call failed");
}

void Apply(QLVFileHandle& db, const Change& c) {
  if (c.Data.empty()) {
    Must(db.SetSize(c.Offset));
    return;
  }
  size_t written = 0;
  Must(db.Write(c.Offset, c.Data.data(), c.Data.size(), written) && written == c.Data.size());
}

// The content `changes` make of `image`.
Bytes Applied(Bytes image, const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    if (c.Data.empty()) {
      image.resize(static_cast<size_t>(c.Offset));
      continue;
    }
    if (image.size() < c.Offset + c.Data.size()) image.resize(c.Offset + c.Data.size());
    std::memcpy(image.data() + c.Offset, c.Data.data(), c.Data.size());
  }
  return image;
}

// Runs one frame the way a commit does, each batch protected and synced
// before it is written; `batches` splits `changes` after those indexes.
// `knownBytes`: each write names its new bytes, as a commit of plain pages
// does.
void RunFrame(TQLVJournal& journal, QLVFileHandle& db, const std::vector<Change>& changes, bool flushDatabase = true,
              size_t batchSize = 2, bool knownBytes = false) {
  if (!journal.TryBeginFrame(db, kFit)) throw std::runtime_error("frame refused");
  for (size_t first = 0; first < changes.size(); first += batchSize) {
    const size_t last = std::min(changes.size(), first + batchSize);
    int64_t size = 0;
    Must(db.GetSize(size));
    for (size_t i = first; i < last; ++i) {
      const Change& c = changes[i];
      if (c.Data.empty()) {
        if (c.Offset < size) journal.Protect(c.Offset, size - c.Offset);
      } else {
        journal.Protect(c.Offset, static_cast<int64_t>(c.Data.size()), knownBytes ? c.Data.data() : nullptr);
      }
    }
    journal.SyncPending();
    for (size_t i = first; i < last; ++i) Apply(db, changes[i]);
  }
  if (flushDatabase) Must(db.Flush());
  journal.EndFrame(flushDatabase);
}

std::unique_ptr<QLVFileHandle> OpenDbOn(MemoryFileSystem& fs, bool readOnly = false) {
  int error = 0;
  auto h = fs.Open(kDbPath, readOnly ? QLVFileAccess::ReadOnly : QLVFileAccess::ReadWrite, false, error);
  if (!h) throw std::runtime_error("database open failed");
  return h;
}

TQLVRecoverResult RecoverOn(MemoryFileSystem& fs, bool alone = true, bool readOnly = false) {
  auto db = OpenDbOn(fs, readOnly);
  TQLVJournal journal(fs);
  journal.Open(kJournalPath, readOnly);
  return journal.Recover(*db, kFit, alone);
}

// Runs `frame` on `machine`, whose power goes at its armed event, then
// recovers: a frame that returned is wholly there, any other wholly there or
// wholly absent.
template <class Frame>
void CutAndRecover(MemoryFileSystem& machine, PowerCutMode mode, uint32_t seed, const Bytes& before,
                   const Bytes& after, Frame frame) {
  bool returned = false;
  try {
    auto db = OpenDbOn(machine);
    TQLVJournal journal(machine);
    journal.Open(kJournalPath, false);
    frame(journal, *db);
    returned = true;
  } catch (const EQLVException&) {
  } catch (const std::runtime_error&) {}
  if (!machine.PowerIsOff()) machine.CutPowerNow(mode, seed);
  machine.Restart();
  RecoverOn(machine);
  const Bytes got = machine.Content(kDbPath);
  if (returned) {
    ASSERT_EQ(got, after);
  } else {
    ASSERT_TRUE(got == before || got == after);
  }
}

class JournalTest : public ::testing::Test {
 protected:
  void SetUp() override { fs.SetContent(kDbPath, Pattern(4096, 1)); }

  std::unique_ptr<QLVFileHandle> OpenDb(bool readOnly = false) { return OpenDbOn(fs, readOnly); }
  Bytes Db() const { return fs.Content(kDbPath); }
  Bytes Journal() const { return fs.Content(kJournalPath); }
  TQLVRecoverResult Recover(bool alone = true, bool readOnly = false) { return RecoverOn(fs, alone, readOnly); }

  // A hot journal: the frame of `changes` ran and its process died.
  void LeaveHotFrame(const std::vector<Change>& changes) {
    auto db = OpenDb();
    TQLVJournal journal(fs);
    journal.Open(kJournalPath, false);
    ASSERT_TRUE(journal.TryBeginFrame(*db, kFit));
    int64_t size = 0;
    db->GetSize(size);
    for (const Change& c : changes) {
      journal.Protect(c.Offset, c.Data.empty() ? size - c.Offset : static_cast<int64_t>(c.Data.size()));
      journal.SyncPending();
      Apply(*db, c);
      db->GetSize(size);
    }
    // Dies: its handles close and W goes, the frame never ends.
  }

  MemoryFileSystem fs;
};

const std::vector<Change> kMixedFrame = {
    {100, Pattern(300, 9)},    // overwrite across a sector boundary
    {200, Pattern(50, 77)},    // overlaps the first: kept once
    {4000, Pattern(500, 3)},   // grows the file past its starting length
    {6000, {}},                // lengthens with zeros
    {1024, Pattern(256, 5)},
    {3000, {}},                // cuts the file: the cut bytes are kept too
    {2000, Pattern(10, 8)},
};

TEST_F(JournalTest, FrameCommitsLeavesEmptyJournalAndRollbackRestoresEveryByte) {
  const Bytes before = Db();
  {
    auto db = OpenDb();
    TQLVJournal journal(fs);
    journal.Open(kJournalPath, false);
    RunFrame(journal, *db, kMixedFrame);
    EXPECT_EQ(Db(), Applied(before, kMixedFrame));
    EXPECT_TRUE(test::JournalHoldsNoFrame(Journal()));
    // One flush for each of the four batches, one for emptying the journal.
    EXPECT_EQ(journal.FlushCount(), 5u);
  }
  fs.SetContent(kDbPath, before);
  auto db = OpenDb();
  TQLVJournal journal(fs);
  journal.Open(kJournalPath, false);
  ASSERT_TRUE(journal.TryBeginFrame(*db, kFit));
  int64_t size = 4096;
  for (const Change& c : kMixedFrame) {
    journal.Protect(c.Offset, c.Data.empty() ? size - c.Offset : static_cast<int64_t>(c.Data.size()));
    journal.SyncPending();
    Apply(*db, c);
    db->GetSize(size);
  }
  journal.RollbackFrame();
  EXPECT_EQ(Db(), before);
  EXPECT_TRUE(test::JournalHoldsNoFrame(Journal()));
}

TEST_F(JournalTest, KeepsEachRangeOncePerFrameAndNothingPastTheStartingLength) {
  auto db = OpenDb();
  TQLVJournal journal(fs);
  journal.Open(kJournalPath, false);
  ASSERT_TRUE(journal.TryBeginFrame(*db, kFit));
  journal.Protect(5000, 100);  // all past the starting length
  journal.SyncPending();
  EXPECT_EQ(journal.FlushCount(), 0u) << "nothing kept, nothing flushed";
  EXPECT_TRUE(test::JournalHoldsNoFrame(Journal()));
  journal.Protect(100, 100);
  journal.Protect(150, 100);   // half new
  journal.Protect(100, 150);   // all kept already
  journal.Protect(4090, 100);  // 6 bytes below the starting length
  journal.SyncPending();
  // Header, then records of 100, 50 and 6 bytes.
  EXPECT_EQ(Journal().size(), 56u + (16 + 100) + (16 + 50) + (16 + 6));
  journal.EndFrame(true);
}

// Old bytes read ahead for a run of ranges, then taken from there: inside
// the read, across its end, past the starting length, with and without
// the new bytes. The journal keeps what reads of each range keep, and the
// undo gives back the old image.
TEST_F(JournalTest, RangesReadAheadKeepWhatTheirOwnReadsKeep) {
  const Bytes before = Db();
  auto edited = [&](int64_t from, size_t n) {
    Bytes b(before.begin() + from, before.begin() + from + static_cast<int64_t>(n));
    for (size_t i = 3; i < n; i += 37) b[i] ^= 0x5A;
    return b;
  };
  const std::vector<Change> changes = {
      {0, edited(0, 512)},       {512, Pattern(512, 9)},     {1024, edited(1024, 1024)},
      {2048, edited(2048, 1000)},  // across the end of what was read ahead
      {3900, Pattern(400, 4)},     // past the starting length
  };
  size_t journalSize[2] = {};
  for (const bool ahead : {false, true}) {
    SCOPED_TRACE(ahead ? "read ahead" : "each read");
    fs.SetContent(kDbPath, before);
    auto db = OpenDb();
    TQLVJournal journal(fs);
    journal.Open(kJournalPath, false);
    ASSERT_TRUE(journal.TryBeginFrame(*db, kFit));
    if (ahead) journal.ReadAhead(0, 2560);
    for (size_t i = 0; i < changes.size(); ++i) {
      const Change& c = changes[i];
      journal.Protect(c.Offset, static_cast<int64_t>(c.Data.size()), i % 2 == 0 ? c.Data.data() : nullptr);
    }
    journal.EndReadAhead();
    journal.SyncPending();
    journalSize[ahead] = Journal().size();
    for (const Change& c : changes) Apply(*db, c);
    EXPECT_EQ(Db(), Applied(before, changes));
    journal.RollbackFrame();
    EXPECT_EQ(Db(), before);
  }
  EXPECT_EQ(journalSize[1], journalSize[0]);
}

// Ranges named in any order, over each other and across the blocks the
// frame files its kept ranges by: each byte is kept once, the first time,
// in one record per uncovered stretch (at most 64 KiB each), and the undo
// gives back the old image. A plain set of bytes is the reference.
TEST_F(JournalTest, RangesNamedInAnyOrderAreKeptOnceEach) {
  const int64_t size = 400 * 1024;
  fs.SetContent(kDbPath, Pattern(static_cast<size_t>(size), 3));
  const Bytes before = Db();
  auto db = OpenDb();
  TQLVJournal journal(fs);
  journal.Open(kJournalPath, false);
  ASSERT_TRUE(journal.TryBeginFrame(*db, kFit));
  std::vector<bool> kept(static_cast<size_t>(size), false);
  std::mt19937 random(11);
  int64_t expected = 0;
  for (int i = 0; i < 300; ++i) {
    const int64_t offset = static_cast<int64_t>(random() % static_cast<uint32_t>(size + 20000));
    const int64_t count = 1 + static_cast<int64_t>(random() % (i % 10 == 0 ? 150000u : 3000u));
    SCOPED_TRACE(::testing::Message() << "range " << i << ": " << offset << " + " << count);
    for (int64_t at = offset, end = std::min(offset + count, size); at < end;) {
      if (kept[static_cast<size_t>(at)]) {
        ++at;
        continue;
      }
      int64_t gapEnd = at;
      while (gapEnd < end && !kept[static_cast<size_t>(gapEnd)]) kept[static_cast<size_t>(gapEnd++)] = true;
      if (expected == 0) expected = 56;
      for (int64_t piece = at; piece < gapEnd; piece += 65536) expected += 16 + std::min<int64_t>(65536, gapEnd - piece);
      at = gapEnd;
    }
    journal.Protect(offset, count);
    journal.SyncPending();
    ASSERT_EQ(static_cast<int64_t>(Journal().size()), expected);
    Apply(*db, {offset, Pattern(static_cast<size_t>(count), static_cast<uint8_t>(i))});
  }
  journal.RollbackFrame();
  EXPECT_EQ(Db(), before);
}

// Writes that name their new bytes: only the runs that change are kept,
// a range named again unchanged costs nothing, and a later write that
// changes bytes an earlier one of the frame left alone (inside its range or
// in the same range named with other bytes) keeps them then. Playback and
// every power cut still give the old image or the new one.
TEST_F(JournalTest, KnownNewBytesKeepOnlyWhatChangesYetEveryCutLeavesOldOrNew) {
  const Bytes before = Db();
  auto edited = [&](int64_t from, size_t n, std::vector<size_t> at) {
    Bytes b(before.begin() + from, before.begin() + from + static_cast<int64_t>(n));
    for (size_t i : at) b[i - static_cast<size_t>(from)] ^= 0x5A;
    return b;
  };
  Bytes grown = edited(3000, 1096, {4000});
  grown.resize(2000, 0xC3);  // past the starting length: nothing to keep
  const Bytes first = edited(100, 1000, {200, 201, 202, 203, 900});
  const std::vector<Change> changes = {
      {100, first},
      {100, first},                                      // named again unchanged
      {150, edited(150, 100, {160})},                    // a byte the first left alone
      {100, edited(100, 1000, {200, 201, 202, 203, 900, 500})},  // the first's range, one more byte
      {3000, grown},
  };
  const Bytes after = Applied(before, changes);
  {
    auto db = OpenDb();
    TQLVJournal journal(fs);
    journal.Open(kJournalPath, false);
    RunFrame(journal, *db, changes, true, 2, true);
    EXPECT_EQ(Db(), after);
    // Header, then runs of 4 and 1 bytes (200..203, 900), 1 (160), 1 (500)
    // and 1 (4000); an emptied short journal keeps its length.
    EXPECT_EQ(Journal().size(), 56u + (16 + 4) + 4 * (16 + 1));
    EXPECT_EQ(journal.FlushCount(), 4u) << "three batches and the emptying";
  }
  int64_t events = 0;
  {
    MemoryFileSystem probe;
    probe.SetContent(kDbPath, before);
    const int64_t setUp = probe.Events();
    auto db = OpenDbOn(probe);
    TQLVJournal journal(probe);
    journal.Open(kJournalPath, false);
    RunFrame(journal, *db, changes, true, 2, true);
    events = probe.Events() - setUp;
  }
  for (auto mode : {PowerCutMode::LoseAll, PowerCutMode::TornPrefix, PowerCutMode::Scramble}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      for (int64_t cut = 1; cut <= events + 1; ++cut) {
        SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << " seed " << seed << " cut " << cut);
        MemoryFileSystem machine;
        machine.SetContent(kDbPath, before);
        machine.ArmPowerCut(machine.Events() + cut, mode, seed * 1000 + static_cast<uint32_t>(cut));
        CutAndRecover(machine, mode, seed, before, after, [&](TQLVJournal& journal, QLVFileHandle& db) {
          RunFrame(journal, db, changes, true, 2, true);
        });
        if (HasFatalFailure()) return;
      }
    }
  }
  // Undone in place after the last write, as a failed commit is.
  auto db = OpenDb();
  TQLVJournal journal(fs);
  journal.Open(kJournalPath, false);
  fs.SetContent(kDbPath, before);
  ASSERT_TRUE(journal.TryBeginFrame(*db, kFit));
  for (const Change& c : changes) {
    journal.Protect(c.Offset, static_cast<int64_t>(c.Data.size()), c.Data.data());
    journal.SyncPending();
    Apply(*db, c);
  }
  journal.RollbackFrame();
  EXPECT_EQ(Db(), before);
}

using TRecordRanges = std::vector<std::pair<int64_t, uint32_t>>;

// The (offset, length) of each record one range named with its new bytes
// keeps, on a fresh database of `before`.
TRecordRanges KeptRecords(const Bytes& before, int64_t offset, const Bytes& now) {
  MemoryFileSystem machine;
  machine.SetContent(kDbPath, before);
  auto db = OpenDbOn(machine);
  TQLVJournal journal(machine);
  journal.Open(kJournalPath, false);
  if (!journal.TryBeginFrame(*db, kFit)) throw std::runtime_error("frame refused");
  journal.Protect(offset, static_cast<int64_t>(now.size()), now.data());
  journal.SyncPending();
  const Bytes bytes = machine.Content(kJournalPath);
  journal.RollbackFrame();
  TRecordRanges ranges;
  for (size_t pos = 56; pos + 16 <= bytes.size();) {
    const auto n = DecodeFixed<uint32_t>(bytes.data() + pos + 8);
    ranges.emplace_back(DecodeFixed<int64_t>(bytes.data() + pos), n);
    pos += 16 + n;
  }
  return ranges;
}

// A write that names its new bytes keeps runs of changed bytes; a run takes
// in each later change that lies within 16 equal bytes (a record's
// overhead) of its end, and ends at a longer equal stretch. Changes at
// either side of 16-byte boundaries, at the range's ends and in ranges
// whose length is no multiple of 16 make the same runs as a byte-by-byte
// walk would.
TEST_F(JournalTest, RunsOfKnownNewBytesJoinAcrossAtMostARecordsOverhead) {
  using Ranges = TRecordRanges;
  struct Case {
    const char* Name;
    int64_t Offset;
    int64_t Count;
    std::vector<int64_t> Changed;
    Ranges Want;
  };
  std::vector<int64_t> every17;
  std::vector<int64_t> every18;
  for (int64_t at = 200; at < 400; at += 17) every17.push_back(at);
  for (int64_t at = 200; at < 300; at += 18) every18.push_back(at);
  Ranges each18;
  for (int64_t at : every18) each18.emplace_back(at, 1);
  std::vector<int64_t> stretch;
  for (int64_t at = 1000; at < 2100; ++at) stretch.push_back(at);
  const std::vector<Case> cases = {
      {"one byte", 0, 4096, {5}, {{5, 1}}},
      {"16 equal bytes between", 0, 4096, {5, 22}, {{5, 18}}},
      {"17 equal bytes between", 0, 4096, {5, 23}, {{5, 1}, {23, 1}}},
      {"across a 16-byte boundary", 0, 4096, {15, 16}, {{15, 2}}},
      {"a whole block between, joined", 0, 4096, {31, 48}, {{31, 18}}},
      {"a whole block between, split", 0, 4096, {31, 49}, {{31, 1}, {49, 1}}},
      {"every 17th byte", 0, 4096, every17, {{200, static_cast<uint32_t>(every17.back() - 200 + 1)}}},
      {"every 18th byte", 0, 4096, every18, each18},
      {"a long moved stretch", 0, 4096, stretch, {{1000, 1100}}},
      {"the range's last bytes", 0, 4096, {4080, 4095}, {{4080, 16}}},
      {"an unaligned range", 1001, 37, {1001, 1036}, {{1001, 1}, {1036, 1}}},
      {"an unaligned range, joined", 1003, 45, {1003, 1019, 1047}, {{1003, 17}, {1047, 1}}},
      {"nothing changed", 0, 4096, {}, {}},
  };
  const Bytes before = Db();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Bytes now(before.begin() + c.Offset, before.begin() + c.Offset + c.Count);
    for (int64_t at : c.Changed) now[static_cast<size_t>(at - c.Offset)] ^= 0x5A;
    EXPECT_EQ(KeptRecords(before, c.Offset, now), c.Want);
  }
}

// Random changes of every density against the byte-by-byte rule.
TEST_F(JournalTest, RunsOfKnownNewBytesMatchAByteByByteWalk) {
  const Bytes before = Db();
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    const int64_t offset = std::uniform_int_distribution<int64_t>(0, 64)(random);
    const int64_t count = std::uniform_int_distribution<int64_t>(1, 4096 - offset)(random);
    const Bytes old(before.begin() + offset, before.begin() + offset + count);
    Bytes now = old;
    const uint32_t oneIn = 1u << (round % 6);  // every byte to one in 32
    for (auto& b : now)
      if (random() % oneIn == 0) b ^= static_cast<uint8_t>(1 + random() % 255);
    TRecordRanges want;
    for (uint32_t i = 0; i < count;) {
      if (old[i] == now[i]) {
        ++i;
        continue;
      }
      uint32_t end = i + 1;
      for (uint32_t j = end; j < count && j - end <= 16; ++j)
        if (old[j] != now[j]) end = j + 1;
      want.emplace_back(offset + i, end - i);
      i = end;
    }
    EXPECT_EQ(KeptRecords(before, offset, now), want);
  }
}

// Every write and flush of a frame in turn is where the power goes, with
// each way a device may lose unflushed writes. After the restart the
// database is the old image or the new one, never a mix, and once the
// frame has ended it is the new one.
TEST_F(JournalTest, PowerCutAtEveryEventLeavesTheOldOrTheNewImage) {
  // Either on a new journal, or on one an earlier, longer frame left
  // emptied in place: its old records lie where the new frame writes.
  const std::vector<Change> earlier = {{0, Pattern(2000, 11)}, {2500, Pattern(1500, 12)}};
  const Bytes initial = Db();
  MemoryFileSystem used;
  used.SetContent(kDbPath, initial);
  {
    auto db = OpenDbOn(used);
    TQLVJournal journal(used);
    journal.Open(kJournalPath, false);
    RunFrame(journal, *db, earlier);
  }
  for (const bool reused : {false, true}) {
    const Bytes before = reused ? used.Content(kDbPath) : initial;
    const Bytes after = Applied(before, kMixedFrame);
    // Sets up a machine before the frame.
    auto prepare = [&](MemoryFileSystem& machine) {
      machine.SetContent(kDbPath, before);
      if (reused) machine.SetContent(kJournalPath, used.Content(kJournalPath));
    };
    int64_t events = 0;
    {
      MemoryFileSystem probe;
      prepare(probe);
      const int64_t setUp = probe.Events();
      int error = 0;
      auto db = probe.Open(kDbPath, QLVFileAccess::ReadWrite, false, error);
      TQLVJournal journal(probe);
      journal.Open(kJournalPath, false);
      RunFrame(journal, *db, kMixedFrame);
      events = probe.Events() - setUp;
    }
    ASSERT_GT(events, 10);
    for (auto mode : {PowerCutMode::LoseAll, PowerCutMode::TornPrefix, PowerCutMode::Scramble}) {
      for (uint32_t seed = 1; seed <= 4; ++seed) {
        for (int64_t cut = 1; cut <= events + 1; ++cut) {
          SCOPED_TRACE(::testing::Message() << (reused ? "reused journal" : "new journal") << " mode "
                                            << static_cast<int>(mode) << " seed " << seed << " cut " << cut);
          MemoryFileSystem machine;
          prepare(machine);
          machine.ArmPowerCut(machine.Events() + cut, mode, seed * 1000 + static_cast<uint32_t>(cut));
          CutAndRecover(machine, mode, seed, before, after,
                        [&](TQLVJournal& journal, QLVFileHandle& db) { RunFrame(journal, db, kMixedFrame); });
          if (HasFatalFailure()) return;
          ASSERT_TRUE(test::JournalHoldsNoFrame(machine.Content(kJournalPath)));
        }
      }
    }
  }
}

TEST_F(JournalTest, HotFrameIsLeftToItsLiveWriterAndPlayedBackOnceItDies) {
  const Bytes before = Db();
  auto db = OpenDb();
  auto writer = std::make_unique<TQLVJournal>(fs);
  writer->Open(kJournalPath, false);
  ASSERT_TRUE(writer->TryBeginFrame(*db, kFit));
  writer->Protect(0, 500);
  writer->SyncPending();
  Apply(*db, {0, Pattern(500, 200)});

  EXPECT_EQ(Recover(), TQLVRecoverResult::LiveWriter);
  EXPECT_EQ(Db(), Applied(before, {{0, Pattern(500, 200)}}));
  {
    // A second writer waits: W is taken.
    auto db2 = OpenDb();
    TQLVJournal other(fs);
    other.Open(kJournalPath, false);
    EXPECT_FALSE(other.TryBeginFrame(*db2, kFit));
  }
  writer.reset();  // the writer's process dies
  db.reset();
  EXPECT_EQ(Recover(false), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Db(), before);
  EXPECT_EQ(Recover(false), TQLVRecoverResult::Nothing);
}

// A reader's look at a journal with no frame at its start takes neither R
// nor W, so a holder of R does not hold it up; a frame there is looked at
// under R as before.
TEST_F(JournalTest, AJournalWithoutAFrameAtItsStartIsLookedAtWithoutLocks) {
  {
    auto db = OpenDb();
    TQLVJournal writer(fs);
    writer.Open(kJournalPath, false);
    RunFrame(writer, *db, {{0, Pattern(100, 5)}});
  }
  ASSERT_GT(Journal().size(), 0u) << "an emptied journal keeps its length";
  int error = 0;
  auto holder = fs.Open(kJournalPath, QLVFileAccess::ReadWrite, false, error);
  ASSERT_TRUE(holder != nullptr);
  ASSERT_TRUE(holder->LockRange(TQLVJournal::kReaderByte, 1));
  EXPECT_EQ(Recover(false), TQLVRecoverResult::Nothing);
  ASSERT_TRUE(holder->UnlockRange(TQLVJournal::kReaderByte, 1));

  const Bytes committed = Db();
  LeaveHotFrame({{10, Pattern(20, 90)}});
  ASSERT_TRUE(holder->LockRange(TQLVJournal::kReaderByte, 1));
  EXPECT_EQ(Recover(false), TQLVRecoverResult::Busy);
  ASSERT_TRUE(holder->UnlockRange(TQLVJournal::kReaderByte, 1));
  EXPECT_EQ(Recover(false), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Db(), committed);
}

TEST_F(JournalTest, NextWriterPlaysBackADeadWritersFrameBeforeItsOwn) {
  const Bytes before = Db();
  LeaveHotFrame({{10, Pattern(20, 90)}, {5000, {}}});
  auto db = OpenDb();
  TQLVJournal journal(fs);
  journal.Open(kJournalPath, false);
  ASSERT_TRUE(journal.TryBeginFrame(*db, kFit));
  EXPECT_EQ(journal.PlaybackCount(), 1u);
  EXPECT_EQ(Db(), before);
  journal.EndFrame(true);
}

TEST_F(JournalTest, ReadOnlyOpenRefusesAHotJournalAndPassesWithoutOne) {
  EXPECT_EQ(Recover(true, true), TQLVRecoverResult::Nothing) << "no journal file at all";
  LeaveHotFrame({{10, Pattern(20, 90)}});
  const Bytes hot = Db();
  ExpectCode(50364, [&] { Recover(true, true); });
  EXPECT_EQ(Db(), hot);
  EXPECT_EQ(Recover(), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Recover(true, true), TQLVRecoverResult::Nothing);
}

// Frames that end without a database flush stay, complete, until a later
// frame's flush covers them; a playback undoes them only when no other
// process may use what they made, newest first.
TEST_F(JournalTest, CompleteFramesArePlayedBackOnlyWhenAlone) {
  const Bytes v0 = Db();
  const std::vector<Change> first = {{100, Pattern(50, 1)}, {6000, {}}};
  const std::vector<Change> second = {{120, Pattern(50, 2)}, {5000, Pattern(100, 4)}, {2000, {}}};
  const std::vector<Change> third = {{130, Pattern(10, 3)}};
  {
    auto db = OpenDb();
    TQLVJournal journal(fs);
    journal.Open(kJournalPath, false);
    RunFrame(journal, *db, first, false);
    RunFrame(journal, *db, second, false);
    EXPECT_EQ(journal.FlushCount(), 3u) << "one per batch, none to end a frame kept complete";
  }
  const Bytes v2 = Db();
  LeaveHotFrame(third);
  EXPECT_EQ(Recover(false), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Db(), v2) << "only the hot frame";
  EXPECT_FALSE(test::JournalHoldsNoFrame(Journal()));
  EXPECT_EQ(Recover(false), TQLVRecoverResult::Nothing);
  EXPECT_EQ(Recover(true), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Db(), v0);
  EXPECT_TRUE(test::JournalHoldsNoFrame(Journal()));

  // A flushed frame after complete ones empties the journal for good.
  auto db = OpenDb();
  TQLVJournal journal(fs);
  journal.Open(kJournalPath, false);
  RunFrame(journal, *db, first, false);
  RunFrame(journal, *db, third, true);
  EXPECT_TRUE(test::JournalHoldsNoFrame(Journal()));
}

// An emptied journal keeps its length; its old frames are zeroed after the
// emptying flush, unflushed, so a power cut may leave them. None of them
// may pass for a frame of the journal written over it since.
TEST_F(JournalTest, OldFramesOfAnEmptiedJournalAreNeverPlayedBack) {
  {
    auto db = OpenDb();
    TQLVJournal writer(fs);
    writer.Open(kJournalPath, false);
    // A kept frame, then a committed one that starts where the kept one
    // ends: its header stays there, open, when the zeros are lost.
    RunFrame(writer, *db, {{100, Pattern(40, 1)}}, false);
    RunFrame(writer, *db, {{500, Pattern(40, 2)}});
    fs.CutPowerNow(PowerCutMode::LoseAll, 1);
    fs.Restart();
  }
  auto db = OpenDb();
  TQLVJournal writer(fs);
  writer.Open(kJournalPath, false);
  const Bytes emptied = Journal();
  ASSERT_TRUE(test::JournalHoldsNoFrame(emptied));
  ASSERT_GT(emptied.size(), 200u) << "emptied in place, not cut";
  ASSERT_NE(emptied, Bytes(emptied.size(), 0)) << "the old frames outlived the cut";
  EXPECT_EQ(Recover(true, true), TQLVRecoverResult::Nothing) << "a reader finds nothing hot";
  EXPECT_EQ(Recover(true), TQLVRecoverResult::Nothing);
  EXPECT_EQ(Journal(), emptied) << "nothing to play back, nothing to rewrite";

  // The same kept frame again ends exactly where the old open one starts.
  const Bytes beforeKept = Db();
  RunFrame(writer, *db, {{100, Pattern(40, 3)}}, false);
  const Bytes kept = Db();
  EXPECT_EQ(Recover(false), TQLVRecoverResult::Nothing);
  EXPECT_EQ(Db(), kept);
  {
    auto db2 = OpenDb();
    TQLVJournal next(fs);
    next.Open(kJournalPath, false);
    ASSERT_TRUE(next.TryBeginFrame(*db2, kFit));
    EXPECT_EQ(next.PlaybackCount(), 0u);
    next.EndFrame(false);
  }
  EXPECT_EQ(Db(), kept);
  // Alone, the kept frame alone is undone.
  EXPECT_EQ(Recover(true), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Db(), beforeKept);
}

// Once a commit returns, the journal holds none of the bytes its frames
// kept: not the commit's own, not those of frames kept before it, not what
// an earlier process left there.
TEST_F(JournalTest, AnEmptiedJournalKeepsNoOldByteOfTheDatabase) {
  const std::string secret = "vault entry: hunter2";
  auto withSecret = [&](int64_t at) {
    Bytes image = Db();
    std::memcpy(image.data() + at, secret.data(), secret.size());
    fs.SetContent(kDbPath, image);
  };
  auto holdsSecret = [&](const Bytes& bytes) {
    return std::search(bytes.begin(), bytes.end(), secret.begin(), secret.end()) != bytes.end();
  };
  struct Case {
    const char* name;
    bool keptFirst;     // a kept frame over the secret before the commit
    bool staleJournal;  // the journal held an old frame's bytes at open
  };
  for (const Case& c : {Case{"commit", false, false}, Case{"kept frame, then commit", true, false},
                        Case{"journal left by an earlier process", false, true}}) {
    SCOPED_TRACE(c.name);
    SetUp();
    withSecret(1000);
    Bytes stale(c.staleJournal ? 3000 : 0, 0);
    if (c.staleJournal) std::memcpy(stale.data() + 2000, secret.data(), secret.size());
    fs.SetContent(kJournalPath, stale);
    auto db = OpenDb();
    TQLVJournal journal(fs);
    journal.Open(kJournalPath, false);
    if (c.keptFirst) RunFrame(journal, *db, {{990, Pattern(100, 3)}}, false);
    RunFrame(journal, *db, {{c.keptFirst ? 3000 : 990, Pattern(100, 4)}}, true, 2, true);
    const Bytes after = Journal();
    EXPECT_FALSE(holdsSecret(Db()));
    EXPECT_FALSE(after.empty()) << "emptied in place";
    EXPECT_FALSE(holdsSecret(after));
    EXPECT_TRUE(test::JournalHoldsNoFrame(after));
  }
}

// Records whose write failed may not be in the journal: the ranges they
// kept count as kept no longer. The next write outside a commit keeps them
// again before it changes them, so a crash right after it undoes it.
TEST_F(JournalTest, RangesWhoseRecordsFailedToReachTheJournalAreKeptAgain) {
  const Bytes before = Db();
  test::FaultFileSystem faults(fs);
  auto db = OpenDb();
  {
    TQLVJournal journal(faults);
    journal.Open(kJournalPath, false);
    faults.Plan().shortWriteAt = faults.Plan().writes + 1;
    ASSERT_TRUE(journal.TryBeginFrame(*db, kFit, true));
    journal.Protect(100, 200);
    ExpectCode(50361, [&] { journal.SyncPending(); });
    journal.EndFrame(false);
    ASSERT_TRUE(journal.TryBeginFrame(*db, kFit, true));
    journal.Protect(100, 200);
    journal.SyncPending();
    Apply(*db, {100, Pattern(200, 9)});
    // Dies within the write's frame.
  }
  db.reset();
  EXPECT_EQ(Recover(false), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Db(), before);
}

// A sole writer (an exclusive open) keeps W from frame to frame, so no
// other open starts a frame between its commits, and begins a frame after
// its own emptying without reading the journal; a frame it leaves when it
// dies is still hot and played back.
TEST_F(JournalTest, ASoleWriterKeepsItsLockAndStartsFramesWithoutLooking) {
  test::FaultFileSystem counting(fs);
  auto db = OpenDb();
  auto otherDb = OpenDb();
  TQLVJournal other(fs);
  other.Open(kJournalPath, false);
  Bytes committed;
  {
    TQLVJournal writer(counting);
    writer.Open(kJournalPath, false);
    writer.SetSoleWriter(true);
    RunFrame(writer, *db, {{100, Pattern(50, 1)}});
    EXPECT_FALSE(other.TryBeginFrame(*otherDb, kFit)) << "W stays held between frames";
    committed = Db();
    const size_t reads = counting.Plan().readSizes.size();
    ASSERT_TRUE(writer.TryBeginFrame(*db, kFit));
    EXPECT_EQ(counting.Plan().readSizes.size(), reads) << "the journal is not read again";
    writer.Protect(120, 50);
    writer.SyncPending();
    Apply(*db, {120, Pattern(50, 2)});
    // Dies within the frame.
  }
  EXPECT_EQ(other.Recover(*otherDb, kFit, false), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Db(), committed);
  ASSERT_TRUE(other.TryBeginFrame(*otherDb, kFit)) << "W went with its holder";
  other.EndFrame(true);
}

// A process that saw complete frames reads on from their end next time;
// once the journal was emptied and written again, that end means nothing.
TEST_F(JournalTest, AProcessThatSawFramesFindsAHotOneWrittenAfterTheJournalWasEmptied) {
  auto db = OpenDb();
  TQLVJournal writer(fs);
  writer.Open(kJournalPath, false);
  RunFrame(writer, *db, {{0, Pattern(1000, 5)}}, false);
  RunFrame(writer, *db, {{1100, Pattern(1000, 6)}}, false);
  auto readerDb = OpenDb();
  TQLVJournal reader(fs);
  reader.Open(kJournalPath, false);
  ASSERT_EQ(reader.Recover(*readerDb, kFit, false), TQLVRecoverResult::Nothing);

  RunFrame(writer, *db, {{3000, Pattern(10, 7)}});  // empties the journal
  RunFrame(writer, *db, {{50, Pattern(10, 8)}}, false);
  const Bytes beforeHot = Db();
  LeaveHotFrame({{60, Pattern(10, 9)}});
  ASSERT_NE(Db(), beforeHot);
  EXPECT_EQ(reader.Recover(*readerDb, kFit, false), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Db(), beforeHot);
}

// A journal emptied while long is cut, so its length stays bounded.
TEST_F(JournalTest, ALongJournalIsCutWhenEmptied) {
  const size_t large = size_t{5} << 20;
  fs.SetContent(kDbPath, Pattern(large, 4));
  auto db = OpenDb();
  TQLVJournal journal(fs);
  journal.Open(kJournalPath, false);
  RunFrame(journal, *db, {{0, Pattern(large, 5)}});
  EXPECT_TRUE(Journal().empty());
  RunFrame(journal, *db, {{0, Pattern(1000, 6)}});
  EXPECT_GT(Journal().size(), 1000u);
  EXPECT_TRUE(test::JournalHoldsNoFrame(Journal()));
}

// A frame that keeps more than its buffer of records holds goes to the
// journal in parts while its ranges are named, with no flush until the
// batch is synced; a range named past the room kept for new bytes is kept
// whole, one within it only where it changes. Each is named again with one
// more byte changed. Every power cut, and an undo in place, still gives
// the old image or the new one.
TEST_F(JournalTest, LargeFramesWriteTheirRecordsInPartsAndStillLeaveOldOrNew) {
  const size_t kib = 1024;
  const Bytes before = Pattern(1500 * kib, 6);
  auto edited = [&](size_t from, size_t n, std::vector<size_t> at, bool all = false) {
    Bytes b(before.begin() + static_cast<int64_t>(from), before.begin() + static_cast<int64_t>(from + n));
    if (all) {
      for (uint8_t& x : b) x ^= 0xFF;
    }
    for (size_t i : at) b[i] ^= 0x5A;
    return b;
  };
  // Every byte of the first range changes: its records alone pass the
  // buffer. The second passes the room for new bytes (compared, not
  // remembered: named again, it is compared with the file), the third fits.
  const std::vector<Change> changes = {
      {0, edited(0, 600 * kib, {}, true)},
      {static_cast<int64_t>(700 * kib), edited(700 * kib, 600 * kib, {10})},
      {static_cast<int64_t>(1400 * kib), edited(1400 * kib, 100 * kib, {5})},
      {static_cast<int64_t>(700 * kib), edited(700 * kib, 600 * kib, {10, 20})},
      {static_cast<int64_t>(1400 * kib), edited(1400 * kib, 100 * kib, {5, 50})},
  };
  const Bytes after = Applied(before, changes);
  auto frame = [&](TQLVJournal& journal, QLVFileHandle& db, bool undo) {
    if (!journal.TryBeginFrame(db, kFit)) throw std::runtime_error("frame refused");
    for (const Change& c : changes) journal.Protect(c.Offset, static_cast<int64_t>(c.Data.size()), c.Data.data());
    journal.SyncPending();
    for (const Change& c : changes) Apply(db, c);
    if (undo) {
      journal.RollbackFrame();
      return;
    }
    Must(db.Flush());
    journal.EndFrame(true);
  };
  fs.SetContent(kDbPath, before);
  {
    auto db = OpenDb();
    TQLVJournal journal(fs);
    journal.Open(kJournalPath, false);
    ASSERT_TRUE(journal.TryBeginFrame(*db, kFit));
    for (const Change& c : changes) journal.Protect(c.Offset, static_cast<int64_t>(c.Data.size()), c.Data.data());
    EXPECT_GT(Journal().size(), 256 * kib) << "records written while the ranges were named";
    EXPECT_EQ(journal.FlushCount(), 0u);
    journal.SyncPending();
    EXPECT_EQ(journal.FlushCount(), 1u);
    // The first range whole; of the others their changed bytes 10, 20, 5
    // and 50 only.
    EXPECT_LT(Journal().size(), 600 * kib + 64 * 16 + 4 * 17 + 56 + 1) << "the ranges past the room, changes only";
    journal.RollbackFrame();
    EXPECT_EQ(Db(), before);
    frame(journal, *db, true);
    EXPECT_EQ(Db(), before) << "undone in place";
    frame(journal, *db, false);
    EXPECT_EQ(Db(), after);
    EXPECT_TRUE(test::JournalHoldsNoFrame(Journal()));
  }
  int64_t events = 0;
  {
    MemoryFileSystem probe;
    probe.SetContent(kDbPath, before);
    const int64_t setUp = probe.Events();
    auto db = OpenDbOn(probe);
    TQLVJournal journal(probe);
    journal.Open(kJournalPath, false);
    frame(journal, *db, false);
    events = probe.Events() - setUp;
  }
  for (auto mode : {PowerCutMode::LoseAll, PowerCutMode::TornPrefix, PowerCutMode::Scramble}) {
    for (int64_t cut = 1; cut <= events + 1; ++cut) {
      SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << " cut " << cut);
      MemoryFileSystem machine;
      machine.SetContent(kDbPath, before);
      machine.ArmPowerCut(machine.Events() + cut, mode, 7000 + static_cast<uint32_t>(cut));
      CutAndRecover(machine, mode, 7, before, after,
                    [&](TQLVJournal& journal, QLVFileHandle& db) { frame(journal, db, false); });
      if (HasFatalFailure()) return;
    }
  }
}

// Writes outside commits of a file nobody else writes go on in one kept
// frame: a range already kept costs no flush, and a crash in the middle of
// one of them takes them all back.
TEST_F(JournalTest, WritesOutsideCommitsShareOneFrameAndFlushOnlyForNewRanges) {
  const Bytes before = Db();
  auto db = OpenDb();
  TQLVJournal journal(fs);
  journal.Open(kJournalPath, false);
  auto write = [&](int64_t at, int64_t count, uint8_t fill) {
    ASSERT_TRUE(journal.TryBeginFrame(*db, kFit, true));
    journal.Protect(at, count);
    journal.SyncPending();
    Apply(*db, {at, Bytes(static_cast<size_t>(count), fill)});
  };
  for (auto [at, fill] : {std::pair{0, 1}, {0, 2}, {50, 3}, {1000, 4}}) {
    write(at, 100, static_cast<uint8_t>(fill));
    journal.EndFrame(false);
  }
  EXPECT_EQ(journal.FlushCount(), 3u) << "[0,100), [100,150) and [1000,1100), once each";
  EXPECT_EQ(Recover(false), TQLVRecoverResult::Nothing) << "kept complete while its process may use it";
  write(2000, 10, 5);
  journal.Close();  // dies within the fifth write
  db.reset();
  EXPECT_EQ(Recover(false), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Db(), before);
}

// A writer of a shared file resumes its kept frame only while that frame is
// still the journal's last: after another process's commit emptied the
// journal, or another's frame followed, its ranges must be kept anew, or a
// writer that dies next could not be undone (and its records would land on
// the other's frame).
TEST_F(JournalTest, ASharedWritersKeptFrameGoesOnOnlyWhileNoOtherWriterCameBetween) {
  const Bytes v0 = Db();
  const Change first{0, Bytes(100, 1)};
  const Change other{200, Bytes(100, 9)};
  const Change rewrite{0, Bytes(100, 2)};
  const Change further{1000, Bytes(100, 3)};
  struct Case {
    const char* Between;
    std::function<void(TQLVJournal&, QLVFileHandle&)> Other;
    uint64_t RewriteFlushes;
    Bytes AfterDeath;   // once the dead writer's open frame is undone
    Bytes AfterAlone;   // once every kept frame is undone too
  };
  const std::vector<Case> cases = {
      {"nothing", nullptr, 0, v0, v0},
      {"a commit", [&](TQLVJournal& j, QLVFileHandle& db) { RunFrame(j, db, {other}, true); }, 1,
       Applied(v0, {first, other}), Applied(v0, {first, other})},
      {"a kept frame", [&](TQLVJournal& j, QLVFileHandle& db) { RunFrame(j, db, {other}, false); }, 1,
       Applied(v0, {first, other}), v0},
      // Played back first (a flush), then the writer's own frame.
      {"a dead writer's frame",
       [&](TQLVJournal& j, QLVFileHandle& db) {
         ASSERT_TRUE(j.TryBeginFrame(db, kFit));
         j.Protect(other.Offset, static_cast<int64_t>(other.Data.size()));
         j.SyncPending();
         Apply(db, other);
       },
       2, Applied(v0, {first}), v0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Between);
    fs.SetContent(kDbPath, v0);
    fs.SetContent(kJournalPath, {});
    auto db = OpenDb();
    auto writer = std::make_unique<TQLVJournal>(fs);
    writer->Open(kJournalPath, false);
    auto lone = [&](const Change& change) {
      ASSERT_TRUE(writer->TryBeginFrame(*db, kFit, true, true));
      writer->Protect(change.Offset, static_cast<int64_t>(change.Data.size()));
      writer->SyncPending();
      Apply(*db, change);
    };
    lone(first);
    writer->EndFrame(false);
    if (c.Other) {
      auto db2 = OpenDb();
      TQLVJournal process2(fs);
      process2.Open(kJournalPath, false);
      c.Other(process2, *db2);
    }
    const uint64_t flushes = writer->FlushCount();
    lone(rewrite);
    EXPECT_EQ(writer->FlushCount() - flushes, c.RewriteFlushes);
    writer->EndFrame(false);
    lone(further);
    writer.reset();  // dies within the frame
    db.reset();
    EXPECT_EQ(Recover(false), TQLVRecoverResult::PlayedBack);
    EXPECT_EQ(Db(), c.AfterDeath);
    Recover(true);
    EXPECT_EQ(Db(), c.AfterAlone);
  }
}

// ---- Damaged, truncated, foreign and stale journals ----

// A hot journal of two records (bytes 100..149 and 1000..1099) whose
// database holds the frame's changes.
struct HotJournal {
  Bytes Before, Changed, Journal;
};

HotJournal MakeHot() {
  MemoryFileSystem fs;
  HotJournal h;
  h.Before = Pattern(4096, 1);
  fs.SetContent(kDbPath, h.Before);
  {
    int error = 0;
    auto db = fs.Open(kDbPath, QLVFileAccess::ReadWrite, false, error);
    TQLVJournal journal(fs);
    journal.Open(kJournalPath, false);
    journal.TryBeginFrame(*db, kFit);
    journal.Protect(100, 50);
    journal.Protect(1000, 100);
    journal.SyncPending();
    Apply(*db, {100, Bytes(50, 0xEE)});
    Apply(*db, {1000, Bytes(100, 0xDD)});
  }
  h.Changed = fs.Content(kDbPath);
  h.Journal = fs.Content(kJournalPath);
  return h;
}

constexpr size_t kHeader = 56;
constexpr size_t kSecondRecord = kHeader + 16 + 50;

void Reseal(Bytes& j) { EncodeFixed<uint32_t>(j.data() + 32, CalcCRC32(0, j.data(), 32)); }

// A record with a valid checksum of this frame's nonce.
void AppendRecord(Bytes& j, int64_t offset, const Bytes& data) {
  const size_t at = j.size();
  j.resize(at + 16 + data.size());
  EncodeFixed<int64_t>(j.data() + at, offset);
  EncodeFixed<uint32_t>(j.data() + at + 8, static_cast<uint32_t>(data.size()));
  std::memcpy(j.data() + at + 12, data.data(), data.size());
  uint8_t tail[20];
  EncodeFixed<int64_t>(tail, offset);
  EncodeFixed<uint32_t>(tail + 8, static_cast<uint32_t>(data.size()));
  std::memcpy(tail + 12, j.data() + 16, 8);
  EncodeFixed<uint32_t>(j.data() + at + 12 + data.size(),
                        CalcCRC32(CalcCRC32(0, data.data(), static_cast<int32_t>(data.size())), tail, 20));
}

TEST_F(JournalTest, DamagedJournalsPlayBackOnlyTheirValidPart) {
  const HotJournal h = MakeHot();
  const Bytes firstOnly = Applied(h.Changed, {{100, Bytes(h.Before.begin() + 100, h.Before.begin() + 150)}});
  struct Case {
    const char* name;
    std::function<void(Bytes&)> damage;
    Bytes expected;  // the database after the playback
  };
  const std::vector<Case> cases = {
      {"intact", [](Bytes&) {}, h.Before},
      {"second record's bytes flipped", [](Bytes& j) { j[kSecondRecord + 20] ^= 1; }, firstOnly},
      {"second record's length grown", [](Bytes& j) { j[kSecondRecord + 8] = 101; }, firstOnly},
      {"cut inside the second record", [](Bytes& j) { j.resize(kSecondRecord + 40); }, firstOnly},
      {"cut inside the first record", [](Bytes& j) { j.resize(kHeader + 30); }, h.Changed},
      {"first record's checksum wrong", [](Bytes& j) { j[kHeader + 12 + 50] ^= 0x80; }, h.Changed},
      {"stale record of another nonce after the first",
       [](Bytes& j) {
         j.resize(kSecondRecord);
         Bytes other = j;
         other[16] ^= 0xFF;  // another frame's nonce
         AppendRecord(other, 1000, Bytes(100, 0x11));
         j.insert(j.end(), other.begin() + static_cast<ptrdiff_t>(kSecondRecord), other.end());
       },
       firstOnly},
      {"header checksum wrong", [](Bytes& j) { j[20] ^= 1; }, h.Changed},
      {"no signature", [](Bytes& j) { j[0] = 'X'; }, h.Changed},
      {"shorter than a header", [](Bytes& j) { j.resize(30); }, h.Changed},
      {"a complete mark past the journal reads as open",
       [](Bytes& j) { EncodeFixed<int64_t>(j.data() + 40, 1 << 30); }, h.Before},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes j = h.Journal;
    c.damage(j);
    fs.SetContent(kDbPath, h.Changed);
    fs.SetContent(kJournalPath, j);
    EXPECT_NO_THROW(Recover());
    EXPECT_EQ(Db(), c.expected);
    EXPECT_TRUE(test::JournalHoldsNoFrame(Journal()));
  }
}

TEST_F(JournalTest, JournalsThatDoNotFitAreRefusedAndLeftUntouched) {
  const HotJournal h = MakeHot();
  struct Case {
    const char* name;
    std::function<void(Bytes&)> change;
  };
  const std::vector<Case> cases = {
      {"another page size", [](Bytes& j) { EncodeFixed<uint32_t>(j.data() + 12, 512); Reseal(j); }},
      {"another version", [](Bytes& j) { EncodeFixed<uint32_t>(j.data() + 8, 2); Reseal(j); }},
      {"starting length below the database's least",
       [](Bytes& j) { EncodeFixed<int64_t>(j.data() + 24, kFit.MinFileLength - 1); Reseal(j); }},
      {"starting length far past the file",
       [](Bytes& j) { EncodeFixed<int64_t>(j.data() + 24, int64_t{1} << 40); Reseal(j); }},
      {"a valid record past the starting length", [](Bytes& j) { AppendRecord(j, 4090, Bytes(10, 1)); }},
      {"a valid record at a negative offset", [](Bytes& j) { AppendRecord(j, -5, Bytes(10, 1)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes j = h.Journal;
    c.change(j);
    fs.SetContent(kDbPath, h.Changed);
    fs.SetContent(kJournalPath, j);
    const std::string text = ExpectCode(50363, [&] { Recover(); });
    EXPECT_NE(text.find(kJournalPath), std::string::npos) << text;
    EXPECT_EQ(Db(), h.Changed);
    EXPECT_EQ(Journal(), j);
    // A writer is refused too: the database takes no frame over it.
    auto db = OpenDb();
    TQLVJournal journal(fs);
    journal.Open(kJournalPath, false);
    ExpectCode(50363, [&] { journal.TryBeginFrame(*db, kFit); });
  }
}

TEST_F(JournalTest, FailedPlaybackLeavesTheJournalHotForTheNextLook) {
  const HotJournal h = MakeHot();
  fs.SetContent(kDbPath, h.Changed);
  fs.SetContent(kJournalPath, h.Journal);
  {
    test::FaultFileSystem faulty(fs);
    faulty.Plan().failWriteAt = 2;
    int error = 0;
    auto db = faulty.Open(kDbPath, QLVFileAccess::ReadWrite, false, error);
    TQLVJournal journal(fs);
    journal.Open(kJournalPath, false);
    ExpectCode(50365, [&] { journal.Recover(*db, kFit, true); });
  }
  EXPECT_EQ(Journal(), h.Journal);
  EXPECT_EQ(Recover(), TQLVRecoverResult::PlayedBack);
  EXPECT_EQ(Db(), h.Before);
}

TEST_F(JournalTest, FolderThatCannotHoldTheJournalIsNamed) {
  const std::string path =
      (std::filesystem::temp_directory_path() / "qlv-no-such-folder" / "x.db-journal").string();
  TQLVJournal journal;
  const std::string text = ExpectCode(50360, [&] { journal.Open(path, false); });
  EXPECT_NE(text.find(path), std::string::npos) << text;
  // A read-only open of a database without a journal needs none.
  EXPECT_NO_THROW(journal.Open(path, true));
}

}  // namespace
}  // namespace qlv
