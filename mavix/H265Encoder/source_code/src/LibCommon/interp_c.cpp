// Portable interpolation filters and the motion-compensation routines built on them.
#include "interp.h"

#include "kernels_internal.h"

namespace h265_codec {

alignas(16) const int16_t g_LumaFilter[4][8] = {{0, 0, 0, 64, 0, 0, 0, 0},
                                                {-1, 4, -10, 58, 17, -5, 1, 0},
                                                {-1, 4, -11, 40, 40, -11, 4, -1},
                                                {0, 1, -5, 17, 58, -10, 4, -1}};
alignas(16) const int16_t g_ChromaFilter[8][4] = {
    {0, 64, 0, 0},    {-2, 58, 10, -2}, {-4, 54, 16, -2}, {-6, 46, 28, -4},
    {-4, 36, 36, -4}, {-4, 28, 46, -6}, {-2, 16, 54, -4}, {-2, 10, 58, -2}};

namespace {

enum class Out { kPel, kShort, kPelFromShort, kShortFromShort };

template <int Taps, bool Vertical, typename In, Out Mode>
void Filter(void* dstV, int ds, const void* srcV, int ss, int width, int height, int frac) {
  const In* src = static_cast<const In*>(srcV);
  const int16_t* c = Taps == 8 ? g_LumaFilter[frac] : g_ChromaFilter[frac];
  const int step = Vertical ? ss : 1;
  const In* base = src - (Taps / 2 - 1) * step;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const In* p = base + y * ss + x;
      int s = 0;
      for (int t = 0; t < Taps; ++t)
        s += c[t] * p[t * step];
      if constexpr (Mode == Out::kPel)
        static_cast<uint8_t*>(dstV)[y * ds + x] = ClipPel((s + 32) >> 6);
      else if constexpr (Mode == Out::kShort)
        static_cast<int16_t*>(dstV)[y * ds + x] = static_cast<int16_t>(s - 8192);
      else if constexpr (Mode == Out::kPelFromShort)
        static_cast<uint8_t*>(dstV)[y * ds + x] = ClipPel((s + 526336) >> 12);
      else
        static_cast<int16_t*>(dstV)[y * ds + x] = static_cast<int16_t>(s >> 6);
    }
  }
}

constexpr InterpFunc kPortable[kInterpCount] = {
    Filter<8, false, uint8_t, Out::kPel>,         Filter<8, false, uint8_t, Out::kShort>,
    Filter<8, true, uint8_t, Out::kPel>,          Filter<8, true, uint8_t, Out::kShort>,
    Filter<8, true, int16_t, Out::kPelFromShort>, Filter<8, true, int16_t, Out::kShortFromShort>,
    Filter<4, false, uint8_t, Out::kPel>,         Filter<4, false, uint8_t, Out::kShort>,
    Filter<4, true, uint8_t, Out::kPel>,          Filter<4, true, uint8_t, Out::kShort>,
    Filter<4, true, int16_t, Out::kPelFromShort>, Filter<4, true, int16_t, Out::kShortFromShort>,
};

constexpr int kScratchStride = 80;

// One plane of motion compensation; Taps selects luma (8) or chroma (4).
template <int Taps, int Kind>
void McPlane(uint8_t* dst,
             int ds,
             const uint8_t* ref,
             int rs,
             const McSize* size,
             const McFrac* frac,
             int16_t* scratch) {
  const int w = 1 << size->log2Width;
  const int h = 1 << size->log2Height;
  const int base = Taps == 8 ? kInterpLumaHorPP : kInterpChromaHorPP;
  if constexpr (Kind == 0) {
    g_CopyRowsFunction[size->log2Width](dst, ref, ds, rs, h);
  } else if constexpr (Kind == 1) {
    g_InterpFunction[base](dst, ds, ref, rs, w, h, frac->fracX);
  } else if constexpr (Kind == 2) {
    g_InterpFunction[base + (kInterpLumaVerPP - kInterpLumaHorPP)](dst, ds, ref, rs, w, h,
                                                                   frac->fracY);
  } else {
    constexpr int kAbove = Taps / 2 - 1;
    g_InterpFunction[base + (kInterpLumaHorPS - kInterpLumaHorPP)](
        scratch, kScratchStride, ref - kAbove * rs, rs, w, h + Taps - 1, frac->fracX);
    g_InterpFunction[base + (kInterpLumaVerSP - kInterpLumaHorPP)](
        dst, ds, scratch + kAbove * kScratchStride, kScratchStride, w, h, frac->fracY);
  }
}

template <int Kind>
void McLuma(uint8_t* dst0,
            uint8_t*,
            int ds,
            const uint8_t* ref0,
            const uint8_t*,
            int rs,
            const McSize* size,
            const McFrac* frac,
            int16_t* scratch) {
  McPlane<8, Kind>(dst0, ds, ref0, rs, size, frac, scratch);
}

template <int Kind>
void McChroma(uint8_t* dst0,
              uint8_t* dst1,
              int ds,
              const uint8_t* ref0,
              const uint8_t* ref1,
              int rs,
              const McSize* size,
              const McFrac* frac,
              int16_t* scratch) {
  McPlane<4, Kind>(dst0, ds, ref0, rs, size, frac, scratch);
  McPlane<4, Kind>(dst1, ds, ref1, rs, size, frac, scratch);
}

}  // namespace

const McFunc g_McFunction[8] = {McLuma<0>,   McLuma<1>,   McLuma<2>,   McLuma<3>,
                                McChroma<0>, McChroma<1>, McChroma<2>, McChroma<3>};

void InterpPortable(int entry,
                    void* dst,
                    int ds,
                    const void* src,
                    int ss,
                    int width,
                    int height,
                    int frac) {
  kPortable[entry](dst, ds, src, ss, width, height, frac);
}

void InstallInterpPortable() {
  for (int i = 0; i < kInterpCount; ++i)
    g_InterpFunction[i] = kPortable[i];
}

}  // namespace h265_codec
