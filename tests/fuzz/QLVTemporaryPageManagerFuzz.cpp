// The temporary page store's stream loader. The first input byte picks the
// form: odd, the rest of the input follows a fixed, valid inner memory store
// with pages 0 and 1 in use (so that short inputs reach the checks of the
// map against the inner store); even, the rest is the whole stream.
//
// A load either raises an engine error and leaves the store empty, or gives
// a store that saves a form which loads back to the same form, that can
// write and read exactly as many pages as it counts, hands out a number not
// in use, and counts 0 once every number is released.
#include <cstring>
#include <memory>

#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVMemoryPageManager.h"
#include "engine/storage/QLVPage.h"
#include "engine/storage/QLVTemporaryPageManager.h"

namespace qlv::fuzz {

namespace {

constexpr int32_t kPage = kTemporaryPageSize;

// The saved form of an inner store with pages 0 and 1.
const Bytes& InnerForm() {
  static const Bytes form = [] {
    TQLVMemoryPageManager inner;
    inner.DirectAddPage();
    inner.DirectAddPage();
    Bytes bytes = Saved([&](TStream& s) { inner.SaveToStream(s); });
    inner.InternalRemovePage(0);
    inner.InternalRemovePage(1);
    return bytes;
  }();
  return form;
}

// A store with `budget` pages in memory and `count` pages, each written.
Bytes SavedStore(int32_t budget, int32_t count, bool dropInner) {
  TQLVTemporaryPageManager store(budget);
  TQLVPage page(&store, nullptr);
  page.SetStateType(TQLVDBStateType::dbstIndex);
  for (int32_t i = 0; i < count; ++i) {
    store.InternalAddPage(&page);
    std::memset(page.PageBuffer(), 0x30 + i, kPage);
    store.DirectWritePage(&page);
  }
  Bytes bytes = Saved([&](TStream& s) { store.SaveToStream(s); });
  for (int32_t i = 0; i < store.AllocatedPageCount(); ++i) store.InternalRemovePage(i);
  if (dropInner) bytes.erase(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(InnerForm().size()));
  return bytes;
}

void RemoveAll(TQLVTemporaryPageManager& store) {
  for (int32_t i = 0; i < store.AllocatedPageCount(); ++i) store.InternalRemovePage(i);
}

}  // namespace

std::vector<Bytes> Seeds() {
  auto marked = [](uint8_t mark, Bytes rest) {
    rest.insert(rest.begin(), mark);
    return rest;
  };
  return {
      marked(1, SavedStore(2, 4, true)),   // pages 0, 1 in memory, 2, 3 in the file
      marked(1, SavedStore(3, 2, true)),   // memory only, no page file
      marked(0, SavedStore(0, 2, false)),  // file only, an empty inner store
      marked(0, SavedStore(5, 0, false)),  // nothing at all
  };
}

void FuzzOne(std::span<const uint8_t> data) {
  if (data.empty()) return;
  Bytes input;
  if (data[0] & 1) input = InnerForm();
  input.insert(input.end(), data.begin() + 1, data.end());

  TQLVMemoryStream stream;
  Fill(stream, input);
  TQLVTemporaryPageManager store(1);
  try {
    store.LoadFromStream(stream);
  } catch (const EQLVException&) {
    Expect(store.GetPageCount() == 0 && store.AllocatedPageCount() == 0 && store.TempPageFile() == nullptr,
           "a failed load leaves the store as it was");
    return;
  }
  Expect(stream.Position() <= stream.Size(), "a load reads within the stream");

  // The form it saves loads back and saves the same.
  const Bytes form = Saved([&](TStream& s) { store.SaveToStream(s); });
  {
    TQLVMemoryStream again;
    Fill(again, form);
    TQLVTemporaryPageManager copy(7);
    copy.LoadFromStream(again);
    Expect(Saved([&](TStream& s) { copy.SaveToStream(s); }) == form, "a saved store loads back to the same form");
    RemoveAll(copy);
  }

  const int32_t count = store.GetPageCount();
  const int32_t allocated = store.AllocatedPageCount();
  // A map may name far more pages than a run can write out.
  if (allocated > 64) {
    RemoveAll(store);
    Expect(store.GetPageCount() == 0, "releasing every number leaves nothing counted");
    return;
  }

  // Exactly the counted pages take a write, and read back what it wrote.
  std::vector<bool> inUse(static_cast<size_t>(allocated));
  TQLVPage page(&store, nullptr);
  page.SetStateType(TQLVDBStateType::dbstIndex);
  page.AllocPageBuffer();
  int32_t writable = 0;
  for (int32_t i = 0; i < allocated; ++i) {
    page.SetPageNo(i);
    page.MakeBufferOwn();
    std::memset(page.PageBuffer(), i & 0xFF, kPage);
    try {
      store.DirectWritePage(&page);
    } catch (const EQLVException& e) {
      Expect(e.NativeError() == 10397, "a page not in use is refused as such");
      continue;
    }
    ++writable;
    inUse[static_cast<size_t>(i)] = true;
    // A write may hand the buffer to the store; scribble on a copy.
    page.MakeBufferOwn();
    std::memset(page.PageBuffer(), 0xEE, kPage);
    store.DirectReadPage(&page);
    Expect(page.PageBuffer()[0] == (i & 0xFF) && page.PageBuffer()[kPage - 1] == (i & 0xFF),
           "a page reads back what was written");
  }
  Expect(writable == count, "the page count is the number of pages in use");

  // A new number was not in use.
  const int32_t added = store.DirectAddPage();
  Expect(added >= 0 && store.GetPageCount() == count + 1, "a new page is counted");
  Expect(added >= allocated || (added < store.MaxMemoryPageCount() && !inUse[static_cast<size_t>(added)]),
         "a new number is fresh, or a memory number not in use");
  RemoveAll(store);
  Expect(store.GetPageCount() == 0 && store.MemoryPageManager().GetPageCount() == 0,
         "releasing every number leaves nothing counted");
}

}  // namespace qlv::fuzz
