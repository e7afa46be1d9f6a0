// Distortion kernels, reference loading and the kernel table fill rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "intra_ref.h"
#include "kernel_test_util.h"
#include "sao_kernels.h"

namespace h265_codec {
namespace {

using testing::Rng;

TEST(Distortion, SadCountsOnlyWholeRowGroups) {
  InitEncoderKernels();
  alignas(16) uint8_t a[64 * 64], b[64 * 64];
  Rng rng(21);
  for (int i = 0; i < 64 * 64; ++i)
    a[i] = static_cast<uint8_t>(rng.Next()), b[i] = static_cast<uint8_t>(rng.Next());
  auto plainSad = [&](int w, int rows) {
    uint32_t s = 0;
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < w; ++x)
        s += static_cast<uint32_t>(std::abs(a[y * 64 + x] - b[y * 64 + x]));
    return s;
  };
  struct Case {
    int idx, rows, countedRows;
  } const kCases[] = {{2, 3, 0}, {0, 3, 0},   {1, 7, 4}, {2, 16, 16}, {3, 1, 0},
                      {3, 3, 2}, {3, 32, 32}, {4, 1, 1}, {4, 64, 64}};
  for (const Case& c : kCases)
    EXPECT_EQ(g_SadFunction[c.idx](a, b, 64, 64, c.rows), plainSad(4 << c.idx, c.countedRows))
        << "width " << (4 << c.idx) << " rows " << c.rows;
}

TEST(Distortion, CrossSadIsSixteenTimesTheShiftedSads) {
  InitEncoderKernels();
  constexpr int kS = 96;
  alignas(16) uint8_t plane[kS * 80];
  Rng rng(22);
  for (auto& p : plane)
    p = static_cast<uint8_t>(rng.Next());
  const uint8_t* cur = plane + 8 * kS + 16;
  for (int i = 0; i < 5; ++i) {
    const int w = 4 << i;
    for (int rows : {1, 2, 8, 32}) {
      uint32_t out[4];
      g_SadCrossFunction[i](cur, cur, kS, kS, rows, out);
      const int counted = rows & ~1;
      const int shifts[4] = {-kS, kS, -1, 1};
      for (int k = 0; k < 4; ++k) {
        uint32_t s = 0;
        for (int y = 0; y < counted; ++y)
          for (int x = 0; x < w; ++x)
            s += static_cast<uint32_t>(std::abs(cur[y * kS + x] - cur[y * kS + x + shifts[k]]));
        EXPECT_EQ(out[k], 16 * s) << "w" << w << " rows" << rows << " dir" << k;
      }
    }
  }
}

TEST(Distortion, SseOfExtremes) {
  InitEncoderKernels();
  alignas(16) uint8_t zero[64 * 64] = {}, full[64 * 64];
  std::memset(full, 255, sizeof(full));
  for (int i = 0; i < 5; ++i) {
    const uint32_t n = 4u << i;
    EXPECT_EQ(g_SseFunction[i](zero, full, 64, 64), n * n * 255u * 255u);
    EXPECT_EQ(g_SseFunction[i](full, full, 64, 64), 0u);
  }
}

TEST(IntraReference, SubstitutionOfMissingSegments) {
  constexpr int N = 8;
  uint8_t above[2 * N], left[2 * N * 3];
  for (int i = 0; i < 2 * N; ++i) {
    above[i] = static_cast<uint8_t>(10 + i);
    left[i * 3] = static_cast<uint8_t>(100 + i);
  }
  const uint8_t corner = 77;
  struct Case {
    int mask, ar, bl;
    // expected: corner, above[0], above[2N-1], left[0], left[2N-1]
    int c, a0, aEnd, l0, lEnd;
  } const kCases[] = {
      {0, 0, 0, 128, 128, 128, 128, 128},
      {kAvailLeft, 0, 0, 100, 100, 100, 100, 107},
      {kAvailLeft | kAvailBelowLeft, 0, 4, 100, 100, 100, 100, 111},
      {kAvailAbove, 0, 0, 10, 10, 17, 10, 10},
      {kAvailAbove | kAvailAboveRight, 8, 0, 10, 10, 25, 10, 10},
      {kAvailAbove | kAvailLeft, 0, 0, 77, 10, 17, 100, 107},
      {15, 8, 8, 77, 10, 25, 100, 115},
      {15, 4, 0, 77, 10, 21, 100, 107},
  };
  for (const Case& c : kCases) {
    uint8_t arr[4 * N + 1];
    uint8_t* ref = arr + 2 * N;
    IntraPredLoadRefY(c.mask, above, left, 3, corner, ref, N, c.ar, c.bl);
    EXPECT_EQ(ref[0], c.c) << c.mask;
    EXPECT_EQ(ref[1], c.a0) << c.mask;
    EXPECT_EQ(ref[2 * N], c.aEnd) << c.mask;
    EXPECT_EQ(ref[-1], c.l0) << c.mask;
    EXPECT_EQ(ref[-2 * N], c.lEnd) << c.mask;
  }
  for (int mask : {1, 5, 8, 9, 10, 11, 13})
    EXPECT_EQ(g_IntraPredLoadRefFunction[mask], nullptr) << mask;
}

TEST(IntraReferenceDeathTest, ImpossibleMaskStops) {
  uint8_t arr[33] = {};
  uint8_t line[16] = {};
  EXPECT_DEATH(IntraPredLoadRefY(8, line, line, 1, 0, arr + 16, 8, 8, 0),
               "g_IntraPredLoadRefFunction\\[iFunctionIdx\\] != NULL");
}

TEST(CpuLevels, ParseAndCap) {
  struct Case {
    const char* text;
    bool ok;
    CpuLevel level;
  } const kCases[] = {{"none", true, CpuLevel::kNone},   {"sse2", true, CpuLevel::kSse2},
                      {"ssse3", true, CpuLevel::kSsse3}, {"sse41", true, CpuLevel::kSse41},
                      {"", false, CpuLevel::kNone},      {"SSE2", false, CpuLevel::kNone},
                      {"avx2", false, CpuLevel::kNone},  {"sse4", false, CpuLevel::kNone},
                      {"sse2 ", false, CpuLevel::kNone}, {nullptr, false, CpuLevel::kNone}};
  for (const Case& c : kCases) {
    CpuLevel l = CpuLevel::kSse41;
    EXPECT_EQ(ParseCpuLevel(c.text, &l), c.ok) << (c.text ? c.text : "null");
    if (c.ok) {
      EXPECT_EQ(l, c.level) << c.text;
    }
  }
  CpuFeatures f;
  f.sse2 = f.ssse3 = f.sse41 = f.avx2 = 1;
  CapCpuFeatures(&f, CpuLevel::kSse2);
  EXPECT_EQ(f.sse2, 1);
  EXPECT_EQ(f.ssse3, 0);
  EXPECT_EQ(f.sse41, 0);
  EXPECT_EQ(f.avx2, 1);  // only the three selecting flags are capped
}

TEST(CpuLevels, ProcessCapComesFromTheEnvironment) {
  // The process runs at min(H265ENC_CPU, what the processor reports), from several threads at
  // once, filled exactly once.
  std::thread t[4];
  for (auto& th : t)
    th = std::thread([] { InitEncoderKernels(); });
  for (auto& th : t)
    th.join();
  CpuFeatures detected;
  DetectCpuFeatures(&detected);
  CpuLevel expect = CpuLevelOf(detected);
  CpuLevel cap;
  if (ParseCpuLevel(std::getenv("H265ENC_CPU"), &cap) && cap < expect)
    expect = cap;
  EXPECT_EQ(CpuLevelOf(ActiveCpuFeatures()), expect);
  EXPECT_GE(detected.logicalProcessors, 1);
}

// Snapshot of the tables whose fill rules the cases below name.
struct Snapshot {
  InvTransformFunc inv[5];
  FwdTransformFunc fwd[5];
  InterpFunc interp[kInterpCount];
  DeQuantFunc deq[4];
  QuantFunc quant[4];
  SseFunc sse[5];
  ZeroBlockFunc zero[5];
  ResidualFunc res[5];
  CopyBlockFunc block[5];
  CopyRowsFunc rows[7];
  IntraPredFunc intra[4][kIntraModes], intra2[4][kIntraModes];
  void Take() {
    std::memcpy(inv, g_InvTransformFunction, sizeof(inv));
    std::memcpy(fwd, g_FwdTransformFunction, sizeof(fwd));
    std::memcpy(interp, g_InterpFunction, sizeof(interp));
    std::memcpy(deq, g_DeQuantFunction, sizeof(deq));
    std::memcpy(quant, g_QuantFunction, sizeof(quant));
    std::memcpy(sse, g_SseFunction, sizeof(sse));
    std::memcpy(zero, g_ZeroBlockFunction, sizeof(zero));
    std::memcpy(res, g_ResidualFunction, sizeof(res));
    std::memcpy(block, g_CopyBlockFunction, sizeof(block));
    std::memcpy(rows, g_CopyRowsFunction, sizeof(rows));
    std::memcpy(intra, g_IntraPredFunction, sizeof(intra));
    std::memcpy(intra2, g_IntraPredFunction2, sizeof(intra2));
  }
};

TEST(KernelFill, FormsChosenByFlag) {
  Snapshot portable, sse2Only, all, twice;
  FillKernelTablesForLevel(testing::PortableFeatures());
  portable.Take();
  CpuFeatures f;
  f.sse2 = 1;
  FillKernelTablesForLevel(f);
  sse2Only.Take();
  f.ssse3 = f.sse41 = 1;
  FillKernelTablesForLevel(f);
  all.Take();
  FillKernelTablesForLevel(f);
  twice.Take();
  EXPECT_EQ(0, std::memcmp(&all, &twice, sizeof(all))) << "a second fill changes nothing";

  // SSE2 without SSSE3: vector forward transforms and inverse 4x4 DST, 4x4 DCT and 8x8;
  // portable inverse 16x16/32x32, interpolation and de-quantisation, and the portable
  // quantisation, SSE and zero-block forms where the slot would otherwise be empty.
  for (int i = 0; i < 5; ++i)
    EXPECT_NE(sse2Only.fwd[i], portable.fwd[i]) << i;
  for (int i = 0; i < 3; ++i)
    EXPECT_NE(sse2Only.inv[i], portable.inv[i]) << i;
  EXPECT_EQ(sse2Only.inv[3], portable.inv[3]);
  EXPECT_EQ(sse2Only.inv[4], portable.inv[4]);
  EXPECT_EQ(0, std::memcmp(sse2Only.interp, portable.interp, sizeof(portable.interp)));
  EXPECT_EQ(0, std::memcmp(sse2Only.deq, portable.deq, sizeof(portable.deq)));
  EXPECT_EQ(0, std::memcmp(sse2Only.quant, portable.quant, sizeof(portable.quant)));
  EXPECT_EQ(0, std::memcmp(sse2Only.sse, portable.sse, sizeof(portable.sse)));
  EXPECT_EQ(0, std::memcmp(sse2Only.zero, portable.zero, sizeof(portable.zero)));
  EXPECT_EQ(0, std::memcmp(sse2Only.intra, portable.intra, sizeof(portable.intra)));
  // SSSE3 replaces the inverse 16x16/32x32, interpolation, de-quantisation, quantisation, SSE
  // and the zero-block tests, whose 8x8 and 16x16 entries share one form.
  EXPECT_NE(all.inv[3], sse2Only.inv[3]);
  EXPECT_NE(all.inv[4], sse2Only.inv[4]);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(all.fwd[i], sse2Only.fwd[i]) << i;
    EXPECT_NE(all.zero[i], portable.zero[i]) << i;
    EXPECT_NE(all.sse[i], portable.sse[i]) << i;
  }
  EXPECT_EQ(all.zero[1], all.zero[2]);
  for (int i = 0; i < kInterpCount; ++i)
    EXPECT_NE(all.interp[i], portable.interp[i]) << i;
  for (int i = 0; i < 4; ++i) {
    EXPECT_NE(all.deq[i], portable.deq[i]) << i;
    EXPECT_NE(all.quant[i], portable.quant[i]) << i;
  }
  // Slots that keep one form on every processor.
  for (const Snapshot* s : {&sse2Only, &all}) {
    EXPECT_EQ(s->res[0], portable.res[0]);
    EXPECT_EQ(s->block[0], portable.block[0]);
    EXPECT_EQ(s->block[1], portable.block[1]);
    EXPECT_EQ(s->rows[1], portable.rows[1]);
    EXPECT_EQ(s->rows[2], portable.rows[2]);
    EXPECT_EQ(s->rows[0], nullptr);
  }
  EXPECT_NE(sse2Only.res[1], portable.res[1]);
  EXPECT_NE(sse2Only.block[2], portable.block[2]);
  InitEncoderKernels();
  FillKernelTablesForLevel(ActiveCpuFeatures());
}

// The SAO forms follow their two flags independently.
TEST(KernelFill, SaoFlagsActIndependently) {
  struct Sao {
    SaoBandFunc band;
    SaoEdgeFunc hor, noLeft;
    SaoEdgeSavedLeftFunc savedLeft;
    SaoEdgeVerFunc ver;
    SaoStatFunc stat;
    void Take() {
      band = g_SaoBandFunction[3];
      hor = g_SaoEdgeHorFunction[3];
      noLeft = g_SaoEdgeHorNoLeftFunction[3];
      savedLeft = g_SaoEdgeHorSavedLeftFunction[3];
      ver = g_SaoEdgeVerFunction[3];
      stat = g_SaoStatFunction[0];
    }
  } portable, ssse3Only, sse41Only;
  FillKernelTablesForLevel(testing::PortableFeatures());
  portable.Take();
  CpuFeatures f;
  f.sse2 = f.ssse3 = 1;
  FillKernelTablesForLevel(f);
  ssse3Only.Take();
  f.ssse3 = 0;
  f.sse41 = 1;
  FillKernelTablesForLevel(f);
  sse41Only.Take();
  EXPECT_EQ(g_SaoBandFunction[0], nullptr);  // no 8-wide strip exists
  EXPECT_NE(ssse3Only.band, portable.band);
  EXPECT_NE(ssse3Only.hor, portable.hor);
  EXPECT_NE(ssse3Only.ver, portable.ver);
  EXPECT_EQ(ssse3Only.noLeft, portable.noLeft);
  EXPECT_EQ(ssse3Only.savedLeft, portable.savedLeft);
  EXPECT_EQ(ssse3Only.stat, portable.stat);
  EXPECT_EQ(sse41Only.band, portable.band);
  EXPECT_EQ(sse41Only.hor, portable.hor);
  EXPECT_EQ(sse41Only.ver, portable.ver);
  EXPECT_NE(sse41Only.noLeft, portable.noLeft);
  EXPECT_NE(sse41Only.savedLeft, portable.savedLeft);
  EXPECT_NE(sse41Only.stat, portable.stat);
  InitEncoderKernels();
  FillKernelTablesForLevel(ActiveCpuFeatures());
}

}  // namespace
}  // namespace h265_codec
