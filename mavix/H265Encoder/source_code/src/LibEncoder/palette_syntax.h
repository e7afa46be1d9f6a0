// Palette CUs: the run segmentation and the update of the palette predictor (the palette_coding()
// syntax that codes a CU and prices it is CSbacCommon's, sbac_common.h).
#pragma once

#include <cstdint>

namespace h265_codec {

constexpr int kPaletteMaxSize = 63;
constexpr int kPalettePredictorMax = 128;

// The contexts of the palette syntax. The final-run flag has a context of its own, apart from
// the run-type flag.
constexpr int kCtxPaletteMode = 167;
constexpr int kCtxPaletteRunPrefix = 168;  // 168..175
constexpr int kCtxCopyAbove = 176;
constexpr int kCtxPaletteTranspose = 177;
constexpr int kCtxCopyAboveFinalRun = 26;

struct PaletteEntry {
  uint8_t y = 0, cb = 0, cr = 0;
  uint8_t reuse = 0;
};

struct PalettePredictor {
  PaletteEntry entries[kPalettePredictorMax];
  int count = 0;
};

// One palette CU (8x8 to 32x32). Arrays are indexed by raster position within the CU; the
// chroma escape values are kept at the luma position of their 2x2 group's top-left sample.
struct PaletteCu {
  static constexpr int kMaxSamples = 32 * 32;
  int log2Size = 3;
  // The reused colours first, in predictor order, then the new ones.
  int iColorCount = 0;
  PaletteEntry palette[kPaletteMaxSize];
  bool escape = false;  // some sample is an escape sample (always so with no colours)
  uint16_t index[kMaxSamples] = {};
  uint8_t escapeMark[kMaxSamples] = {};
  // Quantised escape values: above 255 at QPs below 4.
  uint16_t escY[kMaxSamples] = {}, escCb[kMaxSamples] = {}, escCr[kMaxSamples] = {};
  // The run segmentation, by traverse-scan position: the run type of every sample (0 index run,
  // 1 copy-above run) and, at each run start, the run length minus 1.
  uint8_t runType[kMaxSamples] = {};
  uint16_t runLength[kMaxSamples] = {};

  int Size() const { return 1 << log2Size; }
  bool EscapeFlag() const { return escape || iColorCount == 0; }
  int MaxIndex() const { return iColorCount + (EscapeFlag() ? 1 : 0) - 1; }
};

// Raster position of traverse-scan position p in an N x N block: rows alternate direction.
inline int TraversePos(int p, int log2N) {
  const int n = 1 << log2N;
  const int row = p >> log2N, col = p & (n - 1);
  return (row << log2N) + ((row & 1) ? n - 1 - col : col);
}

// Inconsistent input from the palette decision would write a stream no decoder reads alike: it
// stops the process, naming what was wrong.
void PaletteCheck(bool ok, const char* what);

// The run segmentation along the traverse scan: a copy-above run wherever the first sample
// equals the one above it, else an index run of equal samples. Fills runType and runLength.
void SegmentPaletteRuns(PaletteCu* cu);

// The predictor after the CU: its reused entries, the CU's new entries, then the other old
// entries, up to 128.
void UpdateColorList(const PaletteCu& cu, PalettePredictor* predictor);

}  // namespace h265_codec
