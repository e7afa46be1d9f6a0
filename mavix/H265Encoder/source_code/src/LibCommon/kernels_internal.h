// Installers of the kernel forms, one per source file and instruction set. Called only by the
// table set-up, and only with the features each set needs present.
#pragma once

#include <cstdint>

#include "kernel_tables.h"

namespace h265_codec {

// A sample value clipped to the 8-bit range, as every kernel writes it.
inline uint8_t ClipPel(int v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Portable forms.
void InstallIntraPortable();
void InstallTransformPortable();
void InstallInterpPortable();
void InstallPelShortPortable();
void InstallCopyResidualPortable();
void InstallDeQuantPortable();
void InstallSaoPortable();
void InstallDeblockPortable();
// Portable forms of the tables whose kernels are otherwise only vector forms.
void InstallDistortionPortable();
void InstallQuantPortable();
void InstallZeroBlockPortable();
void InstallSaoStatPortable();

// SSE2.
void InstallPelShortSse2();
void InstallCopyResidualSse2();
void InstallSadSse2();
void InstallTransformSse2();
void InstallDeblockSse2();

// SSSE3.
void InstallIntraSsse3();
void InstallInterpSsse3();
void InstallDeQuantSsse3();
void InstallSseSsse3();
void InstallQuantSsse3();
void InstallTransformSsse3();
void InstallZeroBlockSsse3();
void InstallSaoSsse3();

// SSE4.1.
void InstallSaoSse41();
void InstallSaoStatSse41();

// Portable interpolation of one block, shared with the vector forms for the columns their
// strips do not cover.
void InterpPortable(int entry,
                    void* dst,
                    int dstStride,
                    const void* src,
                    int srcStride,
                    int width,
                    int height,
                    int frac);

}  // namespace h265_codec
