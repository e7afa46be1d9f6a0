// Palette CUs for screen content: the palette of a CU derived from its colours with entries of
// the palette predictor reused, the mapping of every sample to a palette index or an escape
// value, and the rebuild of the samples exactly as a decoder does.
#pragma once

#include <cstdint>

#include "palette_syntax.h"

namespace h265_codec {

class MemPool;

// The CU's samples: luma of (1 << log2) squared, chroma at half size.
struct PaletteSource {
  const uint8_t* y = nullptr;
  const uint8_t* cb = nullptr;
  const uint8_t* cr = nullptr;
  int yStride = 0, cStride = 0;
  int log2 = 4;
};

// The colour statistics of the palette derivation, with their buffers from the encoder's pool.
class PaletteDecider {
 public:
  PaletteDecider() = default;
  ~PaletteDecider();
  PaletteDecider(const PaletteDecider&) = delete;
  PaletteDecider& operator=(const PaletteDecider&) = delete;

  // Returns 0, or 0x80000003 when a buffer cannot be allocated (then nothing is kept).
  uint32_t Create(MemPool* pool);
  void Release();
  bool Ready() const { return m_counts != nullptr; }

  // Derives the CU's palette at the slice QP: its reused predictor entries first (their used
  // marks set in the predictor), then the new colours by count. False when the CU has more than
  // 66 distinct (Y, Cb) pairs: it is not palette-codable.
  bool DerivePalette(const PaletteSource& src, int qp, PalettePredictor* predictor, PaletteCu* cu);

  // The error limit of the derivation at a QP (its T is a quarter, its reuse limit a third).
  static int ErrorLimit(int qp);

 private:
  struct Colour {
    uint8_t y, u, v, pad;
    uint32_t key;
    uint32_t count;
  };
  static constexpr int kListSize = 1024;
  MemPool* m_pool = nullptr;
  uint16_t* m_counts = nullptr;  // 65536 counters by (Cb << 8) | Y, all zero between CUs
  Colour* m_candidates = nullptr;
  Colour* m_chosen = nullptr;
  uint8_t* m_scratch = nullptr;
};

// Maps every sample of the CU to the nearest palette entry (sum of absolute differences over Y,
// Cb and Cr, the first on ties) or, beyond the escape threshold, to an escape with its values
// quantised at qpY (luma) and qpC (chroma). Returns the sum of the smallest differences (32767
// per sample with no palette). Fills index, escapeMark, escY/escCb/escCr and the escape flag.
uint32_t MapToPalette(const PaletteSource& src, int qpY, int qpC, PaletteCu* cu);

// The decoder's rebuild of the CU: palette colours, and escapes de-quantised.
void ReconstructPaletteLuma(const PaletteCu& cu, int qpY, uint8_t* dst, int stride);
void ReconstructPaletteChroma(const PaletteCu& cu, int qpC, uint8_t* cb, uint8_t* cr, int stride);

}  // namespace h265_codec
