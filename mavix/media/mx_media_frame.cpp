#include "media/mx_media_frame.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/mx_lock.h"
#include "base/mx_log.h"
#include "base/mx_mem.h"
#include "base/mx_mutex.h"
#include "base/mx_string.h"
#include "base/mx_variant.h"
#include "mavix/src/mavix_types.h"
#include "media/mx_video_format.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace pb = platform::pixelbuffer;

namespace {

int64_t atomic_add(int64_t* p, int64_t d) {
  return __atomic_add_fetch(p, d, __ATOMIC_ACQ_REL);
}

// The planes record of memory frames, with the block it points into when the frame owns it.
struct mem_native {
  mx_media_frame_mem mem;
  void* own;
};

void mem_release(void* native) {
  auto* n = static_cast<mem_native*>(native);
  if (!n)
    return;
  mx_mem_free_aligned(n->own);
  mx_mem_free(n);
}

int mem_map(void* native, mx_media_frame_mem* planes, int) {
  if (!planes)
    return MX_EPARAM;
  if (!native)
    return MX_EFAIL;
  *planes = static_cast<mem_native*>(native)->mem;
  return 0;
}

int mem_unmap(void*, int) {
  return 0;
}

int pixel_buffer_map(void* native, mx_media_frame_mem* planes, int flags) {
  auto* b = static_cast<pb::PixelBuffer*>(native);
  if (!planes)
    return MX_EPARAM;
  uint32_t lock = flags == MX_MAP_READ ? static_cast<uint32_t>(pb::kLockReadOnly) : 0u;
  if (pb::lock_base_address(b, lock) != 0)
    return MX_EFAIL;
  *planes = {};
  if (pb::is_planar(b)) {
    int n = pb::plane_count(b);
    planes->count = static_cast<uint8_t>(n);
    for (int p = 0; p < n; ++p) {
      planes->data[p] = static_cast<uint8_t*>(pb::base_address_of_plane(b, p));
      planes->stride[p] = static_cast<int32_t>(pb::bytes_per_row_of_plane(b, p));
      planes->height[p] = pb::height_of_plane(b, p);
    }
  } else {
    planes->count = 1;
    planes->data[0] = static_cast<uint8_t*>(pb::base_address(b));
    planes->stride[0] = static_cast<int32_t>(pb::bytes_per_row(b));
    planes->height[0] = pb::height(b);
  }
  return 0;
}

int pixel_buffer_unmap(void* native, int flags) {
  uint32_t lock = flags == MX_MAP_READ ? static_cast<uint32_t>(pb::kLockReadOnly) : 0u;
  return pb::unlock_base_address(static_cast<pb::PixelBuffer*>(native), lock) == 0 ? MX_OK
                                                                                   : MX_EFAIL;
}

void pixel_buffer_release(void* native) {
  pb::release(static_cast<pb::PixelBuffer*>(native));
}

void variant_release(void* v) {
  mx_variant_release(static_cast<mx_variant_s*>(v));
}

// What the last release frees, the record aside.
void free_contents(mx_media_frame* f) {
  if (f->native_release && f->native)
    f->native_release(f->native);
  f->native = nullptr;
  free(f->source);
  free(f->parent);
  f->source = f->parent = nullptr;
  if (f->user_data && f->user_data_release)
    f->user_data_release(f->user_data);
  f->user_data = nullptr;
  mx_rwlock_free(f->lock);
  f->lock = nullptr;
}

void free_frame(mx_media_frame* f) {
  bool own = f->own_record;
  free_contents(f);
  if (own)
    mx_mem_free(f);
}

void default_hook(mx_media_frame* f) {
  if (atomic_add(&f->refs, -1) == 0)
    free_frame(f);
}

mem_native* new_mem_native(size_t aligned_bytes, size_t alignment) {
  auto* n = static_cast<mem_native*>(mx_mem_alloc(sizeof(mem_native)));
  if (!n)
    return nullptr;
  if (aligned_bytes) {
    n->own = mx_mem_alloc_aligned(aligned_bytes, alignment);
    if (!n->own) {
      mx_mem_free(n);
      return nullptr;
    }
  }
  return n;
}

mx_media_frame* frame_with_mem(mx_media_frame* frame, mem_native* n) {
  mx_media_frame* f = mx_media_frame_new_mem(frame);
  if (!f) {
    mem_release(n);
    return nullptr;
  }
  f->native = n;
  return f;
}

// Planes laid out one after the other from `base`.
void lay_out(mx_media_frame_mem* m,
             uint8_t* base,
             int planes,
             const int32_t* strides,
             const int32_t* rows) {
  m->count = static_cast<uint8_t>(planes);
  uint8_t* at = base;
  for (int p = 0; p < planes; ++p) {
    m->data[p] = at;
    m->stride[p] = strides[p];
    m->height[p] = rows[p];
    at += static_cast<size_t>(strides[p]) * static_cast<size_t>(rows[p]);
  }
}

bool pool_format_matches(const mx_media_frame_pool* pool, const mx_media_frame* f) {
  if (f->type != pool->type)
    return false;
  switch (pool->type) {
    case MX_FRAME_VIDEO:
      return f->format.video.format == pool->format.video.format &&
             f->format.video.width == pool->format.video.width &&
             f->format.video.height == pool->format.video.height;
    case MX_FRAME_AUDIO:
      return mx_audio_format_equal(&f->format.audio, &pool->format.audio);
    default:
      return f->format.data_kind == pool->format.data_kind;
  }
}

void pool_free(mx_media_frame_pool* pool) {
  while (mx_media_frame* f = pool->free_list) {
    pool->free_list = f->pool_next;
    free_contents(f);
    mx_mem_free(f);
  }
  mx_mutex_free(pool->lock);
  mx_mem_free(pool);
}

void pool_hook(mx_media_frame* f) {
  if (atomic_add(&f->refs, -1) != 0)
    return;
  mx_media_frame_pool* pool = f->pool;
  if (!pool) {
    free_frame(f);
    return;
  }
  mx_mutex_lock(pool->lock);
  if (!pool_format_matches(pool, f)) {
    --pool->live;
    free_contents(f);
    mx_mem_free(f);
  } else {
    f->pool_next = pool->free_list;
    pool->free_list = f;
    ++pool->free_count;
    f->capture_time = 0;
    if (f->user_data && f->user_data_release)
      f->user_data_release(f->user_data);
    f->user_data = nullptr;
    f->user_data_release = nullptr;
  }
  bool gone = atomic_add(&pool->refs, -1) == 0 && pool->closed;
  mx_mutex_unlock(pool->lock);
  if (gone)
    pool_free(pool);
}

mx_media_frame_pool* frame_pool_new(uint32_t type, int32_t capacity, mx_frame_alloc_fn alloc) {
  auto* pool = static_cast<mx_media_frame_pool*>(mx_mem_alloc(sizeof(mx_media_frame_pool)));
  if (!pool)
    return nullptr;
  pool->lock = mx_mutex_new("pool-lock");
  if (!pool->lock) {
    mx_mem_free(pool);
    return nullptr;
  }
  pool->type = type;
  pool->capacity = capacity;
  pool->alloc = alloc;
  pool->refs = 1;
  return pool;
}

int32_t alloc_video_mem(mx_media_frame_pool* pool, mx_media_frame* f) {
  return mx_video_frame_alloc_default(f, pool->format.video) ? MX_OK : MX_EFAIL;
}

int32_t alloc_video_pixel_buffer(mx_media_frame_pool* pool, mx_media_frame* f) {
  const mx_video_format& vf = pool->format.video;
  uint32_t pf = mx_video_format_to_pixel_format(vf.format);
  if (pf == 0)
    return MX_EFAIL;
  int32_t w = vf.width - vf.crop_left - vf.crop_right;
  int32_t h = vf.height - vf.crop_top - vf.crop_bottom;
  // No Metal on this platform: the renderers want OpenGL-compatible buffers.
  pb::PixelBuffer* b = pb::create(pf, w, h, pb::kAttrSurfaceBacked | pb::kAttrOpenGLCompatible);
  if (!b)
    return MX_EFAIL;
  if (!mx_media_frame_new(f)) {
    pb::release(b);
    return MX_EFAIL;
  }
  f->type = MX_FRAME_VIDEO;
  f->storage = MX_STORAGE_PIXEL_BUFFER;
  f->format.video = vf;
  f->native = b;
  f->native_release = pixel_buffer_release;
  f->map = pixel_buffer_map;
  f->unmap = pixel_buffer_unmap;
  return 0;
}

int32_t alloc_audio(mx_media_frame_pool* pool, mx_media_frame* f) {
  return mx_audio_frame_alloc(pool->format.audio, f) ? MX_OK : MX_EFAIL;
}

int32_t alloc_data(mx_media_frame_pool* pool, mx_media_frame* f) {
  if (pool->format.data_kind != 0 || !mx_media_frame_new(f))
    return MX_EFAIL;
  f->type = MX_FRAME_DATA;
  f->native = mx_variant_new_dict();
  f->native_release = variant_release;
  return f->native ? MX_OK : MX_EFAIL;
}

void copy_stamp(mx_variant_s* from, mx_variant_s* to, const char* key) {
  if (mx_variant_s* v = mx_vdict_peek(from, key))
    mx_vdict_set(to, key, v);
}

}  // namespace

mx_media_frame* mx_media_frame_new(mx_media_frame* frame) {
  mx_media_frame* f = frame;
  if (!f) {
    f = static_cast<mx_media_frame*>(mx_mem_alloc(sizeof(mx_media_frame)));
    if (!f)
      return nullptr;
  } else {
    memset(f, 0, sizeof *f);
  }
  f->own_record = frame ? 0 : 1;
  f->lock = mx_rwlock_new("media-frame-lock");
  if (!f->lock) {
    if (f->own_record)
      mx_mem_free(f);
    return nullptr;
  }
  f->release = default_hook;
  f->refs = 1;
  return f;
}

mx_media_frame* mx_media_frame_new_mem(mx_media_frame* frame) {
  mx_media_frame* f = mx_media_frame_new(frame);
  if (!f)
    return nullptr;
  f->native_release = mem_release;
  f->map = mem_map;
  f->unmap = mem_unmap;
  return f;
}

mx_media_frame* mx_media_frame_ref(mx_media_frame* f) {
  if (f)
    atomic_add(&f->refs, 1);
  return f;
}

void mx_media_frame_unref(mx_media_frame* f) {
  if (f && f->release)
    f->release(f);
}

void mx_frame_event_release(mx_variant_s* dict) {
  if (!dict)
    return;
  mx_media_frame_unref(
      static_cast<mx_media_frame*>(mx_vdict_get_ptr(dict, "media-frame", nullptr)));
  mx_variant_release(dict);
}

int32_t mx_media_frame_map(mx_media_frame* f, mx_media_frame_mem* planes, int flags) {
  if (!f)
    return MX_EPARAM;
  if (!f->lock)
    return MX_EFAIL;
  bool write = flags & MX_MAP_WRITE;
  mx_media_frame_ref(f);
  if (write)
    mx_rwlock_wrlock(f->lock);
  else
    mx_rwlock_rdlock(f->lock);
  int32_t rc = f->map ? f->map(f->native, planes, flags) : MX_EUNSUPPORTED;
  if (rc == 0) {
    atomic_add(&f->map_count, 1);
    return 0;
  }
  if (write)
    mx_rwlock_wrunlock(f->lock);
  else
    mx_rwlock_rdunlock(f->lock);
  mx_media_frame_unref(f);
  return rc;
}

int32_t mx_media_frame_unmap(mx_media_frame* f, int flags) {
  if (!f)
    return MX_EPARAM;
  if (!f->lock)
    return MX_EFAIL;
  // Claim one open map, or refuse without touching the lock.
  int64_t n = __atomic_load_n(&f->map_count, __ATOMIC_ACQUIRE);
  do {
    if (n <= 0)
      return MX_EFAIL;
  } while (!__atomic_compare_exchange_n(&f->map_count, &n, n - 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE));
  int32_t rc = f->unmap ? f->unmap(f->native, flags) : MX_EUNSUPPORTED;
  if (flags & MX_MAP_WRITE)
    mx_rwlock_wrunlock(f->lock);
  else
    mx_rwlock_rdunlock(f->lock);
  mx_media_frame_unref(f);
  return rc;
}

void* mx_media_frame_get_native(const mx_media_frame* f) {
  return f ? f->native : nullptr;
}

mx_media_frame* mx_video_frame_from_pixel_buffer(void* pixel_buffer) {
  auto* b = static_cast<pb::PixelBuffer*>(pixel_buffer);
  if (!b)
    return nullptr;
  mx_media_frame* f = mx_media_frame_new(nullptr);
  if (!f)
    return nullptr;
  f->type = MX_FRAME_VIDEO;
  f->storage = MX_STORAGE_PIXEL_BUFFER;
  f->format.video = mx_video_format_make(mx_video_format_from_pixel_format(pb::pixel_format(b)),
                                         pb::width(b), pb::height(b));
  f->native = pb::retain(b);
  f->native_release = pixel_buffer_release;
  f->map = pixel_buffer_map;
  f->unmap = pixel_buffer_unmap;
  return f;
}

mx_video_format mx_video_format_make(int32_t format, int32_t width, int32_t height) {
  mx_video_format f{};
  f.format = format;
  f.width = width;
  f.height = height;
  return f;
}

bool mx_video_format_equal(const mx_video_format* a, const mx_video_format* b) {
  return a && b && memcmp(a, b, sizeof *a) == 0;
}

mx_media_frame* mx_video_frame_alloc(int32_t alignment, mx_media_frame* frame, mx_video_format vf) {
  if (vf.width <= 0 || vf.height <= 0) {
    MX_LOGE("video frame alloc error, w=%u h=%u", static_cast<uint32_t>(vf.width),
            static_cast<uint32_t>(vf.height));
    return nullptr;
  }
  int32_t strides[kMxFramePlanes] = {};
  int32_t rows[kMxFramePlanes] = {};
  uint32_t total = mx_video_format_buffer_size(vf.format, vf.width, vf.height,
                                               alignment ? alignment : 32, strides, rows);
  if (total == 0)
    return nullptr;
  mem_native* n = new_mem_native(total, 32);
  if (!n)
    return nullptr;
  lay_out(&n->mem, static_cast<uint8_t*>(n->own), mx_video_format_plane_count(vf.format), strides,
          rows);
  mx_media_frame* f = frame_with_mem(frame, n);
  if (!f)
    return nullptr;
  f->type = MX_FRAME_VIDEO;
  f->format.video = vf;
  return f;
}

mx_media_frame* mx_video_frame_alloc_default(mx_media_frame* frame, mx_video_format vf) {
  return mx_video_frame_alloc(32, frame, vf);
}

mx_media_frame* mx_video_frame_attach(int32_t format,
                                      int32_t width,
                                      int32_t height,
                                      void* data,
                                      size_t size) {
  int32_t planes = mx_video_format_plane_count(format);
  if (!data || planes <= 0 || width <= 0 || height <= 0)
    return nullptr;
  int32_t strides[kMxFramePlanes] = {};
  int32_t rows[kMxFramePlanes] = {};
  uint32_t need = mx_video_format_buffer_size(format, width, height, 1, strides, rows);
  if (need == 0 || need != size)
    return nullptr;
  mem_native* n = new_mem_native(0, 0);
  if (!n)
    return nullptr;
  lay_out(&n->mem, static_cast<uint8_t*>(data), planes, strides, rows);
  mx_media_frame* f = frame_with_mem(nullptr, n);
  if (!f)
    return nullptr;
  f->type = MX_FRAME_VIDEO;
  f->format.video = mx_video_format_make(format, width, height);
  return f;
}

mx_media_frame* mx_video_frame_wrap_packed(int32_t width,
                                           int32_t height,
                                           int32_t bytes_per_row,
                                           void* data) {
  if (!data || width <= 0 || height <= 0 || bytes_per_row < width * 4)
    return nullptr;
  mem_native* n = new_mem_native(0, 0);
  if (!n)
    return nullptr;
  lay_out(&n->mem, static_cast<uint8_t*>(data), 1, &bytes_per_row, &height);
  mx_media_frame* f = frame_with_mem(nullptr, n);
  if (!f)
    return nullptr;
  f->type = MX_FRAME_VIDEO;
  f->format.video = mx_video_format_make(0, width, height);
  return f;
}

mx_media_frame* mx_video_frame_new_native(void* native,
                                          mx_frame_native_release_fn release,
                                          mx_frame_map_fn map,
                                          mx_frame_unmap_fn unmap,
                                          mx_video_format vf) {
  if (!native || !release || !map || !unmap)
    return nullptr;
  mx_media_frame* f = mx_media_frame_new(nullptr);
  if (!f)
    return nullptr;
  f->type = MX_FRAME_VIDEO;
  f->storage = MX_STORAGE_NATIVE;
  f->format.video = vf;
  f->native = native;
  f->native_release = release;
  f->map = map;
  f->unmap = unmap;
  return f;
}

uint64_t mx_video_frame_get_size(const mx_media_frame* f, bool cropped) {
  if (!f)
    return 0;
  const mx_video_format& v = f->format.video;
  int64_t w = v.width;
  int64_t h = v.height;
  if (cropped) {
    w -= v.crop_left + v.crop_right;
    h -= v.crop_top + v.crop_bottom;
  }
  return (static_cast<uint64_t>(static_cast<uint32_t>(h)) << 32) | static_cast<uint32_t>(w);
}

namespace {

// Bytes from a plane's row start to pixel column x (x already on the chroma grid).
ptrdiff_t column_bytes(int32_t format, int plane, int32_t x) {
  if (format >= 16 && format <= 19)
    return static_cast<ptrdiff_t>(x >> 1) * 4;
  if (plane == 0)
    return static_cast<ptrdiff_t>(x) * mx_video_format_plane_bytes(format, 0);
  return static_cast<ptrdiff_t>(x >> mx_video_format_shift_x(format)) *
         mx_video_format_plane_bytes(format, plane);
}

// Moves the mapped planes to the window at (x, y) of `rows` picture rows.
void window(mx_media_frame_mem* m, int32_t format, int32_t x, int32_t y, int32_t rows) {
  int32_t sy = mx_video_format_shift_y(format);
  for (int p = 0; p < m->count && p < kMxFramePlanes; ++p) {
    if (!m->data[p])
      continue;
    int32_t py = p == 0 ? y : y >> sy;
    m->data[p] += static_cast<ptrdiff_t>(py) * m->stride[p] + column_bytes(format, p, x);
    m->height[p] = p == 0 ? rows : (rows + (1 << sy) - 1) >> sy;
  }
}

}  // namespace

int32_t mx_video_frame_map(mx_media_frame* f, mx_media_frame_mem* planes, int flags) {
  if (!f || f->type != MX_FRAME_VIDEO)
    return MX_EPARAM;
  int32_t rc = mx_media_frame_map(f, planes, flags);
  if (rc != 0)
    return rc;
  const mx_video_format& v = f->format.video;
  window(planes, v.format, v.crop_left, v.crop_top, v.height - v.crop_top - v.crop_bottom);
  return 0;
}

int32_t mx_video_frame_unmap(mx_media_frame* f, int flags) {
  return mx_media_frame_unmap(f, flags);
}

int32_t mx_video_frame_map_centred(mx_media_frame* f,
                                   mx_media_frame_mem* planes,
                                   int32_t width,
                                   int32_t height,
                                   int flags) {
  if (!f || f->type != MX_FRAME_VIDEO)
    return MX_EPARAM;
  const mx_video_format& v = f->format.video;
  int32_t vw = v.width - v.crop_left - v.crop_right;
  int32_t vh = v.height - v.crop_top - v.crop_bottom;
  if (vw < width || vh < height)
    return MX_EINVAL;
  int32_t rc = mx_media_frame_map(f, planes, flags);
  if (rc != 0)
    return rc;
  int32_t ax = (1 << mx_video_format_shift_x(v.format)) - 1;
  int32_t ay = (1 << mx_video_format_shift_y(v.format)) - 1;
  int32_t x = (((vw - width) / 2) & ~ax) + v.crop_left;
  int32_t y = (((vh - height) / 2) & ~ay) + v.crop_top;
  window(planes, v.format, x, y, height);
  return 0;
}

bool mx_audio_format_equal(const mx_audio_format* a, const mx_audio_format* b) {
  return a && b && a->sample_format == b->sample_format && a->channels == b->channels &&
         a->samples == b->samples && a->sample_rate == b->sample_rate;
}

mx_media_frame* mx_audio_frame_alloc(mx_audio_format af, mx_media_frame* frame) {
  if (af.channels <= 0 || af.samples <= 0 || mx_audio_format_bits(af.sample_format) < 8)
    return nullptr;
  uint32_t plane = mx_audio_plane_size(af.sample_format, af.channels, af.samples, 16);
  int planes = mx_audio_format_is_planar(af.sample_format) ? (af.channels & 0xff) : 1;
  if (plane == 0 || planes <= 0 || planes > kMxFramePlanes)
    return nullptr;
  size_t total = static_cast<size_t>(plane) * static_cast<size_t>(planes);
  mem_native* n = new_mem_native(total, 16);
  if (!n)
    return nullptr;
  bool unsigned8 = af.sample_format == 0 || af.sample_format == 6;
  memset(n->own, unsigned8 ? 128 : 0, total);
  int32_t strides[kMxFramePlanes];
  int32_t rows[kMxFramePlanes];
  for (int p = 0; p < planes; ++p) {
    strides[p] = static_cast<int32_t>(plane);
    rows[p] = 1;
  }
  lay_out(&n->mem, static_cast<uint8_t*>(n->own), planes, strides, rows);
  mx_media_frame* f = frame_with_mem(frame, n);
  if (!f)
    return nullptr;
  f->type = MX_FRAME_AUDIO;
  f->format.audio = af;
  return f;
}

mx_media_frame* mx_audio_frame_attach(int32_t sample_format,
                                      int32_t channels,
                                      int32_t samples,
                                      int32_t sample_rate,
                                      void* data,
                                      size_t size) {
  if (!data || channels <= 0 || samples <= 0 || sample_rate <= 0)
    return nullptr;
  uint32_t plane = mx_audio_plane_size(sample_format, channels, samples, 1);
  int planes = mx_audio_format_is_planar(sample_format) ? (channels & 0xff) : 1;
  if (plane == 0 || planes <= 0 || planes > kMxFramePlanes ||
      static_cast<size_t>(plane) * static_cast<size_t>(planes) != size)
    return nullptr;
  mem_native* n = new_mem_native(0, 0);
  if (!n)
    return nullptr;
  int32_t strides[kMxFramePlanes];
  int32_t rows[kMxFramePlanes];
  for (int p = 0; p < planes; ++p) {
    strides[p] = static_cast<int32_t>(plane);
    rows[p] = 1;
  }
  lay_out(&n->mem, static_cast<uint8_t*>(data), planes, strides, rows);
  mx_media_frame* f = frame_with_mem(nullptr, n);
  if (!f)
    return nullptr;
  f->type = MX_FRAME_AUDIO;
  f->format.audio = {sample_format, channels, samples, sample_rate};
  return f;
}

mx_media_frame* mx_data_frame_new() {
  mx_variant_s* d = mx_variant_new_dict();
  mx_media_frame* f = d ? mx_data_frame_attach(d) : nullptr;
  mx_variant_release(d);
  return f;
}

mx_media_frame* mx_data_frame_attach(mx_variant_s* variant) {
  if (!variant)
    return nullptr;
  mx_media_frame* f = mx_media_frame_new(nullptr);
  if (!f)
    return nullptr;
  f->type = MX_FRAME_DATA;
  f->native = mx_variant_retain(variant);
  f->native_release = variant_release;
  return f;
}

mx_variant_s* mx_data_frame_get(const mx_media_frame* f) {
  return f && f->type == MX_FRAME_DATA ? static_cast<mx_variant_s*>(f->native) : nullptr;
}

mx_media_frame_pool* mx_video_frame_pool_new(int32_t capacity,
                                             uint32_t storage,
                                             mx_video_format vf) {
  mx_media_frame_pool* pool = frame_pool_new(
      MX_FRAME_VIDEO, capacity,
      storage == MX_STORAGE_PIXEL_BUFFER ? alloc_video_pixel_buffer : alloc_video_mem);
  if (pool) {
    pool->format.video = vf;
    pool->storage = storage;
  }
  return pool;
}

mx_media_frame_pool* mx_audio_frame_pool_new(int32_t capacity, mx_audio_format af) {
  if (af.channels <= 0 || af.samples <= 0 || mx_audio_format_bits(af.sample_format) < 8)
    return nullptr;
  mx_media_frame_pool* pool = frame_pool_new(MX_FRAME_AUDIO, capacity, alloc_audio);
  if (pool)
    pool->format.audio = af;
  return pool;
}

mx_media_frame_pool* mx_data_frame_pool_new(int32_t capacity, uint32_t kind) {
  mx_media_frame_pool* pool = frame_pool_new(MX_FRAME_DATA, capacity, alloc_data);
  if (pool)
    pool->format.data_kind = kind;
  return pool;
}

mx_media_frame* mx_media_frame_pool_get(mx_media_frame_pool* pool) {
  if (!pool)
    return nullptr;
  mx_mutex_lock(pool->lock);
  mx_media_frame* f = nullptr;
  if (pool->closed) {
    // nothing
  } else if (pool->free_list) {
    f = pool->free_list;
    pool->free_list = f->pool_next;
    f->pool_next = nullptr;
    --pool->free_count;
    __atomic_store_n(&f->refs, 1, __ATOMIC_RELEASE);
    atomic_add(&pool->refs, 1);
    f->release = pool_hook;
  } else if (pool->live < pool->capacity) {
    f = static_cast<mx_media_frame*>(mx_mem_alloc(sizeof(mx_media_frame)));
    if (f && pool->alloc(pool, f) == 0) {
      f->own_record = 1;
      ++pool->live;
      f->pool = pool;
      atomic_add(&pool->refs, 1);
      f->release = pool_hook;
    } else {
      if (f) {
        free_contents(f);
        mx_mem_free(f);
      }
      f = nullptr;
      MX_LOGE("alloc media frame failed!");
    }
  }
  mx_mutex_unlock(pool->lock);
  return f;
}

void mx_media_frame_pool_release(mx_media_frame_pool* pool) {
  if (!pool)
    return;
  mx_mutex_lock(pool->lock);
  pool->closed = 1;
  bool gone = atomic_add(&pool->refs, -1) == 0;
  mx_mutex_unlock(pool->lock);
  if (gone)
    pool_free(pool);
}

bool mx_media_frame_format_equal(const mx_media_frame* a, const mx_media_frame* b) {
  if (!a || !b || a->type != b->type)
    return false;
  if (a->type == MX_FRAME_VIDEO)
    return mx_video_format_equal(&a->format.video, &b->format.video);
  if (a->type == MX_FRAME_AUDIO)
    return mx_audio_format_equal(&a->format.audio, &b->format.audio);
  return false;
}

void mx_media_frame_copy_meta(const mx_media_frame* src, mx_media_frame* dst, bool user_data) {
  if (!src || !dst || src == dst)
    return;
  char* source = src->source ? mx_strdup(src->source) : nullptr;
  char* parent = src->parent ? mx_strdup(src->parent) : nullptr;
  free(dst->source);
  free(dst->parent);
  dst->source = source;
  dst->parent = parent;
  dst->source_type = src->source_type;
  dst->capture_time = src->capture_time;
  if (!user_data || !src->user_data)
    return;
  if (!dst->user_data) {
    dst->user_data = mx_variant_new_dict();
    dst->user_data_release = variant_release;
  }
  auto* from = static_cast<mx_variant_s*>(src->user_data);
  auto* to = static_cast<mx_variant_s*>(dst->user_data);
  for (const char* key : {"dev_id", "ts0", "ts1", "cap_ts"})
    copy_stamp(from, to, key);
  dst->user_data_release = src->user_data_release;
}

int32_t mx_media_frame_transfer(mx_media_frame* src, mx_media_frame* dst) {
  if (!src || !dst || src->type != dst->type)
    return MX_EUNSUPPORTED;
  if (src->type == MX_FRAME_VIDEO)
    return mx_video_frame_transfer(src, dst);
  if (src->type != MX_FRAME_AUDIO)
    return MX_EUNSUPPORTED;
  if (!mx_audio_format_equal(&src->format.audio, &dst->format.audio))
    return MX_EUNSUPPORTED;
  mx_media_frame_mem sp{};
  mx_media_frame_mem dp{};
  if (mx_media_frame_map(src, &sp, MX_MAP_READ) != 0)
    return MX_EFAIL;
  if (mx_media_frame_map(dst, &dp, MX_MAP_WRITE) != 0) {
    mx_media_frame_unmap(src, MX_MAP_READ);
    return MX_EFAIL;
  }
  int planes = sp.count < dp.count ? sp.count : dp.count;
  for (int p = 0; p < planes; ++p) {
    int32_t n = sp.stride[p] < dp.stride[p] ? sp.stride[p] : dp.stride[p];
    memcpy(dp.data[p], sp.data[p], static_cast<size_t>(n));
  }
  mx_media_frame_unmap(dst, MX_MAP_WRITE);
  mx_media_frame_unmap(src, MX_MAP_READ);
  mx_media_frame_copy_meta(src, dst, true);
  return 0;
}

mx_media_packet* mx_media_packet_new(uint32_t capacity) {
  auto* p = static_cast<mx_media_packet*>(mx_mem_alloc(sizeof(mx_media_packet) + capacity));
  if (!p) {
    MX_LOGE("not enough memory!");
    return nullptr;
  }
  p->refs = 1;
  p->data = p->buffer;
  p->write = p->buffer;
  p->capacity = capacity;
  return p;
}

mx_media_packet* mx_media_packet_ref(mx_media_packet* p) {
  if (p)
    atomic_add(&p->refs, 1);
  return p;
}

void mx_media_packet_unref(mx_media_packet* p) {
  if (!p || atomic_add(&p->refs, -1) != 0)
    return;
  if (p->attached && p->attached_release)
    p->attached_release(p->attached);
  mx_mem_free(p);
}

bool mx_media_packet_append(mx_media_packet* p, const void* bytes, uint32_t length) {
  if (!p || (length && !bytes))
    return false;
  if (static_cast<uint64_t>(p->used) + length > p->capacity)
    return false;
  memcpy(p->data + p->used, bytes, length);
  p->used += length;
  p->write = p->data + p->used;
  return true;
}

void mx_media_packet_reset(mx_media_packet* p) {
  if (!p)
    return;
  p->used = 0;
  p->write = p->data;
}
