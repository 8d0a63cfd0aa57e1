// A database file holding one disk table R (an automatic-increment key, a
// text, a memo; forty rows over several row pages, every third with a
// memo) with input bytes written over its row pages or any other page, then
// repaired through an exclusive cursor and read back. Only engine errors
// may come out: no crash, no endless loop, no huge buffer, no leak.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/tables/QLVDiskDatabaseData.h"
#include "engine/tables/QLVLocalCursor.h"
#include "engine/tables/QLVLocalSession.h"
#include "platform/os/QLVSystem.h"

namespace qlv::fuzz {

namespace {

// Base() builds one valid database image on first use and keeps it in memory with the file
// positions of its pages. FuzzOne copies that image, lays the input's patches over the copy,
// writes it to disk and calls Exercise, which connects, repairs and scans. All of them share the
// single path from FilePath(), so runs within a process must follow one another, and Base() must
// have finished before a patched file is written because it removes the file at that path.
constexpr uint16_t kPageSize = 4096;
constexpr int32_t kRows = 40;

const std::string& FilePath() {
  static const std::string path = TempFolder() + "qlv-fuzz-repair-" + std::to_string(::getpid()) + ".db";
  return path;
}

// Both the builder and Exercise open the file with these options, so the page size matches the one
// FuzzOne uses to turn a page index into a file offset.
std::unique_ptr<TQLVLocalSession> Session() {
  auto session = std::make_unique<TQLVLocalSession>();
  session->SetDatabaseFileName(FilePath());
  session->SetLockParams(TQLVLockParams{1, 1});
  TQLVOptions options;
  options.MaxSessionCount = 2;
  options.PageSize = kPageSize;
  options.ExtentPageCount = 8;
  options.RandomSearchRetryCount = 4;
  session->SetOptions(options);
  return session;
}

std::unique_ptr<TQLVLocalCursor> Cursor(TQLVLocalSession& session, bool exclusive) {
  std::unique_ptr<TQLVLocalCursor> cursor(dynamic_cast<TQLVLocalCursor*>(session.CreateCursor(u"R", false)));
  cursor->SetExclusive(exclusive);
  return cursor;
}

struct TBase {
  Bytes File;
  std::vector<int64_t> RowPages;  // file positions of the table's row pages
  int64_t PageCount = 0;
  int64_t FirstPageAt = 0;
};

const TBase& Base() {
  static const TBase base = [] {
    TBase b;
    std::remove(FilePath().c_str());
    {
      auto session = Session();
      session->CreateDatabase();
      session->SetConnected(true);
      auto cursor = Cursor(*session, true);
      TQLVFieldDefs fields;
      const struct {
        const char16_t* name;
        TQLVAdvancedFieldType type;
        int32_t size;
      } columns[] = {{u"ID", aftAutoIncInteger, 0}, {u"NAME", aftChar, 300}, {u"NOTE", aftMemo, 0}};
      for (const auto& column : columns) {
        TQLVFieldDef* field = fields.AddCreated();
        field->SetName(column.name);
        field->SetFieldDefDataType(column.type, column.size);
        // Each memo written below is 300 bytes, longer than a 256-byte block, so a value needs
        // more than one block.
        if (column.type == aftMemo) field->FBLOBBlockSize = 256;
      }
      TQLVIndexDefs indexes;
      TQLVConstraintDefs constraints;
      cursor->CreateTable(&fields, &indexes, &constraints);
      cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
      TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
      cursor->SetCurrentRecordBuffer(buffer.Data());
      TQLVVariant value;
      for (int32_t i = 0; i < kRows; ++i) {
        cursor->InternalInitRecord(buffer.Data(), true);
        value.SetAsString("row " + std::to_string(i));
        cursor->SetFieldValue(value, 1, true);
        // Rows 0, 3, up to 39 get a memo, fourteen in all. The letter depends on the row: row 27
        // gives 27 % 26 = 1, a run of 'b'.
        if (i % 3 == 0) {
          TStream* note = cursor->InternalCreateBlobStream(true, 2, bomWrite);
          const std::string text(300, static_cast<char>('a' + i % 26));
          note->Write(text.data(), static_cast<int32_t>(text.size()));
          // The BLOB is closed before the record is posted; the stream pointer belongs to the
          // cursor's side and is not deleted here.
          cursor->InternalCloseBLOB(2);
        }
        cursor->InternalPost(true);
      }
      auto* db = dynamic_cast<TQLVDiskDatabaseData*>(session->DatabaseData());
      TQLVDiskPageManager& manager = *db->DiskPageManager();
      cursor->InternalFirst();
      // Starting at -1 makes the first row's page count as new. Later rows on the same page are
      // skipped, so rows on pages 7, 7, 9 give two entries.
      int32_t last = -1;
      while (cursor->GetRecordBuffer(grmNext) == grrOK) {
        const int32_t page = cursor->CurrentRecordID().PageNo;
        if (page != last) b.RowPages.push_back(manager.GetPageFilePosition(page));
        last = page;
      }
      b.PageCount = manager.GetPageCount();
      b.FirstPageAt = manager.GetPageFilePosition(0);
      // The cursor lets go of the buffer before it is freed, so it never points at released
      // memory.
      cursor->SetCurrentRecordBuffer(nullptr);
      cursor->FreeRecordBuffer(buffer);
      cursor->CloseTable();
      session->SetConnected(false);
    }
    // The block above has ended, so the session is disconnected and destroyed before the file is
    // read into memory.
    std::ifstream in(FilePath(), std::ios::binary);
    b.File.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(FilePath().c_str());
    return b;
  }();
  return base;
}

// Each stage has its own handler, so a repair that raises is still followed by the scan and the
// disconnect. Anything other than an EQLVException leaves this function and ends the run as a
// finding.
void Exercise() {
  auto session = Session();
  try {
    session->SetConnected(true);
  } catch (const EQLVException&) {
    return;
  }
  try {
    std::string log;
    // The cursor is a temporary that dies with this statement, so the exclusive hold is gone
    // before the shared cursor below opens the table.
    Cursor(*session, true)->RepairTable(log, nullptr, nullptr);
  } catch (const EQLVException&) {
  }
  try {
    auto cursor = Cursor(*session, false);
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TQLVMemoryBlock buffer = cursor->AllocateRecordBuffer();
    cursor->SetCurrentRecordBuffer(buffer.Data());
    cursor->InternalFirst();
    // The count bounds the scan to 41 reads, one more than the rows written, so damaged links that
    // lead back to an earlier row cannot keep it going. The body is empty because reading the rows
    // is the whole test.
    for (int32_t i = 0; i <= kRows && cursor->GetRecordBuffer(grmNext) == grrOK; ++i) {
    }
    cursor->SetCurrentRecordBuffer(nullptr);
    cursor->FreeRecordBuffer(buffer);
  } catch (const EQLVException&) {
  }
  try {
    session->SetConnected(false);
  } catch (const EQLVException&) {
  }
}

}  // namespace

// Input: patches, each a target byte (even: a row page, odd: any page), an
// offset in the page and the bytes written there.
std::vector<Bytes> Seeds() {
  const TBase& base = Base();
  // The empty first seed runs the repair on the undamaged image.
  std::vector<Bytes> seeds = {{}};
  for (uint8_t row = 0; row < base.RowPages.size(); ++row) {
    // FuzzOne halves an even target, so row * 2 selects that row page again: target 4 gives entry
    // 2.
    seeds.push_back({static_cast<uint8_t>(row * 2), 16, 0, 2, 10, 0});
    seeds.push_back({static_cast<uint8_t>(row * 2), 40, 0, 4, 0xFF, 0xFF, 0xFF, 0x7F});
  }
  // Two patches in one input: the odd targets 1 and 3 halve to pages 0 and 1.
  seeds.push_back({0x01, 16, 0, 2, 0xFF, 0xFF, 0x03, 16, 0, 2, 0xFF, 0xFF});
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  const TBase& base = Base();
  TFuzzInput in(data);
  // Patches go into a copy, so damage from one input does not carry over to the next.
  Bytes file = base.File;
  while (in.Left() >= 4) {
    const uint8_t target = in.Byte();
    int64_t pageAt = 0;
    if (target % 2 == 0 && !base.RowPages.empty()) {
      pageAt = base.RowPages[(target / 2) % base.RowPages.size()];
    } else {
      // The remainder is taken before the multiplication: target 7 gives page 3, 12288 bytes past
      // the first page when there are more than three pages. Even targets also come here if no row
      // page was found.
      pageAt = base.FirstPageAt + (target / 2) % base.PageCount * kPageSize;
    }
    const size_t at = in.Int<uint16_t>() % kPageSize;
    const std::span<const uint8_t> bytes = in.Sized();
    // A patch stops at the end of its page and of the file, so it cannot spill into the next page:
    // at offset 4094, four given bytes change just two.
    for (size_t i = 0; i < bytes.size() && at + i < kPageSize && pageAt + at + i < file.size(); ++i) {
      file[static_cast<size_t>(pageAt) + at + i] = bytes[i];
    }
  }
  {
    // The inner scope closes the stream, so the bytes are flushed before Exercise opens the file.
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  Exercise();
  std::remove(FilePath().c_str());
}

}  // namespace qlv::fuzz
