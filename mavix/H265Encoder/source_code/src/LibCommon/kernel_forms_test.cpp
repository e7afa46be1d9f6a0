// Every slot of every kernel table, at every level the processor allows, gives exactly the
// result of its portable form: seeded random blocks, extreme blocks and reference pointers at
// every alignment.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "intra_pred.h"
#include "kernel_test_util.h"
#include "sao_kernels.h"
#include "transform.h"

namespace h265_codec {
namespace {

using testing::AllowedLevels;
using testing::Buffer;
using testing::LevelName;
using testing::PortableFeatures;
using testing::Rng;

enum Pattern { kRandom, kZero, kMax, kChecker, kStepH, kStepV, kPatternCount };
const char* const kPatternNames[] = {"random", "zero", "max", "checker", "stepH", "stepV"};

uint8_t PatternPel(Pattern p, Rng& rng, int x, int y) {
  switch (p) {
    case kRandom:
      return static_cast<uint8_t>(rng.Next());
    case kZero:
      return 0;
    case kMax:
      return 255;
    case kChecker:
      return ((x + y) & 1) ? 255 : 0;
    case kStepH:
      return (x % 8) < 4 ? 0 : 255;
    case kStepV:
      return (y % 8) < 4 ? 0 : 255;
    default:
      return 0;
  }
}

// A picture-like plane with room around it for filter taps and displaced references.
struct Plane {
  static constexpr int kStride = 192;
  static constexpr int kRows = 176;
  static constexpr int kMargin = 16;  // rows and columns before the origin
  Buffer buf{kStride * kRows};
  uint8_t* origin() { return buf.data() + kMargin * kStride + kMargin; }
  void Fill(Pattern p, Rng& rng) {
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kStride; ++x)
        buf.data()[y * kStride + x] = PatternPel(p, rng, x, y);
  }
};

// Runs one call with the portable tables and with the level's tables and compares every
// output byte (guards included) and the returned value.
class FormCompare {
 public:
  explicit FormCompare(const CpuFeatures& level) : level_(level) {}

  void Expect(const std::string& what, Buffer& out, const std::function<int64_t()>& call) {
    FillKernelTablesForLevel(PortableFeatures());
    out.Fill(0x5A);
    const int64_t r0 = call();
    const std::vector<uint8_t> a = out.all();
    FillKernelTablesForLevel(level_);
    out.Fill(0x5A);
    const int64_t r1 = call();
    ++checks_;
    if (r0 != r1 || a != out.all()) {
      ++failures_;
      if (failures_ <= 20)
        ADD_FAILURE() << LevelName(level_) << ": " << what << " differs (result " << r0 << " vs "
                      << r1 << ")";
    }
  }
  int checks() const { return checks_; }

 private:
  CpuFeatures level_;
  int checks_ = 0;
  int failures_ = 0;
};

// Alignments of the reference pointer that interpolation and motion search may see.
constexpr int kRefOffsets[] = {0, 1, 2, 3, 5, 7, 8, 13, 15};

TEST(KernelForms, NoSlotIsEmptyAtAnyLevel) {
  for (const CpuFeatures& level : AllowedLevels()) {
    FillKernelTablesForLevel(level);
    SCOPED_TRACE(LevelName(level));
    for (int i = 0; i < 4; ++i) {
      EXPECT_NE(g_QuantFunction[i], nullptr);
      EXPECT_NE(g_DeQuantFunction[i], nullptr);
      for (int m = 0; m < kIntraModes; ++m) {
        EXPECT_NE(g_IntraPredFunction[i][m], nullptr);
        EXPECT_NE(g_IntraPredFunction2[i][m], nullptr);
      }
    }
    for (int i = 0; i < 5; ++i) {
      EXPECT_NE(g_SadFunction[i], nullptr);
      EXPECT_NE(g_EstimateFunction[i], nullptr);
      EXPECT_NE(g_SadCrossFunction[i], nullptr);
      EXPECT_NE(g_SseFunction[i], nullptr);
      EXPECT_NE(g_ZeroBlockFunction[i], nullptr);
      EXPECT_NE(g_FwdTransformFunction[i], nullptr);
      EXPECT_NE(g_InvTransformFunction[i], nullptr);
      EXPECT_NE(g_ResidualFunction[i], nullptr);
      EXPECT_NE(g_CopyBlockFunction[i], nullptr);
      EXPECT_NE(g_CopyCoefFunction[i], nullptr);
      EXPECT_NE(g_CopyPelFunction[i], nullptr);
    }
    for (int i = 1; i <= 6; ++i)
      EXPECT_NE(g_CopyRowsFunction[i], nullptr);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NE(g_PelToShortFunction[i], nullptr);
      EXPECT_NE(g_AddAvgFunction[i], nullptr);
    }
    for (int i = 0; i < kInterpCount; ++i)
      EXPECT_NE(g_InterpFunction[i], nullptr);
    for (int i = 1; i < 4; ++i) {
      EXPECT_NE(g_SaoBandFunction[i], nullptr);
      EXPECT_NE(g_SaoEdgeHorFunction[i], nullptr);
      EXPECT_NE(g_SaoEdgeHorNoLeftFunction[i], nullptr);
      EXPECT_NE(g_SaoEdgeHorSavedLeftFunction[i], nullptr);
      EXPECT_NE(g_SaoEdgeVerFunction[i], nullptr);
    }
    EXPECT_NE(g_SaoStatFunction[0], nullptr);
    EXPECT_NE(g_SaoStatFunction[1], nullptr);
  }
}

TEST(KernelForms, DistortionMatchesPortable) {
  Plane cur, ref;
  Buffer out(64);
  for (const CpuFeatures& level : AllowedLevels()) {
    FormCompare cmp(level);
    Rng rng(1);
    for (int p = 0; p < kPatternCount; ++p) {
      cur.Fill(static_cast<Pattern>(p), rng);
      // The reference takes the inverse pattern for extremes, so the sums reach their maximum.
      ref.Fill(static_cast<Pattern>(p == kZero ? kMax : (p == kMax ? kZero : kRandom)), rng);
      for (int i = 0; i < 5; ++i) {
        const int w = 4 << i;
        for (int off : kRefOffsets) {
          const uint8_t* a = cur.origin();
          const uint8_t* b = ref.origin() + off;
          const int s = Plane::kStride;
          std::string tag = std::string(kPatternNames[p]) + " w" + std::to_string(w) + " off" +
                            std::to_string(off);
          for (int rows : {1, 2, 3, 4, 6, 8, 12, 16, 32, 64}) {
            cmp.Expect("SAD " + tag + " rows" + std::to_string(rows), out,
                       [&] { return g_SadFunction[i](a, b, s, s, rows); });
            cmp.Expect("estimate " + tag, out,
                       [&] { return g_EstimateFunction[i](a, b, s, s, rows); });
            cmp.Expect("cross SAD " + tag + " rows" + std::to_string(rows), out, [&] {
              g_SadCrossFunction[i](a, b, s, s, rows, reinterpret_cast<uint32_t*>(out.data()));
              return 0;
            });
          }
          cmp.Expect("SSE " + tag, out, [&] { return g_SseFunction[i](a, b, s, s); });
        }
      }
    }
    EXPECT_GT(cmp.checks(), 0);
  }
}

TEST(KernelForms, CopiesResidualsAndIntermediatesMatchPortable) {
  Plane src, pred;
  Buffer out(64 * 64 * 4 + 64);
  Buffer s0(80 * 64 * 2), s1(80 * 64 * 2);
  for (const CpuFeatures& level : AllowedLevels()) {
    FormCompare cmp(level);
    Rng rng(2);
    for (int p = 0; p < kPatternCount; ++p) {
      src.Fill(static_cast<Pattern>(p), rng);
      pred.Fill(p == kMax ? kZero : kRandom, rng);
      const int s = Plane::kStride;
      const std::string pn = kPatternNames[p];
      for (int i = 0; i < 5; ++i) {
        const int n = 4 << i;
        const std::string tag = pn + " n" + std::to_string(n);
        cmp.Expect("residual " + tag, out, [&] {
          g_ResidualFunction[i](out.shorts(), src.origin(), pred.origin(), s);
          return 0;
        });
        cmp.Expect("copy block " + tag, out, [&] {
          g_CopyBlockFunction[i](out.data(), src.origin(), 64, s);
          return 0;
        });
        cmp.Expect("copy pel " + tag, out, [&] {
          g_CopyPelFunction[i](out.data(), src.origin());
          return 0;
        });
        cmp.Expect("copy coef " + tag, out, [&] {
          g_CopyCoefFunction[i](out.shorts(), reinterpret_cast<const int16_t*>(src.origin()));
          return 0;
        });
      }
      // Row copies: the row counts the vector forms take (multiples of their step).
      const int kRowStep[7] = {0, 4, 2, 4, 8, 4, 2};
      for (int i = 1; i <= 6; ++i) {
        for (int rows = kRowStep[i]; rows <= 64; rows += kRowStep[i] * 3) {
          for (int off : kRefOffsets) {
            cmp.Expect("copy rows w" + std::to_string(1 << i) + " rows" + std::to_string(rows), out,
                       [&] {
                         g_CopyRowsFunction[i](out.data(), src.origin() + off, 64, s, rows);
                         return 0;
                       });
          }
        }
      }
      const int kConvStep[6] = {1, 4, 4, 4, 2, 1};
      const int kAvgStep[6] = {1, 4, 4, 2, 1, 1};
      for (int i = 0; i < 6; ++i) {
        const int w = 2 << i;
        for (int rows = 4; rows <= 64; rows += 12) {
          cmp.Expect("pel to short " + pn + " w" + std::to_string(w), out, [&] {
            g_PelToShortFunction[i](out.shorts(), src.origin(), 80, s, rows - rows % kConvStep[i]);
            return 0;
          });
        }
        // Intermediates in the range the filters produce, or extremes of it.
        for (int k = 0; k < 80 * 64; ++k) {
          int16_t v0 = static_cast<int16_t>(rng.Range(-14312, 14248));
          int16_t v1 = static_cast<int16_t>(rng.Range(-14312, 14248));
          if (p == kZero)
            v0 = v1 = -8192;
          else if (p == kMax)
            v0 = v1 = 14248;
          else if (p == kChecker)
            v0 = -14312, v1 = (k & 1) ? 14248 : -14312;
          s0.shorts()[k] = v0;
          s1.shorts()[k] = v1;
        }
        for (int rows = 4; rows <= 64; rows += 12) {
          cmp.Expect("add avg " + pn + " w" + std::to_string(w), out, [&] {
            g_AddAvgFunction[i](out.data(), s0.shorts(), s1.shorts(), 64, 80,
                                rows - rows % kAvgStep[i]);
            return 0;
          });
        }
      }
    }
  }
}

// Coefficient blocks: random in the whole 16-bit range, random small, zero, and the extremes.
void FillCoefs(int16_t* c, int count, int kind, Rng& rng) {
  for (int k = 0; k < count; ++k) {
    switch (kind) {
      case 0:
        c[k] = static_cast<int16_t>(rng.Next());
        break;
      case 1:
        c[k] = static_cast<int16_t>(rng.Range(-300, 300));
        break;
      case 2:
        c[k] = 0;
        break;
      case 3:
        c[k] = 32767;
        break;
      case 4:
        c[k] = -32768;
        break;
      default:
        c[k] = (k & 1) ? 32767 : -32768;
        break;
    }
  }
}

TEST(KernelForms, QuantisationMatchesPortable) {
  Buffer coef(64 * 64 * 2), out(64 * 64 * 8);
  for (const CpuFeatures& level : AllowedLevels()) {
    FormCompare cmp(level);
    Rng rng(3);
    for (int kind = 0; kind < 6; ++kind) {
      for (int i = 0; i < 4; ++i) {
        const int n = 4 << i;
        const int log2n = i + 2;
        FillCoefs(coef.shorts(), 64 * 64, kind, rng);
        for (int qp = 0; qp <= 51; qp += 3) {
          for (bool intra : {true, false}) {
            const QuantParams q = MakeQuantParams(qp, intra);
            const int shift = q.qbitsBase - log2n;
            const int add = q.roundingFactor << (shift - 9);
            const std::string tag = "n" + std::to_string(n) + " qp" + std::to_string(qp) + " kind" +
                                    std::to_string(kind);
            for (int stride : {n, 64}) {
              cmp.Expect("quant " + tag, out, [&] {
                return g_QuantFunction[i](coef.shorts(), out.shorts(), stride, q.scale, add, shift,
                                          out.ints() + 64 * 64 / 2);
              });
              cmp.Expect("dequant " + tag, out, [&] {
                g_DeQuantFunction[i](coef.shorts(), out.shorts(), stride, q.deScale,
                                     1 << (log2n - 2), log2n - 1);
                return 0;
              });
            }
          }
        }
        // Small shifts make levels leave the 16-bit range: both forms saturate alike.
        for (int shift : {8, 9, 12, 15}) {
          cmp.Expect("quant saturating shift" + std::to_string(shift), out, [&] {
            return g_QuantFunction[i](coef.shorts(), out.shorts(), n, 26214, 0, shift,
                                      out.ints() + 64 * 64 / 2);
          });
        }
      }
    }
  }
}

TEST(KernelForms, TransformsMatchPortable) {
  Buffer res(32 * 64 * 2), coef(32 * 64 * 2), scratch(32 * 32 * 2), out(64 * 64 * 2);
  Plane pred;
  for (const CpuFeatures& level : AllowedLevels()) {
    FormCompare cmp(level);
    Rng rng(4);
    for (int kind = 0; kind < 6; ++kind) {
      pred.Fill(static_cast<Pattern>(kind), rng);
      for (int k = 0; k < 32 * 64; ++k) {
        const int16_t kExtreme[6] = {0, 255, -255, 0, 0, 0};
        res.shorts()[k] = kind == 0   ? static_cast<int16_t>(rng.Range(-255, 255))
                          : kind == 4 ? static_cast<int16_t>(((k + k / 64) & 1) ? 255 : -255)
                                      : kExtreme[kind % 3];
      }
      for (int i = 0; i < 5; ++i) {
        const int n = i == 0 ? 4 : 2 << i;
        for (int stride : {n, 64}) {
          const std::string tag = "t" + std::to_string(i) + " kind" + std::to_string(kind) + " s" +
                                  std::to_string(stride);
          cmp.Expect("forward " + tag, out, [&] {
            g_FwdTransformFunction[i](res.shorts(), out.shorts(), stride, stride, scratch.shorts());
            return 0;
          });
          // Inverse inputs: the forward result of this residual, then arbitrary 16-bit values.
          for (int src = 0; src < 2; ++src) {
            Buffer in(32 * 64 * 2);
            if (src == 0)
              g_FwdTransformFunction[i](res.shorts(), in.shorts(), stride, stride,
                                        scratch.shorts());
            else
              FillCoefs(in.shorts(), 32 * 64, kind == 0 ? 0 : kind % 6, rng);
            cmp.Expect("inverse " + tag + " src" + std::to_string(src), out, [&] {
              std::memcpy(coef.data(), in.data(), 32 * 64 * 2);
              g_InvTransformFunction[i](coef.shorts(), out.data(), pred.origin(), stride, 64,
                                        Plane::kStride, scratch.shorts());
              return 0;
            });
          }
        }
      }
    }
  }
}

// The smallest threshold at which the portable test calls the area all-zero (a binary search;
// the answer is monotonic in the threshold).
int ZeroBlockEdgeThreshold(int entry, const uint8_t* src, const uint8_t* pred, int16_t* scratch) {
  FillKernelTablesForLevel(PortableFeatures());
  int lo = 0, hi = 32768;
  while (lo < hi) {
    const int mid = (lo + hi) / 2;
    if (g_ZeroBlockFunction[entry](src, pred, Plane::kStride, Plane::kStride, mid, scratch))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

TEST(KernelForms, ZeroBlockTestMatchesPortable) {
  Plane src, pred;
  Buffer scratch(64 * 64 * 2), out(16);
  for (const CpuFeatures& level : AllowedLevels()) {
    FormCompare cmp(level);
    Rng rng(5);
    for (int p = 0; p < kPatternCount; ++p) {
      src.Fill(static_cast<Pattern>(p), rng);
      // Predictions from equal to far from the source, so that every threshold class occurs.
      for (int spread : {0, 1, 3, 40}) {
        for (int k = 0; k < Plane::kStride * Plane::kRows; ++k) {
          int v = src.buf.data()[k] + rng.Range(-spread, spread);
          pred.buf.data()[k] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        for (int i = 0; i < 5; ++i) {
          for (int at : {0, 8 * Plane::kStride + 16, 40 * Plane::kStride + 72}) {
            const uint8_t* s0 = src.origin() + at;
            const uint8_t* p0 = pred.origin() + at;
            // Both sides of the decision, and the extremes.
            const int edge = ZeroBlockEdgeThreshold(i, s0, p0, scratch.shorts());
            for (int threshold : {edge - 1, edge, edge + 1, -1, 0, 32767, 32768}) {
              cmp.Expect("zero block " + std::to_string(i) + " " + kPatternNames[p] + " spread " +
                             std::to_string(spread) + " at " + std::to_string(at) + " threshold " +
                             std::to_string(threshold),
                         out, [&] {
                           return g_ZeroBlockFunction[i](s0, p0, Plane::kStride, Plane::kStride,
                                                         threshold, scratch.shorts());
                         });
            }
          }
        }
      }
    }
  }
}

TEST(KernelForms, InterpolationAndMotionCompensationMatchPortable) {
  Plane pel;
  Buffer shorts(80 * 96 * 2), out(80 * 80 * 2);
  Buffer scratch(80 * 80 * 2);
  for (const CpuFeatures& level : AllowedLevels()) {
    FormCompare cmp(level);
    Rng rng(6);
    for (int p = 0; p < kPatternCount; ++p) {
      pel.Fill(static_cast<Pattern>(p), rng);
      for (int k = 0; k < 80 * 96; ++k)
        shorts.shorts()[k] = static_cast<int16_t>(
            p == kRandom ? rng.Range(-14312, 14248)
                         : 64 * PatternPel(static_cast<Pattern>(p), rng, k % 80, k / 80) - 8192);
      const int16_t* shortOrigin = shorts.shorts() + 4 * 80 + 8;
      for (int e = 0; e < kInterpCount; ++e) {
        const bool chroma = e >= kInterpChromaHorPP;
        const bool shortIn = e == kInterpLumaVerSP || e == kInterpLumaVerSS ||
                             e == kInterpChromaVerSP || e == kInterpChromaVerSS;
        const int fracs = chroma ? 8 : 4;
        const std::vector<int> widths = chroma ? std::vector<int>{2, 4, 6, 8, 12, 16, 32}
                                               : std::vector<int>{4, 8, 12, 16, 24, 32, 48, 64};
        for (int w : widths) {
          for (int h : {1, 2, 4, 7, 16, 64}) {
            for (int frac = 0; frac < fracs; ++frac) {
              for (int off : shortIn ? std::vector<int>{0} : std::vector<int>{0, 1, 3, 8, 15}) {
                const std::string tag = "interp " + std::to_string(e) + " " + kPatternNames[p] +
                                        " " + std::to_string(w) + "x" + std::to_string(h) +
                                        " frac" + std::to_string(frac) + " off" +
                                        std::to_string(off);
                cmp.Expect(tag, out, [&] {
                  if (shortIn)
                    g_InterpFunction[e](out.data(), 80, shortOrigin, 80, w, h, frac);
                  else
                    g_InterpFunction[e](out.data(), 80, pel.origin() + off, Plane::kStride, w, h,
                                        frac);
                  return 0;
                });
              }
            }
          }
        }
      }
      // Motion compensation: every entry, for the square prediction blocks the encoder forms
      // (luma 8..64, chroma 4..32).
      for (int m = 0; m < 8; ++m) {
        const bool chroma = m >= 4;
        for (int lw = chroma ? 2 : 3; lw <= (chroma ? 5 : 6); ++lw) {
          {
            const int lh = lw;
            const int fx = (m & 1) ? (chroma ? 3 : 1) : 0;
            const int fy = (m & 2) ? (chroma ? 6 : 2) : 0;
            const McSize size{lw, lh};
            const McFrac frac{fx, fy};
            for (int off : {0, 1, 7}) {
              cmp.Expect(
                  "mc " + std::to_string(m) + " " + std::to_string(lw) + "/" + std::to_string(lh),
                  out, [&] {
                    g_McFunction[m](out.data(), out.data() + 64 * 40, 64, pel.origin() + off,
                                    pel.origin() + 80 + off, Plane::kStride, &size, &frac,
                                    scratch.shorts());
                    return 0;
                  });
            }
          }
        }
      }
    }
  }
}

TEST(KernelForms, IntraPredictionMatchesPortable) {
  // Reference arrays with the corner on a 16-byte boundary and readable margins around the
  // 4N + 1 window.
  Buffer refBuf(512);
  uint8_t* ref = refBuf.data() + 256;
  Buffer out(64 * 32);
  for (const CpuFeatures& level : AllowedLevels()) {
    FormCompare cmp(level);
    Rng rng(7);
    for (int p = 0; p < kPatternCount; ++p) {
      for (int iter = 0; iter < (p == kRandom ? 8 : 1); ++iter) {
        for (int k = -128; k < 128; ++k)
          ref[k] = PatternPel(static_cast<Pattern>(p), rng, k + 128, 0);
        for (int s = 0; s < 4; ++s) {
          for (int mode = 0; mode < kIntraModes; ++mode) {
            const std::string tag = std::string(kPatternNames[p]) + " size" +
                                    std::to_string(4 << s) + " mode" + std::to_string(mode);
            cmp.Expect("luma intra " + tag, out, [&] {
              g_IntraPredFunction[s][mode](out.data(), 64, ref, mode, s + 2, true);
              return 0;
            });
            cmp.Expect("chroma intra " + tag, out, [&] {
              g_IntraPredFunction2[s][mode](out.data(), 32, ref, mode, s + 2, false);
              return 0;
            });
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace h265_codec
