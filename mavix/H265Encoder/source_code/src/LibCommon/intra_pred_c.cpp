// Portable intra prediction kernels.
#include <cstring>

#include "intra_pred.h"
#include "kernels_internal.h"

namespace h265_codec {

const int8_t g_IntraPredAngle[35] = {0,  0,  32,  26,  21,  17,  13,  9,   5,   2,   0,   -2,
                                     -5, -9, -13, -17, -21, -26, -32, -26, -21, -17, -13, -9,
                                     -5, -2, 0,   2,   5,   9,   13,  17,  21,  26,  32};
// Magnitudes; the positive-angle modes hold the value of their negative twin (never read).
const int16_t g_InvAngle[35] = {0,    0,    256, 315,  390,  482, 630, 910, 1638, 4096, 0,   4096,
                                1638, 910,  630, 482,  390,  315, 256, 315, 390,  482,  630, 910,
                                1638, 4096, 0,   4096, 1638, 910, 630, 482, 390,  315,  256};

namespace {

// Angular rows over a main reference: line k, position j.
inline int AngSample(const uint8_t* main, int j, int idx, int fact) {
  return ((32 - fact) * main[j + idx + 1] + fact * main[j + idx + 2] + 16) >> 5;
}

// Fills a main reference with its projected extension; main points at element 0 of a local
// array with room for N samples before it. fromAbove: the extension comes from the above row
// (horizontal family) rather than the left column.
void Project(uint8_t* main, const uint8_t* ref, int N, int angle, int invAngle, bool fromAbove) {
  const int last = (N * angle) >> 5;
  if (last >= -1)
    return;
  int sum = invAngle + 128;
  for (int k = -1; k > last; --k, sum += invAngle) {
    const int off = sum >> 8;
    main[k] = fromAbove ? ref[off] : ref[-off];
  }
}

// Vertical-family rows on main; transposed writes for the horizontal family.
void AngularRows(uint8_t* dst, int stride, const uint8_t* main, int N, int angle, bool transpose) {
  for (int k = 0; k < N; ++k) {
    const int pos = (k + 1) * angle;
    const int idx = pos >> 5;
    const int fact = pos & 31;
    for (int j = 0; j < N; ++j) {
      const uint8_t v = static_cast<uint8_t>(AngSample(main, j, idx, fact));
      if (transpose)
        dst[j * stride + k] = v;
      else
        dst[k * stride + j] = v;
    }
  }
}

}  // namespace

void IntraPredPlanar(uint8_t* dst, int stride, const uint8_t* ref, int, int log2N, bool) {
  const int N = 1 << log2N;
  const int topRight = ref[N + 1];
  const int bottomLeft = ref[-1 - N];
  int rowTerm = N + bottomLeft;  // N + (y + 1) * p[-1][N]
  for (int y = 0; y < N; ++y, dst += stride, rowTerm += bottomLeft) {
    const int left = ref[-1 - y];
    int colTerm = topRight;  // (x + 1) * p[N][-1]
    for (int x = 0; x < N; ++x, colTerm += topRight)
      dst[x] = static_cast<uint8_t>(
          ((N - 1 - x) * left + colTerm + (N - 1 - y) * ref[1 + x] + rowTerm) >> (log2N + 1));
  }
}

void IntraPredDc(uint8_t* dst, int stride, const uint8_t* ref, int, int log2N, bool filter) {
  const int N = 1 << log2N;
  int sum = N;
  for (int i = 1; i <= N; ++i)
    sum += ref[i] + ref[-i];
  const int dc = sum >> (log2N + 1);
  for (int y = 0; y < N; ++y)
    std::memset(dst + y * stride, dc, N);
  if (filter && N < 32) {
    dst[0] = static_cast<uint8_t>((ref[-1] + 2 * dc + ref[1] + 2) >> 2);
    for (int x = 1; x < N; ++x)
      dst[x] = static_cast<uint8_t>((ref[1 + x] + 3 * dc + 2) >> 2);
    for (int y = 1; y < N; ++y)
      dst[y * stride] = static_cast<uint8_t>((ref[-1 - y] + 3 * dc + 2) >> 2);
  }
}

void IntraPredAng2(uint8_t* dst, int stride, const uint8_t* ref, int, int log2N, bool) {
  const int N = 1 << log2N;
  uint8_t line[65];  // corner, p[-1][0], p[-1][1], ...
  for (int i = 0; i <= 2 * N; ++i)
    line[i] = ref[-i];
  for (int y = 0; y < N; ++y)
    std::memcpy(dst + y * stride, line + y + 2, N);
}

void IntraPredAng34(uint8_t* dst, int stride, const uint8_t* ref, int, int log2N, bool) {
  const int N = 1 << log2N;
  for (int y = 0; y < N; ++y)
    std::memcpy(dst + y * stride, ref + y + 2, N);
}

void IntraPredAng18(uint8_t* dst, int stride, const uint8_t* ref, int, int log2N, bool) {
  const int N = 1 << log2N;
  for (int y = 0; y < N; ++y)
    std::memcpy(dst + y * stride, ref - y, N);
}

void IntraPredHor(uint8_t* dst, int stride, const uint8_t* ref, int, int log2N, bool filter) {
  const int N = 1 << log2N;
  for (int y = 0; y < N; ++y)
    std::memset(dst + y * stride, ref[-1 - y], N);
  if (filter && N < 32)
    for (int x = 0; x < N; ++x)
      dst[x] = ClipPel(ref[-1] + ((ref[1 + x] - ref[0]) >> 1));
}

void IntraPredVer(uint8_t* dst, int stride, const uint8_t* ref, int, int log2N, bool filter) {
  const int N = 1 << log2N;
  for (int y = 0; y < N; ++y)
    std::memcpy(dst + y * stride, ref + 1, N);
  if (filter && N < 32)
    for (int y = 0; y < N; ++y)
      dst[y * stride] = ClipPel(ref[1] + ((ref[-1 - y] - ref[0]) >> 1));
}

void IntraPredVerPos(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool) {
  AngularRows(dst, stride, ref, 1 << log2N, g_IntraPredAngle[mode], false);
}

void IntraPredVerNeg(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool) {
  const int N = 1 << log2N;
  uint8_t buf[2 * 32 + 1];
  uint8_t* main = buf + N;
  std::memcpy(main, ref, N + 1);
  Project(main, ref, N, g_IntraPredAngle[mode], g_InvAngle[mode], false);
  AngularRows(dst, stride, main, N, g_IntraPredAngle[mode], false);
}

void IntraPredHorPos(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool) {
  const int N = 1 << log2N;
  uint8_t main[2 * 32 + 1];
  for (int k = 0; k <= 2 * N; ++k)
    main[k] = ref[-k];
  AngularRows(dst, stride, main, N, g_IntraPredAngle[mode], true);
}

void IntraPredHorNeg(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool) {
  const int N = 1 << log2N;
  uint8_t buf[2 * 32 + 1];
  uint8_t* main = buf + N;
  for (int k = 0; k <= N; ++k)
    main[k] = ref[-k];
  Project(main, ref, N, g_IntraPredAngle[mode], g_InvAngle[mode], true);
  AngularRows(dst, stride, main, N, g_IntraPredAngle[mode], true);
}

void InstallIntraPortable() {
  for (int s = 0; s < 4; ++s) {
    IntraPredFunc* t = g_IntraPredFunction[s];
    t[0] = IntraPredPlanar;
    t[1] = IntraPredDc;
    t[2] = IntraPredAng2;
    for (int m = 3; m <= 9; ++m)
      t[m] = IntraPredHorPos;
    t[10] = IntraPredHor;
    for (int m = 11; m <= 17; ++m)
      t[m] = IntraPredHorNeg;
    t[18] = IntraPredAng18;
    for (int m = 19; m <= 25; ++m)
      t[m] = IntraPredVerNeg;
    t[26] = IntraPredVer;
    for (int m = 27; m <= 33; ++m)
      t[m] = IntraPredVerPos;
    t[34] = IntraPredAng34;
  }
}

}  // namespace h265_codec
