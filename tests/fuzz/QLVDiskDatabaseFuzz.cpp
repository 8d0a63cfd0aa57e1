// A database file of any bytes. The page store opens it (read-only, or
// read-write and exclusive or shared), with or without the password its
// seed was made with, then counts, allocates, frees and reads pages. Only
// engine errors may come out; an open that succeeds saw a header that
// passes every field check, and a read-write close leaves the file exactly
// as long as the pages the maps count.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzSupport.h"
#include "engine/base/QLVCoding.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVDatabaseFreeSpaceManager.h"
#include "engine/storage/QLVDiskPageManager.h"
#include "engine/storage/QLVPage.h"
#include "engine/storage/QLVPageArray.h"
#include "platform/os/QLVSystem.h"

namespace qlv::fuzz {

namespace {

constexpr TQLVLockParams kLockParams{1, 1};
// A read-write open lengthens the file to the pages its header counts;
// beyond this the input is opened read-only.
constexpr int64_t kMaxWritableLength = int64_t{1} << 20;

const std::string& FilePath() {
  static const std::string path = TempFolder() + "qlv-fuzz-disk-" + std::to_string(::getpid()) + ".db";
  return path;
}

TQLVCryptoInfo Password(bool withPassword) {
  TQLVCryptoInfo info;
  if (withPassword) info.Password = "x";
  return info;
}

Bytes MakeDatabase(uint16_t pageSize, uint16_t extent, bool encrypted, int allocations) {
  std::remove(FilePath().c_str());
  {
    TQLVDiskPageManager manager(kLockParams);
    if (encrypted) {
      manager.CryptoInfo() = Password(true);
      manager.CryptoInfo().CryptoAlgorithm = craRijndael_256;
    }
    manager.CreateAndOpenDatabase(FilePath(), u"", 3, pageSize, extent, true);
    for (int i = 0; i < allocations; ++i) {
      TQLVPage page(&manager, nullptr);
      manager.InternalAddPage(&page);
      manager.DirectWritePage(&page);
    }
    if (allocations > 2) manager.InternalRemovePage(4);
    manager.CloseDatabase();
  }
  std::ifstream in(FilePath(), std::ios::binary);
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::remove(FilePath().c_str());
  return bytes;
}

// The length a read-write open would give the file, from the bytes alone.
int64_t ImpliedLength(std::span<const uint8_t> file) {
  if (file.size() < 310) return 0;
  const int64_t pageSize = DecodeFixed<uint16_t>(file.data() + 12);
  const int64_t total = DecodeFixed<int32_t>(file.data() + 298);
  const int64_t reserved = DecodeFixed<uint32_t>(file.data() + 22);
  return 400 + reserved + pageSize * total;
}

}  // namespace

std::vector<Bytes> Seeds() {
  std::vector<Bytes> seeds;
  for (const bool encrypted : {false, true}) {
    for (const int allocations : {0, 6}) {
      Bytes seed = {static_cast<uint8_t>(encrypted ? 0x05 : 0x00), 12};
      Put(seed, MakeDatabase(128, 4, encrypted, allocations));
      seeds.push_back(seed);
    }
  }
  Bytes wide = {0x02, 8};
  Put(wide, MakeDatabase(256, 10, false, 3));
  seeds.push_back(wide);
  return seeds;
}

void FuzzOne(std::span<const uint8_t> data) {
  TFuzzInput in(data);
  const uint8_t flags = in.Byte();
  const int steps = in.Byte() % 24;
  const std::span<const uint8_t> file = in.Rest();
  {
    std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  bool readOnly = (flags & 0x02) != 0 || ImpliedLength(file) > kMaxWritableLength;
  const bool exclusive = (flags & 0x08) == 0;
  bool opened = false;
  {
    TQLVDiskPageManager manager(kLockParams);
    manager.CryptoInfo() = Password((flags & 0x04) != 0);
    try {
      manager.OpenDatabase(FilePath(), u"", readOnly, exclusive, (flags & 0x10) != 0);
      opened = true;
      const TQLVDBHeader& header = manager.DBHeader();
      Expect(header.PageSize > 21 && header.ExtentPageCount >= 4 && header.HeaderSize >= 298, "checked header");
      Expect(manager.GetTotalPageCount() >= 3, "checked free-space header");
      uint32_t choice = 0;
      for (int step = 0; step < steps; ++step) {
        choice = choice * 31 + step + flags;
        try {
          switch (choice % 4) {
            case 0: manager.DirectAddPage(); break;
            case 1: manager.InternalRemovePage(static_cast<int32_t>(choice % 64)); break;
            case 2: {
              TQLVPage page(&manager, nullptr);
              page.SetPageNo(static_cast<int32_t>(choice % 16));
              manager.InternalReadPage(&page);
              break;
            }
            default: {
              TQLVPageArray pages;
              manager.FreeSpaceManager()->GetPages(pages, 1 + choice % 5, (choice & 8) != 0);
              manager.FreeSpaceManager()->FreePages(&pages, choice % 3);
            }
          }
        } catch (const EQLVException&) {
          // damaged maps and pages beyond the file raise
        }
      }
      manager.CloseDatabase();
    } catch (const EQLVException&) { opened = false; }
  }
  if (opened && !readOnly) {
    std::ifstream in2(FilePath(), std::ios::binary | std::ios::ate);
    const int64_t length = in2.tellg();
    TQLVDiskPageManager check(kLockParams);
    bool ro = true;
    try {
      check.CryptoInfo() = Password((flags & 0x04) != 0);
      check.OpenDatabase(FilePath(), u"", ro, true, true);
      Expect(length == check.OffsetToFirstPage() + int64_t{check.GetTotalPageCount()} * check.PageSize(),
             "file length after a read-write close");
    } catch (const EQLVException&) {
      // a header the maps' failure left unreadable
    }
  }
  std::remove(FilePath().c_str());
}

}  // namespace qlv::fuzz
