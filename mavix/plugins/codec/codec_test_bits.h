// Test helper: writes H.264 syntax elements (u(n), ue(v), se(v)) MSB first, so tests can craft
// parameter sets and slice headers with chosen values.
#pragma once

#include <cstdint>
#include <vector>

namespace codec_test {

class BitWriter {
 public:
  BitWriter& u(int n, uint64_t v) {
    for (int i = n - 1; i >= 0; --i)
      put((v >> i) & 1);
    return *this;
  }
  BitWriter& flag(bool b) { return u(1, b ? 1 : 0); }
  BitWriter& ue(uint64_t v) {
    uint64_t x = v + 1;
    int len = 0;
    while ((x >> len) > 1)
      ++len;
    u(len, 0);
    return u(len + 1, x);
  }
  BitWriter& se(int64_t v) {
    return ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v));
  }
  // rbsp_trailing_bits
  BitWriter& trailing() {
    put(1);
    while (bits_ % 8)
      put(0);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  size_t bit_count() const { return bits_; }

 private:
  void put(uint64_t b) {
    if (bits_ % 8 == 0)
      bytes_.push_back(0);
    if (b)
      bytes_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
  std::vector<uint8_t> bytes_;
  size_t bits_ = 0;
};

// Inserts emulation-prevention bytes and prefixes a 4-byte start code and the header byte.
inline std::vector<uint8_t> annexb_nal(uint8_t header, const std::vector<uint8_t>& rbsp) {
  std::vector<uint8_t> out = {0, 0, 0, 1, header};
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

}  // namespace codec_test
