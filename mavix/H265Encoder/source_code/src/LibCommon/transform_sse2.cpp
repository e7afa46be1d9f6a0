// Vector forms of the transforms and of the all-zero block test. Every 1-D pass runs down the
// columns, eight (or four) columns per register, with 16-bit pairs multiplied by madd into
// exact 32-bit sums; passes along rows are columns of a transposed block. The roundings, shifts
// and the 16-bit storage of every intermediate are those of the portable forms, so results are
// identical.
#include <emmintrin.h>
#include <tmmintrin.h>

#include <cstring>

#include "kernels_internal.h"
#include "transform.h"

#define H265_SSE2 __attribute__((target("sse2")))
#define H265_SSSE3 __attribute__((target("ssse3")))
#define H265_INLINE inline __attribute__((always_inline))

namespace h265_codec {

namespace {

// Pair weights of one pass: entry [o][p] holds the weights of input rows 2p and 2p + 1 for
// output row o, packed as two 16-bit values (the low one for row 2p), ready for madd.
template <int N>
struct PassWeights {
  int32_t w[N][N / 2];
};

struct AllWeights {
  PassWeights<4> fwdDst, invDst, fwd4, inv4;
  PassWeights<8> fwd8, inv8;
  PassWeights<16> fwd16, inv16;
  PassWeights<32> fwd32, inv32;
};
AllWeights g_weights;

int32_t PackPair(int lo, int hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16) |
                              static_cast<uint16_t>(lo));
}

// Forward passes compute out[k] = sum_n M[k][n] in[n]; inverse passes out[n] = sum_k M[k][n]
// in[k], with M the transform matrix (rows are basis functions).
template <int N, typename Matrix>
void BuildWeights(const Matrix& m, PassWeights<N>* fwd, PassWeights<N>* inv) {
  for (int o = 0; o < N; ++o)
    for (int p = 0; p < N / 2; ++p) {
      fwd->w[o][p] = PackPair(m(o, 2 * p), m(o, 2 * p + 1));
      inv->w[o][p] = PackPair(m(2 * p, o), m(2 * p + 1, o));
    }
}

void BuildAllWeights() {
  static const int kDst[4][4] = {
      {29, 55, 74, 84}, {74, 74, 0, -74}, {84, -29, -74, 55}, {55, -84, 74, -29}};
  BuildWeights<4>([](int k, int n) { return kDst[k][n]; }, &g_weights.fwdDst, &g_weights.invDst);
  BuildWeights<4>([](int k, int n) { return DctCoef32(k * 8, n); }, &g_weights.fwd4,
                  &g_weights.inv4);
  BuildWeights<8>([](int k, int n) { return DctCoef32(k * 4, n); }, &g_weights.fwd8,
                  &g_weights.inv8);
  BuildWeights<16>([](int k, int n) { return DctCoef32(k * 2, n); }, &g_weights.fwd16,
                   &g_weights.inv16);
  BuildWeights<32>([](int k, int n) { return DctCoef32(k, n); }, &g_weights.fwd32,
                   &g_weights.inv32);
}

H265_SSE2 H265_INLINE __m128i Load8(const void* p) {
  return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
H265_SSE2 H265_INLINE __m128i Load16(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
H265_SSE2 H265_INLINE void Store8(void* p, __m128i v) {
  _mm_storel_epi64(static_cast<__m128i*>(p), v);
}
H265_SSE2 H265_INLINE void Store16(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}

// One 1-D pass over all N columns: out row o = (sum over input rows of weight x row + 2^(s-1))
// >> s, saturated to 16 bits. The whole input is read before anything is written, so out may be
// in.
template <int N>
H265_SSE2 H265_INLINE void Pass(const int16_t* in,
                                int inStride,
                                int16_t* out,
                                int outStride,
                                const PassWeights<N>& pw,
                                int shift) {
  const __m128i rnd = _mm_set1_epi32(1 << (shift - 1));
  const __m128i sh = _mm_cvtsi32_si128(shift);
  if constexpr (N == 4) {
    const __m128i p0 = _mm_unpacklo_epi16(Load8(in), Load8(in + inStride));
    const __m128i p1 = _mm_unpacklo_epi16(Load8(in + 2 * inStride), Load8(in + 3 * inStride));
    for (int o = 0; o < 4; ++o) {
      __m128i s = _mm_add_epi32(_mm_madd_epi16(p0, _mm_set1_epi32(pw.w[o][0])),
                                _mm_madd_epi16(p1, _mm_set1_epi32(pw.w[o][1])));
      s = _mm_sra_epi32(_mm_add_epi32(s, rnd), sh);
      Store8(out + o * outStride, _mm_packs_epi32(s, s));
    }
  } else {
    constexpr int kGroups = N / 8;
    constexpr int kPairs = N / 2;
    __m128i lo[kPairs][kGroups], hi[kPairs][kGroups];
    for (int p = 0; p < kPairs; ++p)
      for (int g = 0; g < kGroups; ++g) {
        const __m128i a = Load16(in + 2 * p * inStride + 8 * g);
        const __m128i b = Load16(in + (2 * p + 1) * inStride + 8 * g);
        lo[p][g] = _mm_unpacklo_epi16(a, b);
        hi[p][g] = _mm_unpackhi_epi16(a, b);
      }
    // The group loops unroll so that the accumulators stay in registers.
    for (int o = 0; o < N; ++o) {
      __m128i accLo[kGroups], accHi[kGroups];
#pragma GCC unroll 4
      for (int g = 0; g < kGroups; ++g)
        accLo[g] = accHi[g] = rnd;
      for (int p = 0; p < kPairs; ++p) {
        const __m128i c = _mm_set1_epi32(pw.w[o][p]);
#pragma GCC unroll 4
        for (int g = 0; g < kGroups; ++g) {
          accLo[g] = _mm_add_epi32(accLo[g], _mm_madd_epi16(lo[p][g], c));
          accHi[g] = _mm_add_epi32(accHi[g], _mm_madd_epi16(hi[p][g], c));
        }
      }
#pragma GCC unroll 4
      for (int g = 0; g < kGroups; ++g)
        Store16(out + o * outStride + 8 * g,
                _mm_packs_epi32(_mm_sra_epi32(accLo[g], sh), _mm_sra_epi32(accHi[g], sh)));
    }
  }
}

H265_SSE2 H265_INLINE void Transpose8x8(__m128i r[8]) {
  const __m128i b0 = _mm_unpacklo_epi16(r[0], r[1]), b1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i b2 = _mm_unpacklo_epi16(r[2], r[3]), b3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i b4 = _mm_unpacklo_epi16(r[4], r[5]), b5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i b6 = _mm_unpacklo_epi16(r[6], r[7]), b7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
  const __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
  const __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
  const __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
  r[0] = _mm_unpacklo_epi64(c0, c4);
  r[1] = _mm_unpackhi_epi64(c0, c4);
  r[2] = _mm_unpacklo_epi64(c1, c5);
  r[3] = _mm_unpackhi_epi64(c1, c5);
  r[4] = _mm_unpacklo_epi64(c2, c6);
  r[5] = _mm_unpackhi_epi64(c2, c6);
  r[6] = _mm_unpacklo_epi64(c3, c7);
  r[7] = _mm_unpackhi_epi64(c3, c7);
}

// Rows of a 4x4 block in the low halves of four registers; afterwards r[i] holds column i.
H265_SSE2 H265_INLINE void Transpose4x4(__m128i r[4]) {
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]);
  const __m128i t1 = _mm_unpacklo_epi16(r[2], r[3]);
  const __m128i u0 = _mm_unpacklo_epi32(t0, t1);
  const __m128i u1 = _mm_unpackhi_epi32(t0, t1);
  r[0] = u0;
  r[1] = _mm_unpackhi_epi64(u0, u0);
  r[2] = u1;
  r[3] = _mm_unpackhi_epi64(u1, u1);
}

template <int N>
H265_SSE2 H265_INLINE void Transpose(const int16_t* src, int ss, int16_t* dst, int ds) {
  if constexpr (N == 4) {
    __m128i r[4];
    for (int i = 0; i < 4; ++i)
      r[i] = Load8(src + i * ss);
    Transpose4x4(r);
    for (int i = 0; i < 4; ++i)
      Store8(dst + i * ds, r[i]);
  } else {
    for (int ty = 0; ty < N; ty += 8)
      for (int tx = 0; tx < N; tx += 8) {
        __m128i r[8];
        for (int i = 0; i < 8; ++i)
          r[i] = Load16(src + (ty + i) * ss + tx);
        Transpose8x8(r);
        for (int i = 0; i < 8; ++i)
          Store16(dst + (tx + i) * ds + ty, r[i]);
      }
  }
}

// Transposes the row-pass output (stored by columns) back and adds it to the prediction.
template <int N>
H265_SSE2 H265_INLINE void TransposeAddPred(const int16_t* y,
                                            uint8_t* recon,
                                            const uint8_t* pred,
                                            int rs,
                                            int ps) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (N == 4) {
    __m128i r[4];
    for (int i = 0; i < 4; ++i)
      r[i] = Load8(y + i * 4);
    Transpose4x4(r);
    for (int i = 0; i < 4; ++i) {
      int p;
      std::memcpy(&p, pred + i * ps, 4);
      const __m128i v = _mm_adds_epi16(r[i], _mm_unpacklo_epi8(_mm_cvtsi32_si128(p), zero));
      const int out = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
      std::memcpy(recon + i * rs, &out, 4);
    }
  } else {
    for (int ty = 0; ty < N; ty += 8)
      for (int tx = 0; tx < N; tx += 8) {
        __m128i r[8];
        for (int i = 0; i < 8; ++i)
          r[i] = Load16(y + (ty + i) * N + tx);
        Transpose8x8(r);
        for (int i = 0; i < 8; ++i) {
          const int row = tx + i;
          const __m128i v =
              _mm_adds_epi16(r[i], _mm_unpacklo_epi8(Load8(pred + row * ps + ty), zero));
          Store8(recon + row * rs + ty, _mm_packus_epi16(v, v));
        }
      }
  }
}

// Rows first (shift 2n - 2, a transposing pass), then columns (shift 7).
template <int N>
H265_SSE2 H265_INLINE void Forward(const int16_t* res,
                                   int16_t* coef,
                                   int rs,
                                   int cs,
                                   int16_t* scratch,
                                   const PassWeights<N>& pw) {
  constexpr int kShift1 = N == 4 ? 2 : (N == 8 ? 4 : (N == 16 ? 6 : 8));
  Transpose<N>(res, rs, scratch, N);
  Pass<N>(scratch, N, coef, cs, pw, kShift1);
  Transpose<N>(coef, cs, scratch, N);
  Pass<N>(scratch, N, coef, cs, pw, 7);
}

// Columns first (shift 7), then rows (shift 12) through a transposed copy in the coefficient
// block, then the prediction.
template <int N>
H265_SSE2 H265_INLINE void Inverse(int16_t* coef,
                                   uint8_t* recon,
                                   const uint8_t* pred,
                                   int cs,
                                   int rs,
                                   int ps,
                                   int16_t* scratch,
                                   const PassWeights<N>& pw) {
  Pass<N>(coef, cs, scratch, N, pw, 7);
  Transpose<N>(scratch, N, coef, cs);
  Pass<N>(coef, cs, scratch, N, pw, 12);
  TransposeAddPred<N>(scratch, recon, pred, rs, ps);
}

H265_SSE2 void FwdDst4Sse2(const int16_t* r, int16_t* c, int rs, int cs, int16_t* s) {
  Forward<4>(r, c, rs, cs, s, g_weights.fwdDst);
}
H265_SSE2 void FwdDct4Sse2(const int16_t* r, int16_t* c, int rs, int cs, int16_t* s) {
  Forward<4>(r, c, rs, cs, s, g_weights.fwd4);
}
H265_SSE2 void FwdDct8Sse2(const int16_t* r, int16_t* c, int rs, int cs, int16_t* s) {
  Forward<8>(r, c, rs, cs, s, g_weights.fwd8);
}
H265_SSE2 void FwdDct16Sse2(const int16_t* r, int16_t* c, int rs, int cs, int16_t* s) {
  Forward<16>(r, c, rs, cs, s, g_weights.fwd16);
}
H265_SSE2 void FwdDct32Sse2(const int16_t* r, int16_t* c, int rs, int cs, int16_t* s) {
  Forward<32>(r, c, rs, cs, s, g_weights.fwd32);
}

H265_SSE2 void
InvDst4Sse2(int16_t* c, uint8_t* r, const uint8_t* p, int cs, int rs, int ps, int16_t* s) {
  Inverse<4>(c, r, p, cs, rs, ps, s, g_weights.invDst);
}
H265_SSE2 void
InvDct4Sse2(int16_t* c, uint8_t* r, const uint8_t* p, int cs, int rs, int ps, int16_t* s) {
  Inverse<4>(c, r, p, cs, rs, ps, s, g_weights.inv4);
}
H265_SSE2 void
InvDct8Sse2(int16_t* c, uint8_t* r, const uint8_t* p, int cs, int rs, int ps, int16_t* s) {
  Inverse<8>(c, r, p, cs, rs, ps, s, g_weights.inv8);
}
// The large inverses are compiled for SSSE3, where the compiler also has the byte shuffles for
// the transposes.
H265_SSSE3 void
InvDct16Ssse3(int16_t* c, uint8_t* r, const uint8_t* p, int cs, int rs, int ps, int16_t* s) {
  Inverse<16>(c, r, p, cs, rs, ps, s, g_weights.inv16);
}
H265_SSSE3 void
InvDct32Ssse3(int16_t* c, uint8_t* r, const uint8_t* p, int cs, int rs, int ps, int16_t* s) {
  Inverse<32>(c, r, p, cs, rs, ps, s, g_weights.inv32);
}

// ---- All-zero block test ----

// Eight (four when kN is 4) averages of 2x2 groups: (sum + 2) >> 2. maddubs with ones adds the
// horizontal byte pairs into 16-bit sums.
template <int kN>
H265_SSSE3 H265_INLINE __m128i Average2x2(const uint8_t* p, int stride) {
  const __m128i ones = _mm_set1_epi8(1);
  const __m128i a = kN == 4 ? Load8(p) : Load16(p);
  const __m128i b = kN == 4 ? Load8(p + stride) : Load16(p + stride);
  const __m128i sum = _mm_add_epi16(_mm_maddubs_epi16(a, ones), _mm_maddubs_epi16(b, ones));
  return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
}

template <int kN>
H265_SSE2 H265_INLINE void Store16Or8(int16_t* p, __m128i v) {
  if constexpr (kN == 4)
    Store8(p, v);
  else
    Store16(p, v);
}

// kN x kN residual of the area, averaged over 2x2 groups when Half.
template <int kN, bool Half>
H265_SSSE3 H265_INLINE void ZeroBlockResidual(const uint8_t* src,
                                              const uint8_t* pred,
                                              int ss,
                                              int ps,
                                              int16_t* res) {
  const __m128i zero = _mm_setzero_si128();
  if constexpr (!Half) {
    for (int y = 0; y < kN; ++y) {
      int s, p;
      std::memcpy(&s, src + y * ss, 4);
      std::memcpy(&p, pred + y * ps, 4);
      Store8(res + y * kN, _mm_sub_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(s), zero),
                                         _mm_unpacklo_epi8(_mm_cvtsi32_si128(p), zero)));
    }
  } else {
    for (int y = 0; y < kN; ++y) {
      const uint8_t* s0 = src + 2 * y * ss;
      const uint8_t* p0 = pred + 2 * y * ps;
      for (int x = 0; x < kN; x += 8)
        Store16Or8<kN>(res + y * kN + x, _mm_sub_epi16(Average2x2<kN>(s0 + 2 * x, ss),
                                                       Average2x2<kN>(p0 + 2 * x, ps)));
    }
  }
}

template <int Area, bool Half>
H265_SSSE3 int ZeroBlockSsse3(const uint8_t* src,
                              const uint8_t* pred,
                              int ss,
                              int ps,
                              int threshold,
                              int16_t* /*scratch*/) {
  // Every magnitude is at least 0 and at most 32768.
  if (threshold < 0)
    return 0;
  if (threshold >= 32768)
    return 1;
  constexpr int kN = Half ? Area / 2 : Area;
  alignas(16) int16_t res[kN * kN];
  alignas(16) int16_t coef[kN * kN];
  alignas(16) int16_t tmp[kN * kN];
  ZeroBlockResidual<kN, Half>(src, pred, ss, ps, res);
  if constexpr (kN == 4)
    Forward<4>(res, coef, 4, 4, tmp, g_weights.fwd4);
  else if constexpr (kN == 8)
    Forward<8>(res, coef, 8, 8, tmp, g_weights.fwd8);
  else
    Forward<16>(res, coef, 16, 16, tmp, g_weights.fwd16);
  // Unsigned comparison of the magnitudes (abs of -32768 is 32768 as an unsigned lane).
  const __m128i flip = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i limit = _mm_xor_si128(_mm_set1_epi16(static_cast<int16_t>(threshold)), flip);
  __m128i over = _mm_setzero_si128();
  for (int i = 0; i < kN * kN; i += 8) {
    const __m128i c = Load16(coef + i);
    over = _mm_or_si128(over, _mm_cmpgt_epi16(_mm_xor_si128(_mm_abs_epi16(c), flip), limit));
  }
  return _mm_movemask_epi8(over) == 0 ? 1 : 0;
}

}  // namespace

void InstallTransformSse2() {
  BuildAllWeights();
  g_FwdTransformFunction[0] = FwdDst4Sse2;
  g_FwdTransformFunction[1] = FwdDct4Sse2;
  g_FwdTransformFunction[2] = FwdDct8Sse2;
  g_FwdTransformFunction[3] = FwdDct16Sse2;
  g_FwdTransformFunction[4] = FwdDct32Sse2;
  g_InvTransformFunction[0] = InvDst4Sse2;
  g_InvTransformFunction[1] = InvDct4Sse2;
  g_InvTransformFunction[2] = InvDct8Sse2;
}

void InstallTransformSsse3() {
  BuildAllWeights();
  g_InvTransformFunction[3] = InvDct16Ssse3;
  g_InvTransformFunction[4] = InvDct32Ssse3;
}

void InstallZeroBlockSsse3() {
  BuildAllWeights();
  g_ZeroBlockFunction[0] = ZeroBlockSsse3<4, false>;
  g_ZeroBlockFunction[1] = ZeroBlockSsse3<8, true>;
  g_ZeroBlockFunction[2] = g_ZeroBlockFunction[1];
  g_ZeroBlockFunction[3] = ZeroBlockSsse3<16, true>;
  g_ZeroBlockFunction[4] = ZeroBlockSsse3<32, true>;
}

}  // namespace h265_codec
