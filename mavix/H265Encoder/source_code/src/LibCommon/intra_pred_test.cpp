// Intra prediction against the standard's sample equations, and the listed corner cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel_test_util.h"

namespace h265_codec {
namespace {

using testing::AllowedLevels;
using testing::LevelName;
using testing::Rng;

// The standard's prediction of one block, written from its equations with p[x][y] naming.
class StandardIntra {
 public:
  StandardIntra(const uint8_t* ref, int n) : ref_(ref), n_(n) {}
  int P(int x, int y) const {  // x == -1: left column / corner; y == -1: above row
    return y == -1 ? ref_[1 + x] : ref_[-1 - y];
  }
  void Predict(int mode, bool lumaFilters, uint8_t* out) const {
    const int n = n_;
    int log2n = 0;
    while ((1 << log2n) < n)
      ++log2n;
    auto at = [&](int x, int y) -> uint8_t& { return out[y * n + x]; };
    if (mode == 0) {
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          at(x, y) = static_cast<uint8_t>(((n - 1 - x) * P(-1, y) + (x + 1) * P(n, -1) +
                                           (n - 1 - y) * P(x, -1) + (y + 1) * P(-1, n) + n) >>
                                          (log2n + 1));
      return;
    }
    if (mode == 1) {
      int sum = n;
      for (int i = 0; i < n; ++i)
        sum += P(i, -1) + P(-1, i);
      const int dc = sum >> (log2n + 1);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
          at(x, y) = static_cast<uint8_t>(dc);
      if (lumaFilters && n < 32) {
        at(0, 0) = static_cast<uint8_t>((P(-1, 0) + 2 * dc + P(0, -1) + 2) >> 2);
        for (int x = 1; x < n; ++x)
          at(x, 0) = static_cast<uint8_t>((P(x, -1) + 3 * dc + 2) >> 2);
        for (int y = 1; y < n; ++y)
          at(0, y) = static_cast<uint8_t>((P(-1, y) + 3 * dc + 2) >> 2);
      }
      return;
    }
    static const int kAngle[35] = {0,  0,  32,  26,  21,  17,  13,  9,   5,   2,   0,   -2,
                                   -5, -9, -13, -17, -21, -26, -32, -26, -21, -17, -13, -9,
                                   -5, -2, 0,   2,   5,   9,   13,  17,  21,  26,  32};
    static const int kInvAngle[35] = {0,    0,    0,     0,     0,    0,    0,     0,    0,
                                      0,    0,    -4096, -1638, -910, -630, -482,  -390, -315,
                                      -256, -315, -390,  -482,  -630, -910, -1638, -4096};
    const int angle = kAngle[mode];
    const bool vertical = mode >= 18;
    // main(k) for k = -n..2n; side(i) reads along the main direction, other(i) across it.
    int mainRef[3 * 64 + 1];
    int* m = mainRef + 64;
    auto side = [&](int i) { return vertical ? P(-1 + i, -1) : P(-1, -1 + i); };
    auto other = [&](int i) { return vertical ? P(-1, -1 + i) : P(-1 + i, -1); };
    for (int k = 0; k <= n; ++k)
      m[k] = side(k);
    if (angle < 0) {
      if (((n * angle) >> 5) < -1)
        for (int k = (n * angle) >> 5; k <= -1; ++k)
          m[k] = other((k * kInvAngle[mode] + 128) >> 8);
    } else {
      for (int k = n + 1; k <= 2 * n; ++k)
        m[k] = side(k);
    }
    for (int a = 0; a < n; ++a) {    // a: y for vertical modes, x for horizontal ones
      for (int b = 0; b < n; ++b) {  // b: the other coordinate
        const int idx = ((a + 1) * angle) >> 5;
        const int fact = ((a + 1) * angle) & 31;
        int v = fact ? ((32 - fact) * m[b + idx + 1] + fact * m[b + idx + 2] + 16) >> 5
                     : m[b + idx + 1];
        if (vertical)
          at(b, a) = static_cast<uint8_t>(v);
        else
          at(a, b) = static_cast<uint8_t>(v);
      }
    }
    auto clip = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); };
    if (lumaFilters && n < 32) {
      if (mode == 26)
        for (int y = 0; y < n; ++y)
          at(0, y) = clip(P(0, -1) + ((P(-1, y) - P(-1, -1)) >> 1));
      if (mode == 10)
        for (int x = 0; x < n; ++x)
          at(x, 0) = clip(P(-1, 0) + ((P(x, -1) - P(-1, -1)) >> 1));
    }
  }

 private:
  const uint8_t* ref_;
  int n_;
};

struct RefArray {
  alignas(16) uint8_t buf[512];
  uint8_t* corner = buf + 256;
  void Random(Rng& rng) {
    for (auto& b : buf)
      b = static_cast<uint8_t>(rng.Next());
  }
};

TEST(IntraPred, EveryEntryMatchesTheStandard) {
  RefArray ref;
  alignas(16) uint8_t out[64 * 32];
  uint8_t expect[32 * 32];
  for (const CpuFeatures& level : AllowedLevels()) {
    FillKernelTablesForLevel(level);
    Rng rng(31);
    for (int iter = 0; iter < 12; ++iter) {
      ref.Random(rng);
      if (iter == 1)
        std::memset(ref.buf, 255, sizeof(ref.buf));
      if (iter == 2)
        for (int k = 0; k < 512; ++k)
          ref.buf[k] = (k & 1) ? 255 : 0;
      for (int s = 0; s < 4; ++s) {
        const int n = 4 << s;
        StandardIntra std(ref.corner, n);
        for (int mode = 0; mode < 35; ++mode) {
          for (int set = 0; set < 2; ++set) {
            const bool luma = set == 0;
            std.Predict(mode, luma, expect);
            const int stride = luma ? 64 : n;  // a block's own width is a valid stride
            (luma ? g_IntraPredFunction : g_IntraPredFunction2)[s][mode](out, stride, ref.corner,
                                                                         mode, s + 2, luma);
            for (int y = 0; y < n; ++y)
              for (int x = 0; x < n; ++x)
                ASSERT_EQ(out[y * stride + x], expect[y * n + x])
                    << LevelName(level) << (luma ? " luma" : " chroma") << " size " << n << " mode "
                    << mode << " at " << x << "," << y;
          }
        }
      }
    }
  }
}

// Runs one entry into a block surrounded by a sentinel and returns the block.
std::string RunEntry(int set, int s, int mode, const uint8_t* corner, bool filter) {
  alignas(16) uint8_t out[64 * 34];
  std::memset(out, 0xEE, sizeof(out));
  const int stride = 64;
  (set == 0 ? g_IntraPredFunction : g_IntraPredFunction2)[s][mode](out + stride, stride, corner,
                                                                   mode, s + 2, filter);
  return std::string(reinterpret_cast<char*>(out), sizeof(out));
}

TEST(IntraPred, ListedCases) {
  for (const CpuFeatures& level : AllowedLevels()) {
    FillKernelTablesForLevel(level);
    SCOPED_TRACE(LevelName(level));
    RefArray ref;
    Rng rng(32);
    // A flat array gives a flat block everywhere, and nothing outside the block is written.
    std::memset(ref.buf, 77, sizeof(ref.buf));
    for (int s = 0; s < 4; ++s)
      for (int mode = 0; mode < 35; ++mode)
        for (int set = 0; set < 2; ++set) {
          const std::string got = RunEntry(set, s, mode, ref.corner, set == 0);
          const int n = 4 << s;
          for (int i = 0; i < 64 * 34; ++i) {
            const int y = i / 64 - 1, x = i % 64;
            const bool inside = y >= 0 && y < n && x < n;
            ASSERT_EQ(static_cast<uint8_t>(got[i]), inside ? 77 : 0xEE)
                << "size " << n << " mode " << mode << " set " << set;
          }
        }
    // Planar at size 32 with every sample 255.
    std::memset(ref.buf, 255, sizeof(ref.buf));
    alignas(16) uint8_t out[32 * 32];
    g_IntraPredFunction[3][0](out, 32, ref.corner, 0, 5, true);
    for (uint8_t v : out)
      ASSERT_EQ(v, 255);

    // DC at size 4: above 0, left 1 gives 1.
    std::memset(ref.buf, 0, sizeof(ref.buf));
    for (int i = 1; i <= 4; ++i)
      ref.corner[-i] = 1;
    g_IntraPredFunction2[0][1](out, 4, ref.corner, 1, 2, false);
    for (int i = 0; i < 16; ++i)
      EXPECT_EQ(out[i], 1);

    // Horizontal with the edge filter clips both ways.
    struct Clip {
      int left0, above, corner, expect;
    } const kClips[] = {{250, 255, 0, 255}, {2, 0, 255, 0}};
    for (const Clip& c : kClips) {
      std::memset(ref.buf, c.above, sizeof(ref.buf));
      ref.corner[0] = static_cast<uint8_t>(c.corner);
      ref.corner[-1] = static_cast<uint8_t>(c.left0);
      g_IntraPredFunction[1][10](out, 8, ref.corner, 10, 3, true);
      for (int x = 0; x < 8; ++x)
        EXPECT_EQ(out[x], c.expect);
    }

    // Mode 18 at size 4: the last row is p[-1][2], p[-1][1], p[-1][0], corner.
    for (int k = -8; k <= 8; ++k)
      ref.corner[k] = static_cast<uint8_t>(100 + k);
    g_IntraPredFunction[0][18](out, 4, ref.corner, 18, 2, true);
    EXPECT_EQ(out[12], 97);
    EXPECT_EQ(out[13], 98);
    EXPECT_EQ(out[14], 99);
    EXPECT_EQ(out[15], 100);

    // Single samples and the outputs that read them (empty range: the sample changes nothing).
    struct Probe {
      int set, s, mode, refIndex, x0, x1, y0, y1;
    } const kProbes[] = {
        {0, 0, 34, 8, 3, 3, 3, 3},  // mode 34 reads p[7][-1] for its bottom-right sample only
        {0, 0, 2, -8, 3, 3, 3, 3},  // mode 2 reads p[-1][7]
        // Mode 25 at 32 projects one sample, p[-1][15]; the last row reads it alone, the rows
        // from 16 on blend it into their first sample.
        {0, 3, 25, -16, 0, 0, 16, 31},
        {0, 3, 11, 16, 16, 31, 0, 0},  // mode 11 at 32 likewise takes p[15][-1]
        {0, 2, 25, -8, 0, -1, 0, -1},  // no projection at 16 and below
        {1, 1, 25, -4, 0, -1, 0, -1},
        {0, 0, 11, 3, 0, -1, 0, -1},
    };
    for (const Probe& p : kProbes) {
      ref.Random(rng);
      const std::string a = RunEntry(p.set, p.s, p.mode, ref.corner, p.set == 0);
      ref.corner[p.refIndex] ^= 0x80;
      const std::string b = RunEntry(p.set, p.s, p.mode, ref.corner, p.set == 0);
      for (int i = 0; i < 64 * 34; ++i) {
        const int y = i / 64 - 1, x = i % 64;
        const bool expectChange = x >= p.x0 && x <= p.x1 && y >= p.y0 && y <= p.y1;
        EXPECT_EQ(a[i] != b[i], expectChange)
            << "mode " << p.mode << " ref " << p.refIndex << " at " << x << "," << y;
      }
    }

    // DC, horizontal and vertical never filter at size 32; the chroma set with the switch off
    // never filters below it.
    ref.Random(rng);
    for (int mode : {1, 10, 26}) {
      EXPECT_EQ(RunEntry(0, 3, mode, ref.corner, true), RunEntry(1, 3, mode, ref.corner, false))
          << mode;
      EXPECT_NE(RunEntry(0, 1, mode, ref.corner, true), RunEntry(1, 1, mode, ref.corner, false))
          << mode;
    }

    // The vector forms fix the luma/chroma difference by table: the luma DC form filters
    // without the switch and the chroma form never filters.
    if (level.ssse3) {
      for (int mode : {1, 10, 26}) {
        FillKernelTablesForLevel(testing::PortableFeatures());
        const std::string filtered = RunEntry(0, 1, mode, ref.corner, true);
        const std::string plain = RunEntry(0, 1, mode, ref.corner, false);
        FillKernelTablesForLevel(level);
        EXPECT_EQ(RunEntry(0, 1, mode, ref.corner, false), filtered) << mode;
        EXPECT_EQ(RunEntry(1, 1, mode, ref.corner, true), plain) << mode;
      }
    }

    // Samples just outside the 4N + 1 window never change the output.
    for (int s = 0; s < 4; ++s) {
      const int n = 4 << s;
      for (int mode = 0; mode < 35; ++mode)
        for (int set = 0; set < 2; ++set) {
          ref.Random(rng);
          const std::string a = RunEntry(set, s, mode, ref.corner, set == 0);
          ref.corner[-2 * n - 1] ^= 0xFF;
          for (int k = 2 * n + 1; k <= 2 * n + 8; ++k)
            ref.corner[k] ^= 0xFF;
          EXPECT_EQ(a, RunEntry(set, s, mode, ref.corner, set == 0)) << n << " mode " << mode;
        }
    }
  }
}

}  // namespace
}  // namespace h265_codec
