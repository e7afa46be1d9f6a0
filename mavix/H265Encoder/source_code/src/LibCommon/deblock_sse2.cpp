// SSE2 forms of the luma deblocking edge kernels: the lines of a segment are the 16-bit lanes of
// one register per sample position (p3 .. q3), loaded directly across a horizontal edge and by a
// byte transpose across a vertical one; decisions read lanes 0 and 3. The 2-line chroma segment
// keeps its portable form: a vector form of it measured slower.
#include <emmintrin.h>

#include <cstring>

#include "deblock_kernels.h"
#include "kernels_internal.h"

#define H265_SSE2 __attribute__((target("sse2")))

namespace h265_codec {

namespace {

H265_SSE2 inline __m128i Load4(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
H265_SSE2 inline __m128i Widen(__m128i v) {
  return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
H265_SSE2 inline __m128i Abs16(__m128i v) {
  return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}
H265_SSE2 inline __m128i Clip16(__m128i v, __m128i lo, __m128i hi) {
  return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}
H265_SSE2 inline int Lane(__m128i v, int n) {
  switch (n) {
    case 0:
      return _mm_extract_epi16(v, 0);
    case 1:
      return _mm_extract_epi16(v, 1);
    case 2:
      return _mm_extract_epi16(v, 2);
    default:
      return _mm_extract_epi16(v, 3);
  }
}

// The strong filter of one side, a0 nearest the edge, b0 and b1 the other side's nearest:
// (a2 + 2 a1 + 2 a0 + 2 b0 + b1 + 4) >> 3, (a2 + a1 + a0 + b0 + 2) >> 2 and
// (2 a3 + 3 a2 + a1 + a0 + b0 + 4) >> 3, each within 2 tc of its old value.
H265_SSE2 void StrongSide(__m128i a0,
                          __m128i a1,
                          __m128i a2,
                          __m128i a3,
                          __m128i b0,
                          __m128i b1,
                          __m128i t2,
                          __m128i* o0,
                          __m128i* o1,
                          __m128i* o2) {
  const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
  const __m128i ab = _mm_add_epi16(a0, b0);
  auto around = [&](__m128i v, __m128i old) {
    return Clip16(v, _mm_sub_epi16(old, t2), _mm_add_epi16(old, t2));
  };
  const __m128i x = _mm_add_epi16(_mm_add_epi16(a1, ab), _mm_add_epi16(a1, ab));
  *o0 = around(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(x, a2), _mm_add_epi16(b1, four)), 3), a0);
  *o1 = around(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(a2, a1), _mm_add_epi16(ab, two)), 2), a1);
  const __m128i y = _mm_add_epi16(_mm_add_epi16(a3, a3), _mm_add_epi16(_mm_add_epi16(a2, a2), a2));
  *o2 = around(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(y, a1), _mm_add_epi16(ab, four)), 3), a2);
}

// s[0..7] = p3 p2 p1 p0 q0 q1 q2 q3, lanes 0..3 the segment's lines. Returns false when the
// segment stays as it is.
H265_SSE2 bool LumaCore(__m128i s[8], int beta, int tc, int sides) {
  const __m128i dp = Abs16(_mm_add_epi16(_mm_sub_epi16(s[1], _mm_add_epi16(s[2], s[2])), s[3]));
  const __m128i dq = Abs16(_mm_add_epi16(_mm_sub_epi16(s[6], _mm_add_epi16(s[5], s[5])), s[4]));
  const int dp0 = Lane(dp, 0), dp3 = Lane(dp, 3), dq0 = Lane(dq, 0), dq3 = Lane(dq, 3);
  if (dp0 + dq0 + dp3 + dq3 >= beta || sides == 0)
    return false;
  const __m128i flat =
      _mm_add_epi16(Abs16(_mm_sub_epi16(s[0], s[3])), Abs16(_mm_sub_epi16(s[4], s[7])));
  const __m128i step = Abs16(_mm_sub_epi16(s[3], s[4]));
  auto strongLine = [&](int n, int dpq) {
    return 2 * dpq < (beta >> 2) && Lane(flat, n) < (beta >> 3) &&
           Lane(step, n) < ((5 * tc + 1) >> 1);
  };
  const __m128i p3 = s[0], p2 = s[1], p1 = s[2], p0 = s[3], q0 = s[4], q1 = s[5], q2 = s[6],
                q3 = s[7];
  if (strongLine(0, dp0 + dq0) && strongLine(3, dp3 + dq3)) {
    const __m128i t2 = _mm_set1_epi16(static_cast<int16_t>(2 * tc));
    if (sides & kDeblockSideP)
      StrongSide(p0, p1, p2, p3, q0, q1, t2, &s[3], &s[2], &s[1]);
    if (sides & kDeblockSideQ)
      StrongSide(q0, q1, q2, q3, p0, p1, t2, &s[4], &s[5], &s[6]);
    return true;
  }
  const int side = (beta + (beta >> 1)) >> 3;
  const bool twoQ = dq0 + dq3 < side, twoP = dp0 + dp3 < side;
  // delta = (9 (q0 - p0) - 3 (q1 - p1) + 8) >> 4, lines with |delta| >= 10 tc masked out.
  const __m128i d0 = _mm_sub_epi16(q0, p0), d1 = _mm_sub_epi16(q1, p1);
  __m128i delta = _mm_sub_epi16(_mm_add_epi16(_mm_slli_epi16(d0, 3), d0),
                                _mm_add_epi16(_mm_add_epi16(d1, d1), d1));
  delta = _mm_srai_epi16(_mm_add_epi16(delta, _mm_set1_epi16(8)), 4);
  const __m128i mask = _mm_cmplt_epi16(Abs16(delta), _mm_set1_epi16(static_cast<int16_t>(10 * tc)));
  const __m128i tcv = _mm_set1_epi16(static_cast<int16_t>(tc));
  delta = _mm_and_si128(Clip16(delta, _mm_sub_epi16(_mm_setzero_si128(), tcv), tcv), mask);
  const __m128i th = _mm_set1_epi16(static_cast<int16_t>(tc >> 1));
  const __m128i nth = _mm_sub_epi16(_mm_setzero_si128(), th);
  const __m128i one = _mm_set1_epi16(1);
  if (sides & kDeblockSideP) {
    s[3] = _mm_add_epi16(p0, delta);
    if (twoP) {
      const __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(p2, p0), one), 1);
      const __m128i dP = _mm_srai_epi16(_mm_add_epi16(_mm_sub_epi16(avg, p1), delta), 1);
      s[2] = _mm_add_epi16(p1, _mm_and_si128(Clip16(dP, nth, th), mask));
    }
  }
  if (sides & kDeblockSideQ) {
    s[4] = _mm_sub_epi16(q0, delta);
    if (twoQ) {
      const __m128i avg = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(q2, q0), one), 1);
      const __m128i dQ = _mm_srai_epi16(_mm_sub_epi16(_mm_sub_epi16(avg, q1), delta), 1);
      s[5] = _mm_add_epi16(q1, _mm_and_si128(Clip16(dQ, nth, th), mask));
    }
  }
  return true;
}

// The byte values of sample k (lanes 0..lines - 1) back across a vertical edge.
H265_SSE2 void StoreColumn(uint8_t* q, int stride, int k, __m128i v, int lines) {
  const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
  for (int n = 0; n < lines; ++n)
    q[n * stride + k] = static_cast<uint8_t>(w >> (8 * n));
}
H265_SSE2 void StoreRow(uint8_t* p, __m128i v, int bytes) {
  const int w = _mm_cvtsi128_si32(_mm_packus_epi16(v, v));
  std::memcpy(p, &w, static_cast<size_t>(bytes));
}

H265_SSE2 void LumaVer(uint8_t* q, int stride, int beta, int tc, int sides) {
  const __m128i r0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q - 4));
  const __m128i r1 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + stride - 4));
  const __m128i r2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 2 * stride - 4));
  const __m128i r3 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + 3 * stride - 4));
  const __m128i a = _mm_unpacklo_epi8(r0, r1), b = _mm_unpacklo_epi8(r2, r3);
  const __m128i lo = _mm_unpacklo_epi16(a, b), hi = _mm_unpackhi_epi16(a, b);
  __m128i s[8] = {Widen(lo),
                  Widen(_mm_srli_si128(lo, 4)),
                  Widen(_mm_srli_si128(lo, 8)),
                  Widen(_mm_srli_si128(lo, 12)),
                  Widen(hi),
                  Widen(_mm_srli_si128(hi, 4)),
                  Widen(_mm_srli_si128(hi, 8)),
                  Widen(_mm_srli_si128(hi, 12))};
  if (!LumaCore(s, beta, tc, sides))
    return;
  for (int k = 1; k < 7; ++k)
    StoreColumn(q, stride, k - 4, s[k], 4);
}

H265_SSE2 void LumaHor(uint8_t* q, int stride, int beta, int tc, int sides) {
  __m128i s[8];
  for (int k = 0; k < 8; ++k)
    s[k] = Widen(Load4(q + (k - 4) * stride));
  if (!LumaCore(s, beta, tc, sides))
    return;
  for (int k = 1; k < 7; ++k)
    StoreRow(q + (k - 4) * stride, s[k], 4);
}

}  // namespace

void InstallDeblockSse2() {
  g_DeblockLumaFunction[0] = LumaVer;
  g_DeblockLumaFunction[1] = LumaHor;
}

}  // namespace h265_codec
