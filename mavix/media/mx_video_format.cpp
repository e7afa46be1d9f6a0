#include "media/mx_video_format.h"

#include <libyuv.h>

#include <cstring>
#include <vector>

#include "base/mx_log.h"
#include "mavix/src/mavix_types.h"
#include "platform/pixelbuffer/pixel_buffer.h"

namespace pb = platform::pixelbuffer;

namespace {

struct FormatRow {
  uint8_t planes;
  uint8_t shift_x;
  uint8_t shift_y;
  uint8_t bytes[3];
  uint32_t pixel_format;
};

constexpr FormatRow kFormats[kMxVideoFormatCount] = {
    {1, 0, 0, {4, 0, 0}, pb::k32ARGB},
    {1, 0, 0, {4, 0, 0}, pb::k32BGRA},
    {1, 0, 0, {4, 0, 0}, pb::k32ABGR},
    {1, 0, 0, {4, 0, 0}, pb::k32RGBA},
    {1, 0, 0, {3, 0, 0}, pb::k24RGB},
    {1, 0, 0, {3, 0, 0}, pb::k24BGR},
    {3, 1, 1, {1, 1, 1}, pb::k420Planar},
    {3, 1, 0, {1, 1, 1}, 0},
    {3, 0, 0, {1, 1, 1}, 0},
    {2, 1, 1, {1, 2, 0}, pb::k420BiPlanarVideo},
    {2, 1, 1, {1, 2, 0}, 0},
    {2, 1, 0, {1, 2, 0}, 0},
    {2, 1, 0, {1, 2, 0}, 0},
    {3, 1, 1, {1, 1, 1}, 0},
    {3, 1, 0, {1, 1, 1}, 0},
    {3, 0, 0, {1, 1, 1}, 0},
    {1, 1, 0, {4, 0, 0}, pb::k422YUYV},
    {1, 1, 0, {4, 0, 0}, 0},
    {1, 1, 0, {4, 0, 0}, pb::k422UYVY},
    {1, 1, 0, {4, 0, 0}, 0},
    {1, 0, 0, {4, 0, 0}, 0},
    {3, 1, 1, {1, 1, 1}, pb::k420PlanarFull},
    {3, 1, 0, {1, 1, 1}, 0},
    {3, 0, 0, {1, 1, 1}, 0},
    {2, 1, 1, {1, 2, 0}, pb::k420BiPlanarFull},
    {3, 1, 1, {2, 2, 2}, 0},
    {3, 1, 1, {2, 2, 2}, 0},
    {1, 0, 0, {1, 0, 0}, 0},
};

constexpr uint32_t kFullRangeMask = 0x9E0003F;

constexpr struct {
  uint8_t bits;
  bool planar;
} kAudioFormats[kMxAudioFormatCount] = {
    {8, false}, {16, false}, {32, false}, {64, false}, {32, false}, {64, false},
    {8, true},  {16, true},  {32, true},  {64, true},  {32, true},  {64, true},
};

bool packed422(int32_t f) {
  return f >= 16 && f <= 19;
}

uint32_t round_up(uint32_t x, uint32_t alignment) {
  return (x + alignment - 1) & ~(alignment - 1);
}

int32_t ceil_shift(int32_t x, int shift) {
  return (x + (1 << shift) - 1) >> shift;
}

// Scratch chroma planes of the two-step routines, kept per thread so that steady conversion
// does not allocate.
uint8_t* scratch(size_t n) {
  thread_local std::vector<uint8_t> buffer;
  if (buffer.size() < n)
    buffer.resize(n);
  return buffer.data();
}

using Routine = int (*)(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h);

#define S(i) s->data[i], s->stride[i]
#define D(i) d->data[i], d->stride[i]
#define SW(i) reinterpret_cast<const uint16_t*>(s->data[i]), s->stride[i] / 2
#define DW(i) reinterpret_cast<uint16_t*>(d->data[i]), d->stride[i] / 2

// Packed to packed (or to three planes, or two).
#define PACK1(name, fn)                                                        \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), D(0), w, h);                                       \
  }
#define PACK3(name, fn)                                                        \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), D(0), D(1), D(2), w, h);                           \
  }
#define PACK2(name, fn)                                                        \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), D(0), D(1), w, h);                                 \
  }
#define PLANAR3_1(name, fn)                                                    \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), S(1), S(2), D(0), w, h);                           \
  }
#define PLANAR3_3(name, fn)                                                    \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), S(1), S(2), D(0), D(1), D(2), w, h);               \
  }
#define PLANAR3_2(name, fn)                                                    \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), S(1), S(2), D(0), D(1), w, h);                     \
  }
#define PLANAR2_1(name, fn)                                                    \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), S(1), D(0), w, h);                                 \
  }
#define PLANAR2_3(name, fn)                                                    \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), S(1), D(0), D(1), D(2), w, h);                     \
  }
// YV12: U and V planes exchanged on the way in.
#define YV12_1(name, fn)                                                       \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), S(2), S(1), D(0), w, h);                           \
  }
#define YV12_3(name, fn)                                                       \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), S(2), S(1), D(0), D(1), D(2), w, h);               \
  }
#define YV12_2(name, fn)                                                       \
  int name(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) { \
    return libyuv::fn(S(0), S(2), S(1), D(0), D(1), w, h);                     \
  }

PACK1(argb_bgra, ARGBToBGRA)
PACK3(argb_i420, ARGBToI420)
PACK3(argb_i422, ARGBToI422)
PACK3(argb_i444, ARGBToI444)
PACK2(argb_nv12, ARGBToNV12)
PACK2(argb_nv21, ARGBToNV21)
PACK3(argb_j420, ARGBToJ420)
PACK3(argb_j422, ARGBToJ422)
PACK1(bgra_argb, BGRAToARGB)
PACK3(bgra_i420, BGRAToI420)
PACK1(abgr_argb, ABGRToARGB)
PACK3(abgr_i420, ABGRToI420)
PACK2(abgr_nv12, ABGRToNV12)
PACK1(rgba_argb, RGBAToARGB)
PACK3(rgba_i420, RGBAToI420)
PACK1(rgb24_argb, RGB24ToARGB)
PACK3(rgb24_i420, RGB24ToI420)
PLANAR3_1(i420_argb, I420ToARGB)
PLANAR3_1(i420_bgra, I420ToBGRA)
PLANAR3_3(i420_i422, I420ToI422)
PLANAR3_3(i420_i444, I420ToI444)
PLANAR3_2(i420_nv12, I420ToNV12)
PLANAR3_2(i420_nv21, I420ToNV21)
PLANAR3_1(i422_argb, I422ToARGB)
PLANAR3_1(i422_bgra, I422ToBGRA)
PLANAR3_3(i422_i420, I422ToI420)
PLANAR3_1(i444_argb, I444ToARGB)
PLANAR3_3(i444_i420, I444ToI420)
PLANAR2_1(nv12_argb, NV12ToARGB)
PLANAR2_3(nv12_i420, NV12ToI420)
PLANAR2_1(nv21_argb, NV21ToARGB)
PLANAR2_3(nv21_i420, NV21ToI420)
YV12_1(yv12_argb, I420ToARGB)
YV12_3(yv12_i420, I420Copy)
YV12_2(yv12_nv12, I420ToNV12)
PACK1(yuy2_argb, YUY2ToARGB)
PACK3(yuy2_i420, YUY2ToI420)
PACK2(yuy2_nv12, YUY2ToNV12)
PACK1(uyvy_argb, UYVYToARGB)
PACK3(uyvy_i420, UYVYToI420)
PACK2(uyvy_nv12, UYVYToNV12)
PLANAR3_1(j420_argb, J420ToARGB)
PLANAR3_1(j422_argb, J422ToARGB)

int i420_i010(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) {
  return libyuv::I420ToI010(S(0), S(1), S(2), DW(0), DW(1), DW(2), w, h);
}

int j444_argb(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) {
  return libyuv::I444ToARGBMatrix(S(0), S(1), S(2), D(0), &libyuv::kYuvJPEGConstants, w, h);
}

int i010_argb(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) {
  return libyuv::I010ToARGB(SW(0), SW(1), SW(2), D(0), w, h);
}

// The other 10-bit 4:2:0 layout carries wide-gamut pictures: BT.2020.
int i010_2020_argb(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) {
  return libyuv::I010ToARGBMatrix(SW(0), SW(1), SW(2), D(0), &libyuv::kYuv2020Constants, w, h);
}

// The chroma byte swap between the two 4:2:0 two-plane orders (symmetric).
int nv_swap(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) {
  return libyuv::NV21ToNV12(S(0), S(1), D(0), D(1), w, h);
}

// ARGB to full-range 4:4:4 with the JPEG matrix (libyuv has no such routine).
int argb_j444(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) {
  if (!s->data[0] || !d->data[0] || !d->data[1] || !d->data[2] || w <= 0 || h == 0)
    return MX_EFAIL;
  bool flip = h < 0;
  int rows = flip ? -h : h;
  for (int y = 0; y < rows; ++y) {
    int sy = flip ? rows - 1 - y : y;
    const uint8_t* p = s->data[0] + static_cast<ptrdiff_t>(sy) * s->stride[0];
    uint8_t* py = d->data[0] + static_cast<ptrdiff_t>(y) * d->stride[0];
    uint8_t* pu = d->data[1] + static_cast<ptrdiff_t>(y) * d->stride[1];
    uint8_t* pv = d->data[2] + static_cast<ptrdiff_t>(y) * d->stride[2];
    for (int x = 0; x < w; ++x, p += 4) {
      int b = p[0], g = p[1], r = p[2];
      py[x] = static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
      pu[x] = static_cast<uint8_t>((127 * b - 84 * g - 43 * r + 0x8080) >> 8);
      pv[x] = static_cast<uint8_t>((127 * r - 107 * g - 20 * b + 0x8080) >> 8);
    }
  }
  return 0;
}

// Two-plane 4:2:0 output through three planes: luma straight into the destination, chroma
// through scratch planes that are then interleaved.
template <
    int (*ToPlanar)(const uint8_t*, int, uint8_t*, int, uint8_t*, int, uint8_t*, int, int, int)>
int via_planar_nv12(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) {
  int cw = (w + 1) / 2;
  int ch = ((h < 0 ? -h : h) + 1) / 2;
  uint8_t* u = scratch(static_cast<size_t>(cw) * ch * 2);
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  int rc = ToPlanar(S(0), D(0), u, cw, v, cw, w, h);
  if (rc != 0)
    return rc;
  libyuv::MergeUVPlane(u, cw, v, cw, D(1), cw, ch);
  return 0;
}

int argb_nv12_full(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) {
  return via_planar_nv12<libyuv::ARGBToJ420>(s, d, w, h);
}

int rgb24_nv12(const mx_media_frame_mem* s, mx_media_frame_mem* d, int w, int h) {
  return via_planar_nv12<libyuv::RGB24ToI420>(s, d, w, h);
}

#undef S
#undef D
#undef SW
#undef DW
#undef PACK1
#undef PACK2
#undef PACK3
#undef PLANAR3_1
#undef PLANAR3_2
#undef PLANAR3_3
#undef PLANAR2_1
#undef PLANAR2_3
#undef YV12_1
#undef YV12_2
#undef YV12_3

struct Entry {
  int8_t src;
  int8_t dst;
  Routine fn;
};

constexpr Entry kEntries[] = {
    {0, 1, argb_bgra},       {0, 6, argb_i420},       {0, 7, argb_i422},   {0, 8, argb_i444},
    {0, 9, argb_nv12},       {0, 10, argb_nv21},      {0, 21, argb_j420},  {0, 22, argb_j422},
    {0, 23, argb_j444},      {0, 24, argb_nv12_full}, {1, 0, bgra_argb},   {1, 6, bgra_i420},
    {2, 0, abgr_argb},       {2, 6, abgr_i420},       {2, 9, abgr_nv12},   {3, 0, rgba_argb},
    {3, 6, rgba_i420},       {4, 0, rgb24_argb},      {4, 6, rgb24_i420},  {4, 9, rgb24_nv12},
    {6, 0, i420_argb},       {6, 1, i420_bgra},       {6, 7, i420_i422},   {6, 8, i420_i444},
    {6, 9, i420_nv12},       {6, 10, i420_nv21},      {6, 25, i420_i010},  {7, 0, i422_argb},
    {7, 1, i422_bgra},       {7, 6, i422_i420},       {8, 0, i444_argb},   {8, 6, i444_i420},
    {9, 0, nv12_argb},       {9, 6, nv12_i420},       {9, 10, nv_swap},    {10, 0, nv21_argb},
    {10, 6, nv21_i420},      {10, 9, nv_swap},        {13, 0, yv12_argb},  {13, 6, yv12_i420},
    {13, 9, yv12_nv12},      {16, 0, yuy2_argb},      {16, 6, yuy2_i420},  {16, 9, yuy2_nv12},
    {18, 0, uyvy_argb},      {18, 6, uyvy_i420},      {18, 9, uyvy_nv12},  {21, 0, j420_argb},
    {21, 22, i420_i422},     {21, 23, i420_i444},     {21, 24, i420_nv12}, {22, 0, j422_argb},
    {22, 21, i422_i420},     {23, 0, j444_argb},      {24, 21, nv12_i420}, {25, 0, i010_argb},
    {26, 0, i010_2020_argb},
};
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == 57);

struct Table {
  Routine cells[kMxVideoFormatCount][kMxVideoFormatCount] = {};
  constexpr Table() {
    for (const Entry& e : kEntries)
      cells[e.src][e.dst] = e.fn;
  }
};
constexpr Table kTable;

// Bytes of one row of a plane for `width` pixels.
int32_t row_bytes(int32_t f, int plane, int32_t width) {
  const FormatRow& r = kFormats[f];
  if (packed422(f))
    return ceil_shift(width, 1) * 4;
  if (plane == 0)
    return width * r.bytes[0];
  return ceil_shift(width, r.shift_x) * r.bytes[plane];
}

int copy_planes(const mx_media_frame_mem* s,
                mx_media_frame_mem* d,
                int32_t f,
                int32_t w,
                int32_t h,
                bool flip) {
  const FormatRow& r = kFormats[f];
  int planes = r.planes;
  if (s->count && s->count < planes)
    planes = s->count;
  if (d->count && d->count < planes)
    planes = d->count;
  for (int p = 0; p < planes; ++p) {
    if (!s->data[p] || !d->data[p])
      return MX_EFAIL;
    int32_t rows = p == 0 ? h : ceil_shift(h, r.shift_y);
    libyuv::CopyPlane(s->data[p], s->stride[p], d->data[p], d->stride[p], row_bytes(f, p, w),
                      flip ? -rows : rows);
  }
  return 0;
}

}  // namespace

bool mx_video_format_valid(int32_t f) {
  return f >= 0 && f < kMxVideoFormatCount;
}

bool mx_video_format_is_full_range(int32_t f) {
  return mx_video_format_valid(f) && ((kFullRangeMask >> f) & 1);
}

bool mx_video_format_is_rgb(int32_t f) {
  return f >= 0 && f < 6;
}

int32_t mx_video_format_plane_count(int32_t f) {
  return mx_video_format_valid(f) ? kFormats[f].planes : 0;
}

int32_t mx_video_format_plane_bytes(int32_t f, int32_t plane) {
  if (!mx_video_format_valid(f) || plane < 0 || plane > 2)
    return 0;
  return kFormats[f].bytes[plane];
}

int32_t mx_video_format_shift_x(int32_t f) {
  return mx_video_format_valid(f) ? kFormats[f].shift_x : 0;
}

int32_t mx_video_format_shift_y(int32_t f) {
  return mx_video_format_valid(f) ? kFormats[f].shift_y : 0;
}

uint32_t mx_video_format_buffer_size(int32_t f,
                                     int32_t width,
                                     int32_t height,
                                     int32_t alignment,
                                     int32_t* strides,
                                     int32_t* rows) {
  if (!mx_video_format_valid(f) || width <= 0 || height <= 0)
    return 0;
  uint32_t a = alignment > 0 ? static_cast<uint32_t>(alignment) : 1;
  if (a & (a - 1))
    return 0;  // not a power of two
  const FormatRow& r = kFormats[f];
  uint32_t total = 0;
  auto put = [&](int p, uint32_t stride, int32_t n) {
    if (strides)
      strides[p] = static_cast<int32_t>(stride);
    if (rows)
      rows[p] = n;
    total += stride * static_cast<uint32_t>(n);
  };
  if (packed422(f)) {
    put(0, round_up(static_cast<uint32_t>(ceil_shift(width, 1)) * 4, a), height);
  } else if (f == 4 || f == 5 || f == 27) {
    put(0, round_up(static_cast<uint32_t>(width) * r.bytes[0], a < 5 ? 4 : a), height);
  } else {
    put(0, round_up(static_cast<uint32_t>(width) * r.bytes[0], a), height);
    for (int p = 1; p < r.planes; ++p) {
      put(p, round_up(static_cast<uint32_t>(ceil_shift(width, r.shift_x)) * r.bytes[p], a),
          ceil_shift(height, r.shift_y));
    }
  }
  return total;
}

uint32_t mx_video_format_to_pixel_format(int32_t f) {
  return mx_video_format_valid(f) ? kFormats[f].pixel_format : 0;
}

int32_t mx_video_format_from_pixel_format(uint32_t pixel_format) {
  if (pixel_format == 0)
    return MX_EFAIL;
  for (int f = 0; f < kMxVideoFormatCount; ++f) {
    if (kFormats[f].pixel_format == pixel_format)
      return f;
  }
  return MX_EFAIL;
}

int32_t mx_audio_format_bits(int32_t sf) {
  return sf >= 0 && sf < kMxAudioFormatCount ? kAudioFormats[sf].bits : 0;
}

int32_t mx_audio_format_sample_bytes(int32_t sf) {
  return mx_audio_format_bits(sf) / 8;
}

bool mx_audio_format_is_planar(int32_t sf) {
  return sf >= 6 && sf < kMxAudioFormatCount;
}

uint32_t mx_audio_plane_size(int32_t sf, int32_t channels, int32_t samples, int32_t alignment) {
  if (channels <= 0 || samples <= 0 || mx_audio_format_bits(sf) < 8)
    return 0;
  uint32_t n = static_cast<uint32_t>(samples);
  if (alignment == 0)
    n = round_up(n, 32);
  uint32_t bytes = n * static_cast<uint32_t>(mx_audio_format_sample_bytes(sf));
  if (!mx_audio_format_is_planar(sf))
    bytes *= static_cast<uint32_t>(channels & 0xff);
  uint32_t a = alignment > 0 ? static_cast<uint32_t>(alignment) : 1;
  return (bytes + a - 1) / a * a;
}

uint32_t mx_audio_buffer_size(int32_t sf, int32_t channels, int32_t samples, int32_t alignment) {
  uint32_t plane = mx_audio_plane_size(sf, channels, samples, alignment);
  return mx_audio_format_is_planar(sf) ? plane * static_cast<uint32_t>(channels & 0xff) : plane;
}

bool mx_video_convert_supported(int32_t sf, int32_t df) {
  if (!mx_video_format_valid(sf) || !mx_video_format_valid(df))
    return false;
  return sf == df || kTable.cells[sf][df] != nullptr;
}

int32_t mx_video_convert(const mx_media_frame_mem* src,
                         mx_media_frame_mem* dst,
                         int32_t sf,
                         int32_t df,
                         int32_t width,
                         int32_t height,
                         bool flip) {
  if (!mx_video_format_valid(sf) || !mx_video_format_valid(df))
    return MX_EUNSUPPORTED;
  if (!src || !dst || width <= 0 || height <= 0)
    return MX_EFAIL;
  if (sf == df)
    return copy_planes(src, dst, sf, width, height, flip);
  Routine fn = kTable.cells[sf][df];
  if (!fn)
    return MX_EUNSUPPORTED;
  return fn(src, dst, width, flip ? -height : height) == 0 ? MX_OK : MX_EFAIL;
}

bool mx_video_format_scalable(int32_t f) {
  return (f >= 0 && f <= 3) || f == 6 || f == 21;
}

namespace {

mx_size visible(const mx_media_frame* f) {
  uint64_t s = mx_video_frame_get_size(f, true);
  return {static_cast<int32_t>(s & 0xffffffffu), static_cast<int32_t>(s >> 32)};
}

bool is_video(const mx_media_frame* f) {
  return f && f->type == MX_FRAME_VIDEO;
}

void after_transfer(const mx_media_frame* src, mx_media_frame* dst) {
  dst->format.video.rotation = src->format.video.rotation;
  mx_media_frame_copy_meta(src, dst, false);
}

// Scales one mapped picture into another of the same scalable format.
int scale_planes(const mx_media_frame_mem* s,
                 int32_t sw,
                 int32_t sh,
                 mx_media_frame_mem* d,
                 int32_t dw,
                 int32_t dh,
                 int32_t f) {
  if (f <= 3) {
    return libyuv::ARGBScale(s->data[0], s->stride[0], sw, sh, d->data[0], d->stride[0], dw, dh,
                             libyuv::kFilterBilinear);
  }
  return libyuv::I420Scale(s->data[0], s->stride[0], s->data[1], s->stride[1], s->data[2],
                           s->stride[2], sw, sh, d->data[0], d->stride[0], d->data[1], d->stride[1],
                           d->data[2], d->stride[2], dw, dh, libyuv::kFilterBilinear);
}

}  // namespace

int32_t mx_video_frame_transfer(mx_media_frame* src, mx_media_frame* dst) {
  return mx_video_frame_transfer_flip(src, dst, false);
}

int32_t mx_video_frame_transfer_flip(mx_media_frame* src, mx_media_frame* dst, bool flip) {
  if (!is_video(src) || !is_video(dst))
    return MX_EUNSUPPORTED;
  mx_size ss = visible(src);
  mx_size ds = visible(dst);
  if (!mx_size_equal(ss, ds))
    return MX_EFAIL;
  mx_media_frame_mem sp{};
  mx_media_frame_mem dp{};
  if (mx_video_frame_map(src, &sp, MX_MAP_READ) != 0)
    return MX_EFAIL;
  if (mx_video_frame_map(dst, &dp, MX_MAP_WRITE) != 0) {
    mx_video_frame_unmap(src, MX_MAP_READ);
    return MX_EFAIL;
  }
  int32_t rc = mx_video_convert(&sp, &dp, src->format.video.format, dst->format.video.format,
                                ss.width, ss.height, flip);
  if (rc == 0)
    dst->format.video.rotation = src->format.video.rotation;
  mx_video_frame_unmap(dst, MX_MAP_WRITE);
  mx_video_frame_unmap(src, MX_MAP_READ);
  if (rc == 0)
    mx_media_frame_copy_meta(src, dst, false);
  return rc;
}

int32_t mx_video_frame_crop_transfer(mx_media_frame* src, mx_media_frame* dst, bool flip) {
  if (!is_video(src) || !is_video(dst))
    return MX_EFAIL;
  mx_size ss = visible(src);
  mx_size ds = visible(dst);
  if (mx_size_equal(ss, ds))
    return mx_video_frame_transfer_flip(src, dst, flip) == 0 ? MX_OK : MX_EFAIL;
  if (ss.width < ds.width || ss.height < ds.height)
    return MX_EFAIL;
  mx_media_frame_mem sp{};
  mx_media_frame_mem dp{};
  if (mx_video_frame_map_centred(src, &sp, ds.width, ds.height, MX_MAP_READ) != 0)
    return MX_EFAIL;
  if (mx_video_frame_map(dst, &dp, MX_MAP_WRITE) != 0) {
    mx_video_frame_unmap(src, MX_MAP_READ);
    return MX_EFAIL;
  }
  int32_t rc = mx_video_convert(&sp, &dp, src->format.video.format, dst->format.video.format,
                                ds.width, ds.height, flip);
  mx_video_frame_unmap(dst, MX_MAP_WRITE);
  mx_video_frame_unmap(src, MX_MAP_READ);
  if (rc != 0)
    return MX_EFAIL;
  after_transfer(src, dst);
  return 0;
}

int32_t mx_video_frame_scale(mx_media_frame* src, mx_media_frame* dst) {
  if (!is_video(src) || !is_video(dst) || src->format.video.format != dst->format.video.format)
    return MX_EUNSUPPORTED;
  int32_t f = src->format.video.format;
  if (!mx_video_format_scalable(f))
    return MX_EUNSUPPORTED;
  mx_size ss = visible(src);
  mx_size ds = visible(dst);
  mx_media_frame_mem sp{};
  mx_media_frame_mem dp{};
  if (mx_video_frame_map(src, &sp, MX_MAP_READ) != 0)
    return MX_EFAIL;
  if (mx_video_frame_map(dst, &dp, MX_MAP_WRITE) != 0) {
    mx_video_frame_unmap(src, MX_MAP_READ);
    return MX_EFAIL;
  }
  int rc = scale_planes(&sp, ss.width, ss.height, &dp, ds.width, ds.height, f);
  mx_video_frame_unmap(dst, MX_MAP_WRITE);
  mx_video_frame_unmap(src, MX_MAP_READ);
  return rc == 0 ? MX_OK : MX_EFAIL;
}

int32_t mx_video_frame_scale_fill(mx_media_frame* src, mx_media_frame* dst) {
  if (!is_video(src) || !is_video(dst) || src->format.video.format != dst->format.video.format)
    return MX_EUNSUPPORTED;
  int32_t f = src->format.video.format;
  if (!mx_video_format_scalable(f))
    return MX_EUNSUPPORTED;
  mx_size ss = visible(src);
  mx_size ds = visible(dst);
  if (ds.width <= 0 || ds.height <= 0)
    return MX_EFAIL;
  int32_t ch = static_cast<int32_t>(static_cast<int64_t>(ss.width) * ds.height / ds.width) & ~1;
  int32_t cw = ss.width;
  if (ss.height < ch) {
    ch = ss.height;
    cw = static_cast<int32_t>(static_cast<int64_t>(ss.height) * ds.width / ds.height) & ~1;
  }
  mx_media_frame_mem sp{};
  mx_media_frame_mem dp{};
  if (mx_video_frame_map(src, &sp, MX_MAP_READ) != 0)
    return MX_EFAIL;
  if (mx_video_frame_map(dst, &dp, MX_MAP_WRITE) != 0) {
    mx_video_frame_unmap(src, MX_MAP_READ);
    return MX_EFAIL;
  }
  int32_t ox = (ss.width - cw) / 2;
  int32_t oy = (ss.height - ch) / 2;
  const FormatRow& r = kFormats[f];
  mx_media_frame_mem part = sp;
  if (f <= 3) {
    part.data[0] += static_cast<ptrdiff_t>(oy) * sp.stride[0] + ox * 4;
  } else {
    part.data[0] += static_cast<ptrdiff_t>(oy) * sp.stride[0] + ox;
    for (int p = 1; p < 3; ++p) {
      part.data[p] += static_cast<ptrdiff_t>(oy >> r.shift_y) * sp.stride[p] + (ox >> r.shift_x);
    }
  }
  int rc = scale_planes(&part, cw, ch, &dp, ds.width, ds.height, f);
  mx_video_frame_unmap(dst, MX_MAP_WRITE);
  mx_video_frame_unmap(src, MX_MAP_READ);
  return rc == 0 ? MX_OK : MX_EFAIL;
}

mx_size mx_size_fit(mx_size s, mx_size t) {
  if (s.width <= 0 || s.height <= 0)
    return t;
  // target height / source height >= target width / source width, without division.
  if (static_cast<int64_t>(t.height) * s.width >= static_cast<int64_t>(t.width) * s.height)
    return {t.width, static_cast<int32_t>(static_cast<int64_t>(t.width) * s.height / s.width)};
  return {static_cast<int32_t>(static_cast<int64_t>(t.height) * s.width / s.height), t.height};
}

mx_size mx_size_fill(mx_size s, mx_size t) {
  if (s.width <= 0 || s.height <= 0)
    return t;
  if (static_cast<int64_t>(t.height) * s.width >= static_cast<int64_t>(t.width) * s.height)
    return {static_cast<int32_t>(static_cast<int64_t>(t.height) * s.width / s.height), t.height};
  return {t.width, static_cast<int32_t>(static_cast<int64_t>(t.width) * s.height / s.width)};
}
