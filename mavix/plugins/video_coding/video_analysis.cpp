#include "plugins/video_coding/video_analysis.h"

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#define MX_ANALYSIS_SSE2 1
#endif

#include "base/mx_log.h"

struct analyze_search {
  uint16_t* cost_table;  // 32769 entries
  const uint16_t* cost;  // centre of the table
  uint8_t* cur_plane;
  uint8_t* ref_plane;
  int32_t stride;
  alignas(16) uint8_t block[8 * 16];
  int32_t w8, h8;
  int32_t min_x, min_y, max_x, max_y;
  int32_t count;
  int32_t motion, hmotion;
  uint32_t* vectors;
  int32_t aw, ah;
};

namespace {

constexpr int32_t kMargin = 32;
constexpr int32_t kNoInter = 268435456;
constexpr int32_t kCostCentre = 16384;

int32_t sad_8x8_c(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb) {
  int32_t sum = 0;
  for (int r = 0; r < 8; ++r, a += pa, b += pb)
    for (int c = 0; c < 8; ++c)
      sum += std::abs(a[c] - b[c]);
  return sum;
}

void sad_x4_8x8_c(const uint8_t* cur, const uint8_t* const ref[4], int32_t pitch, int32_t out[4]) {
  for (int i = 0; i < 4; ++i)
    out[i] = sad_8x8_c(cur, 16, ref[i], pitch);
}

// The DC, horizontal and vertical 8x8 predictions of H.264 chroma intra with every neighbour:
// neighbours[0] the top-left, [1..8] the row above, and the left column at pitch 32 below [0].
void intra_predictions(const uint8_t* n, uint8_t pred[3][64]) {
  const uint8_t* top = n + 1;
  int32_t left[8];
  for (int i = 0; i < 8; ++i)
    left[i] = n[32 * (i + 1)];
  int32_t t0 = 0, t1 = 0, l0 = 0, l1 = 0;
  for (int i = 0; i < 4; ++i)
    t0 += top[i], t1 += top[4 + i], l0 += left[i], l1 += left[4 + i];
  const int32_t dc[4] = {(t0 + l0 + 4) >> 3, (t1 + 2) >> 2, (l1 + 2) >> 2, (t1 + l1 + 4) >> 3};
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) {
      pred[0][r * 8 + c] = static_cast<uint8_t>(dc[(r >= 4) * 2 + (c >= 4)]);
      pred[1][r * 8 + c] = static_cast<uint8_t>(left[r]);
      pred[2][r * 8 + c] = top[c];
    }
}

void intra_sad_x3_8x8_c(const uint8_t* cur, const uint8_t* n, int32_t out[3]) {
  uint8_t pred[3][64];
  intra_predictions(n, pred);
  for (int i = 0; i < 3; ++i)
    out[i] = sad_8x8_c(cur, 16, pred[i], 8);
}

const analyze_primitives kPortable = {sad_8x8_c, sad_x4_8x8_c, intra_sad_x3_8x8_c};

#ifdef MX_ANALYSIS_SSE2
int32_t sad_8x8_sse2(const uint8_t* a, int32_t pa, const uint8_t* b, int32_t pb) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const __m128i x =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + r * pa)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + (r + 1) * pa)));
    const __m128i y =
        _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + r * pb)),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + (r + 1) * pb)));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(x, y));
  }
  return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
}

void sad_x4_8x8_sse2(const uint8_t* cur,
                     const uint8_t* const ref[4],
                     int32_t pitch,
                     int32_t out[4]) {
  for (int i = 0; i < 4; ++i)
    out[i] = sad_8x8_sse2(cur, 16, ref[i], pitch);
}

void intra_sad_x3_8x8_sse2(const uint8_t* cur, const uint8_t* n, int32_t out[3]) {
  alignas(16) uint8_t pred[3][64];
  intra_predictions(n, pred);
  for (int i = 0; i < 3; ++i)
    out[i] = sad_8x8_sse2(cur, 16, pred[i], 8);
}

const analyze_primitives kSse2 = {sad_8x8_sse2, sad_x4_8x8_sse2, intra_sad_x3_8x8_sse2};
#endif

const analyze_primitives* g_chosen = nullptr;
std::once_flag g_choose_once;

void choose_primitives() {
  g_chosen = &kPortable;
#ifdef MX_ANALYSIS_SSE2
  if (__builtin_cpu_supports("sse2"))
    g_chosen = &kSse2;
#endif
}

int32_t round16(int32_t v) {
  return (v + 15) / 16 * 16;
}

void scaled_size(int32_t width, int32_t height, int32_t* sw, int32_t* sh) {
  const int32_t s = static_cast<int64_t>(width) * height < 2073600 ? 1 : 2;
  *sw = width >> s;
  *sh = height >> s;
  if (*sw == 0 || *sh == 0)
    *sw = width, *sh = height;
}

int32_t median3(int32_t a, int32_t b, int32_t c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

int16_t vx_of(uint32_t v) {
  return static_cast<int16_t>(v & 0xffff);
}
int16_t vy_of(uint32_t v) {
  return static_cast<int16_t>(v >> 16);
}

// Full-pel search of the block at (x, y); returns its inter cost and stores its vector.
int32_t search_block(analyze_search* s, int32_t x, int32_t y) {
  const analyze_primitives* p = g_chosen;
  const uint8_t* ref = s->ref_plane + 8 * y * s->stride + 8 * x;
  s->min_x = -8 * x - 4;
  s->max_x = 8 * (s->w8 - x - 1) + 4;
  s->min_y = -8 * y - 4;
  s->max_y = 8 * (s->h8 - y - 1) + 4;
  uint32_t cand[4];
  int n = 0;
  if (x < s->w8 - 1)
    cand[n++] = s->vectors[y * s->w8 + x + 1];
  if (y < s->h8 - 1) {
    cand[n++] = s->vectors[(y + 1) * s->w8 + x];
    cand[n++] = s->vectors[(y + 1) * s->w8 + x - 1];
    if (x < s->w8 - 1)
      cand[n++] = s->vectors[(y + 1) * s->w8 + x + 1];
  }
  int32_t mvx = 0, mvy = 0;
  if (n == 1) {
    mvx = vx_of(cand[0]), mvy = vy_of(cand[0]);
  } else if (n >= 2) {
    mvx = median3(vx_of(cand[0]), vx_of(cand[1]), n > 2 ? vx_of(cand[2]) : 0);
    mvy = median3(vy_of(cand[0]), vy_of(cand[1]), n > 2 ? vy_of(cand[2]) : 0);
  }
  const auto vcost = [&](int32_t vx, int32_t vy) {
    return static_cast<int32_t>(s->cost[4 * vx - mvx]) + s->cost[4 * vy - mvy];
  };
  const auto sad_at = [&](int32_t vx, int32_t vy) {
    return p->sad_8x8(s->block, 16, ref + vy * s->stride + vx, s->stride);
  };
  int32_t bx = 0, by = 0, best;
  bool done = false;
  if (mvx == 0 && mvy == 0) {
    const int32_t zero = sad_at(0, 0);
    if (zero < 64) {
      best = zero;
      done = true;
    }
  }
  int32_t cost;
  if (done) {
    cost = best;
  } else {
    const auto clip = [&](int32_t v, bool horizontal) {
      const int32_t f = (v + 2) >> 2;
      return horizontal ? std::clamp(f, s->min_x, s->max_x) : std::clamp(f, s->min_y, s->max_y);
    };
    const int32_t pmx = clip(mvx, true), pmy = clip(mvy, false);
    bx = pmx, by = pmy;
    best = sad_at(pmx, pmy);
    bool best_is_pm = true;
    for (int i = 0; i < n; ++i) {
      const int32_t cx = clip(vx_of(cand[i]), true), cy = clip(vy_of(cand[i]), false);
      if ((cx == 0 && cy == 0) || (cx == pmx && cy == pmy))
        continue;
      const int32_t c = sad_at(cx, cy) + vcost(cx, cy);
      if (c < best)
        best = c, bx = cx, by = cy, best_is_pm = false;
    }
    if (pmx != 0 || pmy != 0) {
      const int32_t c = sad_at(0, 0) + vcost(0, 0);
      if (c < best)
        best = c, bx = 0, by = 0, best_is_pm = false;
    }
    for (int it = 0; it < 16; ++it) {
      static const int32_t kDir[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
      int32_t lowest = best, lx = bx, ly = by;
      for (const auto& d : kDir) {
        const int32_t nx = bx + d[0], ny = by + d[1];
        if (nx < s->min_x || nx > s->max_x || ny < s->min_y || ny > s->max_y)
          continue;
        const int32_t c = sad_at(nx, ny) + vcost(nx, ny);
        if (c < lowest)
          lowest = c, lx = nx, ly = ny;
      }
      if (lowest >= best)
        break;
      best = lowest, bx = lx, by = ly, best_is_pm = false;
    }
    cost = best;
    if (best_is_pm)
      cost += vcost(bx, by);
    cost -= s->cost[0];
    if (bx != 0 || by != 0)
      cost += 5;
  }
  const int32_t qx = 4 * bx, qy = 4 * by;
  s->vectors[y * s->w8 + x] =
      static_cast<uint32_t>(static_cast<uint16_t>(qx)) | static_cast<uint32_t>(qy) << 16;
  s->motion += static_cast<int32_t>(std::sqrt(static_cast<float>(qx * qx + qy * qy)));
  s->hmotion += std::abs(qx);
  return cost;
}

}  // namespace

const analyze_primitives* analyze_primitives_chosen() {
  std::call_once(g_choose_once, choose_primitives);
  return g_chosen;
}

const analyze_primitives* analyze_primitives_portable() {
  return &kPortable;
}

analyze_model* analyze_model_init(int32_t width, int32_t height, int32_t has_neon) {
  MX_LOGI("analyze_model_init hasNeon=%d", has_neon);
  if (width < 1 || height < 1)
    return nullptr;
  analyze_primitives_chosen();
  int32_t sw, sh;
  scaled_size(width, height, &sw, &sh);
  auto* m = static_cast<analyze_model*>(calloc(1, sizeof(analyze_model)));
  if (!m)
    return nullptr;
  m->width = width, m->height = height;
  m->aw = round16(sw), m->ah = round16(sh);
  m->plane_height = m->ah + 64;
  m->plane_stride = m->aw + 64;
  const size_t plane = static_cast<size_t>(m->plane_height) * m->plane_stride;
  m->buffers[0] = static_cast<uint8_t*>(malloc(plane));
  m->buffers[1] = static_cast<uint8_t*>(malloc(plane));
  m->search = static_cast<analyze_search*>(calloc(1, sizeof(analyze_search)));
  analyze_search* s = m->search;
  if (s) {
    s->cost_table = static_cast<uint16_t*>(aligned_alloc(16, (2 * 32769 + 15) / 16 * 16));
    s->w8 = m->aw / 8, s->h8 = m->ah / 8;
    s->count = s->w8 * s->h8;
    s->vectors = static_cast<uint32_t*>(calloc(static_cast<size_t>(s->count), 4));
    s->aw = m->aw, s->ah = m->ah;
    s->stride = m->plane_stride;
  }
  if (!m->buffers[0] || !m->buffers[1] || !s || !s->cost_table || !s->vectors) {
    analyze_model_close(m);
    return nullptr;
  }
  s->cost = s->cost_table + kCostCentre;
  for (int32_t k = 0; k <= kCostCentre; ++k) {
    const float l = k == 0 ? 0.718f : 2.0f * std::log2(static_cast<float>(k + 1)) + 1.718f;
    const auto v = static_cast<uint16_t>(std::min(65535.0f, std::floor(l + 0.5f)));
    s->cost_table[kCostCentre + k] = v;
    s->cost_table[kCostCentre - k] = v;
  }
  m->cur = m->buffers[0] + kMargin * m->plane_stride + kMargin;
  m->ref = m->buffers[1] + kMargin * m->plane_stride + kMargin;
  m->first = 1;
  m->thresh = 10 * (s->w8 - 2) * (s->h8 - 2);
  MX_LOGD("analysis_mode_new.%p.thresh.%d", static_cast<void*>(m), m->thresh);
  return m;
}

int32_t analyze_model_frame(analyze_model* m,
                            const uint8_t* luma,
                            int32_t stride,
                            int32_t width,
                            int32_t height) {
  if (!m || !luma)
    return 0;
  if (width != m->width || height != m->height) {
    MX_LOGI("frame.size.%dx%d.mismatch.model.size.%dx%d", width, height, m->width, m->height);
    return m->cmplx;
  }
  int32_t sw, sh;
  scaled_size(width, height, &sw, &sh);
  const int32_t ps = m->plane_stride;
  libyuv::ScalePlane(luma, stride, width, height, m->cur, ps, sw, sh, libyuv::kFilterNone);
  for (int32_t r = 0; r < sh; ++r) {
    uint8_t* row = m->cur + r * ps;
    std::memset(row - kMargin, row[0], kMargin);
    std::memset(row + sw, row[sw - 1], static_cast<size_t>(m->aw + kMargin - sw));
  }
  for (int32_t r = 1; r <= kMargin; ++r)
    std::memcpy(m->cur - r * ps - kMargin, m->cur - kMargin, static_cast<size_t>(ps));
  for (int32_t r = sh; r < m->ah + kMargin; ++r)
    std::memcpy(m->cur + r * ps - kMargin, m->cur + (sh - 1) * ps - kMargin,
                static_cast<size_t>(ps));
  analyze_search* s = m->search;
  const analyze_primitives* p = g_chosen;
  m->icost = m->cmplx = 0;
  s->motion = s->hmotion = 0;
  s->cur_plane = m->cur;
  s->ref_plane = m->ref;
  if (m->ah >= 24 && m->aw >= 24) {
    for (int32_t y = s->h8 - 2; y >= 1; --y) {
      for (int32_t x = s->w8 - 2; x >= 1; --x) {
        const uint8_t* src = m->cur + 8 * y * ps + 8 * x;
        for (int r = 0; r < 8; ++r)
          std::memcpy(s->block + 16 * r, src + r * ps, 8);
        const int32_t inter = m->first ? kNoInter : std::min(search_block(s, x, y), kNoInter) + 4;
        alignas(16) uint8_t n[9 * 32];
        std::memcpy(n, src - ps - 1, 17);
        for (int r = 0; r < 8; ++r)
          n[32 * (r + 1)] = src[r * ps - 1];
        int32_t sads[3];
        p->intra_sad_x3_8x8(s->block, n, sads);
        const int32_t intra = std::min({sads[0], sads[1], sads[2]}) + 9;
        m->icost += intra;
        m->cmplx += std::min(intra, inter);
      }
    }
  }
  std::swap(m->cur, m->ref);
  m->first = 0;
  MX_LOGD("cmplx.%d", m->cmplx);
  return m->cmplx;
}

int32_t analyze_model_get_icost(const analyze_model* m) {
  return m ? m->icost : 0;
}

int32_t analyze_model_get_thresh(const analyze_model* m) {
  return m ? m->thresh : 0;
}

float analyze_model_get_motion(const analyze_model* m) {
  if (!m || !m->search || m->search->count <= 0)
    return 0;
  return static_cast<float>(m->search->motion) / static_cast<float>(m->aw * m->ah);
}

float analyze_model_get_hmotion(const analyze_model* m) {
  if (!m || !m->search || m->search->count <= 0)
    return 0;
  return static_cast<float>(m->search->hmotion) / static_cast<float>(m->aw * m->ah);
}

void analyze_model_close(analyze_model* m) {
  if (!m)
    return;
  MX_LOGD("analyze_model_close.%p", static_cast<void*>(m));
  if (m->search) {
    free(m->search->vectors);
    free(m->search->cost_table);
    free(m->search);
  }
  free(m->buffers[0]);
  free(m->buffers[1]);
  free(m);
}

#undef MX_ANALYSIS_SSE2
