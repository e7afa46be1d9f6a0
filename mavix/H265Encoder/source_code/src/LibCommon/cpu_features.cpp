// Processor-feature detection and the kernel level cap.
#include <cpuid.h>

#include <cstring>

#include "kernel_tables.h"

namespace h265_codec {

namespace {
inline uint8_t Bit(uint32_t reg, int bit) {
  return static_cast<uint8_t>((reg >> bit) & 1u);
}
}  // namespace

CpuFeatures* DetectCpuFeatures(CpuFeatures* f) {
  *f = CpuFeatures();
  unsigned a = 0, b = 0, c = 0, d = 0;
  __cpuid(0, a, b, c, d);
  const unsigned maxBasic = a;
  if (maxBasic >= 1) {
    __cpuid(1, a, b, c, d);
    int logical = static_cast<int>((b >> 16) & 0xff);
    f->logicalProcessors = logical > 0 ? logical : 1;
    f->mmx = Bit(d, 23);
    f->fpu = Bit(d, 0);
    f->htt = Bit(d, 28);
    f->cmov = Bit(d, 15);
    f->sse = Bit(d, 25);
    f->sse2 = Bit(d, 26);
    f->sse3 = Bit(c, 0);
    f->ssse3 = Bit(c, 9);
    f->sse41 = Bit(c, 19);
    f->sse42 = Bit(c, 20);
    f->aes = Bit(c, 25);
    f->avx = Bit(c, 28);
    f->fma = Bit(c, 12);
  }
  if (maxBasic > 6) {
    __cpuid_count(7, 0, a, b, c, d);
    f->sha = Bit(b, 29);
    f->avx2 = Bit(b, 5);
    f->avx512f = Bit(b, 16);
    f->avx512pf = Bit(b, 26);
    f->avx512er = Bit(b, 27);
    f->avx512cd = Bit(b, 28);
  }
  __cpuid(0x80000000u, a, b, c, d);
  const unsigned maxExt = a;
  if (maxExt > 0x80000000u) {
    __cpuid(0x80000001u, a, b, c, d);
    f->sse4a = Bit(c, 6);
    f->xop = Bit(c, 11);
    f->fma4 = Bit(c, 16);
  }
  if (maxExt > 0x80000005u) {
    __cpuid(0x80000006u, a, b, c, d);
    f->cacheLineSize = static_cast<int32_t>(c & 0xff);
  }
  return f;
}

void CapCpuFeatures(CpuFeatures* f, CpuLevel cap) {
  if (cap < CpuLevel::kSse2)
    f->sse2 = 0;
  if (cap < CpuLevel::kSsse3)
    f->ssse3 = 0;
  if (cap < CpuLevel::kSse41)
    f->sse41 = 0;
}

bool ParseCpuLevel(const char* text, CpuLevel* level) {
  static const struct {
    const char* name;
    CpuLevel level;
  } kNames[] = {{"none", CpuLevel::kNone},
                {"sse2", CpuLevel::kSse2},
                {"ssse3", CpuLevel::kSsse3},
                {"sse41", CpuLevel::kSse41}};
  if (!text)
    return false;
  for (const auto& n : kNames) {
    if (std::strcmp(text, n.name) == 0) {
      *level = n.level;
      return true;
    }
  }
  return false;
}

CpuLevel CpuLevelOf(const CpuFeatures& f) {
  // A level counts only when every level below it is present as well.
  if (!f.sse2)
    return CpuLevel::kNone;
  if (!f.ssse3)
    return CpuLevel::kSse2;
  if (!f.sse41)
    return CpuLevel::kSsse3;
  return CpuLevel::kSse41;
}

}  // namespace h265_codec
