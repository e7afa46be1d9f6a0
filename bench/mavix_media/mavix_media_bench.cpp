// Adaptation of captured frames (fit mode, to NV12) against the direct libyuv calls it makes:
// ARGBScale into a kept buffer, then ARGBToNV12. The X11 capture's 32-bit pixels are B, G, R,
// A in memory: libyuv's ARGB, engine format 0.
#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/mx_device.h"
#include "media/mx_video_format.h"

// Every allocation of the process is counted (the engine's included).
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<long> g_allocs{0};
}

extern "C" {
void* malloc(size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, n);
}
int posix_memalign(void** out, size_t alignment, size_t n) {
  g_allocs.fetch_add(1, std::memory_order_relaxed);
  *out = __libc_memalign(alignment, n);
  return *out ? 0 : 12;
}
void free(void* p) {
  __libc_free(p);
}
}

namespace {

using Clock = std::chrono::steady_clock;

mx_media_frame* picture(int w, int h) {
  mx_media_frame* f = mx_video_frame_alloc_default(nullptr, mx_video_format_make(0, w, h));
  mx_media_frame_mem m{};
  mx_media_frame_map(f, &m, MX_MAP_WRITE);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = m.data[0] + static_cast<size_t>(y) * m.stride[0];
    for (int x = 0; x < w * 4; ++x)
      row[x] = static_cast<uint8_t>(x * 7 + y * 3);
  }
  mx_media_frame_unmap(f, MX_MAP_WRITE);
  return f;
}

template <typename F>
double best_us(int rounds, int frames, F step) {
  double best = 1e18;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i)
      step();
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / frames;
    best = std::min(best, us);
  }
  return best;
}

void run(const char* name, int in_w, int in_h, int w, int h) {
  mx_media_frame* in = picture(in_w, in_h);
  mx_media_adapter a{};
  auto adapt = [&] {
    mx_media_frame* out = mx_media_adapt(&a, in, 9, w, h, 2, false, false);
    mx_media_frame_unref(out);
  };
  adapt();  // the pool and the intermediate are made once

  mx_media_frame_mem src{};
  mx_media_frame_map(in, &src, MX_MAP_READ);
  std::vector<uint8_t> scaled(static_cast<size_t>(w) * h * 4);
  std::vector<uint8_t> y(static_cast<size_t>(w) * h), uv(static_cast<size_t>(w) * ((h + 1) / 2));
  auto direct = [&] {
    libyuv::ARGBScale(src.data[0], src.stride[0], in_w, in_h, scaled.data(), w * 4, w, h,
                      libyuv::kFilterBilinear);
    libyuv::ARGBToNV12(scaled.data(), w * 4, y.data(), w, uv.data(), w, w, h);
  };
  direct();

  const int rounds = 5, frames = 30;
  // Interleaved rounds, so that both see the same machine load.
  double engine = 1e18, plain = 1e18;
  for (int r = 0; r < rounds; ++r) {
    engine = std::min(engine, best_us(1, frames, adapt));
    plain = std::min(plain, best_us(1, frames, direct));
  }
  long before = g_allocs.load();
  for (int i = 0; i < frames; ++i)
    adapt();
  long per_frame_allocs = (g_allocs.load() - before) / frames;
  before = g_allocs.load();
  for (int i = 0; i < frames; ++i)
    direct();
  long direct_allocs = (g_allocs.load() - before) / frames;  // libyuv's own row buffers
  mx_media_frame_unmap(in, MX_MAP_READ);

  printf("%s adapt_us_per_frame %.1f\n", name, engine);
  printf("%s direct_libyuv_us_per_frame %.1f\n", name, plain);
  printf("%s adapt_over_direct_percent %.1f\n", name, (engine / plain - 1.0) * 100.0);
  printf("%s allocations_per_frame %ld\n", name, per_frame_allocs);
  printf("%s direct_libyuv_allocations_per_frame %ld\n", name, direct_allocs);
  mx_media_frame_unref(in);
  mx_media_adapter_reset(&a);
}

}  // namespace

int main() {
  run("fit_1920x1080_to_nv12_1280x720", 1920, 1080, 1280, 720);
  run("fit_2880x1800_to_nv12_1728x1080", 2880, 1800, 1728, 1080);
  return 0;
}
