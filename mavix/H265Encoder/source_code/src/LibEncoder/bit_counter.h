// Rough bit counting for the mode decision: context-coded bins priced from the current context
// states without adapting them, residual blocks priced by a formula over their levels. Prices are
// in units of 1/32768 bit.
#pragma once

#include <cstdint>

namespace h265_codec {

constexpr uint32_t kBitUnit = 32768;

// Price of coding bin in a context of state s: g_FracBits[s ^ bin].
extern const uint32_t g_FracBits[128];

inline uint32_t BinPrice(const uint8_t* ctx, int slot, int bin) {
  return g_FracBits[(ctx[slot] ^ bin) & 127];
}

// Length of the coeff_abs_level_remaining code of value with Rice parameter k.
int RemainingLevelLength(uint32_t value, int k);

// Price of residual_coding() of a block without the context machinery: levels in raster order
// (stride 1 << log2N), nonZero their count (> 0).
uint32_t RoughCoeffBits(const int16_t* levels, int log2N, int scanIdx, int nonZero);

}  // namespace h265_codec
