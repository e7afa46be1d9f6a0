// Portable pixel kernels: distortion, copies, residuals, 14-bit intermediates and the intra
// reference loading.
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "intra_ref.h"
#include "kernels_internal.h"

namespace h265_codec {

namespace {

inline int Abs(int v) {
  return v < 0 ? -v : v;
}
// Rows are consumed in groups of the vector forms' step; a partial last group is not counted,
// so portable and vector forms agree for every row count.
template <int W>
constexpr int SadRowStep() {
  return W <= 16 ? 4 : (W == 32 ? 2 : 1);
}

template <int W>
uint32_t SadC(const uint8_t* a, const uint8_t* b, int sa, int sb, int rows) {
  constexpr int kStep = SadRowStep<W>();
  rows -= rows % kStep;
  uint32_t sum = 0;
  for (int y = 0; y < rows; ++y, a += sa, b += sb)
    for (int x = 0; x < W; ++x)
      sum += static_cast<uint32_t>(Abs(a[x] - b[x]));
  return sum;
}

template <int W>
void SadCrossC(const uint8_t* cur, const uint8_t* ref, int sc, int sr, int rows, uint32_t out[4]) {
  rows &= ~1;
  const uint8_t* refs[4] = {ref - sr, ref + sr, ref - 1, ref + 1};
  for (int k = 0; k < 4; ++k) {
    uint32_t sum = 0;
    const uint8_t* c = cur;
    const uint8_t* r = refs[k];
    for (int y = 0; y < rows; ++y, c += sc, r += sr)
      for (int x = 0; x < W; ++x)
        sum += static_cast<uint32_t>(Abs(c[x] - r[x]));
    out[k] = sum << 4;
  }
}

template <int N>
uint32_t SseC(const uint8_t* a, const uint8_t* b, int sa, int sb) {
  uint32_t sum = 0;
  for (int y = 0; y < N; ++y, a += sa, b += sb)
    for (int x = 0; x < N; ++x) {
      int d = a[x] - b[x];
      sum += static_cast<uint32_t>(d * d);
    }
  return sum;
}

// area: the side of the area read; half: whether it is averaged over 2x2 groups first.
template <int Area, bool Half>
int ZeroBlockC(const uint8_t* src,
               const uint8_t* pred,
               int ss,
               int ps,
               int threshold,
               int16_t* /*scratch*/) {
  constexpr int kN = Half ? Area / 2 : Area;
  alignas(16) int16_t res[kN * kN];
  alignas(16) int16_t coef[kN * kN];
  alignas(16) int16_t tmp[kN * kN];
  for (int y = 0; y < kN; ++y) {
    for (int x = 0; x < kN; ++x) {
      int s, p;
      if (Half) {
        const uint8_t* s0 = src + 2 * y * ss + 2 * x;
        const uint8_t* p0 = pred + 2 * y * ps + 2 * x;
        s = (s0[0] + s0[1] + s0[ss] + s0[ss + 1] + 2) >> 2;
        p = (p0[0] + p0[1] + p0[ps] + p0[ps + 1] + 2) >> 2;
      } else {
        s = src[y * ss + x];
        p = pred[y * ps + x];
      }
      res[y * kN + x] = static_cast<int16_t>(s - p);
    }
  }
  constexpr int kIdx = kN == 4 ? 1 : (kN == 8 ? 2 : (kN == 16 ? 3 : 4));
  g_FwdTransformFunction[kIdx](res, coef, kN, kN, tmp);
  for (int i = 0; i < kN * kN; ++i)
    if (Abs(coef[i]) > threshold)
      return 0;
  return 1;
}

template <int N>
void ResidualC(int16_t* out, const uint8_t* src, const uint8_t* pred, int stride) {
  for (int y = 0; y < N; ++y, src += stride, pred += stride, out += N)
    for (int x = 0; x < N; ++x)
      out[x] = static_cast<int16_t>(src[x] - pred[x]);
}

// The 2-byte copy always copies 4 rows.
void CopyRows2(uint8_t* dst, const uint8_t* src, int ds, int ss, int /*rows*/) {
  for (int y = 0; y < 4; ++y, dst += ds, src += ss)
    std::memcpy(dst, src, 2);
}

// The 4-byte copy works in pairs of rows.
void CopyRows4(uint8_t* dst, const uint8_t* src, int ds, int ss, int rows) {
  for (int y = 0; y + 1 < rows; y += 2, dst += 2 * ds, src += 2 * ss) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + ds, src + ss, 4);
  }
}

template <int W>
void CopyRowsC(uint8_t* dst, const uint8_t* src, int ds, int ss, int rows) {
  for (int y = 0; y < rows; ++y, dst += ds, src += ss)
    std::memcpy(dst, src, W);
}

template <int N>
void CopyBlockC(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < N; ++y, dst += ds, src += ss)
    std::memcpy(dst, src, N);
}

template <int N>
void CopyCoefC(int16_t* dst, const int16_t* src) {
  std::memcpy(dst, src, N * N * sizeof(int16_t));
}

template <int N>
void CopyPelC(uint8_t* dst, const uint8_t* src) {
  std::memcpy(dst, src, N * N);
}

template <int W>
void PelToShortC(int16_t* dst, const uint8_t* src, int ds, int ss, int rows) {
  for (int y = 0; y < rows; ++y, dst += ds, src += ss)
    for (int x = 0; x < W; ++x)
      dst[x] = static_cast<int16_t>((src[x] << 6) - 8192);
}

template <int W>
void AddAvgC(uint8_t* dst, const int16_t* s0, const int16_t* s1, int ds, int ss, int rows) {
  for (int y = 0; y < rows; ++y, dst += ds, s0 += ss, s1 += ss)
    for (int x = 0; x < W; ++x)
      dst[x] = ClipPel((s0[x] + s1[x] + 16448) >> 7);
}

// ---- Intra reference loading ----

void FillSide(uint8_t* dst, int step, int N, const uint8_t* src, int srcStride, int extCount) {
  // Copies the N samples of a side and extCount of its extension, then repeats the last
  // available sample up to 2N.
  int avail = N + (extCount < 0 ? 0 : (extCount > N ? N : extCount));
  for (int i = 0; i < avail; ++i)
    dst[step * i] = src[i * srcStride];
  for (int i = avail; i < 2 * N; ++i)
    dst[step * i] = dst[step * (avail - 1)];
}

void FillConst(uint8_t* dst, int step, int N, uint8_t v) {
  for (int i = 0; i < 2 * N; ++i)
    dst[step * i] = v;
}

void LoadRefNone(const uint8_t*, const uint8_t*, int, uint8_t, uint8_t* dst, int N, int, int) {
  std::memset(dst - 2 * N, 128, 4 * N + 1);
}

template <bool BelowLeft>
void LoadRefLeftOnly(const uint8_t*,
                     const uint8_t* left,
                     int ls,
                     uint8_t,
                     uint8_t* dst,
                     int N,
                     int,
                     int bl) {
  FillSide(dst - 1, -1, N, left, ls, BelowLeft ? bl : 0);
  dst[0] = dst[-1];
  FillConst(dst + 1, 1, N, dst[-1]);
}

template <bool AboveRight>
void LoadRefAboveOnly(const uint8_t* above,
                      const uint8_t*,
                      int,
                      uint8_t,
                      uint8_t* dst,
                      int N,
                      int ar,
                      int) {
  FillSide(dst + 1, 1, N, above, 1, AboveRight ? ar : 0);
  dst[0] = dst[1];
  FillConst(dst - 1, -1, N, dst[1]);
}

template <bool AboveRight, bool BelowLeft>
void LoadRefBoth(const uint8_t* above,
                 const uint8_t* left,
                 int ls,
                 uint8_t corner,
                 uint8_t* dst,
                 int N,
                 int ar,
                 int bl) {
  FillSide(dst + 1, 1, N, above, 1, AboveRight ? ar : 0);
  FillSide(dst - 1, -1, N, left, ls, BelowLeft ? bl : 0);
  dst[0] = corner;
}

}  // namespace

const IntraLoadRefFunc g_IntraPredLoadRefFunction[16] = {
    LoadRefNone,                // 0
    nullptr,                    // 1: below-left without left
    LoadRefLeftOnly<false>,     // 2
    LoadRefLeftOnly<true>,      // 3
    LoadRefAboveOnly<false>,    // 4
    nullptr,                    // 5
    LoadRefBoth<false, false>,  // 6
    LoadRefBoth<false, true>,   // 7
    nullptr,                    // 8: above-right without above
    nullptr,                    // 9
    nullptr,                    // 10
    nullptr,                    // 11
    LoadRefAboveOnly<true>,     // 12
    nullptr,                    // 13
    LoadRefBoth<true, false>,   // 14
    LoadRefBoth<true, true>,    // 15
};

void IntraPredLoadRefY(int availMask,
                       const uint8_t* above,
                       const uint8_t* left,
                       int leftStride,
                       uint8_t corner,
                       uint8_t* dst,
                       int N,
                       int aboveRightCount,
                       int belowLeftCount) {
  const int iFunctionIdx = availMask & 15;
  if (g_IntraPredLoadRefFunction[iFunctionIdx] == nullptr) {
    // The encoder's own availability derivation is wrong: stop rather than predict garbage.
    std::fprintf(stderr, "IntraPredLoadRefY: assertion failed: %s\n",
                 "g_IntraPredLoadRefFunction[iFunctionIdx] != NULL");
    std::abort();
  }
  g_IntraPredLoadRefFunction[iFunctionIdx](above, left, leftStride, corner, dst, N, aboveRightCount,
                                           belowLeftCount);
}

void InstallDistortionPortable() {
  g_SadFunction[0] = SadC<4>;
  g_SadFunction[1] = SadC<8>;
  g_SadFunction[2] = SadC<16>;
  g_SadFunction[3] = SadC<32>;
  g_SadFunction[4] = SadC<64>;
  for (int i = 0; i < 5; ++i)
    g_EstimateFunction[i] = g_SadFunction[i];
  g_SadCrossFunction[0] = SadCrossC<4>;
  g_SadCrossFunction[1] = SadCrossC<8>;
  g_SadCrossFunction[2] = SadCrossC<16>;
  g_SadCrossFunction[3] = SadCrossC<32>;
  g_SadCrossFunction[4] = SadCrossC<64>;
  g_SseFunction[0] = SseC<4>;
  g_SseFunction[1] = SseC<8>;
  g_SseFunction[2] = SseC<16>;
  g_SseFunction[3] = SseC<32>;
  g_SseFunction[4] = SseC<64>;
}

void InstallZeroBlockPortable() {
  g_ZeroBlockFunction[0] = ZeroBlockC<4, false>;
  g_ZeroBlockFunction[1] = ZeroBlockC<8, true>;
  g_ZeroBlockFunction[2] = ZeroBlockC<8, true>;
  g_ZeroBlockFunction[3] = ZeroBlockC<16, true>;
  g_ZeroBlockFunction[4] = ZeroBlockC<32, true>;
}

void InstallCopyResidualPortable() {
  g_ResidualFunction[0] = ResidualC<4>;
  g_ResidualFunction[1] = ResidualC<8>;
  g_ResidualFunction[2] = ResidualC<16>;
  g_ResidualFunction[3] = ResidualC<32>;
  g_ResidualFunction[4] = ResidualC<64>;
  g_CopyRowsFunction[1] = CopyRows2;
  g_CopyRowsFunction[2] = CopyRows4;
  g_CopyRowsFunction[3] = CopyRowsC<8>;
  g_CopyRowsFunction[4] = CopyRowsC<16>;
  g_CopyRowsFunction[5] = CopyRowsC<32>;
  g_CopyRowsFunction[6] = CopyRowsC<64>;
  g_CopyBlockFunction[0] = CopyBlockC<4>;
  g_CopyBlockFunction[1] = CopyBlockC<8>;
  g_CopyBlockFunction[2] = CopyBlockC<16>;
  g_CopyBlockFunction[3] = CopyBlockC<32>;
  g_CopyBlockFunction[4] = CopyBlockC<64>;
  g_CopyCoefFunction[0] = CopyCoefC<4>;
  g_CopyCoefFunction[1] = CopyCoefC<8>;
  g_CopyCoefFunction[2] = CopyCoefC<16>;
  g_CopyCoefFunction[3] = CopyCoefC<32>;
  g_CopyCoefFunction[4] = CopyCoefC<64>;
  g_CopyPelFunction[0] = CopyPelC<4>;
  g_CopyPelFunction[1] = CopyPelC<8>;
  g_CopyPelFunction[2] = CopyPelC<16>;
  g_CopyPelFunction[3] = CopyPelC<32>;
  g_CopyPelFunction[4] = CopyPelC<64>;
}

void InstallPelShortPortable() {
  g_PelToShortFunction[0] = PelToShortC<2>;
  g_PelToShortFunction[1] = PelToShortC<4>;
  g_PelToShortFunction[2] = PelToShortC<8>;
  g_PelToShortFunction[3] = PelToShortC<16>;
  g_PelToShortFunction[4] = PelToShortC<32>;
  g_PelToShortFunction[5] = PelToShortC<64>;
  g_AddAvgFunction[0] = AddAvgC<2>;
  g_AddAvgFunction[1] = AddAvgC<4>;
  g_AddAvgFunction[2] = AddAvgC<8>;
  g_AddAvgFunction[3] = AddAvgC<16>;
  g_AddAvgFunction[4] = AddAvgC<32>;
  g_AddAvgFunction[5] = AddAvgC<64>;
}

}  // namespace h265_codec
