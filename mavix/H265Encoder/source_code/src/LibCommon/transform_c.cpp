// Portable transforms, quantisation, sign data hiding and the 4x4 transform-skip path.
#include <climits>
#include <cstring>

#include "kernels_internal.h"
#include "transform.h"

namespace h265_codec {

namespace {

// Magnitudes of the 32-point DCT basis at angle m * pi / 64 for m = 0..32; row 0 of the matrix
// (all 64) is handled apart.
constexpr int kCosTab[33] = {64, 90, 90, 90, 89, 88, 87, 85, 83, 82, 80, 78, 75, 73, 70, 67, 64,
                             61, 57, 54, 50, 46, 43, 38, 36, 31, 25, 22, 18, 13, 9,  4,  0};

constexpr int DctCoef(int k, int n) {
  if (k == 0)
    return 64;
  int m = ((2 * n + 1) * k) % 128;
  if (m <= 32)
    return kCosTab[m];
  if (m <= 64)
    return -kCosTab[64 - m];
  if (m <= 96)
    return -kCosTab[m - 64];
  return kCosTab[128 - m];
}

struct DctMatrix {
  int16_t c[32][32];
  constexpr DctMatrix() : c() {
    for (int k = 0; k < 32; ++k)
      for (int n = 0; n < 32; ++n)
        c[k][n] = static_cast<int16_t>(DctCoef(k, n));
  }
};
constexpr DctMatrix kDct;

constexpr int kDst[4][4] = {{29, 55, 74, 84},
                            {74, 74, 0, -74},
                            {84, -29, -74, 55},
                            {55, -84, 74, -29}};

inline int16_t Sat16(int v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
// Forward 1-D DCT by partial butterflies: exact integer sums, no rounding.
template <int N>
void Fwd1D(const int* in, int* out) {
  if constexpr (N == 4) {
    int e0 = in[0] + in[3], e1 = in[1] + in[2];
    int o0 = in[0] - in[3], o1 = in[1] - in[2];
    out[0] = 64 * (e0 + e1);
    out[2] = 64 * (e0 - e1);
    out[1] = 83 * o0 + 36 * o1;
    out[3] = 36 * o0 - 83 * o1;
  } else {
    constexpr int kHalf = N / 2;
    constexpr int kStep = 32 / N;
    int e[kHalf], o[kHalf], eo[kHalf];
    for (int n = 0; n < kHalf; ++n) {
      e[n] = in[n] + in[N - 1 - n];
      o[n] = in[n] - in[N - 1 - n];
    }
    Fwd1D<kHalf>(e, eo);
    for (int k = 0; k < kHalf; ++k)
      out[2 * k] = eo[k];
    for (int k = 1; k < N; k += 2) {
      int s = 0;
      for (int n = 0; n < kHalf; ++n)
        s += kDct.c[k * kStep][n] * o[n];
      out[k] = s;
    }
  }
}

// Inverse 1-D DCT by partial butterflies.
template <int N>
void Inv1D(const int* in, int* out) {
  if constexpr (N == 4) {
    int o0 = 83 * in[1] + 36 * in[3], o1 = 36 * in[1] - 83 * in[3];
    int e0 = 64 * (in[0] + in[2]), e1 = 64 * (in[0] - in[2]);
    out[0] = e0 + o0;
    out[1] = e1 + o1;
    out[2] = e1 - o1;
    out[3] = e0 - o0;
  } else {
    constexpr int kHalf = N / 2;
    constexpr int kStep = 32 / N;
    int ein[kHalf], e[kHalf];
    for (int k = 0; k < kHalf; ++k)
      ein[k] = in[2 * k];
    Inv1D<kHalf>(ein, e);
    for (int n = 0; n < kHalf; ++n) {
      int o = 0;
      for (int k = 1; k < N; k += 2)
        o += kDct.c[k * kStep][n] * in[k];
      out[n] = e[n] + o;
      out[N - 1 - n] = e[n] - o;
    }
  }
}

void FwdDst1D(const int* in, int* out) {
  for (int k = 0; k < 4; ++k)
    out[k] = kDst[k][0] * in[0] + kDst[k][1] * in[1] + kDst[k][2] * in[2] + kDst[k][3] * in[3];
}

void InvDst1D(const int* in, int* out) {
  for (int n = 0; n < 4; ++n)
    out[n] = kDst[0][n] * in[0] + kDst[1][n] * in[1] + kDst[2][n] * in[2] + kDst[3][n] * in[3];
}

template <int N, bool Dst>
void FwdTransformC(const int16_t* res, int16_t* coef, int rs, int cs, int16_t* scratch) {
  constexpr int kLog2 = N == 4 ? 2 : (N == 8 ? 3 : (N == 16 ? 4 : 5));
  constexpr int kShift1 = 2 * kLog2 - 2;
  int in[N], out[N];
  // Pass 1 transposes: row r of the residual becomes column r of the scratch block.
  for (int r = 0; r < N; ++r) {
    for (int n = 0; n < N; ++n)
      in[n] = res[r * rs + n];
    if constexpr (Dst)
      FwdDst1D(in, out);
    else
      Fwd1D<N>(in, out);
    for (int k = 0; k < N; ++k)
      scratch[k * N + r] = static_cast<int16_t>((out[k] + (1 << (kShift1 - 1))) >> kShift1);
  }
  for (int k = 0; k < N; ++k) {
    for (int n = 0; n < N; ++n)
      in[n] = scratch[k * N + n];
    if constexpr (Dst)
      FwdDst1D(in, out);
    else
      Fwd1D<N>(in, out);
    for (int v = 0; v < N; ++v)
      coef[v * cs + k] = static_cast<int16_t>((out[v] + 64) >> 7);
  }
}

template <int N, bool Dst>
void InvTransformC(int16_t* coef,
                   uint8_t* recon,
                   const uint8_t* pred,
                   int cs,
                   int rs,
                   int ps,
                   int16_t* scratch) {
  int in[N], out[N];
  for (int c = 0; c < N; ++c) {
    for (int k = 0; k < N; ++k)
      in[k] = coef[k * cs + c];
    if constexpr (Dst)
      InvDst1D(in, out);
    else
      Inv1D<N>(in, out);
    for (int n = 0; n < N; ++n)
      scratch[n * N + c] = Sat16((out[n] + 64) >> 7);
  }
  for (int r = 0; r < N; ++r) {
    for (int k = 0; k < N; ++k)
      in[k] = scratch[r * N + k];
    if constexpr (Dst)
      InvDst1D(in, out);
    else
      Inv1D<N>(in, out);
    for (int n = 0; n < N; ++n)
      recon[r * rs + n] = ClipPel(pred[r * ps + n] + Sat16((out[n] + 2048) >> 12));
  }
}

template <int N>
int QuantC(const int16_t* coef,
           int16_t* levels,
           int stride,
           int scale,
           int add,
           int shift,
           int32_t* rem) {
  int nonZero = 0;
  for (int y = 0; y < N; ++y) {
    for (int x = 0; x < N; ++x) {
      int c = coef[y * stride + x];
      int a = (c < 0 ? -c : c) * scale;
      int level = (a + add) >> shift;
      rem[y * N + x] = (a - (level << shift)) >> (shift - 8);
      int16_t stored = Sat16(c < 0 ? -level : level);
      levels[y * stride + x] = stored;
      nonZero += stored != 0;
    }
  }
  return nonZero;
}

template <int N>
void DeQuantC(const int16_t* levels, int16_t* coef, int stride, int scale, int add, int shift) {
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; ++x)
      coef[y * stride + x] = Sat16((levels[y * stride + x] * scale + add) >> shift);
}

// Scan orders of 4x4 to 32x32 blocks: coefficient groups in the block's scan, 4x4 inside.
struct ScanTables {
  uint16_t pos[4][3][1024];
  ScanTables() {
    for (int log2N = 2; log2N <= 5; ++log2N) {
      const int groups = 1 << (log2N - 2);
      for (int scan = 0; scan < 3; ++scan) {
        uint8_t gx[64], gy[64], sx[16], sy[16];
        Build(groups, scan, gx, gy);
        Build(4, scan, sx, sy);
        int i = 0;
        for (int g = 0; g < groups * groups; ++g)
          for (int s = 0; s < 16; ++s, ++i)
            pos[log2N - 2][scan][i] =
                static_cast<uint16_t>((gy[g] * 4 + sy[s]) * (4 * groups) + gx[g] * 4 + sx[s]);
      }
    }
  }
  static void Build(int size, int scan, uint8_t* xs, uint8_t* ys) {
    int i = 0;
    if (scan == kScanHor) {
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x, ++i)
          xs[i] = static_cast<uint8_t>(x), ys[i] = static_cast<uint8_t>(y);
    } else if (scan == kScanVer) {
      for (int x = 0; x < size; ++x)
        for (int y = 0; y < size; ++y, ++i)
          xs[i] = static_cast<uint8_t>(x), ys[i] = static_cast<uint8_t>(y);
    } else {
      // Up-right diagonal: each anti-diagonal from its bottom-left end.
      for (int d = 0; d < 2 * size - 1; ++d)
        for (int y = d; y >= 0; --y) {
          int x = d - y;
          if (x < size && y < size)
            xs[i] = static_cast<uint8_t>(x), ys[i] = static_cast<uint8_t>(y), ++i;
        }
    }
  }
};

}  // namespace

int DctCoef32(int k, int n) {
  return kDct.c[k][n];
}

const uint16_t* ScanOrder(int log2N, int scanIdx) {
  static const ScanTables tables;
  return tables.pos[log2N - 2][scanIdx];
}

QuantParams MakeQuantParams(int qp, bool intraSlice) {
  static const int kScale[6] = {26214, 23302, 20560, 18396, 16384, 14564};
  static const int kLevelScale[6] = {40, 45, 51, 57, 64, 72};
  QuantParams q;
  q.scale = kScale[qp % 6];
  q.qbitsBase = 21 + qp / 6;
  q.roundingFactor = intraSlice ? 171 : 85;
  q.deScale = kLevelScale[qp % 6] << (qp / 6);
  q.deShiftAdjust = -1;
  return q;
}

int SignDataHiding(int16_t* levels,
                   const int16_t* coef,
                   int /*stride*/,
                   const int32_t* remainders,
                   int nonZero,
                   int log2N,
                   int scanIdx) {
  if (nonZero <= 1)
    return nonZero;
  const uint16_t* scan = ScanOrder(log2N, scanIdx);
  const int total = 1 << (2 * log2N);
  int lastScanPos = -1;
  for (int i = total - 1; i >= 0; --i)
    if (levels[scan[i]] != 0) {
      lastScanPos = i;
      break;
    }
  if (lastScanPos < 0)
    return nonZero;
  const int lastGroup = lastScanPos >> 4;
  for (int g = lastGroup; g >= 0; --g) {
    const uint16_t* gs = scan + g * 16;
    int first = -1, last = -1;
    for (int p = 0; p < 16; ++p)
      if (levels[gs[p]] != 0) {
        if (first < 0)
          first = p;
        last = p;
      }
    if (first < 0 || last - first < 4)
      continue;
    const int signBit = levels[gs[first]] < 0 ? 1 : 0;
    int sum = 0;
    for (int p = first; p <= last; ++p) {
      int l = levels[gs[p]];
      sum += l < 0 ? -l : l;
    }
    if (signBit == (sum & 1))
      continue;
    int bestCost = INT_MAX, bestPos = -1, bestDir = 0;
    for (int p = (g == lastGroup ? last : 15); p >= 0; --p) {
      const int blk = gs[p];
      const int l = levels[blk];
      const int r = remainders[blk];
      int cost, dir;
      if (l != 0) {
        if (r > 0) {
          cost = -r;
          dir = 1;
        } else {
          if (p == first && (l == 1 || l == -1))
            continue;
          cost = r;
          dir = -1;
        }
      } else {
        if (p < first && (coef[blk] < 0 ? 1 : 0) != signBit)
          continue;
        cost = -r;
        dir = 1;
      }
      if (cost < bestCost) {
        bestCost = cost;
        bestPos = blk;
        bestDir = dir;
      }
    }
    if (bestPos < 0)
      continue;
    const int l = levels[bestPos];
    if (l == 32767 || l == -32768)
      bestDir = -1;
    const int nl = coef[bestPos] >= 0 ? l + bestDir : l - bestDir;
    if (l == 0 && nl != 0)
      ++nonZero;
    else if ((l == 1 || l == -1) && nl == 0)
      --nonZero;
    levels[bestPos] = static_cast<int16_t>(nl);
  }
  return nonZero;
}

int TransformSkipQuant4x4(int16_t* residual,
                          int16_t* levels,
                          int stride,
                          int scale,
                          int qbitsBase,
                          int roundingFactor,
                          int32_t* remainders) {
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      residual[y * stride + x] = static_cast<int16_t>(residual[y * stride + x] * 32);
  const int shift = qbitsBase - 2;
  return g_QuantFunction[0](residual, levels, stride, scale, roundingFactor << (qbitsBase - 11),
                            shift, remainders);
}

void TransformSkipRecon4x4(const int16_t* levels,
                           uint8_t* recon,
                           const uint8_t* pred,
                           int levelStride,
                           int reconStride,
                           int predStride,
                           int16_t* scratch,
                           int deScale,
                           int deShiftAdjust) {
  const int s = deShiftAdjust;
  // The de-quantisation kernel works on one stride; copy the levels into the 4x4 scratch first.
  alignas(16) int16_t lv[16];
  for (int y = 0; y < 4; ++y)
    std::memcpy(lv + 4 * y, levels + y * levelStride, 4 * sizeof(int16_t));
  g_DeQuantFunction[0](lv, scratch, 4, deScale, 1 << (s + 1), s + 2);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      recon[y * reconStride + x] =
          ClipPel(pred[y * predStride + x] + ((scratch[y * 4 + x] + 16) >> 5));
}

void InstallTransformPortable() {
  g_FwdTransformFunction[0] = FwdTransformC<4, true>;
  g_FwdTransformFunction[1] = FwdTransformC<4, false>;
  g_FwdTransformFunction[2] = FwdTransformC<8, false>;
  g_FwdTransformFunction[3] = FwdTransformC<16, false>;
  g_FwdTransformFunction[4] = FwdTransformC<32, false>;
  g_InvTransformFunction[0] = InvTransformC<4, true>;
  g_InvTransformFunction[1] = InvTransformC<4, false>;
  g_InvTransformFunction[2] = InvTransformC<8, false>;
  g_InvTransformFunction[3] = InvTransformC<16, false>;
  g_InvTransformFunction[4] = InvTransformC<32, false>;
}

void InstallQuantPortable() {
  g_QuantFunction[0] = QuantC<4>;
  g_QuantFunction[1] = QuantC<8>;
  g_QuantFunction[2] = QuantC<16>;
  g_QuantFunction[3] = QuantC<32>;
}

void InstallDeQuantPortable() {
  g_DeQuantFunction[0] = DeQuantC<4>;
  g_DeQuantFunction[1] = DeQuantC<8>;
  g_DeQuantFunction[2] = DeQuantC<16>;
  g_DeQuantFunction[3] = DeQuantC<32>;
}

}  // namespace h265_codec
