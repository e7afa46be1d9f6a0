// Video analysis: a cheap measure of how hard each frame is to code (intra and motion-compensated
// inter costs of 8x8 blocks on a downscaled luma copy) and how the picture moves.
#pragma once

#include <cstdint>

struct analyze_search;

struct analyze_model {
  int32_t width, height;  // input size the model was made for
  int32_t aw, ah;         // downscaled size, multiples of 16
  int32_t plane_height, plane_stride;
  analyze_search* search;
  uint8_t* buffers[2];
  uint8_t* ref;  // 32 rows and columns into a buffer
  uint8_t* cur;
  int32_t first;
  int32_t icost;
  int32_t cmplx;
  int32_t thresh;
};

analyze_model* analyze_model_init(int32_t width, int32_t height, int32_t has_neon);
int32_t analyze_model_frame(analyze_model* m,
                            const uint8_t* luma,
                            int32_t stride,
                            int32_t width,
                            int32_t height);
int32_t analyze_model_get_icost(const analyze_model* m);
int32_t analyze_model_get_thresh(const analyze_model* m);
float analyze_model_get_motion(const analyze_model* m);
float analyze_model_get_hmotion(const analyze_model* m);
void analyze_model_close(analyze_model* m);

// Block primitives: the ones chosen for this process, and the portable definitions they match.
struct analyze_primitives {
  int32_t (*sad_8x8)(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb);
  void (*sad_x4_8x8)(const uint8_t* cur,
                     const uint8_t* const ref[4],
                     int32_t ref_pitch,
                     int32_t out[4]);
  void (*intra_sad_x3_8x8)(const uint8_t* cur, const uint8_t* neighbours, int32_t out[3]);
};
const analyze_primitives* analyze_primitives_chosen();
const analyze_primitives* analyze_primitives_portable();
