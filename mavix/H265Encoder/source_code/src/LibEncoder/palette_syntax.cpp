#include "palette_syntax.h"

#include <cstdio>
#include <cstdlib>

namespace h265_codec {

void PaletteCheck(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "palette syntax: %s\n", what);
    std::abort();
  }
}

namespace {

bool SameSample(const PaletteCu& cu, int a, int b) {
  if (cu.escapeMark[a] || cu.escapeMark[b])
    return cu.escapeMark[a] && cu.escapeMark[b];
  return cu.index[a] == cu.index[b];
}

}  // namespace

void SegmentPaletteRuns(PaletteCu* cu) {
  const int n = cu->Size(), total = n * n;
  int p = 0;
  while (p < total) {
    int len = 0;
    int type = 0;
    if (p >= n) {
      while (p + len < total) {
        const int r = TraversePos(p + len, cu->log2Size);
        if (!SameSample(*cu, r, r - n))
          break;
        ++len;
      }
      if (len > 0)
        type = 1;
    }
    if (!type) {
      len = 1;
      while (p + len < total && SameSample(*cu, TraversePos(p + len, cu->log2Size),
                                           TraversePos(p + len - 1, cu->log2Size)))
        ++len;
    }
    cu->runLength[p] = static_cast<uint16_t>(len - 1);
    for (int i = 0; i < len; ++i)
      cu->runType[p + i] = static_cast<uint8_t>(type);
    p += len;
  }
}

void UpdateColorList(const PaletteCu& cu, PalettePredictor* predictor) {
  PalettePredictor next;
  bool taken[kPaletteMaxSize] = {};
  bool reused[kPalettePredictorMax] = {};
  int reusedCount = 0;
  for (int i = 0; i < predictor->count && reusedCount < kPaletteMaxSize; ++i) {
    const PaletteEntry& e = predictor->entries[i];
    for (int j = 0; j < cu.iColorCount; ++j)
      if (!taken[j] && cu.palette[j].y == e.y && cu.palette[j].cb == e.cb &&
          cu.palette[j].cr == e.cr) {
        taken[j] = reused[i] = true;
        ++reusedCount;
        break;
      }
  }
  for (int i = 0; i < predictor->count; ++i)
    if (reused[i])
      next.entries[next.count++] = predictor->entries[i];
  for (int j = 0; j < cu.iColorCount; ++j)
    if (!taken[j])
      next.entries[next.count++] = cu.palette[j];
  PaletteCheck(next.count == cu.iColorCount, "predictor update count");
  for (int i = 0; i < predictor->count && next.count < kPalettePredictorMax; ++i)
    if (!reused[i])
      next.entries[next.count++] = predictor->entries[i];
  for (int i = 0; i < next.count; ++i)
    next.entries[i].reuse = 0;
  *predictor = next;
}

}  // namespace h265_codec
