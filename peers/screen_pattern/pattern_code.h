// The blocks of the screen pattern: row 0 holds the 32-bit frame counter, row 1 the 64-bit
// microsecond timestamp (CLOCK_MONOTONIC), most significant bit first, one block per bit,
// white for 1 and black for 0, from the pattern window's top-left corner. With the check row
// (screen_pattern --check-row) row 2 holds the counter's check, its bitwise complement, drawn
// with it: a picture that is not the pattern (another place of the screen, a garbled or
// stretched one) reads as a counter and a check that do not match. Below them a white bar
// moves one block to the right every frame over grey.
#pragma once

#include <cstdint>
#include <functional>

namespace peers::screen_pattern {

constexpr int kDefaultBlock = 16;
constexpr int kCounterBits = 32;
constexpr int kTimeBits = 64;
constexpr int kCheckRow = 2;

// The check row's value for `counter`.
constexpr uint32_t CounterCheck(uint32_t counter) {
  return ~counter;
}

// Reads the bits back through `luma` (0..255 at a picture position); `scale` maps pattern
// pixels to picture pixels (0.6 for a 2880-wide screen captured 1728 wide), `x0`/`y0` is the
// pattern's corner in the picture.
inline uint64_t ReadBits(const std::function<int(int x, int y)>& luma,
                         int row,
                         int bits,
                         int block,
                         double scale,
                         int x0 = 0,
                         int y0 = 0) {
  uint64_t v = 0;
  for (int i = 0; i < bits; ++i) {
    int x = x0 + static_cast<int>((i + 0.5) * block * scale);
    int y = y0 + static_cast<int>((row + 0.5) * block * scale);
    v = (v << 1) | (luma(x, y) >= 128 ? 1u : 0u);
  }
  return v;
}

inline uint32_t ReadCounter(const std::function<int(int, int)>& luma,
                            double scale,
                            int block = kDefaultBlock) {
  return static_cast<uint32_t>(ReadBits(luma, 0, kCounterBits, block, scale));
}

inline uint64_t ReadTime(const std::function<int(int, int)>& luma,
                         double scale,
                         int block = kDefaultBlock) {
  return ReadBits(luma, 1, kTimeBits, block, scale);
}

// What the pattern window `width` pixels wide draws at (x, y) for frame `counter` stamped
// `stamp`: 0 black, 128 grey, 255 white (each of red, green and blue). Row 0 and row 1 carry
// the bits, grey beyond them; below them the white bar, 4 blocks wide, stands at
// counter x block modulo (width - its width).
inline int PatternLevel(uint32_t counter,
                        uint64_t stamp,
                        int x,
                        int y,
                        int width,
                        int block = kDefaultBlock) {
  const int row = y / block;
  if (row < 2) {
    const int bits = row == 0 ? kCounterBits : kTimeBits;
    const int i = x / block;
    if (i >= bits)
      return 128;
    const uint64_t v = row == 0 ? counter : stamp;
    return ((v >> (bits - 1 - i)) & 1u) ? 255 : 0;
  }
  const int bar_width = 4 * block;
  const int travel = width > bar_width ? width - bar_width : 1;
  const int bar_x = static_cast<int>((static_cast<long>(counter) * block) % travel);
  return x >= bar_x && x < bar_x + bar_width ? 255 : 128;
}

}  // namespace peers::screen_pattern
