// Helpers of the kernel tests: seeded generators, aligned buffers and the kernel levels the
// running processor allows.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel_tables.h"

namespace h265_codec::testing {

class Rng {
 public:
  explicit Rng(uint64_t seed) : s_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    s_ ^= s_ << 13;
    s_ ^= s_ >> 7;
    s_ ^= s_ << 17;
    return static_cast<uint32_t>(s_ >> 11);
  }
  int Range(int lo, int hi) {  // inclusive
    return lo + static_cast<int>(Next() % static_cast<uint32_t>(hi - lo + 1));
  }

 private:
  uint64_t s_;
};

// A byte buffer whose data() is 64-byte aligned, with guard space before and after.
class Buffer {
 public:
  explicit Buffer(size_t bytes, size_t guard = 256) : size_(bytes) {
    raw_.assign(bytes + 2 * guard + 64, 0xA5);
    uintptr_t p = reinterpret_cast<uintptr_t>(raw_.data()) + guard;
    offset_ = ((p + 63) & ~uintptr_t{63}) - reinterpret_cast<uintptr_t>(raw_.data());
  }
  uint8_t* data() { return raw_.data() + offset_; }
  int16_t* shorts() { return reinterpret_cast<int16_t*>(data()); }
  int32_t* ints() { return reinterpret_cast<int32_t*>(data()); }
  // Everything, guards included, so that stray writes show up in a comparison.
  const std::vector<uint8_t>& all() const { return raw_; }
  void Fill(uint8_t v) { std::memset(raw_.data(), v, raw_.size()); }
  size_t size() const { return size_; }

 private:
  size_t size_, offset_ = 0;
  std::vector<uint8_t> raw_;
};

inline CpuFeatures PortableFeatures() {
  CpuFeatures f;
  return f;
}

// The processor's features capped at each level it allows; the first entry is the portable
// level. A process capped by H265ENC_CPU (CTest runs the kernel tests once per level) checks only
// its own level beside the portable one, since the other runs check the levels below it.
inline std::vector<CpuFeatures> AllowedLevels() {
  InitEncoderKernels();
  CpuFeatures detected;
  DetectCpuFeatures(&detected);
  const CpuLevel top = CpuLevelOf(ActiveCpuFeatures());
  const char* cap = std::getenv("H265ENC_CPU");
  const bool capped = cap && *cap;
  std::vector<CpuFeatures> out;
  for (int l = 0; l <= static_cast<int>(top); ++l) {
    if (capped && l != 0 && l != static_cast<int>(top))
      continue;
    CpuFeatures f = detected;
    CapCpuFeatures(&f, static_cast<CpuLevel>(l));
    out.push_back(f);
  }
  return out;
}

inline const char* LevelName(const CpuFeatures& f) {
  static const char* kNames[] = {"none", "sse2", "ssse3", "sse41"};
  return kNames[static_cast<int>(CpuLevelOf(f))];
}

}  // namespace h265_codec::testing
