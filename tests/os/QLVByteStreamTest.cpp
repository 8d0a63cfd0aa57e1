#include "platform/os/QLVByteStream.h"

#include <gtest/gtest.h>

#include "support/SeekCases.h"

namespace qlv {
namespace {

// A stream of a given size with no bytes behind it: it answers seeks the
// way the base class computes them and nothing else.
class SeekOnlyStream : public TStream {
 public:
  explicit SeekOnlyStream(int64_t size) : size_(size) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void*, int32_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t target = SeekTarget(offset, origin, position_, size_);
    if (target >= 0) position_ = target;
    return target;
  }
  void SetSize(int64_t) override {}

 private:
  int64_t size_;
  int64_t position_ = 0;
};

TEST(ByteStream, SeekTargetsOfTheContract) {
  SeekOnlyStream s(test::kSeekSize);
  test::ExpectSeekCases(s);
}

}  // namespace
}  // namespace qlv
