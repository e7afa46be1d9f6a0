// Transforms and quantisation: the parts that are plain functions rather than table entries.
#pragma once

#include <cstdint>

namespace h265_codec {

struct QuantParams {
  int32_t scale;
  int32_t qbitsBase;
  int32_t roundingFactor;
  int32_t deScale;
  int32_t deShiftAdjust;
};

// Parameters of one QP (0..51) and slice kind.
QuantParams MakeQuantParams(int qp, bool intraSlice);

// Coefficient scan orders within a block (scan index 0 diagonal, 1 horizontal, 2 vertical).
enum ScanIdx { kScanDiag = 0, kScanHor = 1, kScanVer = 2 };

// Adjusts one level per coefficient group so that the parity of the group's levels carries the
// sign of its first level. levels/coef/remainders are contiguous N x N blocks (N = 1 << log2N);
// coef holds the unquantised coefficients. Returns the new non-zero count.
int SignDataHiding(int16_t* levels,
                   const int16_t* coef,
                   int stride,
                   const int32_t* remainders,
                   int nonZero,
                   int log2N,
                   int scanIdx);

// Raster positions of an N x N block in scan order (N*N entries).
const uint16_t* ScanOrder(int log2N, int scanIdx);

// 4x4 transform skip. The residual is shifted in place.
int TransformSkipQuant4x4(int16_t* residual,
                          int16_t* levels,
                          int stride,
                          int scale,
                          int qbitsBase,
                          int roundingFactor,
                          int32_t* remainders);
void TransformSkipRecon4x4(const int16_t* levels,
                           uint8_t* recon,
                           const uint8_t* pred,
                           int levelStride,
                           int reconStride,
                           int predStride,
                           int16_t* scratch,
                           int deScale,
                           int deShiftAdjust);

// One coefficient of the standard's 32-point integer DCT matrix (row k, column n).
int DctCoef32(int k, int n);

}  // namespace h265_codec
