// The memory page store from its stream. A stream that loads saves back to
// its own header and page images (the map to a form that loads back the
// same), gives every page in use its image, and hands out a free number
// next; a stream that does not load raises and leaves the store empty.
#include "FuzzStreams.h"
#include "engine/base/QLVException.h"
#include "engine/storage/QLVMemoryPageManager.h"

namespace qlv::fuzz {

namespace {

constexpr size_t kHeaderSize = 20;

// A stream of `allocated` blocks with `used` of them in use; the step and
// the images as given.
Bytes Crafted(int32_t allocated, int32_t used, int32_t allocateBy) {
  Bytes b;
  PutInt<int32_t>(b, allocated);
  PutInt<int32_t>(b, used > 0 ? used - 1 : 0);
  PutInt<int32_t>(b, allocateBy);
  PutInt<uint16_t>(b, kMemoryPageSize);
  PutInt<uint16_t>(b, 0);
  PutInt<int32_t>(b, used);
  PutInt<int32_t>(b, allocated);
  PutInt<int32_t>(b, used);
  Bytes map(static_cast<size_t>((allocated + 7) / 8), 0);
  for (int32_t i = 0; i < used; ++i) map[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1 << (i % 8));
  Put(b, map);
  for (int32_t i = 0; i < allocated; ++i) {
    Bytes image(kMemoryPageSize, static_cast<uint8_t>(i + 1));
    std::memcpy(image.data(), "ACSP", 4);
    Put(b, image);
  }
  return b;
}

}  // namespace

std::vector<Bytes> Seeds() {
  TQLVMemoryPageManager empty;
  return {Saved([&](TStream& s) { empty.SaveToStream(s); }), Crafted(1, 1, 50), Crafted(3, 2, 1)};
}

void FuzzOne(std::span<const uint8_t> data) {
  TQLVMemoryStream stream;
  Fill(stream, data);
  TQLVMemoryPageManager store;
  try {
    store.LoadFromStream(stream);
  } catch (const EQLVException&) {
    Expect(store.GetPageCount() == 0 && store.AllocatedPageCount() == 0, "a refused stream leaves the store empty");
    return;
  }
  const size_t used = static_cast<size_t>(stream.Position());
  const size_t images = static_cast<size_t>(store.AllocatedPageCount()) * kMemoryPageSize;
  Expect(used <= data.size() && used >= kHeaderSize + images, "a load reads within the stream");

  const Bytes saved = Saved([&](TStream& s) { store.SaveToStream(s); });
  Expect(saved.size() == used, "a store saves as many bytes as it loaded");
  Expect(std::equal(saved.begin(), saved.begin() + kHeaderSize, data.begin()), "the header saves as it loaded");
  Expect(std::equal(saved.end() - static_cast<ptrdiff_t>(images), saved.end(),
                    data.begin() + static_cast<ptrdiff_t>(used - images)),
         "the page images save as they loaded");

  int32_t inUse = 0;
  for (int32_t pageNo = 0; pageNo < store.AllocatedPageCount(); ++pageNo) {
    TQLVPage page(&store, nullptr);
    page.SetPageNo(pageNo);
    try {
      store.InternalReadPage(&page);
    } catch (const EQLVException&) {
      continue;  // a free number
    }
    ++inUse;
    const size_t at = used - images + static_cast<size_t>(pageNo) * kMemoryPageSize;
    Expect(
        std::equal(page.PageBuffer(), page.PageBuffer() + kMemoryPageSize, data.begin() + static_cast<ptrdiff_t>(at)),
        "a page in use reads its image");
  }
  Expect(inUse == store.GetPageCount(), "the pages that read are the pages in use");

  const int32_t next = store.DirectAddPage();
  TQLVPage added(&store, nullptr);
  added.SetPageNo(next);
  store.InternalReadPage(&added);
  Expect(store.GetPageCount() == inUse + 1, "a new number is one more in use");

  TQLVMemoryStream again;
  Fill(again, saved);
  TQLVMemoryPageManager reloaded;
  reloaded.LoadFromStream(again);
  Expect(Saved([&](TStream& s) { reloaded.SaveToStream(s); }) == saved, "a saved store loads back the same");
}

}  // namespace qlv::fuzz
