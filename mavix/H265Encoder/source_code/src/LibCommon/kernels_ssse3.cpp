// SSSE3 forms: sum of squared differences, quantisation, de-quantisation and interpolation.
#include <tmmintrin.h>

#include <cstring>
#include <type_traits>

#include "interp.h"
#include "kernels_internal.h"

#define H265_SSSE3 __attribute__((target("ssse3")))

namespace h265_codec {

namespace {

H265_SSSE3 inline __m128i Load4(const void* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
H265_SSSE3 inline __m128i Load8(const void* p) {
  return _mm_loadl_epi64(static_cast<const __m128i*>(p));
}
H265_SSSE3 inline __m128i Load16(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
H265_SSSE3 inline void Store4(void* p, __m128i v) {
  int out = _mm_cvtsi128_si32(v);
  std::memcpy(p, &out, 4);
}
H265_SSSE3 inline int HSum32(__m128i v) {
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4e));
  v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xb1));
  return _mm_cvtsi128_si32(v);
}

// ---- SSE ----

H265_SSSE3 inline __m128i SqDiff8(__m128i acc, __m128i a16, __m128i b16) {
  __m128i d = _mm_sub_epi16(a16, b16);
  return _mm_add_epi32(acc, _mm_madd_epi16(d, d));
}

template <int N>
H265_SSSE3 uint32_t SseW(const uint8_t* a, const uint8_t* b, int sa, int sb) {
  const __m128i zero = _mm_setzero_si128();
  __m128i acc = zero, acc2 = zero;
  for (int y = 0; y < N; ++y, a += sa, b += sb) {
    if constexpr (N == 4) {
      acc = SqDiff8(acc, _mm_unpacklo_epi8(Load4(a), zero), _mm_unpacklo_epi8(Load4(b), zero));
    } else if constexpr (N == 8) {
      acc = SqDiff8(acc, _mm_unpacklo_epi8(Load8(a), zero), _mm_unpacklo_epi8(Load8(b), zero));
    } else {
#pragma GCC unroll 16
      for (int x = 0; x < N; x += 16) {
        __m128i va = Load16(a + x), vb = Load16(b + x);
        acc = SqDiff8(acc, _mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero));
        acc2 = SqDiff8(acc2, _mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero));
      }
    }
  }
  return static_cast<uint32_t>(HSum32(_mm_add_epi32(acc, acc2)));
}

// ---- Quantisation ----

// Eight coefficients: levels (saturated, signed) and remainders; returns the non-zero count.
H265_SSSE3 inline int Quant8(__m128i c,
                             int16_t* levels,
                             int32_t* rem,
                             __m128i scale,
                             __m128i add,
                             __m128i shift,
                             __m128i remShift) {
  __m128i mag = _mm_abs_epi16(c);  // 32768 stays as an unsigned 16-bit magnitude
  __m128i lo = _mm_mullo_epi16(mag, scale);
  __m128i hi = _mm_mulhi_epu16(mag, scale);
  __m128i a0 = _mm_unpacklo_epi16(lo, hi);
  __m128i a1 = _mm_unpackhi_epi16(lo, hi);
  __m128i l0 = _mm_srl_epi32(_mm_add_epi32(a0, add), shift);
  __m128i l1 = _mm_srl_epi32(_mm_add_epi32(a1, add), shift);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rem),
                   _mm_sra_epi32(_mm_sub_epi32(a0, _mm_sll_epi32(l0, shift)), remShift));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rem + 4),
                   _mm_sra_epi32(_mm_sub_epi32(a1, _mm_sll_epi32(l1, shift)), remShift));
  __m128i neg = _mm_srai_epi16(c, 15);
  __m128i n0 = _mm_unpacklo_epi16(neg, neg), n1 = _mm_unpackhi_epi16(neg, neg);
  l0 = _mm_sub_epi32(_mm_xor_si128(l0, n0), n0);
  l1 = _mm_sub_epi32(_mm_xor_si128(l1, n1), n1);
  __m128i out = _mm_packs_epi32(l0, l1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(levels), out);
  int zeroMask = _mm_movemask_epi8(_mm_cmpeq_epi16(out, _mm_setzero_si128()));
  return 8 - __builtin_popcount(static_cast<unsigned>(zeroMask)) / 2;
}

template <int N>
H265_SSSE3 int QuantW(const int16_t* coef,
                      int16_t* levels,
                      int stride,
                      int scale,
                      int add,
                      int shift,
                      int32_t* rem) {
  const __m128i vScale = _mm_set1_epi16(static_cast<int16_t>(scale));
  const __m128i vAdd = _mm_set1_epi32(add);
  const __m128i vShift = _mm_cvtsi32_si128(shift);
  const __m128i vRemShift = _mm_cvtsi32_si128(shift - 8);
  int nonZero = 0;
  if constexpr (N == 4) {
    for (int y = 0; y < 4; y += 2) {
      __m128i c = _mm_unpacklo_epi64(Load8(coef + y * stride), Load8(coef + (y + 1) * stride));
      alignas(16) int16_t lv[8];
      nonZero += Quant8(c, lv, rem + y * 4, vScale, vAdd, vShift, vRemShift);
      std::memcpy(levels + y * stride, lv, 8);
      std::memcpy(levels + (y + 1) * stride, lv + 4, 8);
    }
  } else {
    for (int y = 0; y < N; ++y)
#pragma GCC unroll 16
      for (int x = 0; x < N; x += 8)
        nonZero += Quant8(Load16(coef + y * stride + x), levels + y * stride + x, rem + y * N + x,
                          vScale, vAdd, vShift, vRemShift);
  }
  return nonZero;
}

// ---- De-quantisation ----

H265_SSSE3 inline __m128i DeQuant8(__m128i l, __m128i scale, __m128i add, __m128i shift) {
  __m128i lo = _mm_mullo_epi16(l, scale);
  __m128i hi = _mm_mulhi_epi16(l, scale);
  __m128i p0 = _mm_sra_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), add), shift);
  __m128i p1 = _mm_sra_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), add), shift);
  return _mm_packs_epi32(p0, p1);
}

template <int N>
H265_SSSE3 void DeQuantW(const int16_t* levels,
                         int16_t* coef,
                         int stride,
                         int scale,
                         int add,
                         int shift) {
  const __m128i vScale = _mm_set1_epi16(static_cast<int16_t>(scale));
  const __m128i vAdd = _mm_set1_epi32(add);
  const __m128i vShift = _mm_cvtsi32_si128(shift);
  if constexpr (N == 4) {
    for (int y = 0; y < 4; y += 2) {
      __m128i l = _mm_unpacklo_epi64(Load8(levels + y * stride), Load8(levels + (y + 1) * stride));
      __m128i c = DeQuant8(l, vScale, vAdd, vShift);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(coef + y * stride), c);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(coef + (y + 1) * stride), _mm_srli_si128(c, 8));
    }
  } else {
    for (int y = 0; y < N; ++y)
#pragma GCC unroll 16
      for (int x = 0; x < N; x += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coef + y * stride + x),
                         DeQuant8(Load16(levels + y * stride + x), vScale, vAdd, vShift));
  }
}

// ---- Interpolation ----

enum class Out { kPel, kShort, kPelFromShort, kShortFromShort };

// Filters Cols (8 or 4) outputs of one row. step: distance between taps in elements.
template <int Taps, typename In, Out Mode, int Cols>
H265_SSSE3 inline void FilterCols(void* dst, const In* p, int step, const int16_t* c) {
  __m128i res;
  if constexpr (sizeof(In) == 1) {
    // Pixels: the sums stay within 16 bits for every filter of the standard.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = _mm_setzero_si128();
    for (int t = 0; t < Taps; ++t) {
      __m128i v = Cols == 8 ? Load8(p + t * step) : Load4(p + t * step);
      acc = _mm_add_epi16(acc, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), _mm_set1_epi16(c[t])));
    }
    if constexpr (Mode == Out::kPel) {
      acc = _mm_srai_epi16(_mm_add_epi16(acc, _mm_set1_epi16(32)), 6);
      res = _mm_packus_epi16(acc, acc);
    } else {
      res = _mm_sub_epi16(acc, _mm_set1_epi16(8192));
    }
  } else {
    // Intermediates: pairs of taps by the 16x16->32 multiply-add.
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    for (int t = 0; t < Taps; t += 2) {
      __m128i a = Cols == 8 ? Load16(p + t * step) : Load8(p + t * step);
      __m128i b = Cols == 8 ? Load16(p + (t + 1) * step) : Load8(p + (t + 1) * step);
      __m128i coef = _mm_set1_epi32(static_cast<int>(static_cast<uint16_t>(c[t])) |
                                    (static_cast<int>(c[t + 1]) << 16));
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), coef));
      if constexpr (Cols == 8)
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), coef));
    }
    if constexpr (Mode == Out::kPelFromShort) {
      const __m128i round = _mm_set1_epi32(526336);
      lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 12);
      hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 12);
      __m128i s = _mm_packs_epi32(lo, hi);
      res = _mm_packus_epi16(s, s);
    } else {
      res = _mm_packs_epi32(_mm_srai_epi32(lo, 6), _mm_srai_epi32(hi, 6));
    }
  }
  constexpr bool kPelOut = Mode == Out::kPel || Mode == Out::kPelFromShort;
  if constexpr (kPelOut) {
    if constexpr (Cols == 8)
      _mm_storel_epi64(static_cast<__m128i*>(dst), res);
    else
      Store4(dst, res);
  } else {
    if constexpr (Cols == 8)
      _mm_storeu_si128(static_cast<__m128i*>(dst), res);
    else
      _mm_storel_epi64(static_cast<__m128i*>(dst), res);
  }
}

template <int Entry, int Taps, bool Vertical, typename In, Out Mode>
H265_SSSE3 void
FilterW(void* dstV, int ds, const void* srcV, int ss, int width, int height, int frac) {
  using OutT = typename std::conditional<Mode == Out::kPel || Mode == Out::kPelFromShort, uint8_t,
                                         int16_t>::type;
  OutT* dst = static_cast<OutT*>(dstV);
  const In* src = static_cast<const In*>(srcV);
  const int16_t* c = Taps == 8 ? g_LumaFilter[frac] : g_ChromaFilter[frac];
  const int step = Vertical ? ss : 1;
  const In* base = src - (Taps / 2 - 1) * step;
  int x = 0;
  for (; x + 8 <= width; x += 8)
    for (int y = 0; y < height; ++y)
      FilterCols<Taps, In, Mode, 8>(dst + y * ds + x, base + y * ss + x, step, c);
  for (; x + 4 <= width; x += 4)
    for (int y = 0; y < height; ++y)
      FilterCols<Taps, In, Mode, 4>(dst + y * ds + x, base + y * ss + x, step, c);
  if (x < width)  // chroma strips of 2 columns
    InterpPortable(Entry, dst + x, ds, src + x, ss, width - x, height, frac);
}

}  // namespace

void InstallSseSsse3() {
  g_SseFunction[0] = SseW<4>;
  g_SseFunction[1] = SseW<8>;
  g_SseFunction[2] = SseW<16>;
  g_SseFunction[3] = SseW<32>;
  g_SseFunction[4] = SseW<64>;
}

void InstallQuantSsse3() {
  g_QuantFunction[0] = QuantW<4>;
  g_QuantFunction[1] = QuantW<8>;
  g_QuantFunction[2] = QuantW<16>;
  g_QuantFunction[3] = QuantW<32>;
}

void InstallDeQuantSsse3() {
  g_DeQuantFunction[0] = DeQuantW<4>;
  g_DeQuantFunction[1] = DeQuantW<8>;
  g_DeQuantFunction[2] = DeQuantW<16>;
  g_DeQuantFunction[3] = DeQuantW<32>;
}

void InstallInterpSsse3() {
  g_InterpFunction[kInterpLumaHorPP] = FilterW<kInterpLumaHorPP, 8, false, uint8_t, Out::kPel>;
  g_InterpFunction[kInterpLumaHorPS] = FilterW<kInterpLumaHorPS, 8, false, uint8_t, Out::kShort>;
  g_InterpFunction[kInterpLumaVerPP] = FilterW<kInterpLumaVerPP, 8, true, uint8_t, Out::kPel>;
  g_InterpFunction[kInterpLumaVerPS] = FilterW<kInterpLumaVerPS, 8, true, uint8_t, Out::kShort>;
  g_InterpFunction[kInterpLumaVerSP] =
      FilterW<kInterpLumaVerSP, 8, true, int16_t, Out::kPelFromShort>;
  g_InterpFunction[kInterpLumaVerSS] =
      FilterW<kInterpLumaVerSS, 8, true, int16_t, Out::kShortFromShort>;
  g_InterpFunction[kInterpChromaHorPP] = FilterW<kInterpChromaHorPP, 4, false, uint8_t, Out::kPel>;
  g_InterpFunction[kInterpChromaHorPS] =
      FilterW<kInterpChromaHorPS, 4, false, uint8_t, Out::kShort>;
  g_InterpFunction[kInterpChromaVerPP] = FilterW<kInterpChromaVerPP, 4, true, uint8_t, Out::kPel>;
  g_InterpFunction[kInterpChromaVerPS] = FilterW<kInterpChromaVerPS, 4, true, uint8_t, Out::kShort>;
  g_InterpFunction[kInterpChromaVerSP] =
      FilterW<kInterpChromaVerSP, 4, true, int16_t, Out::kPelFromShort>;
  g_InterpFunction[kInterpChromaVerSS] =
      FilterW<kInterpChromaVerSS, 4, true, int16_t, Out::kShortFromShort>;
}

}  // namespace h265_codec
