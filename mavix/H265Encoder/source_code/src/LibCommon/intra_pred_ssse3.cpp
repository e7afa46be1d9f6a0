// SSSE3 forms of the intra prediction kernels. They give exactly the samples of the portable
// kernels; the luma set's DC, horizontal and vertical forms of sizes 4 to 16 always apply the
// edge filters and the chroma set's never do (the switch argument is not read).
#include <tmmintrin.h>

#include <cstring>

#include "intra_pred.h"
#include "kernels_internal.h"

#define H265_SSSE3 __attribute__((target("ssse3")))

namespace h265_codec {

namespace {

H265_SSSE3 inline __m128i Load4(const uint8_t* p) {
  int v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
H265_SSSE3 inline __m128i Load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
H265_SSSE3 inline __m128i Load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
// Loads the first Cols (4, 8 or 16) bytes.
template <int Cols>
H265_SSSE3 inline __m128i LoadN(const uint8_t* p) {
  if constexpr (Cols == 4)
    return Load4(p);
  else if constexpr (Cols == 8)
    return Load8(p);
  else
    return Load16(p);
}
template <int Cols>
H265_SSSE3 inline void StoreN(uint8_t* p, __m128i v) {
  if constexpr (Cols == 4) {
    int out = _mm_cvtsi128_si32(v);
    std::memcpy(p, &out, 4);
  } else if constexpr (Cols == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  }
}
constexpr int Chunk(int n) {
  return n >= 16 ? 16 : n;
}
constexpr int Log2(int n) {
  return n == 4 ? 2 : (n == 8 ? 3 : (n == 16 ? 4 : 5));
}
// ---- Planar ----

template <int N>
H265_SSSE3 void Planar(uint8_t* dst, int stride, const uint8_t* ref, int, int, bool) {
  constexpr int kLanes = N >= 8 ? 8 : 4;
  const __m128i zero = _mm_setzero_si128();
  const __m128i topRight = _mm_set1_epi16(ref[N + 1]);
  const int bottomLeft = ref[-1 - N];
  __m128i above[N / kLanes], colW[N / kLanes], colWInv[N / kLanes];
  for (int c = 0; c < N / kLanes; ++c) {
    above[c] = _mm_unpacklo_epi8(LoadN<kLanes>(ref + 1 + c * kLanes), zero);
    const int x0 = c * kLanes;
    colW[c] = _mm_setr_epi16(x0 + 1, x0 + 2, x0 + 3, x0 + 4, x0 + 5, x0 + 6, x0 + 7, x0 + 8);
    colWInv[c] = _mm_sub_epi16(_mm_set1_epi16(N), colW[c]);  // N - 1 - x
    colW[c] = _mm_mullo_epi16(colW[c], topRight);            // (x + 1) * p[N][-1]
  }
  for (int y = 0; y < N; ++y, dst += stride) {
    const __m128i left = _mm_set1_epi16(ref[-1 - y]);
    const __m128i rowW = _mm_set1_epi16(N - 1 - y);
    const __m128i rowTerm = _mm_set1_epi16(static_cast<int16_t>(N + (y + 1) * bottomLeft));
    for (int c = 0; c < N / kLanes; ++c) {
      __m128i v = _mm_add_epi16(_mm_mullo_epi16(colWInv[c], left), colW[c]);
      v = _mm_add_epi16(v, _mm_mullo_epi16(rowW, above[c]));
      v = _mm_srli_epi16(_mm_add_epi16(v, rowTerm), Log2(N) + 1);
      StoreN<kLanes>(dst + c * kLanes, _mm_packus_epi16(v, v));
    }
  }
}

// ---- DC ----

template <int N>
H265_SSSE3 inline int SumSide(const uint8_t* p) {
  const __m128i zero = _mm_setzero_si128();
  __m128i s;
  if constexpr (N <= 8) {
    s = _mm_sad_epu8(LoadN<N>(p), zero);
  } else {
    s = zero;
    for (int i = 0; i < N; i += 16)
      s = _mm_add_epi32(s, _mm_sad_epu8(Load16(p + i), zero));
  }
  return _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
}

template <int N, bool Filter>
H265_SSSE3 void Dc(uint8_t* dst, int stride, const uint8_t* ref, int, int, bool) {
  constexpr int kC = Chunk(N);
  const int dc = (SumSide<N>(ref + 1) + SumSide<N>(ref - N) + N) >> (Log2(N) + 1);
  const __m128i fill = _mm_set1_epi8(static_cast<char>(dc));
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += kC)
      StoreN<kC>(dst + y * stride + x, fill);
  if constexpr (Filter) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i dc3 = _mm_set1_epi16(static_cast<int16_t>(3 * dc + 2));
    constexpr int kLanes = N >= 8 ? 8 : 4;
    for (int x = 0; x < N; x += kLanes) {
      __m128i a = _mm_unpacklo_epi8(LoadN<kLanes>(ref + 1 + x), zero);
      __m128i v = _mm_srli_epi16(_mm_add_epi16(a, dc3), 2);
      StoreN<kLanes>(dst + x, _mm_packus_epi16(v, v));
    }
    for (int y = 1; y < N; ++y)
      dst[y * stride] = static_cast<uint8_t>((ref[-1 - y] + 3 * dc + 2) >> 2);
    dst[0] = static_cast<uint8_t>((ref[-1] + 2 * dc + ref[1] + 2) >> 2);
  }
}

// ---- Horizontal and vertical ----

template <int N, bool Filter>
H265_SSSE3 void Hor(uint8_t* dst, int stride, const uint8_t* ref, int, int, bool) {
  constexpr int kC = Chunk(N);
  for (int y = 0; y < N; ++y) {
    const __m128i v = _mm_set1_epi8(static_cast<char>(ref[-1 - y]));
    for (int x = 0; x < N; x += kC)
      StoreN<kC>(dst + y * stride + x, v);
  }
  if constexpr (Filter) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i corner = _mm_set1_epi16(ref[0]);
    const __m128i left0 = _mm_set1_epi16(ref[-1]);
    constexpr int kLanes = N >= 8 ? 8 : 4;
    for (int x = 0; x < N; x += kLanes) {
      __m128i a = _mm_unpacklo_epi8(LoadN<kLanes>(ref + 1 + x), zero);
      __m128i v = _mm_add_epi16(left0, _mm_srai_epi16(_mm_sub_epi16(a, corner), 1));
      StoreN<kLanes>(dst + x, _mm_packus_epi16(v, v));
    }
  }
}

template <int N, bool Filter>
H265_SSSE3 void Ver(uint8_t* dst, int stride, const uint8_t* ref, int, int, bool) {
  constexpr int kC = Chunk(N);
  __m128i row[N / kC];
  for (int c = 0; c < N / kC; ++c)
    row[c] = LoadN<kC>(ref + 1 + c * kC);
  for (int y = 0; y < N; ++y)
    for (int c = 0; c < N / kC; ++c)
      StoreN<kC>(dst + y * stride + c * kC, row[c]);
  if constexpr (Filter)
    for (int y = 0; y < N; ++y)
      dst[y * stride] = ClipPel(ref[1] + ((ref[-1 - y] - ref[0]) >> 1));
}

// ---- Modes 2, 18 and 34: each row a window of the array ----

template <int N>
H265_SSSE3 void Ang34(uint8_t* dst, int stride, const uint8_t* ref, int, int, bool) {
  constexpr int kC = Chunk(N);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += kC)
      StoreN<kC>(dst + y * stride + x, LoadN<kC>(ref + y + 2 + x));
}

template <int N>
H265_SSSE3 void Ang18(uint8_t* dst, int stride, const uint8_t* ref, int, int, bool) {
  constexpr int kC = Chunk(N);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += kC)
      StoreN<kC>(dst + y * stride + x, LoadN<kC>(ref - y + x));
}

// The corner and the left column in natural order (corner first), reversed with a shuffle.
template <int N>
H265_SSSE3 inline void ReverseLeft(uint8_t* line, const uint8_t* ref) {
  const __m128i rev = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  line[0] = ref[0];
  if constexpr (N == 4) {
    for (int i = 1; i <= 2 * N; ++i)
      line[i] = ref[-i];
  } else {
    // line[1 + 16c .. 16 + 16c] = ref[-1 - 16c] down to ref[-16 - 16c]
    for (int c = 0; c < 2 * N / 16; ++c)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line + 1 + 16 * c),
                       _mm_shuffle_epi8(Load16(ref - 16 - 16 * c), rev));
  }
}

template <int N>
H265_SSSE3 void Ang2(uint8_t* dst, int stride, const uint8_t* ref, int, int, bool) {
  constexpr int kC = Chunk(N);
  alignas(16) uint8_t line[2 * N + 16];
  ReverseLeft<N>(line, ref);
  for (int y = 0; y < N; ++y)
    for (int x = 0; x < N; x += kC)
      StoreN<kC>(dst + y * stride + x, LoadN<kC>(line + y + 2 + x));
}

// ---- Angular families ----

// Rows of the vertical-family computation on main: row k gets pos (k + 1) * angle. Lines go to
// out with its stride.
template <int N>
H265_SSSE3 inline void AngularLines(uint8_t* out, int stride, const uint8_t* main, int angle) {
  constexpr int kLanes = N >= 8 ? 8 : 4;
  const __m128i round = _mm_set1_epi16(16);
  for (int k = 0; k < N; ++k) {
    const int pos = (k + 1) * angle;
    const int idx = pos >> 5;
    const int fact = pos & 31;
    const __m128i w = _mm_set1_epi16(static_cast<int16_t>((fact << 8) | (32 - fact)));
    const uint8_t* m = main + idx + 1;
    for (int j = 0; j < N; j += kLanes) {
      __m128i pairs = _mm_unpacklo_epi8(Load8(m + j), Load8(m + j + 1));
      __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_maddubs_epi16(pairs, w), round), 5);
      StoreN<kLanes>(out + k * stride + j, _mm_packus_epi16(v, v));
    }
  }
}

// Transposes an N x N block of lines (stride 32) into the destination.
template <int N>
H265_SSSE3 inline void TransposeInto(uint8_t* dst, int stride, const uint8_t* lines) {
  if constexpr (N == 4) {
    const __m128i v = _mm_setr_epi32(
        *reinterpret_cast<const int*>(lines), *reinterpret_cast<const int*>(lines + 32),
        *reinterpret_cast<const int*>(lines + 64), *reinterpret_cast<const int*>(lines + 96));
    const __m128i t =
        _mm_shuffle_epi8(v, _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    int rows[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(rows), t);
    for (int y = 0; y < 4; ++y)
      std::memcpy(dst + y * stride, rows + y, 4);
  } else {
    for (int by = 0; by < N; by += 8) {
      for (int bx = 0; bx < N; bx += 8) {
        // Lines bx..bx+7, samples by..by+7 become rows by..by+7, columns bx..bx+7.
        const uint8_t* s = lines + bx * 32 + by;
        __m128i t0 = _mm_unpacklo_epi8(Load8(s), Load8(s + 32));
        __m128i t1 = _mm_unpacklo_epi8(Load8(s + 64), Load8(s + 96));
        __m128i t2 = _mm_unpacklo_epi8(Load8(s + 128), Load8(s + 160));
        __m128i t3 = _mm_unpacklo_epi8(Load8(s + 192), Load8(s + 224));
        __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
        __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
        __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2),
                        _mm_unpacklo_epi32(u1, u3), _mm_unpackhi_epi32(u1, u3)};
        uint8_t* d = dst + by * stride + bx;
        for (int r = 0; r < 4; ++r) {
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d + (2 * r) * stride), v[r]);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(d + (2 * r + 1) * stride),
                           _mm_srli_si128(v[r], 8));
        }
      }
    }
  }
}

// Projection of the other side in front of element 0 (negative angles).
inline void Project(uint8_t* main,
                    const uint8_t* ref,
                    int N,
                    int angle,
                    int invAngle,
                    bool fromAbove) {
  const int last = (N * angle) >> 5;
  int sum = invAngle + 128;
  for (int k = -1; k > last; --k, sum += invAngle)
    main[k] = fromAbove ? ref[sum >> 8] : ref[-(sum >> 8)];
}

template <int N>
H265_SSSE3 void VerPos(uint8_t* dst, int stride, const uint8_t* ref, int mode, int, bool) {
  // Reads stay inside the array for N >= 8; at N = 4 they reach 4 samples past it, into lanes
  // that are never stored. A local copy keeps them inside storage of our own.
  alignas(16) uint8_t buf[2 * N + 24];
  std::memcpy(buf, ref, 2 * N + 1);
  std::memset(buf + 2 * N + 1, 0, 23);
  AngularLines<N>(dst, stride, buf, g_IntraPredAngle[mode]);
}

template <int N>
H265_SSSE3 void VerNeg(uint8_t* dst, int stride, const uint8_t* ref, int mode, int, bool) {
  alignas(16) uint8_t buf[32 + N + 24];
  uint8_t* main = buf + 32;
  std::memcpy(main, ref, N + 1);
  std::memset(main + N + 1, 0, 23);
  Project(main, ref, N, g_IntraPredAngle[mode], g_InvAngle[mode], false);
  AngularLines<N>(dst, stride, main, g_IntraPredAngle[mode]);
}

template <int N>
H265_SSSE3 void HorPos(uint8_t* dst, int stride, const uint8_t* ref, int mode, int, bool) {
  alignas(16) uint8_t line[2 * N + 24];
  ReverseLeft<N>(line, ref);
  std::memset(line + 2 * N + 1, 0, 23);
  alignas(16) uint8_t lines[32 * N];
  AngularLines<N>(lines, 32, line, g_IntraPredAngle[mode]);
  TransposeInto<N>(dst, stride, lines);
}

template <int N>
H265_SSSE3 void HorNeg(uint8_t* dst, int stride, const uint8_t* ref, int mode, int, bool) {
  alignas(16) uint8_t buf[32 + 2 * N + 24];
  uint8_t* main = buf + 32;
  ReverseLeft<N>(main, ref);
  std::memset(main + N + 1, 0, N + 23);  // only the corner and the left column are used
  Project(main, ref, N, g_IntraPredAngle[mode], g_InvAngle[mode], true);
  alignas(16) uint8_t lines[32 * N];
  AngularLines<N>(lines, 32, main, g_IntraPredAngle[mode]);
  TransposeInto<N>(dst, stride, lines);
}

template <int N>
void InstallSize(IntraPredFunc* luma, IntraPredFunc* chroma) {
  constexpr bool kFilters = N < 32;
  luma[0] = chroma[0] = Planar<N>;
  luma[1] = Dc<N, kFilters>;
  chroma[1] = Dc<N, false>;
  luma[2] = chroma[2] = Ang2<N>;
  // At 4x4 the positive horizontal angles keep the portable form: the transposed vector form
  // was measured no faster (0.93x to 1.15x over modes 3 to 9).
  if constexpr (N > 4) {
    for (int m = 3; m <= 9; ++m)
      luma[m] = chroma[m] = HorPos<N>;
  }
  luma[10] = Hor<N, kFilters>;
  chroma[10] = Hor<N, false>;
  for (int m = 11; m <= 17; ++m)
    luma[m] = chroma[m] = HorNeg<N>;
  luma[18] = chroma[18] = Ang18<N>;
  for (int m = 19; m <= 25; ++m)
    luma[m] = chroma[m] = VerNeg<N>;
  luma[26] = Ver<N, kFilters>;
  chroma[26] = Ver<N, false>;
  for (int m = 27; m <= 33; ++m)
    luma[m] = chroma[m] = VerPos<N>;
  luma[34] = chroma[34] = Ang34<N>;
}

}  // namespace

void InstallIntraSsse3() {
  IntraPredFunc scratch[kIntraModes];
  InstallSize<4>(g_IntraPredFunction[0], scratch);
  InstallSize<8>(g_IntraPredFunction[1], scratch);
  InstallSize<16>(g_IntraPredFunction[2], scratch);
  InstallSize<32>(g_IntraPredFunction[3], scratch);
  // The chroma set is the luma set with its own DC, horizontal and vertical forms.
  std::memcpy(g_IntraPredFunction2, g_IntraPredFunction, sizeof(g_IntraPredFunction));
  for (int s = 0; s < 3; ++s) {
    IntraPredFunc chroma[kIntraModes];
    IntraPredFunc luma[kIntraModes];
    if (s == 0)
      InstallSize<4>(luma, chroma);
    else if (s == 1)
      InstallSize<8>(luma, chroma);
    else
      InstallSize<16>(luma, chroma);
    const int kOwnModes[3] = {1, 10, 26};
    for (int m : kOwnModes)
      g_IntraPredFunction2[s][m] = chroma[m];
  }
}

}  // namespace h265_codec
