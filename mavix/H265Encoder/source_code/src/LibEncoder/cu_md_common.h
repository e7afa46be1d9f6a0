// What the CU mode deciders and the CTU's syntax writing share: the cost arithmetic, the intra
// mode candidates, the contexts of the inter syntax and the vector scaling.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "LibCommon/transform.h"
#include "bit_counter.h"
#include "cabac_engine.h"

namespace h265_codec {

// A motion vector component over the POC distance td scaled to the distance tb, as the
// standard scales spatial and temporal candidates (distances clipped to -128..127, td 0 as 1).
int16_t ScaleMotionVector(int mv, int td, int tb);

namespace cu_md {

inline constexpr uint32_t kNotEvaluated = 0xFFFFFFFu;
inline constexpr int kNodeBase[4] = {0, 1, 5, 21};

// The standard's scanIdx of an intra block.
inline int IntraScanIdx(int log2, int c, int mode) {
  if (log2 == 2 || (log2 == 3 && c == 0)) {
    if (mode >= 6 && mode <= 14)
      return kScanVer;
    if (mode >= 22 && mode <= 30)
      return kScanHor;
  }
  return kScanDiag;
}

inline uint32_t AddCost(uint64_t a, uint64_t b) {
  const uint64_t s = a + b;
  return s > kNotEvaluated ? kNotEvaluated : static_cast<uint32_t>(s);
}

inline uint32_t BitsCost(uint32_t fracBits, uint32_t lambda) {
  return AddCost(0, static_cast<uint64_t>(fracBits >> 15) * lambda);
}

// Whole-bit price of a flag, rounded.
inline uint32_t WholeBits(const uint8_t* ctx, int slot, int bin) {
  return (BinPrice(ctx, slot, bin) + kBitUnit / 2) / kBitUnit;
}

inline void DeriveMpm(int a, int b, int cand[3]) {
  if (a == b) {
    if (a < 2) {
      cand[0] = 0;
      cand[1] = 1;
      cand[2] = 26;
    } else {
      cand[0] = a;
      cand[1] = 2 + ((a + 29) % 32);
      cand[2] = 2 + ((a - 2 + 1) % 32);
    }
  } else {
    cand[0] = a;
    cand[1] = b;
    if (a != 0 && b != 0)
      cand[2] = 0;
    else if (a != 1 && b != 1)
      cand[2] = 1;
    else
      cand[2] = 26;
  }
}

inline int MpmIndex(int mode, const int cand[3]) {
  for (int i = 0; i < 3; ++i)
    if (cand[i] == mode)
      return i;
  return 3;
}

inline int RemMode(int mode, const int cand[3]) {
  int s[3] = {cand[0], cand[1], cand[2]};
  std::sort(s, s + 3);
  for (int i = 2; i >= 0; --i)
    if (mode > s[i])
      --mode;
  return mode;
}

inline constexpr int kCtxMvdGreater0 = 190;
inline constexpr int kCtxMvdGreater1 = 191;
inline constexpr int kCtxRefIdx = 192;
inline constexpr int kCtxMvpIdx = 194;
inline constexpr int kMaxMergeCand = 5;

// Bins of the k-th order exp-Golomb code of v.
inline int ExpGolombBins(uint32_t v, int k) {
  int bins = 0;
  while (v >= (1u << k)) {
    v -= 1u << k;
    ++k;
    ++bins;
  }
  return bins + 1 + k;
}

inline int16_t ScaleMv(int mv, int curPoc, int nbRefPoc, int refPoc) {
  if (nbRefPoc == refPoc)
    return static_cast<int16_t>(mv);
  return ScaleMotionVector(mv, curPoc - nbRefPoc, curPoc - refPoc);
}

}  // namespace cu_md
}  // namespace h265_codec
