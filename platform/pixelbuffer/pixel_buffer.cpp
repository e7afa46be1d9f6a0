#include "platform/pixelbuffer/pixel_buffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform::pixelbuffer {

namespace {

struct Layout {
  uint32_t format;
  int planes;        // 0: packed
  int packed_bytes;  // bytes per pixel of a packed layout
  int shift_x[kMaxPlanes];
  int shift_y[kMaxPlanes];
  int sample_bytes[kMaxPlanes];
};

constexpr Layout kLayouts[] = {
    {k32ARGB, 0, 4, {}, {}, {}},
    {k32BGRA, 0, 4, {}, {}, {}},
    {k32ABGR, 0, 4, {}, {}, {}},
    {k32RGBA, 0, 4, {}, {}, {}},
    {k24RGB, 0, 3, {}, {}, {}},
    {k24BGR, 0, 3, {}, {}, {}},
    {k422YUYV, 0, 2, {}, {}, {}},
    {k422UYVY, 0, 2, {}, {}, {}},
    {k420Planar, 3, 0, {0, 1, 1}, {0, 1, 1}, {1, 1, 1}},
    {k420PlanarFull, 3, 0, {0, 1, 1}, {0, 1, 1}, {1, 1, 1}},
    {k420BiPlanarVideo, 2, 0, {0, 1, 0}, {0, 1, 0}, {1, 2, 0}},
    {k420BiPlanarFull, 2, 0, {0, 1, 0}, {0, 1, 0}, {1, 2, 0}},
};

const Layout* layout_of(uint32_t format) {
  for (const Layout& l : kLayouts) {
    if (l.format == format)
      return &l;
  }
  return nullptr;
}

constexpr int32_t kMaxSide = 16384;

}  // namespace

struct PixelBuffer {
  std::atomic<int64_t> refs{1};
  const Layout* layout = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t attributes = 0;
  int planes = 1;  // stored planes (1 for packed)
  uint8_t* base[kMaxPlanes] = {};
  size_t row_bytes[kMaxPlanes] = {};
  int32_t rows[kMaxPlanes] = {};
  int32_t plane_width[kMaxPlanes] = {};
  void* own = nullptr;
  ReleaseFn release = nullptr;
  void* context = nullptr;
  std::mutex lock_mutex;
  std::atomic<int> read_locks{0};
  std::atomic<int> write_locks{0};
};

namespace {

int32_t plane_w(const Layout* l, int32_t w, int p) {
  if (l->planes == 0)
    return l->format == k422YUYV || l->format == k422UYVY ? (w + 1) & ~1 : w;
  return (w + (1 << l->shift_x[p]) - 1) >> l->shift_x[p];
}

int32_t plane_h(const Layout* l, int32_t h, int p) {
  if (l->planes == 0)
    return h;
  return (h + (1 << l->shift_y[p]) - 1) >> l->shift_y[p];
}

size_t plane_min_row(const Layout* l, int32_t w, int p) {
  int bytes = l->planes == 0 ? l->packed_bytes : l->sample_bytes[p];
  return static_cast<size_t>(plane_w(l, w, p)) * static_cast<size_t>(bytes);
}

bool locked(const PixelBuffer* b) {
  return b->read_locks.load() + b->write_locks.load() > 0;
}

}  // namespace

int format_plane_count(uint32_t format) {
  const Layout* l = layout_of(format);
  return l ? l->planes : -1;
}

PixelBuffer* create(uint32_t format, int32_t width, int32_t height, uint32_t attrs) {
  const Layout* l = layout_of(format);
  if (!l || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    return nullptr;
  auto* b = new PixelBuffer;
  b->layout = l;
  b->width = width;
  b->height = height;
  b->attributes = attrs;
  b->planes = l->planes == 0 ? 1 : l->planes;
  size_t total = 0;
  for (int p = 0; p < b->planes; ++p) {
    b->row_bytes[p] = (plane_min_row(l, width, p) + 63) & ~static_cast<size_t>(63);
    b->rows[p] = plane_h(l, height, p);
    b->plane_width[p] = plane_w(l, width, p);
    total += b->row_bytes[p] * static_cast<size_t>(b->rows[p]);
  }
  b->own = aligned_alloc(64, total);
  if (!b->own) {
    delete b;
    return nullptr;
  }
  memset(b->own, 0, total);
  auto* at = static_cast<uint8_t*>(b->own);
  for (int p = 0; p < b->planes; ++p) {
    b->base[p] = at;
    at += b->row_bytes[p] * static_cast<size_t>(b->rows[p]);
  }
  return b;
}

PixelBuffer* wrap(uint32_t format,
                  int32_t width,
                  int32_t height,
                  int planes,
                  void* const* base,
                  const size_t* bytes_per_row,
                  const int32_t* rows,
                  ReleaseFn release_fn,
                  void* context) {
  const Layout* l = layout_of(format);
  if (!l || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !base ||
      !bytes_per_row || !rows)
    return nullptr;
  int want = l->planes == 0 ? 1 : l->planes;
  if (planes != want)
    return nullptr;
  for (int p = 0; p < planes; ++p) {
    if (!base[p] || bytes_per_row[p] < plane_min_row(l, width, p) ||
        rows[p] < plane_h(l, height, p))
      return nullptr;
  }
  auto* b = new PixelBuffer;
  b->layout = l;
  b->width = width;
  b->height = height;
  b->planes = planes;
  for (int p = 0; p < planes; ++p) {
    b->base[p] = static_cast<uint8_t*>(base[p]);
    b->row_bytes[p] = bytes_per_row[p];
    b->rows[p] = rows[p];
    b->plane_width[p] = plane_w(l, width, p);
  }
  b->release = release_fn;
  b->context = context;
  return b;
}

PixelBuffer* retain(PixelBuffer* b) {
  if (b)
    b->refs.fetch_add(1, std::memory_order_relaxed);
  return b;
}

void release(PixelBuffer* b) {
  if (!b || b->refs.fetch_sub(1, std::memory_order_acq_rel) != 1)
    return;
  if (b->release)
    b->release(b->context, b->base[0]);
  free(b->own);
  delete b;
}

int64_t retain_count(const PixelBuffer* b) {
  return b ? b->refs.load(std::memory_order_relaxed) : 0;
}

int lock_base_address(PixelBuffer* b, uint32_t flags) {
  if (!b)
    return -1;
  std::lock_guard<std::mutex> guard(b->lock_mutex);
  if (flags & kLockReadOnly)
    ++b->read_locks;
  else
    ++b->write_locks;
  return 0;
}

int unlock_base_address(PixelBuffer* b, uint32_t flags) {
  if (!b)
    return -1;
  std::lock_guard<std::mutex> guard(b->lock_mutex);
  std::atomic<int>& count = (flags & kLockReadOnly) ? b->read_locks : b->write_locks;
  if (count == 0)
    return -1;
  --count;
  return 0;
}

uint32_t pixel_format(const PixelBuffer* b) {
  return b ? b->layout->format : 0;
}
int32_t width(const PixelBuffer* b) {
  return b ? b->width : 0;
}
int32_t height(const PixelBuffer* b) {
  return b ? b->height : 0;
}
uint32_t attributes(const PixelBuffer* b) {
  return b ? b->attributes : 0;
}
bool is_planar(const PixelBuffer* b) {
  return b && b->layout->planes > 0;
}
int plane_count(const PixelBuffer* b) {
  return b ? b->layout->planes : 0;
}

void* base_address(const PixelBuffer* b) {
  return b && locked(b) ? b->base[0] : nullptr;
}
size_t bytes_per_row(const PixelBuffer* b) {
  return b ? b->row_bytes[0] : 0;
}
void* base_address_of_plane(const PixelBuffer* b, int p) {
  return b && p >= 0 && p < b->planes && locked(b) ? b->base[p] : nullptr;
}
size_t bytes_per_row_of_plane(const PixelBuffer* b, int p) {
  return b && p >= 0 && p < b->planes ? b->row_bytes[p] : 0;
}
int32_t height_of_plane(const PixelBuffer* b, int p) {
  return b && p >= 0 && p < b->planes ? b->rows[p] : 0;
}
int32_t width_of_plane(const PixelBuffer* b, int p) {
  return b && p >= 0 && p < b->planes ? b->plane_width[p] : 0;
}

}  // namespace platform::pixelbuffer
