// SSSE3 and SSE4.1 forms of the SAO kernels: 16 samples per step, the offset lookup by byte
// shuffle, signs from saturating differences.
#include <smmintrin.h>

#include <cstring>

#include "kernels_internal.h"
#include "sao_kernels.h"

#define H265_SSSE3 __attribute__((target("ssse3")))
#define H265_SSE41 __attribute__((target("sse4.1")))

namespace h265_codec {

namespace {

H265_SSSE3 inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
H265_SSSE3 inline void Store16(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Adds signed byte offsets to unsigned samples, clipping to 0..255.
H265_SSSE3 inline __m128i AddOffsets(__m128i c, __m128i off) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i sign = _mm_cmpgt_epi8(zero, off);
  __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(off, sign));
  __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(off, sign));
  return _mm_packus_epi16(lo, hi);
}

// sign(c - a) as bytes -1, 0, 1.
H265_SSSE3 inline __m128i SignDiff(__m128i c, __m128i a) {
  const __m128i one = _mm_set1_epi8(1);
  return _mm_sub_epi8(_mm_min_epu8(_mm_subs_epu8(c, a), one),
                      _mm_min_epu8(_mm_subs_epu8(a, c), one));
}

H265_SSSE3 inline __m128i EdgeLookup(__m128i table, __m128i c, __m128i a, __m128i b) {
  const __m128i k = _mm_add_epi8(_mm_add_epi8(SignDiff(c, a), SignDiff(c, b)), _mm_set1_epi8(2));
  return AddOffsets(c, _mm_shuffle_epi8(table, k));
}

H265_SSSE3 inline __m128i OffsetTable(const int8_t* o5) {
  return _mm_setr_epi8(o5[0], o5[1], o5[2], o5[3], o5[4], 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

template <int W>
H265_SSSE3 void BandW(const int8_t* offsets, uint8_t* p, int stride, int rows, int bandPos) {
  alignas(16) int8_t table[32] = {};
  for (int k = 0; k < 4; ++k)
    if (bandPos + k < 32)
      table[bandPos + k] = offsets[k];
  const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(table));
  const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(table + 16));
  const __m128i mask5 = _mm_set1_epi8(31), fifteen = _mm_set1_epi8(15);
  for (int y = 0; y < rows; ++y, p += stride) {
#pragma GCC unroll 4
    for (int x = 0; x < W; x += 16) {
      const __m128i c = Load16(p + x);
      const __m128i band = _mm_and_si128(_mm_srli_epi16(c, 3), mask5);
      const __m128i upper = _mm_cmpgt_epi8(band, fifteen);
      const __m128i off = _mm_or_si128(_mm_and_si128(upper, _mm_shuffle_epi8(hi, band)),
                                       _mm_andnot_si128(upper, _mm_shuffle_epi8(lo, band)));
      Store16(p + x, AddOffsets(c, off));
    }
  }
}

// One row of class 0; prev holds the unfiltered left neighbour of column 0 in its last byte.
template <int W>
H265_SSSE3 inline void EdgeRowW(__m128i table, uint8_t* p, __m128i prev) {
#pragma GCC unroll 4
  for (int x = 0; x < W; x += 16) {
    const __m128i c = Load16(p + x);
    const __m128i left = _mm_alignr_epi8(c, prev, 15);
    const __m128i right = Load16(p + x + 1);
    const __m128i out = EdgeLookup(table, c, left, right);
    Store16(p + x, out);
    prev = c;
  }
}

template <int W>
H265_SSSE3 void EdgeHorW(const int8_t* o5, uint8_t* p, int stride, int rows) {
  const __m128i table = OffsetTable(o5);
  for (int y = 0; y < rows; ++y, p += stride)
    EdgeRowW<W>(table, p, _mm_slli_si128(_mm_cvtsi32_si128(p[-1]), 15));
}

template <int W>
H265_SSE41 void EdgeHorNoLeftW(const int8_t* o5, uint8_t* p, int stride, int rows) {
  const __m128i table = OffsetTable(o5);
  for (int y = 0; y < rows; ++y, p += stride) {
    const uint8_t keep = p[0];  // column 0 stays as it was
    EdgeRowW<W>(table, p, _mm_setzero_si128());
    p[0] = keep;
  }
}

template <int W>
H265_SSE41 void EdgeHorSavedLeftW(const int8_t* o5,
                                  uint8_t* p,
                                  int stride,
                                  int rows,
                                  const uint8_t* saved) {
  const __m128i table = OffsetTable(o5);
  for (int y = 0; y < rows; ++y, p += stride)
    EdgeRowW<W>(table, p, _mm_insert_epi8(_mm_setzero_si128(), saved[y], 15));
}

template <int W>
H265_SSSE3 void EdgeVerW(const int8_t* o5,
                         uint8_t* p,
                         int stride,
                         int rows,
                         const uint8_t* savedRow,
                         bool useSaved) {
  const __m128i table = OffsetTable(o5);
  const uint8_t* aboveSrc = useSaved ? savedRow : p - stride;
  for (int x = 0; x < W; x += 16) {
    __m128i above = Load16(aboveSrc + x);
    uint8_t* q = p + x;
    for (int y = 0; y < rows; ++y, q += stride) {
      const __m128i c = Load16(q);
      Store16(q, EdgeLookup(table, c, above, Load16(q + stride)));
      above = c;
    }
  }
}

// Statistics: categories and bands 16 samples at a time, then the accumulation per sample.
H265_SSE41 void SaoStatW(const uint8_t* src,
                         int ss,
                         const uint8_t* rec,
                         int rs,
                         int row0,
                         int row1,
                         int col0,
                         int col1,
                         SaoStats* st) {
  std::memset(st, 0, sizeof(*st));
  const __m128i two = _mm_set1_epi8(2), mask5 = _mm_set1_epi8(31);
  alignas(16) uint8_t hv[16], band[16];
  alignas(16) int16_t diff[16];
  SaoStats part[2];
  std::memset(part, 0, sizeof(part));
  for (int y = row0; y < row1; ++y) {
    const uint8_t* r = rec + y * rs;
    const uint8_t* s = src + y * ss;
    int x = col0;
    for (; x + 16 <= col1; x += 16) {
      const __m128i c = Load16(r + x);
      const __m128i h = _mm_add_epi8(
          _mm_add_epi8(SignDiff(c, Load16(r + x - 1)), SignDiff(c, Load16(r + x + 1))), two);
      const __m128i v = _mm_add_epi8(
          _mm_add_epi8(SignDiff(c, Load16(r + x - rs)), SignDiff(c, Load16(r + x + rs))), two);
      // Pair index h * 5 + v.
      const __m128i h5 = _mm_add_epi8(_mm_add_epi8(_mm_slli_epi16(h, 2), h), v);
      _mm_store_si128(reinterpret_cast<__m128i*>(hv), h5);
      _mm_store_si128(reinterpret_cast<__m128i*>(band), _mm_and_si128(_mm_srli_epi16(c, 3), mask5));
      const __m128i sv = Load16(s + x);
      const __m128i zero = _mm_setzero_si128();
      _mm_store_si128(reinterpret_cast<__m128i*>(diff),
                      _mm_sub_epi16(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(c, zero)));
      _mm_store_si128(reinterpret_cast<__m128i*>(diff + 8),
                      _mm_sub_epi16(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(c, zero)));
      // Two partial tables alternate, so that runs of equal bins do not wait on each other.
      for (int i = 0; i < 16; i += 2) {
        const int32_t w0 = diff[i] * 4096 + 1, w1 = diff[i + 1] * 4096 + 1;
        part[0].band[band[i]] += w0;
        part[1].band[band[i + 1]] += w1;
        (&part[0].pair[0][0])[hv[i]] += w0;
        (&part[1].pair[0][0])[hv[i + 1]] += w1;
      }
    }
    for (; x < col1; ++x) {
      const int c = r[x];
      auto sign = [](int d) { return (d > 0) - (d < 0); };
      const int32_t word = (s[x] - c) * 4096 + 1;
      st->band[c >> 3] += word;
      st->pair[2 + sign(c - r[x - 1]) + sign(c - r[x + 1])]
              [2 + sign(c - r[x - rs]) + sign(c - r[x + rs])] += word;
    }
  }
  for (int b = 0; b < 32; ++b)
    st->band[b] += part[0].band[b] + part[1].band[b];
  for (int k = 0; k < 25; ++k)
    (&st->pair[0][0])[k] += (&part[0].pair[0][0])[k] + (&part[1].pair[0][0])[k];
}

}  // namespace

void InstallSaoSsse3() {
  g_SaoBandFunction[1] = BandW<16>;
  g_SaoBandFunction[2] = BandW<32>;
  g_SaoBandFunction[3] = BandW<64>;
  g_SaoEdgeHorFunction[1] = EdgeHorW<16>;
  g_SaoEdgeHorFunction[2] = EdgeHorW<32>;
  g_SaoEdgeHorFunction[3] = EdgeHorW<64>;
  g_SaoEdgeVerFunction[1] = EdgeVerW<16>;
  g_SaoEdgeVerFunction[2] = EdgeVerW<32>;
  g_SaoEdgeVerFunction[3] = EdgeVerW<64>;
}

void InstallSaoSse41() {
  g_SaoEdgeHorNoLeftFunction[1] = EdgeHorNoLeftW<16>;
  g_SaoEdgeHorNoLeftFunction[2] = EdgeHorNoLeftW<32>;
  g_SaoEdgeHorNoLeftFunction[3] = EdgeHorNoLeftW<64>;
  g_SaoEdgeHorSavedLeftFunction[1] = EdgeHorSavedLeftW<16>;
  g_SaoEdgeHorSavedLeftFunction[2] = EdgeHorSavedLeftW<32>;
  g_SaoEdgeHorSavedLeftFunction[3] = EdgeHorSavedLeftW<64>;
}

void InstallSaoStatSse41() {
  g_SaoStatFunction[0] = SaoStatW;
  g_SaoStatFunction[1] = SaoStatW;
}

}  // namespace h265_codec
