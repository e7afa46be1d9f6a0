// Intra prediction: angle tables and the portable kernels (the SSSE3 forms must match them).
#pragma once

#include <cstdint>

namespace h265_codec {

extern const int8_t g_IntraPredAngle[35];
extern const int16_t g_InvAngle[35];

// ref points at the corner of a 4N + 1 sample array (above at ref[1..2N], left at
// ref[-1..-2N]).
void IntraPredPlanar(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);
void IntraPredDc(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);
void IntraPredAng2(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);
void IntraPredHorPos(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);
void IntraPredHor(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);
void IntraPredHorNeg(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);
void IntraPredAng18(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);
void IntraPredVerNeg(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);
void IntraPredVer(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);
void IntraPredVerPos(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);
void IntraPredAng34(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool f);

}  // namespace h265_codec
