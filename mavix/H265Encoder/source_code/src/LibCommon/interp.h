// Interpolation filter coefficients (luma 8-tap at quarter positions, chroma 4-tap at eighth
// positions).
#pragma once

#include <cstdint>

namespace h265_codec {

extern const int16_t g_LumaFilter[4][8];
extern const int16_t g_ChromaFilter[8][4];

}  // namespace h265_codec
