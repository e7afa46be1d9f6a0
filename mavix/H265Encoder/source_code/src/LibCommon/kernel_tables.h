// Process-wide pixel kernel tables. Every pixel-level operation of the encoder goes through
// one of these tables; they are filled once per process by InitEncoderKernels() and only read
// afterwards.
#pragma once

#include <cstdint>

namespace h265_codec {

struct CpuFeatures {
  int32_t logicalProcessors = 1;
  int32_t cacheLineSize = 16;
  uint8_t reserved[4] = {0, 0, 0, 0};
  uint8_t mmx = 0;
  uint8_t fpu = 0;
  uint8_t htt = 0;
  uint8_t cmov = 0;
  uint8_t sse = 0;
  uint8_t sse2 = 0;
  uint8_t sse3 = 0;
  uint8_t ssse3 = 0;
  uint8_t sse41 = 0;
  uint8_t sse42 = 0;
  uint8_t sse4a = 0;
  uint8_t aes = 0;
  uint8_t sha = 0;
  uint8_t avx = 0;
  uint8_t xop = 0;
  uint8_t fma = 0;
  uint8_t fma4 = 0;
  uint8_t avx2 = 0;
  uint8_t avx512f = 0;
  uint8_t avx512pf = 0;
  uint8_t avx512er = 0;
  uint8_t avx512cd = 0;
};

// Kernel levels a process may be capped to (setting H265ENC_CPU).
enum class CpuLevel { kNone = 0, kSse2 = 1, kSsse3 = 2, kSse41 = 3 };

using SadFunc =
    uint32_t (*)(const uint8_t* a, const uint8_t* b, int strideA, int strideB, int rows);
using SadCrossFunc = void (*)(const uint8_t* cur,
                              const uint8_t* ref,
                              int strideCur,
                              int strideRef,
                              int rows,
                              uint32_t out[4]);
using SseFunc = uint32_t (*)(const uint8_t* a, const uint8_t* b, int strideA, int strideB);
using ZeroBlockFunc = int (*)(const uint8_t* src,
                              const uint8_t* pred,
                              int strideSrc,
                              int stridePred,
                              int threshold,
                              int16_t* scratch);
using QuantFunc = int (*)(const int16_t* coef,
                          int16_t* levels,
                          int stride,
                          int scale,
                          int add,
                          int shift,
                          int32_t* remainders);
using DeQuantFunc =
    void (*)(const int16_t* levels, int16_t* coef, int stride, int scale, int add, int shift);
using FwdTransformFunc = void (*)(const int16_t* residual,
                                  int16_t* coef,
                                  int residualStride,
                                  int coefStride,
                                  int16_t* scratch);
using InvTransformFunc = void (*)(int16_t* coef,
                                  uint8_t* recon,
                                  const uint8_t* pred,
                                  int coefStride,
                                  int reconStride,
                                  int predStride,
                                  int16_t* scratch);
using ResidualFunc = void (*)(int16_t* out, const uint8_t* src, const uint8_t* pred, int stride);
using CopyRowsFunc =
    void (*)(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride, int rows);
using CopyBlockFunc = void (*)(uint8_t* dst, const uint8_t* src, int dstStride, int srcStride);
using CopyCoefFunc = void (*)(int16_t* dst, const int16_t* src);
using CopyPelFunc = void (*)(uint8_t* dst, const uint8_t* src);
// Source and destination are pixels or 14-bit intermediates, depending on the entry.
using InterpFunc = void (*)(void* dst,
                            int dstStride,
                            const void* src,
                            int srcStride,
                            int width,
                            int height,
                            int frac);
using PelToShortFunc =
    void (*)(int16_t* dst, const uint8_t* src, int dstStride, int srcStride, int rows);
using AddAvgFunc = void (*)(uint8_t* dst,
                            const int16_t* src0,
                            const int16_t* src1,
                            int dstStride,
                            int srcStride,
                            int rows);
using IntraPredFunc =
    void (*)(uint8_t* dst, int stride, const uint8_t* ref, int mode, int log2N, bool edgeFilter);

struct McSize {
  int32_t log2Width;
  int32_t log2Height;
};
struct McFrac {
  int32_t fracX;
  int32_t fracY;
};
// One signature for luma and chroma: luma entries use the first plane only.
using McFunc = void (*)(uint8_t* dst0,
                        uint8_t* dst1,
                        int dstStride,
                        const uint8_t* ref0,
                        const uint8_t* ref1,
                        int refStride,
                        const McSize* size,
                        const McFrac* frac,
                        int16_t* scratch);

// Entries of g_InterpFunction.
enum InterpIndex {
  kInterpLumaHorPP = 0,
  kInterpLumaHorPS,
  kInterpLumaVerPP,
  kInterpLumaVerPS,
  kInterpLumaVerSP,
  kInterpLumaVerSS,
  kInterpChromaHorPP,
  kInterpChromaHorPS,
  kInterpChromaVerPP,
  kInterpChromaVerPS,
  kInterpChromaVerSP,
  kInterpChromaVerSS,
  kInterpCount
};

constexpr int kIntraModes = 35;

extern QuantFunc g_QuantFunction[4];
extern SadFunc g_SadFunction[5];
extern SadFunc g_EstimateFunction[5];
extern SadCrossFunc g_SadCrossFunction[5];
extern SseFunc g_SseFunction[5];
extern ZeroBlockFunc g_ZeroBlockFunction[5];
extern IntraPredFunc g_IntraPredFunction[4][kIntraModes];
extern IntraPredFunc g_IntraPredFunction2[4][kIntraModes];
extern FwdTransformFunc g_FwdTransformFunction[5];
extern InvTransformFunc g_InvTransformFunction[5];
extern ResidualFunc g_ResidualFunction[5];
extern CopyRowsFunc g_CopyRowsFunction[7];
extern CopyBlockFunc g_CopyBlockFunction[5];
extern CopyCoefFunc g_CopyCoefFunction[5];
extern CopyPelFunc g_CopyPelFunction[5];
extern InterpFunc g_InterpFunction[kInterpCount];
extern PelToShortFunc g_PelToShortFunction[6];
extern AddAvgFunc g_AddAvgFunction[6];
extern DeQuantFunc g_DeQuantFunction[4];
extern const McFunc g_McFunction[8];

// Reads CPUID. No operating-system support check is made.
CpuFeatures* DetectCpuFeatures(CpuFeatures* features);

// Clears every flag above the level (the cap read from H265ENC_CPU).
void CapCpuFeatures(CpuFeatures* features, CpuLevel cap);

// Parses a H265ENC_CPU value; returns false for an unknown text.
bool ParseCpuLevel(const char* text, CpuLevel* level);

// The highest level the features allow.
CpuLevel CpuLevelOf(const CpuFeatures& features);

// Fills every table with the portable forms and the vector forms the features allow.
int SetupKernelTables(const CpuFeatures& features);

// Detects the processor (capped by H265ENC_CPU) and fills every table, once per process; later
// calls return at once. Returns 0.
int InitEncoderKernels();

// The features the tables were filled with (after InitEncoderKernels).
const CpuFeatures& ActiveCpuFeatures();

}  // namespace h265_codec

namespace h265_codec {
// Refills every table for the given features. Only for tests and benchmarks, which compare the
// forms of several levels in one single-threaded process; the encoder never calls it.
void FillKernelTablesForLevel(const CpuFeatures& features);
}  // namespace h265_codec
