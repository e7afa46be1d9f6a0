// SSE2 forms of the pixel kernels. Every function carries its own target attribute, so this
// file builds for any x86-64 and runs only where the set-up installed it.
#include <emmintrin.h>

#include <cstring>

#include "kernels_internal.h"

#define H265_SSE2 __attribute__((target("sse2")))

namespace h265_codec {

namespace {

H265_SSE2 inline __m128i Load4(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
H265_SSE2 inline __m128i Load8(const void* p) {
  return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
H265_SSE2 inline __m128i Load16(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
H265_SSE2 inline void Store16(void* p, __m128i v) {
  _mm_storeu_si128(static_cast<__m128i*>(p), v);
}
H265_SSE2 inline uint32_t SumSad(__m128i s) {
  return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}

// SAD of one row of W bytes, accumulated into acc.
template <int W>
H265_SSE2 inline __m128i SadRow(__m128i acc, const uint8_t* a, const uint8_t* b) {
  if constexpr (W == 8) {
    return _mm_add_epi64(acc, _mm_sad_epu8(Load8(a), Load8(b)));
  } else {
#pragma GCC unroll 16
    for (int x = 0; x < W; x += 16)
      acc = _mm_add_epi64(acc, _mm_sad_epu8(Load16(a + x), Load16(b + x)));
    return acc;
  }
}

H265_SSE2 uint32_t Sad4(const uint8_t* a, const uint8_t* b, int sa, int sb, int rows) {
  __m128i acc = _mm_setzero_si128();
  for (int y = 0; y + 4 <= rows; y += 4, a += 4 * sa, b += 4 * sb) {
    __m128i va = _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(a), Load4(a + sa)),
                                    _mm_unpacklo_epi32(Load4(a + 2 * sa), Load4(a + 3 * sa)));
    __m128i vb = _mm_unpacklo_epi64(_mm_unpacklo_epi32(Load4(b), Load4(b + sb)),
                                    _mm_unpacklo_epi32(Load4(b + 2 * sb), Load4(b + 3 * sb)));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(va, vb));
  }
  return SumSad(acc);
}

template <int W>
H265_SSE2 uint32_t SadW(const uint8_t* a, const uint8_t* b, int sa, int sb, int rows) {
  constexpr int kStep = W <= 16 ? 4 : (W == 32 ? 2 : 1);
  rows -= rows % kStep;
  if constexpr (W == 32) {
    // Two rows per step into four accumulators: the loads of one row do not wait on the sums
    // of the last.
    __m128i acc0 = _mm_setzero_si128(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    for (int y = 0; y < rows; y += 2, a += 2 * sa, b += 2 * sb) {
      acc0 = _mm_add_epi32(acc0, _mm_sad_epu8(Load16(a), Load16(b)));
      acc1 = _mm_add_epi32(acc1, _mm_sad_epu8(Load16(a + 16), Load16(b + 16)));
      acc2 = _mm_add_epi32(acc2, _mm_sad_epu8(Load16(a + sa), Load16(b + sb)));
      acc3 = _mm_add_epi32(acc3, _mm_sad_epu8(Load16(a + sa + 16), Load16(b + sb + 16)));
    }
    return SumSad(_mm_add_epi32(_mm_add_epi32(acc0, acc1), _mm_add_epi32(acc2, acc3)));
  } else if constexpr (W >= 32) {
    // One accumulator per 16-byte column keeps the additions independent.
    __m128i acc[W / 16];
#pragma GCC unroll 16
    for (int c = 0; c < W / 16; ++c)
      acc[c] = _mm_setzero_si128();
    for (int y = 0; y < rows; ++y, a += sa, b += sb)
#pragma GCC unroll 16
      for (int c = 0; c < W / 16; ++c)
        acc[c] = _mm_add_epi32(acc[c], _mm_sad_epu8(Load16(a + 16 * c), Load16(b + 16 * c)));
#pragma GCC unroll 16
    for (int c = 1; c < W / 16; ++c)
      acc[0] = _mm_add_epi32(acc[0], acc[c]);
    return SumSad(acc[0]);
  } else {
    __m128i acc0 = _mm_setzero_si128(), acc1 = acc0;
    for (int y = 0; y < rows; y += 2, a += 2 * sa, b += 2 * sb) {
      acc0 = SadRow<W>(acc0, a, b);
      acc1 = SadRow<W>(acc1, a + sa, b + sb);
    }
    return SumSad(_mm_add_epi32(acc0, acc1));
  }
}

template <int W>
H265_SSE2 void SadCrossW(const uint8_t* cur,
                         const uint8_t* ref,
                         int sc,
                         int sr,
                         int rows,
                         uint32_t out[4]) {
  __m128i up = _mm_setzero_si128(), down = up, left = up, right = up;
  rows &= ~1;
  for (int y = 0; y < rows; ++y, cur += sc, ref += sr) {
    if constexpr (W == 4) {
      __m128i c = Load4(cur);
      up = _mm_add_epi64(up, _mm_sad_epu8(c, Load4(ref - sr)));
      down = _mm_add_epi64(down, _mm_sad_epu8(c, Load4(ref + sr)));
      left = _mm_add_epi64(left, _mm_sad_epu8(c, Load4(ref - 1)));
      right = _mm_add_epi64(right, _mm_sad_epu8(c, Load4(ref + 1)));
    } else {
      up = SadRow<W>(up, cur, ref - sr);
      down = SadRow<W>(down, cur, ref + sr);
      left = SadRow<W>(left, cur, ref - 1);
      right = SadRow<W>(right, cur, ref + 1);
    }
  }
  out[0] = SumSad(up) << 4;
  out[1] = SumSad(down) << 4;
  out[2] = SumSad(left) << 4;
  out[3] = SumSad(right) << 4;
}

template <int N>
H265_SSE2 void ResidualW(int16_t* out, const uint8_t* src, const uint8_t* pred, int stride) {
  const __m128i zero = _mm_setzero_si128();
  for (int y = 0; y < N; ++y, src += stride, pred += stride, out += N) {
    if constexpr (N == 8) {
      __m128i s = _mm_unpacklo_epi8(Load8(src), zero);
      __m128i p = _mm_unpacklo_epi8(Load8(pred), zero);
      Store16(out, _mm_sub_epi16(s, p));
    } else {
#pragma GCC unroll 16
      for (int x = 0; x < N; x += 16) {
        __m128i s = Load16(src + x), p = Load16(pred + x);
        Store16(out + x, _mm_sub_epi16(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(p, zero)));
        Store16(out + x + 8, _mm_sub_epi16(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(p, zero)));
      }
    }
  }
}

template <int W>
H265_SSE2 inline void CopyRow(uint8_t* dst, const uint8_t* src) {
  if constexpr (W == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), Load8(src));
  } else {
#pragma GCC unroll 16
    for (int x = 0; x < W; x += 16)
      Store16(dst + x, Load16(src + x));
  }
}

template <int W>
H265_SSE2 void CopyRowsW(uint8_t* dst, const uint8_t* src, int ds, int ss, int rows) {
  constexpr int kStep = W == 16 ? 8 : (W == 64 ? 2 : 4);
  for (int y = 0; y + kStep <= rows; y += kStep, dst += kStep * ds, src += kStep * ss) {
#pragma GCC unroll 8
    for (int r = 0; r < kStep; ++r)
      CopyRow<W>(dst + r * ds, src + r * ss);
  }
}

template <int N>
H265_SSE2 void CopyBlockW(uint8_t* dst, const uint8_t* src, int ds, int ss) {
  for (int y = 0; y < N; ++y, dst += ds, src += ss)
    CopyRow<N>(dst, src);
}

template <int N>
H265_SSE2 void CopyCoefW(int16_t* dst, const int16_t* src) {
#pragma GCC unroll 16
  for (int i = 0; i < N * N; i += 8)
    Store16(dst + i, Load16(src + i));
}

template <int W>
H265_SSE2 inline void PelToShortRow(int16_t* dst, const uint8_t* src) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i off = _mm_set1_epi16(8192);
  if constexpr (W == 4) {
    __m128i v = _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(Load4(src), zero), 6), off);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
  } else if constexpr (W == 8) {
    Store16(dst, _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(Load8(src), zero), 6), off));
  } else {
#pragma GCC unroll 16
    for (int x = 0; x < W; x += 16) {
      __m128i s = Load16(src + x);
      Store16(dst + x, _mm_sub_epi16(_mm_slli_epi16(_mm_unpacklo_epi8(s, zero), 6), off));
      Store16(dst + x + 8, _mm_sub_epi16(_mm_slli_epi16(_mm_unpackhi_epi8(s, zero), 6), off));
    }
  }
}

template <int W>
H265_SSE2 void PelToShortW(int16_t* dst, const uint8_t* src, int ds, int ss, int rows) {
  constexpr int kStep = W <= 16 ? 4 : (W == 32 ? 2 : 1);
  for (int y = 0; y + kStep <= rows; y += kStep)
    for (int r = 0; r < kStep; ++r, dst += ds, src += ss)
      PelToShortRow<W>(dst, src);
}

// (a + b) in 16 bits, the rounding in 32 bits, then saturation to 0..255.
H265_SSE2 inline __m128i AvgLanes(__m128i a, __m128i b) {
  const __m128i round = _mm_set1_epi32(16448);
  __m128i s = _mm_add_epi16(a, b);
  __m128i sign = _mm_srai_epi16(s, 15);
  __m128i lo = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(s, sign), round), 7);
  __m128i hi = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(s, sign), round), 7);
  return _mm_packs_epi32(lo, hi);
}

template <int W>
H265_SSE2 inline void AddAvgRow(uint8_t* dst, const int16_t* s0, const int16_t* s1) {
  if constexpr (W == 4) {
    __m128i v = AvgLanes(Load8(s0), Load8(s1));
    int out = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
    std::memcpy(dst, &out, 4);
  } else {
#pragma GCC unroll 16
    for (int x = 0; x < W; x += 8) {
      __m128i v = AvgLanes(Load16(s0 + x), Load16(s1 + x));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(v, v));
    }
  }
}

template <int W>
H265_SSE2 void AddAvgW(uint8_t* dst,
                       const int16_t* s0,
                       const int16_t* s1,
                       int ds,
                       int ss,
                       int rows) {
  constexpr int kStep = W <= 8 ? 4 : (W == 16 ? 2 : 1);
  for (int y = 0; y + kStep <= rows; y += kStep)
    for (int r = 0; r < kStep; ++r, dst += ds, s0 += ss, s1 += ss)
      AddAvgRow<W>(dst, s0, s1);
}

}  // namespace

void InstallSadSse2() {
  g_SadFunction[0] = Sad4;
  g_SadFunction[1] = SadW<8>;
  g_SadFunction[2] = SadW<16>;
  g_SadFunction[3] = SadW<32>;
  g_SadFunction[4] = SadW<64>;
  for (int i = 0; i < 5; ++i)
    g_EstimateFunction[i] = g_SadFunction[i];
  g_SadCrossFunction[0] = SadCrossW<4>;
  g_SadCrossFunction[1] = SadCrossW<8>;
  g_SadCrossFunction[2] = SadCrossW<16>;
  g_SadCrossFunction[3] = SadCrossW<32>;
  g_SadCrossFunction[4] = SadCrossW<64>;
}

void InstallCopyResidualSse2() {
  g_ResidualFunction[1] = ResidualW<8>;
  g_ResidualFunction[2] = ResidualW<16>;
  g_ResidualFunction[3] = ResidualW<32>;
  g_ResidualFunction[4] = ResidualW<64>;
  // Rows of 16 bytes and more stay the portable form: the compiler vectorises its copies and
  // the vector form was measured no faster (0.72x, 0.99x, 0.98x).
  g_CopyRowsFunction[3] = CopyRowsW<8>;
  g_CopyBlockFunction[2] = CopyBlockW<16>;
  g_CopyBlockFunction[3] = CopyBlockW<32>;
  g_CopyBlockFunction[4] = CopyBlockW<64>;
  g_CopyCoefFunction[0] = CopyCoefW<4>;
  g_CopyCoefFunction[1] = CopyCoefW<8>;
  g_CopyCoefFunction[2] = CopyCoefW<16>;
  g_CopyCoefFunction[3] = CopyCoefW<32>;
  g_CopyCoefFunction[4] = CopyCoefW<64>;
}

void InstallPelShortSse2() {
  g_PelToShortFunction[1] = PelToShortW<4>;
  g_PelToShortFunction[2] = PelToShortW<8>;
  g_PelToShortFunction[3] = PelToShortW<16>;
  g_PelToShortFunction[4] = PelToShortW<32>;
  g_PelToShortFunction[5] = PelToShortW<64>;
  g_AddAvgFunction[1] = AddAvgW<4>;
  g_AddAvgFunction[2] = AddAvgW<8>;
  g_AddAvgFunction[3] = AddAvgW<16>;
  g_AddAvgFunction[4] = AddAvgW<32>;
  g_AddAvgFunction[5] = AddAvgW<64>;
}

}  // namespace h265_codec
