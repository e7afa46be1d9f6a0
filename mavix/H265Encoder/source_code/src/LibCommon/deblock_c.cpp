// Portable deblocking edge kernels.
#include <cstdlib>

#include "deblock_kernels.h"
#include "kernels_internal.h"

namespace h265_codec {

DeblockLumaFunc g_DeblockLumaFunction[2];
DeblockChromaFunc g_DeblockChromaFunction[2];

namespace {

inline int Clip3(int lo, int hi, int v) {
  return v < lo ? lo : (v > hi ? hi : v);
}

// Sample k of a line: k >= 0 on the Q side (q0 = 0), k < 0 on the P side (p0 = -1).
#define S(line, k) line[(k)*across]

// The luma decision of one segment; along steps from line to line, across over the edge.
void LumaEdge(uint8_t* q, int along, int across, int beta, int tc, int sides) {
  uint8_t* l0 = q;
  uint8_t* l3 = q + 3 * along;
  const int dp0 = std::abs(S(l0, -3) - 2 * S(l0, -2) + S(l0, -1));
  const int dq0 = std::abs(S(l0, 2) - 2 * S(l0, 1) + S(l0, 0));
  const int dp3 = std::abs(S(l3, -3) - 2 * S(l3, -2) + S(l3, -1));
  const int dq3 = std::abs(S(l3, 2) - 2 * S(l3, 1) + S(l3, 0));
  const int d = dp0 + dq0 + dp3 + dq3;
  if (d >= beta)
    return;
  auto strongLine = [&](const uint8_t* l, int dpq) {
    return 2 * dpq < (beta >> 2) &&
           std::abs(S(l, -4) - S(l, -1)) + std::abs(S(l, 0) - S(l, 3)) < (beta >> 3) &&
           std::abs(S(l, -1) - S(l, 0)) < ((5 * tc + 1) >> 1);
  };
  if (strongLine(l0, dp0 + dq0) && strongLine(l3, dp3 + dq3)) {
    DeblockLumaStrong(q, along, across, tc, sides);
    return;
  }
  const int side = (beta + (beta >> 1)) >> 3;
  const int extra = (dq0 + dq3 < side ? 1 : 0) | (dp0 + dp3 < side ? 2 : 0);
  DeblockLumaNormal(q, along, across, tc, sides, extra);
}

template <bool kVertical>
void LumaEdgeC(uint8_t* q, int stride, int beta, int tc, int sides) {
  if (kVertical)
    LumaEdge(q, stride, 1, beta, tc, sides);
  else
    LumaEdge(q, 1, stride, beta, tc, sides);
}

template <bool kVertical>
void ChromaEdgeC(uint8_t* q, int stride, int tc, int sides) {
  const int along = kVertical ? stride : 1, across = kVertical ? 1 : stride;
  for (int n = 0; n < 2; ++n, q += along) {
    const int p0 = S(q, -1), p1 = S(q, -2), q0 = S(q, 0), q1 = S(q, 1);
    const int delta = Clip3(-tc, tc, ((((q0 - p0) << 2) + p1 - q1 + 4) >> 3));
    if (sides & kDeblockSideP)
      S(q, -1) = ClipPel(p0 + delta);
    if (sides & kDeblockSideQ)
      S(q, 0) = ClipPel(q0 - delta);
  }
}

}  // namespace

void DeblockLumaStrong(uint8_t* q, int along, int across, int tc, int sides) {
  const int t2 = 2 * tc;
  for (int n = 0; n < 4; ++n, q += along) {
    const int p3 = S(q, -4), p2 = S(q, -3), p1 = S(q, -2), p0 = S(q, -1);
    const int q0 = S(q, 0), q1 = S(q, 1), q2 = S(q, 2), q3 = S(q, 3);
    if (sides & kDeblockSideP) {
      S(q, -1) = static_cast<uint8_t>(
          Clip3(p0 - t2, p0 + t2, (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3));
      S(q, -2) = static_cast<uint8_t>(Clip3(p1 - t2, p1 + t2, (p2 + p1 + p0 + q0 + 2) >> 2));
      S(q, -3) =
          static_cast<uint8_t>(Clip3(p2 - t2, p2 + t2, (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3));
    }
    if (sides & kDeblockSideQ) {
      S(q, 0) = static_cast<uint8_t>(
          Clip3(q0 - t2, q0 + t2, (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3));
      S(q, 1) = static_cast<uint8_t>(Clip3(q1 - t2, q1 + t2, (p0 + q0 + q1 + q2 + 2) >> 2));
      S(q, 2) =
          static_cast<uint8_t>(Clip3(q2 - t2, q2 + t2, (p0 + q0 + q1 + 3 * q2 + 2 * q3 + 4) >> 3));
    }
  }
}

void DeblockLumaNormal(uint8_t* q, int along, int across, int tc, int sides, int extra) {
  const int th = tc >> 1;
  for (int n = 0; n < 4; ++n, q += along) {
    const int p2 = S(q, -3), p1 = S(q, -2), p0 = S(q, -1);
    const int q0 = S(q, 0), q1 = S(q, 1), q2 = S(q, 2);
    int delta = (9 * (q0 - p0) - 3 * (q1 - p1) + 8) >> 4;
    if (std::abs(delta) >= 10 * tc)
      continue;
    delta = Clip3(-tc, tc, delta);
    if (sides & kDeblockSideP) {
      S(q, -1) = ClipPel(p0 + delta);
      if (extra & 2)
        S(q, -2) = ClipPel(p1 + Clip3(-th, th, (((p2 + p0 + 1) >> 1) - p1 + delta) >> 1));
    }
    if (sides & kDeblockSideQ) {
      S(q, 0) = ClipPel(q0 - delta);
      if (extra & 1)
        S(q, 1) = ClipPel(q1 + Clip3(-th, th, (((q2 + q0 + 1) >> 1) - q1 - delta) >> 1));
    }
  }
}

#undef S

void InstallDeblockPortable() {
  g_DeblockLumaFunction[0] = LumaEdgeC<true>;
  g_DeblockLumaFunction[1] = LumaEdgeC<false>;
  g_DeblockChromaFunction[0] = ChromaEdgeC<true>;
  g_DeblockChromaFunction[1] = ChromaEdgeC<false>;
}

}  // namespace h265_codec
