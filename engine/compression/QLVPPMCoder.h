// The PPM coder (compression algorithm 3): prediction by partial matching
// with information inheritance, variant G, over a carry-less range coder.
//
// Stream layout:
//
//   offset  size  field
//   0       4     header word, little-endian:
//                   bits 0-3    model order - 1       (order 1..16)
//                   bits 4-11   model memory - 1, MiB (1..256)
//                   bits 12-31  variant - 'A' = 6     (anything else: reject)
//   4       ...   range-coder bytes, most significant first; the data ends
//                 with an escape out of the order-0 context, then the four
//                 bytes of the coder's low register.
//
// So mode 1 (order 2, 2 MiB) starts 11 60 00 00 and mode 9 (order 16,
// 100 MiB) 3F 66 00 00. The decoder takes order and memory from the header,
// never from a mode, and decodes every pair the header can name (order 1,
// up to 256 MiB of model memory). Stored streams depend on every detail of
// the model, so the model's constants and update rules must never change.
//
// Every call builds its own model in its own memory (taken from the ordinary
// heap and released on return), so calls may run on several threads at once
// and no call sees the state of an earlier one.
#pragma once

#include <cstdint>
#include <span>

namespace qlv {

// Model order and memory (MiB) of compression modes 1..9.
struct TQLVPPMParams {
  int32_t MaxOrder;
  int32_t SASize;
};
// Modes outside 1..9 give {0, 0}.
TQLVPPMParams PPMParamsForMode(int32_t mode);

// Encodes `in` into `out` (header and coded bytes). Returns the byte count,
// or 0 when the model memory cannot be had, the parameters are out of the
// header's range (order 1..16, 1..256 MiB) or the output does not fit in
// `out`: nothing is written past its end.
int32_t PPMEncodeBuffer(std::span<const uint8_t> in, std::span<uint8_t> out, int32_t saSize, int32_t maxOrder);

// Decodes `in` into `out`. Returns the byte count, or 0 when the header is not
// variant G, the model memory cannot be had, the coded data is damaged, or
// the data does not fit in `out`. Damaged data may also decode to wrong
// bytes; callers check sizes and checksums of their own.
int32_t PPMDecodeBuffer(std::span<const uint8_t> in, std::span<uint8_t> out);

}  // namespace qlv
